// The wire contract between the device service, the client library and the
// calibration program: paths, ports, frames, the shared state block and the
// calibration records. Every program and test that speaks it includes this
// header instead of repeating a number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvra {

// ---- Files under /tmp/nuvraboard ----------------------------------------
constexpr const char* kBoardDir = "/tmp/nuvraboard";
constexpr const char* kPidPath = "/tmp/nuvraboard/.nuvrahardwareservice_pid";
constexpr const char* kLogPathFormat = "/tmp/nuvraboard/.nuvrahardwarelog_%d";       // pid
constexpr const char* kUsbDeviceFileFormat = "/tmp/nuvraboard/nuvraboard%d_usb";     // port
constexpr const char* kHidDeviceFileFormat = "/tmp/nuvraboard/nuvraboard%d_hid";     // port
constexpr const char* kDeviceFileFormat = "/tmp/nuvraboard/nuvraboard%d_%s";         // port, kind
constexpr const char* kDataSocketFormat = "/tmp/nuvraboard/data.%d.socket";          // port
constexpr const char* kAckSocketFormat = "/tmp/nuvraboard/ack.%d.socket";            // registered number
// Touching this file makes every client library re-scan its devices.
constexpr const char* kPnpTouchFile = "/tmp/nuvraboard/nuvraboard0";

constexpr const char* kKindUsb = "usb";
constexpr const char* kKindHid = "hid";
constexpr const char* kKindSerial = "serial";
constexpr const char* kKindBluetooth = "bluetooth";

// ---- Ports ------------------------------------------------------------------
constexpr int kFirstPort = 6800;
constexpr int kPortCount = 32;
constexpr int kLastPort = kFirstPort + kPortCount - 1;   // 6831

// ---- Frames -----------------------------------------------------------------
// Client to service: one length byte L (1..255), then L bytes. A frame that
// begins with '\' is a service command; any other frame goes to the board.
constexpr int kMaxFrame = 255;
constexpr char kServiceCommandPrefix = '\\';
// Service to client, after each handled frame: the registered number as a
// native 32-bit integer, sent to the client's ack socket.
using AckDatagram = int32_t;
static_assert(sizeof(AckDatagram) == 4, "acknowledgement is 4 bytes");
constexpr const char* kAckRegisterFormat = "\\UDP %d";

// ---- Shared state block -------------------------------------------------------
constexpr size_t kStateBlockSize = 1024;
constexpr uint8_t kStateBlockVersion = 7;
constexpr int kDriverVersionMajor = 5, kDriverVersionMinor = 13, kDriverVersionPatch = 9;

// Destination of pen, slate-pen and touch events.
enum Destination : uint8_t {
    kDestinationSystem = 0,
    kDestinationClients = 1,
    kDestinationBoth = 2,
    kDestinationNone = 3,   // any other value routes nowhere
};

// Laid out without padding; the offsets below are checked.
struct DeviceStateBlock {
    uint8_t version;                  // 0
    uint8_t penDestination[4];        // 1: pen n at offset n
    uint8_t slateDestination[32];     // 5: slate pen n at offset 4 + n
    uint8_t touchDestination;         // 37
    char driverVersion[24];           // 38
    uint8_t reserved62[2];            // 62
    uint16_t calibrationClickX;       // 64: last pen press in calibration mode, board units
    uint16_t calibrationClickY;       // 66
    uint8_t touchEnabled;             // 68
    uint8_t systemRedirection;        // 69
    uint8_t reserved70[2];            // 70
    uint32_t hidVendor;               // 72
    uint32_t hidProduct;              // 76
    uint32_t hidUsage;                // 80
    uint8_t unused84[940];            // 84
};

static_assert(sizeof(DeviceStateBlock) == kStateBlockSize, "state block is 1024 bytes");
static_assert(offsetof(DeviceStateBlock, penDestination) == 1, "");
static_assert(offsetof(DeviceStateBlock, slateDestination) == 5, "");
static_assert(offsetof(DeviceStateBlock, touchDestination) == 37, "");
static_assert(offsetof(DeviceStateBlock, driverVersion) == 38, "");
static_assert(offsetof(DeviceStateBlock, calibrationClickX) == 64, "");
static_assert(offsetof(DeviceStateBlock, calibrationClickY) == 66, "");
static_assert(offsetof(DeviceStateBlock, touchEnabled) == 68, "");
static_assert(offsetof(DeviceStateBlock, systemRedirection) == 69, "");
static_assert(offsetof(DeviceStateBlock, hidVendor) == 72, "");
static_assert(offsetof(DeviceStateBlock, hidProduct) == 76, "");
static_assert(offsetof(DeviceStateBlock, hidUsage) == 80, "");

// ---- Calibration files --------------------------------------------------------
constexpr const char* kConfigDir = "/etc/halvane";
constexpr const char* kCalibrationDir = "/etc/halvane/calibration";
// The calibration folder: root's, group kSharedGroup, whose members calibrate.
constexpr const char* kSharedGroup = "halvane";
constexpr unsigned kCalibrationDirMode = 02775;
constexpr const char* kGridCalibrationFormat = "/etc/halvane/calibration/calibratev2-%04x%08x.data";
constexpr const char* kCalibrationFormat = "/etc/halvane/calibration/calibrate-%04x%08x.data";
constexpr const char kQuadsMagic[5] = {'Q', 'U', 'A', 'D', 'S'};
constexpr size_t kQuadsHeaderSize = 7;   // "QUADS", columns, rows
constexpr int kMaxQuadRegions = 81;
constexpr uint8_t kQuadIndexEnd = 255;   // closes a grid

} // namespace nuvra

// ---- Calibration records (names as the calibration program writes them) ------
// Both records are laid out without padding; the offsets below are checked.
// Whole-screen calibration: 42 signed 64-bit values.
struct _CALIB_DATA {
    int64_t bbox[4];                 // 0..3   board box x0, y0, x1, y1 (board units)
    int64_t bboxradix;               // 4      carried, unused by the service
    int64_t matrix[16];              // 5..20  4 x 4 board-to-view matrix, row by row
    int64_t matrixradix;             // 21     precision P of the projective stage
    int64_t clipepsilon;             // 22     clip value K
    int64_t viewport[4];             // 23..26 0, 0, width, height (pixels)
    int64_t viewportradix;           // 27     output precision Q (low 32 bits used)
    int64_t screenbounds[4];         // 28..31 left, top, right + 1, bottom + 1 (desktop pixels)
    int64_t desktopscreenbounds[4];  // 32..35 the same relative to the desktop origin
    int64_t desktoprect[4];          // 36..39 0, 0, desktop width, desktop height
    int64_t fifthpoint[2];           // 40..41 carried, unused by the service
};

struct _calibration_point {
    int32_t x;
    int32_t y;
};

struct _calibration_quad_region {
    int32_t pixelRect[4];                 // 0   target range x0, y0, x1, y1 (pixels in the screen)
    _calibration_point corners[5];        // 16  quadrilateral relative to origin, closed
    int32_t origin[2];                    // 56  board units
    int32_t hitRect[4];                   // 64  bounding box x0, y0, x1, y1 (board units, absolute)
    int32_t desktopSize[2];               // 80  read from region 0 only
    int32_t screenRect[4];                // 88  left, top, right, bottom (inclusive)
    int32_t desktopOrigin[2];             // 104 read from region 0 only
    int64_t inverse[9];                   // 112 H[r][c] at inverse[3c + r]
};

static_assert(sizeof(_CALIB_DATA) == 336, "_CALIB_DATA is 42 x 64 bits");
static_assert(offsetof(_CALIB_DATA, bboxradix) == 4 * 8, "");
static_assert(offsetof(_CALIB_DATA, matrix) == 5 * 8, "");
static_assert(offsetof(_CALIB_DATA, matrixradix) == 21 * 8, "");
static_assert(offsetof(_CALIB_DATA, clipepsilon) == 22 * 8, "");
static_assert(offsetof(_CALIB_DATA, viewport) == 23 * 8, "");
static_assert(offsetof(_CALIB_DATA, viewportradix) == 27 * 8, "");
static_assert(offsetof(_CALIB_DATA, screenbounds) == 28 * 8, "");
static_assert(offsetof(_CALIB_DATA, desktopscreenbounds) == 32 * 8, "");
static_assert(offsetof(_CALIB_DATA, desktoprect) == 36 * 8, "");
static_assert(offsetof(_CALIB_DATA, fifthpoint) == 40 * 8, "");
static_assert(sizeof(_calibration_point) == 8, "");
static_assert(sizeof(_calibration_quad_region) == 184, "quad region is 184 bytes");
static_assert(offsetof(_calibration_quad_region, corners) == 16, "");
static_assert(offsetof(_calibration_quad_region, origin) == 56, "");
static_assert(offsetof(_calibration_quad_region, hitRect) == 64, "");
static_assert(offsetof(_calibration_quad_region, desktopSize) == 80, "");
static_assert(offsetof(_calibration_quad_region, screenRect) == 88, "");
static_assert(offsetof(_calibration_quad_region, desktopOrigin) == 104, "");
static_assert(offsetof(_calibration_quad_region, inverse) == 112, "");

namespace nuvra {
constexpr size_t kCalibDataSize = sizeof(_CALIB_DATA);          // 336
constexpr size_t kCalibDataSize32 = 42 * sizeof(int32_t);       // 168, the "\CALIB" block
constexpr size_t kQuadRegionSize = sizeof(_calibration_quad_region);
// Index view of _CALIB_DATA, as the record is numbered on the wire.
inline int64_t* calibValues(_CALIB_DATA& d) { return reinterpret_cast<int64_t*>(&d); }
inline const int64_t* calibValues(const _CALIB_DATA& d) { return reinterpret_cast<const int64_t*>(&d); }
} // namespace nuvra
