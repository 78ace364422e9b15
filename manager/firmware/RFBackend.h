// The radio transfer engine: announces one radio firmware file to a 2.4 GHz
// hub that the device service serves and answers the hub's block requests
// until the hub falls silent or the user presses Stop. The broadcast has no
// end of its own.
#pragma once

#include <QByteArray>
#include <atomic>

#include "Backend.h"

class RFBackend : public Backend {
    Q_OBJECT

public:
    // How a device code of byte 0 is sent.
    struct Layout {
        int blockSize = 0;
        int dataStart = 0;
        int announcedCode = 0;
        bool hasExtra = false;
    };
    static constexpr int kRequestsPerPacket = 3;
    static constexpr unsigned int kReadMs = 1500;

    RFBackend(QFlashWidget* widget, NuvraWrapper* wrapper, const _NUVRA_DEVICE_INFO& info, const QString& file);

    void stopUpdate() override;

    // Pure helpers over outside bytes.
    // The layout of a device code; false for a code the hub cannot take.
    static bool layoutFor(unsigned char code, Layout& layout);
    // The hub's version from its 'w' reply of length bytes: major * 100 + minor, and the build.
    static void hubVersion(const unsigned char* reply, int length, int& version, int& build);
    static bool hexadecimalFields(int version, int build);
    // The announcement, or an empty array when the block count does not fit its fields.
    static QByteArray announcement(const Layout& layout, unsigned int blocks, unsigned char extra, bool hex);
    // ":RN\r" and blocks first.. of the data, at most three, zero-filled to 4 + 3 * blockSize bytes.
    static QByteArray dataPacket(const unsigned char* data, int size, int blockSize, int first);

    std::atomic<bool> rfRunning{false};

protected:
    void run() override;
    bool rf_update();
    bool Send2p4gHz_RFUpdate_Data(int channel, const unsigned char* data, int size, int blockSize);
};
