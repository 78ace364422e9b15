// A Sennic touch controller in application mode, played on a HidSimHarness
// link (the fake hidapi or the service's simulated bus): the identity, sensor,
// calibration, scanner, boot and configuration-area commands, with faults on
// demand. Every opener's id pair can be chosen. On 0x3B it leaves the bus and
// comes back as its bootloader (0x2309:0x2001, 64-byte reports without an id):
// erase, query, program, program complete, boot application and reset; it
// keeps what it is programmed with and dumps it as Intel HEX.
#pragma once

#include "HidSimHarness.h"
#include "SennicCommandReport.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class SennicControllerModel : public HidSimBoard {
public:
    // A fault takes the place of the normal answer to the next commands.
    enum class Fault {
        BadChecksum,   // the reply's byte 4 is off by one
        StrayReply,    // an unasked 0x33 reply comes first, then the real one
        ShortReply,    // only the first 20 bytes of the reply
        Silence,       // no reply
        Vanish,        // the controller leaves the bus instead of replying
        Overlong,      // an area reply claims 53 bytes at offset 53, past a 64-byte area
    };

    // idPair indexes SennicVendorID/SennicProductID (0 to 3).
    explicit SennicControllerModel(std::string location, size_t idPair = 0);
    ~SennicControllerModel() override { leaveHarness(); }

    std::string location() const override { return location_; }
    // A touch-screen collection (report 1) beside the vendor collection (report 4).
    std::string addLine() const override;
    void output(HidSimHarness& bus, const std::vector<uint8_t>& report) override;

    void setVersionByte(uint8_t version);   // byte 6 of the identity reply
    void setArea(uint16_t area, const std::vector<uint8_t>& bytes);   // resized to the area's size
    std::vector<uint8_t> area(uint16_t area) const;
    void setSensorFrame(const std::vector<uint8_t>& frame);   // 4028 bytes, sent once per start command
    void injectFault(Fault fault, unsigned count = 1);
    // The same for the next commands of that code only (bootloader commands too).
    void injectFaultOn(uint8_t code, Fault fault, unsigned count = 1);

    // Bootloader. Call startInBootloader before attaching: a controller stuck there.
    void startInBootloader();
    bool inBootloader() const;
    std::map<uint32_t, uint8_t> memory() const;   // what was programmed since the last erase
    bool dumpHex(const std::string& path) const;   // memory as Intel HEX text
    // The 64 command bytes of every bootloader report received, in order.
    std::vector<std::vector<uint8_t>> bootCommands() const;
    // The 64-byte bootloader query reply.
    static std::vector<uint8_t> bootQueryReply();

    // Records of the commands answered or faulted, in order.
    std::vector<SennicCommandReport> commands() const;
    // Reports refused as no command: wrong report id, length or checksum.
    size_t refused() const;
    bool present() const;

    // A 64-byte reply: report id 4, code, 0x01, 0x11, checksum, then fields from byte 5.
    static std::vector<uint8_t> reply(uint8_t code, const std::vector<uint8_t>& fields = {});
    // The 69 sensor data packets of one frame.
    static std::vector<std::vector<uint8_t>> sensorPackets(const std::vector<uint8_t>& frame);

private:
    std::vector<std::vector<uint8_t>> answer(const SennicCommandReport& record, bool* leave);
    std::vector<std::vector<uint8_t>> bootAnswer(const std::vector<uint8_t>& command, bool* leave);
    void applyFault(uint8_t code, std::vector<std::vector<uint8_t>>* replies, bool* leave);
    static size_t areaSize(uint16_t area);

    const std::string location_;
    const unsigned short vendor_, product_;
    mutable std::mutex lock_;   // guards everything below (tests set, the harness thread answers)
    uint8_t version_ = 0x62;
    std::map<uint16_t, std::vector<uint8_t>> areas_;
    std::vector<uint8_t> sensorFrame_;
    std::vector<std::pair<int, Fault>> faults_;   // the code a fault waits for, -1 for any
    std::vector<SennicCommandReport> commands_;
    size_t refused_ = 0;
    bool present_ = true;
    bool bootloader_ = false;
    bool bootRequested_ = false;
    std::map<uint32_t, uint8_t> memory_;
    std::vector<std::vector<uint8_t>> bootCommands_;
};
