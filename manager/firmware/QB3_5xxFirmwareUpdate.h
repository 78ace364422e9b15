// The board-family engine: checks a firmware file against a board of the
// QB3_5xx family by its version rules, asks before a downgrade or a
// reinstall, switches the board into its firmware-update mode and writes the
// image there over HID, on the dialog's thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>

#include "DfuFirmwareUpdate.h"
#include "FirmwareVersion.h"

class QWidget;

class QB3_5xxFirmwareUpdate : public DfuFirmwareUpdate {
    Q_OBJECT

public:
    static constexpr unsigned int kVendor = 0x0D48;
    static constexpr unsigned int kDfuProduct = 0x0011;
    static constexpr int kHeaderSize = int(kBoardFamilyHeaderSize);
    static constexpr int kTrailerSize = int(kVersionTrailerSize);
    // The smallest file with its header and, after it, its version trailer.
    static constexpr int kMinimumSize = int(kBoardFamilyMinimumSize);
    // The family's descramble table: combined by exclusive or with a file's
    // header, so any 256 bytes will do (it need not be a permutation). It is
    // not shipped: an administrator installs it (mgrsettings::qb3_5xxTableFile).
    using DescrambleTable = std::array<unsigned char, kHeaderSize>;

    explicit QB3_5xxFirmwareUpdate(QObject* parent = nullptr);

    // Reads a table file of exactly 256 bytes; problem says what is wrong otherwise.
    static bool readDescrambleTable(const QString& path, DescrambleTable& table, QString& problem);

    // Always true; an unusable file leaves the image empty.
    bool load(const QString& path);
    // Whether the file may go to a board of productId running major.minor
    // build; message gets the text to show on refusal. The questions and the
    // password dialog have parent as parent. vendorId is not used.
    bool validate(unsigned int vendorId, unsigned int productId, unsigned int major, unsigned int minor,
                  unsigned int build, QString& message, QWidget* parent);
    bool engineeringMode(QWidget* parent);
    QString getFileVersion() const { return fileVersion; }
    bool setDfuMode() override;
    bool initialiseDfuMode() override;
    bool upgradeFirmware() override;

    // Bytes 4 to 7 of the descrambled header, little-endian; the image must
    // hold the whole header.
    static quint32 headerWordOf(const QByteArray& image, const DescrambleTable& table);

    // Read again by every validation, so that a table installed meanwhile counts.
    QString tableFile;
    QString fileVersion;
    quint32 headerWord = 0;
    unsigned int productId = 0;
};
