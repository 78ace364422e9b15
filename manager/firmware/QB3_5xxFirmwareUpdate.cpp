#include "QB3_5xxFirmwareUpdate.h"

#include <QMessageBox>

#include "FirmwareVersion.h"
#include "HidWrapper.h"
#include "QEngineeringModeWidget.h"

namespace {

const char* const kTitle = "NuvraManager";

// The compatibility lists of minor versions 50 and above; 0 for none.
int minorList(unsigned int minor)
{
    if (minor == 50 || minor == 51 || (minor >= 60 && minor <= 69))
        return 1;
    if (minor == 52 || minor == 53 || (minor >= 70 && minor <= 79))
        return 2;
    if (minor == 54 || (minor >= 80 && minor <= 89))
        return 3;
    return 0;
}

} // namespace

const std::array<unsigned char, QB3_5xxFirmwareUpdate::kHeaderSize> QB3_5xxFirmwareUpdate::descrambleTable = {
    0x8D, 0x44, 0x2F, 0x3E, 0xA1, 0xC8, 0x63, 0x62, 0xF5, 0x8C, 0xD7, 0xC6, 0x89, 0x90, 0x8B, 0x6A,
    0x5D, 0xD4, 0x7F, 0x4E, 0x71, 0x58, 0xB3, 0x72, 0xC5, 0x1C, 0x27, 0xD6, 0x59, 0x20, 0xDB, 0x7A,
    0x2D, 0x64, 0xCF, 0x5E, 0x41, 0xE8, 0x03, 0x82, 0x95, 0xAC, 0x77, 0xE6, 0x29, 0xB0, 0x2B, 0x8A,
    0xFD, 0xF4, 0x1F, 0x6E, 0x11, 0x78, 0x53, 0x92, 0x65, 0x3C, 0xC7, 0xF6, 0xF9, 0x40, 0x7B, 0x9A,
    0xCD, 0x84, 0x6F, 0x7E, 0xE1, 0x08, 0xA3, 0xA2, 0x35, 0xCC, 0x17, 0x06, 0xC9, 0xD0, 0xCB, 0xAA,
    0x9D, 0x14, 0xBF, 0x8E, 0xB1, 0x98, 0xF3, 0xB2, 0x05, 0x5C, 0x67, 0x16, 0x99, 0x60, 0x1B, 0xBA,
    0x6D, 0xA4, 0x0F, 0x9E, 0x81, 0x28, 0x43, 0xC2, 0xD5, 0xEC, 0xB7, 0x26, 0x69, 0xF0, 0x6B, 0xCA,
    0x3D, 0x34, 0x5F, 0xAE, 0x51, 0xB8, 0x93, 0xD2, 0xA5, 0x7C, 0x07, 0x36, 0x39, 0x80, 0xBB, 0xDA,
    0x0D, 0xC4, 0xAF, 0xBE, 0x21, 0x48, 0xE3, 0xE2, 0x75, 0x0C, 0x57, 0x46, 0x09, 0x10, 0x0B, 0xEA,
    0xDD, 0x54, 0xFF, 0xCE, 0xF1, 0xD8, 0x33, 0xF2, 0x45, 0x9C, 0xA7, 0x56, 0xD9, 0xA0, 0x5B, 0xFA,
    0xAD, 0xE4, 0x4F, 0xDE, 0xC1, 0x68, 0x83, 0x02, 0x15, 0x2C, 0xF7, 0x66, 0xA9, 0x30, 0xAB, 0x0A,
    0x7D, 0x74, 0x9F, 0xEE, 0x91, 0xF8, 0xD3, 0x12, 0xE5, 0xBC, 0x47, 0x76, 0x79, 0xC0, 0xFB, 0x1A,
    0x4D, 0x04, 0xEF, 0xFE, 0x61, 0x88, 0x23, 0x22, 0xB5, 0x4C, 0x97, 0x86, 0x49, 0x50, 0x4B, 0x2A,
    0x1D, 0x94, 0x3F, 0x0E, 0x31, 0x18, 0x73, 0x32, 0x85, 0xDC, 0xE7, 0x96, 0x19, 0xE0, 0x9B, 0x3A,
    0xED, 0x24, 0x8F, 0x1E, 0x01, 0xA8, 0xC3, 0x42, 0x55, 0x6C, 0x37, 0xA6, 0xE9, 0x70, 0xEB, 0x4A,
    0xBD, 0xB4, 0xDF, 0x2E, 0xD1, 0x38, 0x13, 0x52, 0x25, 0xFC, 0x87, 0xB6, 0xB9, 0x00, 0x3B, 0x5A,
};

QB3_5xxFirmwareUpdate::QB3_5xxFirmwareUpdate(QObject* parent)
    : DfuFirmwareUpdate(parent)
{
}

bool QB3_5xxFirmwareUpdate::load(const QString& path)
{
    firmware = Firmware();
    firmware.loadQB3_5xx(path);
    return true;
}

quint32 QB3_5xxFirmwareUpdate::headerWordOf(const QByteArray& image)
{
    if (image.size() < kHeaderSize)
        return 0;
    quint32 word = 0;
    for (int i = 0; i < 4; ++i)
        word |= quint32(static_cast<unsigned char>(image[4 + i]) ^ descrambleTable[size_t(4 + i)]) << (8 * i);
    return word;
}

bool QB3_5xxFirmwareUpdate::engineeringMode(QWidget* parent)
{
    return QEngineeringModeWidget::engineeringModeGranted(parent, engineeringPassword);
}

bool QB3_5xxFirmwareUpdate::validate(unsigned int, unsigned int board, unsigned int major, unsigned int minor,
                                     unsigned int build, QString& message, QWidget* parent)
{
    message = tr("This device cannot be upgraded.");
    // Header and trailer must both lie inside the image, apart.
    const QByteArray& image = firmware.data;
    unsigned int fileMajor = 0, fileMinor = 0, fileBuild = 0;
    if (image.size() < int(kMinimumSize))
        return false;
    headerWord = headerWordOf(image);
    productId = board;
    if (!readBoardFamilyTrailer(reinterpret_cast<const unsigned char*>(image.constData()), size_t(image.size()),
                                fileMajor, fileMinor, fileBuild))
        return false;
    fileVersion = QString::asprintf("%u.%02u Build %u", fileMajor, fileMinor, fileBuild);

    // The first rule that fails decides: 4 incompatible, 6 downgrade, 7 same version.
    const int code = [&] {
        if (fileMajor != major && !(major == 1 && fileMajor == 7))
            return 4;
        if (major == 8 && minor != 0) {
            bool fits = true;
            if ((minor < 50) != (fileMinor < 50))
                fits = false;
            else if (minor >= 1 && minor <= 29)
                fits = fileMinor >= 1 && fileMinor <= 29;
            else if (minor >= 30 && minor <= 49)
                fits = fileMinor >= 30 && fileMinor <= 49;
            else if (minorList(minor) != 0)
                fits = minorList(fileMinor) == minorList(minor);
            if (!fits && !engineeringMode(parent))
                return 4;
        }
        if (fileMinor == minor && fileBuild < build)
            return 6;
        if (fileMinor == minor && fileBuild == build)
            return 7;
        return 0;
    }();
    if (code == 4) {
        message = tr("The device cannot be upgraded with the selected file (Incompatible).");
        return false;
    }
    if (code == 6 || code == 7) {
        const QString question =
            code == 6 ? tr("Selecting this file will downgrade your device.\nDo you want to continue anyway ?")
                      : tr("Your device is already using this version.\nDo you want to continue anyway ?");
        const auto answer = QMessageBox::question(parent, QLatin1String(kTitle), question,
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // A downgrade goes on unless refused, a reinstall only when agreed to.
        if (code == 6 ? answer == QMessageBox::No : answer != QMessageBox::Yes) {
            message = code == 6 ? tr("This device will not be downgraded.") : tr("This device will not be upgraded.");
            return false;
        }
    }
    message.clear();
    return true;
}

bool QB3_5xxFirmwareUpdate::setDfuMode()
{
    const unsigned int ids[][2] = {{kVendor, productId}};
    return sendDfuSwitch(ids, 1, 61);
}

bool QB3_5xxFirmwareUpdate::initialiseDfuMode()
{
    if (!hid)
        hid = new HidWrapper;
    if (!hid->isValid() && !hid->initialise(kVendor, kDfuProduct, true)) {
        // Opened by its collection, the board is taken at the next attempt.
        hid->initialise(kVendor, kDfuProduct, kUsagePage, 0);
        return false;
    }
    unsigned char reply[kReportSize];
    if (writeReport(0, command(":INFO2\r")))
        readReply(reply);
    return true;
}

bool QB3_5xxFirmwareUpdate::upgradeFirmware()
{
    return transfer(headerWord, 62);
}
