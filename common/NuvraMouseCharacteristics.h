// Pen and mouse behaviour of one application, as the per-application pen
// settings file stores it.
#pragma once

#include <cstdint>

namespace NUVRABOARDEX {

static_assert(sizeof(wchar_t) == 4, "texts of the record are UCS-4");

constexpr int kDescriptionRoom = 256;   // characters, with the terminating zero
constexpr int kPenStateRoom = 18;

struct _NuvraMouseCharacteristics {
    bool rightScrollWheel = false;
    bool pressure = false;
    bool gestures = false;
    uint8_t scrollWheelStep = 0;
    uint8_t reserved4 = 0;
    uint8_t doubleClickDistance = 0;
    bool filterDuplicateSystemCoords = false;
    wchar_t description[kDescriptionRoom] = {};
    bool modified = false;
    wchar_t penState[kPenStateRoom] = {L'X', L'S', L'S', L'N', L'.', L'X', L'S', L'S', L'N',
                                       L'.', L'X', L'S', L'S', L'N', 0};
    bool spare1 = false;
    bool spare2 = false;
    bool disableStudentPenOverride = false;
    bool penModeTablet = false;
    bool penProximityDetection = false;
};

} // namespace NUVRABOARDEX
