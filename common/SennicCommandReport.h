// The command record of Sennic touch controllers in application mode (output
// report 4, answered on input report 4), its checksums, the reply checks, the
// command codes and areas, and the id pairs the controllers answer to.
// Pure functions over byte spans: no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sennic {

constexpr uint8_t kReportId = 4;
constexpr size_t kRecordLength = 63;   // the record behind the report id
constexpr size_t kReportLength = 64;   // on the wire, report id first; also a reply's length
constexpr size_t kMaxPieceLength = 53;

// The vendor collection both modes are reached on.
constexpr unsigned short kUsagePage = 0xFF00;
constexpr unsigned short kUsage = 1;

// Application mode, in the order every opener tries them (index-aligned).
constexpr std::array<unsigned short, 4> SennicVendorID = {0x0D48, 0x0D48, 0x0D48, 0x2309};
constexpr std::array<unsigned short, 4> SennicProductID = {0x000E, 0x000F, 0x0010, 0x1005};

// The bootloader the controller runs during a firmware update.
constexpr unsigned short kBootloaderVendorId = 0x2309;
constexpr unsigned short kBootloaderProductId = 0x2001;

enum Command : uint8_t {
    GetIdentity = 0x10,
    StartSensorDiagnostics = 0x20,
    ReadCalibrationArea = 0x31,
    WriteCalibrationArea = 0x32,
    ResetScanner = 0x33,
    StopSensorDiagnostics = 0x3A,
    ResetToBootloader = 0x3B,
    SetUpToBoot = 0x3C,
    ReadConfigurationArea = 0x40,
    WriteConfigurationArea = 0x41,
    SensorData = 0x46,   // reply code of the sensor data stream
};

enum Area : uint16_t {
    AreaSpecific = 1,
    AreaHardware = 2,
    AreaStructure = 3,
    AreaLayout = 4,
    AreaFirmwareVersion = 10,
    AreaHotkeys = 12,
    AreaCalibrationBefore62 = 23,
    AreaCalibration = 24,
};

constexpr size_t kSpecificAreaSize = 41;
constexpr size_t kHardwareAreaSize = 64;
constexpr size_t kStructureAreaSize = 64;
constexpr size_t kLayoutAreaSize = 337;
constexpr size_t kFirmwareVersionAreaSize = 4;
constexpr size_t kHotkeyAreaSize = 1166;

// Calibration areas: six fixed bytes, then the 36 calibration bytes; the length field says 40.
constexpr std::array<uint8_t, 6> kCalibrationPrefix = {0x00, 0x00, 0x00, 0x99, 0xFC, 0xFC};
constexpr size_t kCalibrationLength = 36;
constexpr uint16_t kCalibrationDeclaredLength = 40;

// Stream of code 0x46 after StartSensorDiagnostics.
constexpr size_t kSensorPacketData = 59;
constexpr size_t kSensorFramePackets = 69;
constexpr size_t kSensorFrameLength = 4028;
constexpr uint8_t kSensorLastSequence = 0xCD;

// Record offsets.
constexpr size_t kCode = 0, kChecksum = 3, kArea = 4, kOffset = 6, kLength = 8, kData = 10;
// Reply offsets (report id in byte 0).
constexpr size_t kReplyCode = 1, kReplyChecksum = 4, kReplyArea = 5, kReplyOffset = 7, kReplyLength = 9,
                 kReplyData = 11;

} // namespace sennic

// The 63 bytes of one command, all zero unless set.
struct SennicCommandReport {
    std::array<uint8_t, sennic::kRecordLength> bytes{};

    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
    // Report id 4 followed by the record: what HidWrapper::write sends with length 64.
    std::array<uint8_t, sennic::kReportLength> report() const;
};
static_assert(sizeof(SennicCommandReport) == sennic::kRecordLength, "the record is sent as it stands");

namespace sennic {

// The 8-bit sum of record bytes 4 to 62.
uint8_t recordChecksum(const uint8_t* record);
// Sets byte 3 from bytes 4 to 62; call after every other byte is set.
void setChecksum(SennicCommandReport& record);

// A command without fields, checksum set.
SennicCommandReport command(uint8_t code);
// An area command: area, offset and length (16-bit little-endian) and up to 53
// data bytes (more are cut), checksum set.
SennicCommandReport areaCommand(uint8_t code, uint16_t area, uint16_t offset, uint16_t length,
                                const uint8_t* data = nullptr, size_t dataLength = 0);
// The 0x32 write of an area's 36 calibration bytes.
SennicCommandReport calibrationWrite(uint16_t area, const uint8_t* calibration36);

// The 8-bit sum of reply bytes 5 to length - 1.
uint8_t replyChecksum(const uint8_t* reply, size_t length);
// A reply is accepted when it holds 64 bytes, byte 0 is 4 and byte 4 is the sum
// of bytes 5 to 63. A shorter reply is refused (and never read past its end).
bool replyValid(const uint8_t* reply, size_t length);
// As replyValid, and bytes 2 and 3 are 0x01 and 0x11.
bool replyValidStrict(const uint8_t* reply, size_t length);

// Fields of an area reply (a valid reply, 64 bytes).
uint16_t replyArea(const uint8_t* reply);
uint16_t replyOffset(const uint8_t* reply);
uint16_t replyLength(const uint8_t* reply);

// The 36 calibration bytes of a 0x31 reply (bytes 17 to 52) when it names area
// 24 at offset 0 and carries the calibration prefix; false otherwise.
bool calibrationFromReply(const uint8_t* reply, size_t length, uint8_t* calibration36);

// The pieces an area of areaLength bytes travels in: offsets 0, 53, 106, ...
struct Piece {
    uint16_t offset;
    uint16_t length;
    bool operator==(const Piece& o) const { return offset == o.offset && length == o.length; }
};
std::vector<Piece> pieces(size_t areaLength);

} // namespace sennic
