// The touch-board engine: checks a firmware file against a board of the
// QBTouch family, switches the board into its firmware-update mode and writes
// the image there over HID, on the dialog's thread.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QObject>
#include <QString>

#include "Firmware.h"

class HidWrapper;
class QWidget;

class QBTouchFirmwareUpdate : public QObject {
    Q_OBJECT

public:
    static constexpr unsigned int kVendor = 0x28E1;
    static constexpr unsigned int kDfuProduct = 0xDF11;
    static constexpr unsigned int kAnyFileProduct = 0xB001;
    static constexpr unsigned int kUsagePage = 0xFF00;
    static constexpr int kBlockData = 57;
    static constexpr int kReportSize = 64;
    static constexpr int kIdentityOffset = 6;

    explicit QBTouchFirmwareUpdate(QObject* parent = nullptr);
    ~QBTouchFirmwareUpdate() override;

    bool storeHardwareInfo(QString hardwareRevision, int boardSize, QChar model);
    bool load(const QString& path);
    bool getFileInfo();
    bool validate(unsigned int vendorId, unsigned int productId);
    bool setDfuMode();
    bool initialiseDfuMode();
    void upgrade();
    bool upgradeFirmware();

    // Pure helpers of the transfer. The report bytes after the report id.
    static QByteArray command(const QByteArray& text, int size = kReportSize);
    static QByteArray startReport(unsigned int blocks);
    static QByteArray blockReport(unsigned int index, const char* data, int n);
    static QByteArray endReport(quint32 value, int size = 62);
    // The sum of the image as 32-bit little-endian words, the last padded with zeros.
    static quint32 wordChecksum(const QByteArray& image);

    Firmware firmware;
    HidWrapper* hid = nullptr;
    QString hardwareRevision;
    int boardSize = 0;
    QChar model;
    QString fileModelName;
    QString fileHardwareRevision;
    int fileRevisionNumber = 0;
    int fileBoardSize = 0;
    bool fileBluetooth = false;
    QChar fileModel = QLatin1Char(' ');
    QString fileVersion;
    bool dfuRequested = false;
    // The engineering-mode password and the parent of its dialog.
    QString engineeringPassword;
    QWidget* questionParent = nullptr;

signals:
    void update(int progress, int state);
    void updateComplete(bool success);

protected:
    // One report (id, then bytes) written whole; one reply of exactly 64 bytes.
    bool writeReport(unsigned char id, const QByteArray& bytes);
    bool readReply(unsigned char* reply);
    bool transfer(quint32 endValue, int endSize);
};
