// The updater of Sennic controllers. For now only the bootloader check.
#pragma once

#include <QObject>

class sennicfirmwareupdate : public QObject {
    Q_OBJECT

public:
    sennicfirmwareupdate();

    static constexpr unsigned short kBootloaderVendor = 0x2309;
    static constexpr unsigned short kBootloaderProduct = 0x2001;
    static constexpr int kBootloaderUsagePage = 0xFF00;
    static constexpr int kBootloaderUsage = 1;

    // Whether a controller waits in its bootloader; the device is opened and
    // closed again at once.
    bool sennicBootloaderDetected();
};
