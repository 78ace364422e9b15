// The wired transfer engine: writes new firmware into a USB board, a
// first-generation USB hub or a 2.4 GHz device that the device service
// serves, on a thread of its own, through the main window's wrapper and a
// synchronous reply channel. The first command of a transfer puts the service
// into its exclusive firmware mode for the wrapper's connection; the mode ends
// with the closing frame or with that connection.
#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>
#include <atomic>

#include "NuvraDeviceInfo.h"

class NuvraWrapper;
class QFlashWidget;

class Backend : public QThread {
    Q_OBJECT

public:
    // The fixed pauses and limits of a run; tests shorten the pauses.
    struct Pauses {
        unsigned long betweenImagesMs = 3000;
        unsigned long afterFirmwareMs = 20000;
        unsigned long restartLimitMs = 30000;
    };
    // Restarts from scratch after a NACK or DEFUNCT before the transfer fails.
    static constexpr int kMaxRestarts = 3;
    static constexpr int kUsbPacketData = 60;
    static constexpr int kRadioBlockData = 16;
    static constexpr unsigned int kTrailerSize = 50;

    Backend(QFlashWidget* widget, NuvraWrapper* wrapper, const _NUVRA_DEVICE_INFO& info, const QString& file);
    ~Backend() override;

    virtual void stopUpdate();
    void postUpgrade();
    static void PnpCallback(void* context);

    // Pure encoders of the transfer's bytes.
    // 0x00 becomes 0xFF 0xFE and 0xFF becomes 0xFF 0xFF.
    static QByteArray escaped(const QByteArray& image);
    // A USB board packet: sequence, n + 2, n data bytes, checksum high and low with bit 7 set.
    static QByteArray usbPacket(unsigned char sequence, const unsigned char* data, int n);
    static QByteArray radioStart(unsigned int blocks);
    static QByteArray radioBlock(unsigned int index, const unsigned char* data, int length);
    static QByteArray radioEnd(quint32 sum);

    _NUVRA_DEVICE_INFO deviceInfo;
    QString fileName;
    unsigned char* firmware = nullptr;
    unsigned char* bootloader = nullptr;
    unsigned int firmwareSize = 0;
    unsigned int bootloaderSize = 0;
    QFlashWidget* flashWidget = nullptr;
    NuvraWrapper* wrapper = nullptr;
    std::atomic<bool> deviceRestarted{false};
    std::atomic<bool> powerCycled{false};
    bool upgradeSucceeded = false;
    bool clearHub = false;
    // Why the run failed, for the dialog's failure message; empty after a success.
    QString errorText;
    Pauses pauses;

signals:
    void progress(int p, int state);
    void powerCycleDevice(int kind);

protected:
    void run() override;

    bool readFirmware();
    bool readBootloader();
    bool doctorUSB(unsigned char*& data, unsigned int& size);
    bool upgradeUSB();
    bool sendUSBData(int channel, const unsigned char* data, unsigned int size);
    bool Upgrade2p4gHz_USB();
    bool Send2p4gHz_Data(int channel, const unsigned char* data, int size);
    void waitForPowerCycle();
    void waitForRestart();
    void Flush(int channel, unsigned int timeoutMs);

    // A write through the wrapper; false when nothing was written.
    bool write(const QByteArray& bytes);
    // Reads replies until accept takes one, a read brings nothing or the
    // wait's budget (four read time-outs) is spent; the accepted length or 0.
    template <typename Accept, typename Skip>
    int readReply(int channel, unsigned char* buffer, int size, unsigned int timeoutMs, Accept accept, Skip skip);

    void freeImages();
    // Keeps the first reason of a failed run: later steps only fail because of it.
    void setError(const QString& text);

private:
    bool readImage(const QString& path, unsigned char*& data, unsigned int& size);

    bool pnpRegistered_ = false;
};
