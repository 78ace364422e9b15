#include "QBTouchCalibrate.h"

namespace {
// The last accepted release of this class, for the life of the process.
QPoint s_oldPosition(-200, -200);
}

QBTouchCalibrate::QBTouchCalibrate(NuvraWrapper* wrapper, int screen, bool isMain, const QString& screenName,
                                   int points, const _NUVRA_DEVICE_INFO& device, unsigned int vid, unsigned int pid)
    : TouchLayerCalibrate(kUnit, &s_oldPosition, wrapper, screen, isMain, screenName, points, device, vid, pid)
{
}
