// The device description that nuvraEnumDeviceInfo fills. It crosses between
// separately built programs and the library, so its byte layout is fixed and
// checked here. The caller sets recordVersion (1 to 9); the library fills the
// fields of that version and of every lower one and leaves the rest alone.
#pragma once

#include <cstddef>
#include <cstdint>

struct _NUVRA_DEVICE_INFO {
    int32_t recordVersion;      // set by the caller
    int32_t deviceClass;        // by board family, any version
    int32_t deviceSubClass;
    uint32_t versionNumber;     // 1: major x 100 + minor
    char versionLetter;         // 1
    uint8_t padding17[3];
    uint32_t instance;          // 2
    uint32_t serialLow;         // 2
    uint32_t serialHigh;        // 2: 16 bits used
    char name[256];             // 3: device file path or network hub name
    int32_t revisionNumber;     // 4 (5 adds nothing)
    char driverVersion[25];     // 6: the service's version text, empty for HID boards
    uint8_t padding317[3];
    uint32_t penType;           // 7
    uint8_t readOnly;           // 8
    char deviceText[515];       // 9: "len=<nnn> hid=<...> ..." key=<value> pairs
};

static_assert(sizeof(_NUVRA_DEVICE_INFO) == 840, "_NUVRA_DEVICE_INFO is 840 bytes");
static_assert(offsetof(_NUVRA_DEVICE_INFO, recordVersion) == 0, "");
static_assert(offsetof(_NUVRA_DEVICE_INFO, deviceClass) == 4, "");
static_assert(offsetof(_NUVRA_DEVICE_INFO, deviceSubClass) == 8, "");
static_assert(offsetof(_NUVRA_DEVICE_INFO, versionNumber) == 12, "");
static_assert(offsetof(_NUVRA_DEVICE_INFO, versionLetter) == 16, "");
static_assert(offsetof(_NUVRA_DEVICE_INFO, instance) == 20, "");
static_assert(offsetof(_NUVRA_DEVICE_INFO, serialLow) == 24, "");
static_assert(offsetof(_NUVRA_DEVICE_INFO, serialHigh) == 28, "");
static_assert(offsetof(_NUVRA_DEVICE_INFO, name) == 32, "");
static_assert(offsetof(_NUVRA_DEVICE_INFO, revisionNumber) == 288, "");
static_assert(offsetof(_NUVRA_DEVICE_INFO, driverVersion) == 292, "");
static_assert(offsetof(_NUVRA_DEVICE_INFO, penType) == 320, "");
static_assert(offsetof(_NUVRA_DEVICE_INFO, readOnly) == 324, "");
static_assert(offsetof(_NUVRA_DEVICE_INFO, deviceText) == 325, "");

constexpr int kDeviceInfoMaxVersion = 9;
