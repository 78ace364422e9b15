// What the touch-board and board-family engines share: the firmware-update
// (DFU) mode of their boards and the HID report exchange that writes an image
// there in 57-byte blocks, on the dialog's thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "Firmware.h"

class HidWrapper;

class DfuFirmwareUpdate : public QObject {
    Q_OBJECT

public:
    static constexpr unsigned int kUsagePage = 0xFF00;
    static constexpr int kBlockData = 57;
    static constexpr int kReportSize = 64;

    explicit DfuFirmwareUpdate(QObject* parent = nullptr);
    ~DfuFirmwareUpdate() override;

    // Asks the board, by its normal ids, to restart in its DFU mode.
    virtual bool setDfuMode() = 0;
    // Opens the board in its DFU mode; true when the transfer may start.
    virtual bool initialiseDfuMode() = 0;
    // The transfer itself.
    virtual bool upgradeFirmware() = 0;
    // The transfer, its updateComplete, then the reset report (after a failure too).
    void upgrade();

    // Pure helpers of the transfer. The report bytes after the report id.
    static QByteArray command(const QByteArray& text, int size = kReportSize);
    static QByteArray startReport(unsigned int blocks);
    static QByteArray blockReport(unsigned int index, const char* data, int n);
    static QByteArray endReport(quint32 value, int size = 62);

    Firmware firmware;
    HidWrapper* hid = nullptr;
    bool dfuRequested = false;
    // The engineering-mode password.
    QString engineeringPassword;

signals:
    void update(int progress, int state);
    void updateComplete(bool success);

protected:
    // Writes the switch report (id 6, then the bytes) to the first id pair
    // that opens by usage page 0xFF00 and usage 0; sets dfuRequested then.
    bool sendDfuSwitch(const unsigned int (*ids)[2], int count, int size);
    // One report (id, then bytes) written whole; one reply of exactly 64 bytes.
    bool writeReport(unsigned char id, const QByteArray& bytes);
    bool readReply(unsigned char* reply);
    // Start, blocks and the end report carrying endValue.
    bool transfer(quint32 endValue, int endSize);
};
