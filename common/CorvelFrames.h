// The optical board's HID wire contract: its three collections, the
// diagnostic command and stop frames of output report 6, the replies of input
// report 5, the calibration commands of output report 2 and the visible-laser
// feature report 8. Pure builders over bytes, without I/O.
#pragma once

#include <QByteArray>

namespace corvel {

// Collections (usage page, usage).
constexpr unsigned int kDiagUsagePage = 0xFFB0, kDiagUsage = 3;
constexpr unsigned int kCalibrationUsagePage = 0xFFB0, kCalibrationUsage = 1;
constexpr unsigned int kBoardUsagePage = 0xFF01, kBoardUsage = 1;

constexpr unsigned int kDefaultVendorId = 0x0D48, kDefaultProductId = 12;

// Diagnostic commands: output report 6 of 502 bytes with its ID, whose 501
// frame bytes carry an 8-byte header and the text; replies on input report 5.
constexpr unsigned char kCommandReportId = 6;
constexpr unsigned char kReplyReportId = 5;
constexpr unsigned long kCommandReportSize = 502;
constexpr unsigned long kReplyBufferSize = 503;
constexpr int kCommandHeaderSize = 8;
constexpr int kMaxCommandText = int(kCommandReportSize) - 1 - kCommandHeaderSize;   // 493
static_assert(kMaxCommandText == 493, "the text ends with the report's last byte");

constexpr unsigned char kFrameKindCommand = 0, kFrameKindStop = 1;

enum ReplyType : unsigned char {
    CMDTYPE_EXEC_RESULT = 0x80,
    CMDTYPE_EXEC_END = 0x81,
    CMDTYPE_EXEC_DATA = 0x82,
    CMDTYPE_CALIBRATION_MESSAGE = 0x89,
};

enum ExecResult : unsigned char {
    CMDEXEC_RESULT_ACCEPTED = 0,
    CMDEXEC_RESULT_INVALID = 1,
    CMDEXEC_RESULT_UNDEF_FAIL = 2,
};

// Calibration interface: output report 2 written as 63 bytes with its ID
// from a 64-byte buffer; input report 1 of at most 64 bytes.
constexpr unsigned char kCalibrationOutReportId = 2;
constexpr unsigned char kCalibrationInReportId = 1;
constexpr unsigned long kCalibrationOutReportSize = 63;
constexpr unsigned long kCalibrationInReportSize = 64;
constexpr int kCalibrationBufferSize = 64;

// Board messages on input report 1 (byte 3).
enum CalibrationMessage : unsigned char {
    kMessageState = 0x89,
    kMessageComputing = 0x8A,
    kMessageSuccess = 0x8B,
    kMessageFailure = 0x8C,
    kMessageTouch = 0x8D,
};

// Start modes with their parameters.
constexpr unsigned char kModePenAccuracy = 0x01, kModeLightSheet = 0x03, kModeSetup = 0x05, kModeAutomatic = 0x06,
                        kModeFingerAccuracy = 0x09, kModeCameraVisible = 0x3F;

// Visible laser: feature report 8 of 15 bytes with its ID.
constexpr unsigned char kLaserReportId = 8;
constexpr unsigned long kLaserReportSize = 15;

// Writes the non-negative value little-endian, at least minimumBytes bytes and
// more while the rest is not zero; returns the count written.
int toLittleEndianCharArray(long value, char* buffer, int minimumBytes);

// The 502-byte buffer of a command frame (offsets after the report ID); empty
// when the text does not fit the report.
QByteArray commandFrame(const QByteArray& text, int sequence);
QByteArray stopFrame(int sequence);

// The 14 bytes after the report ID of the laser feature report.
QByteArray laserFeature(bool on);

} // namespace corvel

// The calibration commands of the optical board's calibration screens.
enum CALIBRATION_COMMAND {
    CALIBRATION_START = 0,
    CALIBRATION_STEP_SHOWN = 1,
    CALIBRATION_STOP = 2,
    CALIBRATION_KEEP_ALIVE = 3,
};

namespace corvel {

// The 64-byte buffer of one calibration command; the mode and parameter are
// used by the start only, the step by the picture acknowledgement only.
QByteArray calibrationFrame(CALIBRATION_COMMAND command, unsigned char mode = 0, unsigned char parameter = 0,
                            unsigned char step = 0);
// The camera's visible-light mode: the start with mode 0x3F and nothing after it.
QByteArray cameraVisibleStartFrame();

} // namespace corvel
