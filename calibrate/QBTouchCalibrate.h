// Touch-layer calibration of the board families 101 and 102 (board unit 4096).
#pragma once

#include "TouchLayerCalibrate.h"

class QBTouchCalibrate : public TouchLayerCalibrate {
    Q_OBJECT
public:
    static constexpr int kUnit = 4096;
    QBTouchCalibrate(NuvraWrapper* wrapper, int screen, bool isMain, const QString& screenName, int points,
                     const _NUVRA_DEVICE_INFO& device, unsigned int vid, unsigned int pid);
};
