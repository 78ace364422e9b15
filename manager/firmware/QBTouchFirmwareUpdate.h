// The touch-board engine: checks a firmware file against a board of the
// QBTouch family, switches the board into its firmware-update mode and writes
// the image there over HID, on the dialog's thread.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

#include "DfuFirmwareUpdate.h"

class QWidget;

class QBTouchFirmwareUpdate : public DfuFirmwareUpdate {
    Q_OBJECT

public:
    static constexpr unsigned int kVendor = 0x28E1;
    static constexpr unsigned int kDfuProduct = 0xDF11;
    static constexpr unsigned int kAnyFileProduct = 0xB001;
    static constexpr int kIdentityOffset = 6;

    explicit QBTouchFirmwareUpdate(QObject* parent = nullptr);

    bool storeHardwareInfo(QString hardwareRevision, int boardSize, QChar model);
    bool load(const QString& path);
    bool getFileInfo();
    bool validate(unsigned int vendorId, unsigned int productId);
    bool setDfuMode() override;
    bool initialiseDfuMode() override;
    bool upgradeFirmware() override;
    // The sum of the image as 32-bit little-endian words, the last padded with zeros.
    static quint32 wordChecksum(const QByteArray& image);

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
    // The parent of the engineering-mode dialog.
    QWidget* questionParent = nullptr;
};
