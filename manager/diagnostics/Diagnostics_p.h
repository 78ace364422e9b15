// The capture dialog's program-wide state, shared by its source files.
#pragma once

#include "NuvraBoardInfo.h"
#include "NuvraDeviceInfo.h"

#include <QColor>
#include <QRect>

#include <atomic>
#include <cstdint>

class NuvraWrapper;

namespace diagnostics_p {

extern QColor PenColours[4];
extern QColor TouchColours[4];
// Each slot's point as one 64-bit unit (x high, y low), so that the library's
// thread and a paint never see half a point; (-1,-1) is no contact.
extern std::atomic<uint64_t> Pos[132];
extern QRect ScreenSize;
extern NuvraWrapper* s_wrapper;
extern NuvraBoardInfo s_boardInfo;
extern _NUVRA_DEVICE_INFO info;

inline uint64_t packPoint(int x, int y)
{
    return uint64_t(uint32_t(x)) << 32 | uint32_t(y);
}
inline int pointX(uint64_t p)
{
    return int32_t(uint32_t(p >> 32));
}
inline int pointY(uint64_t p)
{
    return int32_t(uint32_t(p));
}

}  // namespace diagnostics_p
