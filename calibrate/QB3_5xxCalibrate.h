// Touch-layer calibration of the board family 104 (board unit 32768).
#pragma once

#include "TouchLayerCalibrate.h"

class QB3_5xxCalibrate : public TouchLayerCalibrate {
    Q_OBJECT
public:
    static constexpr int kUnit = 32768;
    QB3_5xxCalibrate(NuvraWrapper* wrapper, int screen, bool isMain, const QString& screenName, int points,
                     const _NUVRA_DEVICE_INFO& device, unsigned int vid, unsigned int pid);
};
