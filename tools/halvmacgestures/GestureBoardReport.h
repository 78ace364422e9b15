// The HID contact protocol of the gesture boards (usage 0xA3): 64-byte
// command reports, and the information, mode and contact reports they send.
// Pure functions over the report bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gestureboard {

constexpr size_t kReportLength = 64;
constexpr uint8_t kReportId = 0xA3;
constexpr unsigned short kUsage = 0xA3;
constexpr unsigned short kCorvelVendor = 0x0D48;
// Accepted vendors, in the order they are looked for.
constexpr std::array<unsigned short, 7> kVendorIds = {0x28E1, 0x13FF, 0x1314, 0x1870, 0x595A, 0x2757, 0x0D48};

enum Command : uint8_t {
    ModeQuery = 0xC1,
    StartFirst = 0xF2,
    StartSecond = 0x33,
    InformationAck = 0x44,
    Release = 0xF0,
};

enum BoardType { NoBoard = 0, QbtBoard = 1, CorvelBoard = 2 };

constexpr size_t kMaxContacts = 10;   // bytes 1 to 60
constexpr size_t kQbtBlockLength = 22;
constexpr size_t kQbtMaxSegments = 13;

std::array<uint8_t, kReportLength> commandReport(uint8_t command);

enum class ReportKind { Ignored, Information, Contacts };
// Reports of another length or first byte are ignored; a contact count of 0 or
// above ten, or bytes 62 and 63 not zero, make no contact report.
ReportKind classify(const uint8_t* report, size_t length);

// The LED spacing letter of a mode reply: "_M"/"_m" is 0, "_N"/"_n" is 1, with
// the underscore at an even position or just after one. False when there is none.
bool modeOf(const uint8_t* reply, size_t length, int* mode);

struct QbtGeometry {
    uint8_t block[kQbtBlockLength] = {};
    uint8_t ledPerBrdX[kQbtMaxSegments] = {};
    uint8_t ledPerBrdY[kQbtMaxSegments] = {};
    int x_light_num = 0;
    int y_light_num = 0;
    int segments = 0;           // n, at most 13
    int verticalSegments = 0;   // ny, at most n
};
// The 22-byte block at report bytes 4 to 25: ny vertical counts, then n - ny horizontal ones.
QbtGeometry qbtGeometry(const uint8_t* block);

struct CorvelGeometry {
    uint16_t width_mm = 0, height_mm = 0, maxXcord = 0, maxYcord = 0;
};
// Report bytes 4 to 11; false (nothing to divide by) when any value is 0.
bool corvelGeometry(const uint8_t* block, CorvelGeometry* out);

struct Contact {
    int status;   // 7 touching, else lifted
    int id;
    int x;
    int y;
};
// The contacts of a report that classify() calls a contact report.
std::vector<Contact> contacts(const uint8_t* report);

} // namespace gestureboard
