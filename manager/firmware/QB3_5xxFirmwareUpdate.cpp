/*
 * Checks a board-family image against the connected board and sends it over in DFU mode. The order
 * matters: load fills the image, validate judges it and stores the product id and the header word,
 * setDfuMode uses that id, and upgradeFirmware passes the word to the inherited transfer as its
 * end value. The header word can be computed only with a descramble table read from a separate
 * file, so validate stops when that table is missing or has the wrong size.
 */
#include "QB3_5xxFirmwareUpdate.h"

#include <QFile>
#include <QMessageBox>

#include <algorithm>

#include "FirmwareVersion.h"
#include "HidWrapper.h"
#include "QEngineeringModeWidget.h"
#include "mgrsettings.h"

namespace {

const char* const kTitle = "NuvraManager";

// The compatibility lists of minor versions 50 and above; 0 for none.
int minorList(unsigned int minor)
{
    // Two minors are compatible when they share a list, so a board at 51 takes a file at 64 but
    // not one at 72.
    if (minor == 50 || minor == 51 || (minor >= 60 && minor <= 69))
        return 1;
    if (minor == 52 || minor == 53 || (minor >= 70 && minor <= 79))
        return 2;
    if (minor == 54 || (minor >= 80 && minor <= 89))
        return 3;
    return 0;
}

} // namespace

QB3_5xxFirmwareUpdate::QB3_5xxFirmwareUpdate(QObject* parent)
    : DfuFirmwareUpdate(parent)
    , tableFile(mgrsettings::qb3_5xxTableFile())
{
}

// table is written only after the size has matched exactly; each failure leaves it alone and puts
// a sentence into problem, which validate shows inside its own message.
bool QB3_5xxFirmwareUpdate::readDescrambleTable(const QString& path, DescrambleTable& table, QString& problem)
{
    QFile file(path);
    if (!file.exists()) {
        problem = tr("The table file is missing.");
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        problem = tr("The table file cannot be read: %1.").arg(file.errorString());
        return false;
    }
    // One byte more than a table, to tell a long file from a right one.
    const QByteArray bytes = file.read(kHeaderSize + 1);
    if (file.error() != QFileDevice::NoError) {
        problem = tr("The table file cannot be read: %1.").arg(file.errorString());
        return false;
    }
    if (bytes.size() != kHeaderSize) {
        problem = bytes.size() > kHeaderSize ? tr("The table file holds more than %1 bytes.").arg(kHeaderSize)
                                             : tr("The table file holds %1 bytes, not %2.").arg(bytes.size()).arg(kHeaderSize);
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), table.begin());
    return true;
}

bool QB3_5xxFirmwareUpdate::load(const QString& path)
{
    // Clearing first drops the former image and its name, so a refused file leaves an empty image
    // instead of the old one, and an empty path cannot reload it. The result is true even then;
    // the size check in validate is what stops an empty image.
    firmware = Firmware();
    firmware.loadQB3_5xx(path);
    return true;
}

// Undoes the scrambling of header bytes 4 to 7 by XOR with the table bytes at the same places,
// lowest byte first. Image bytes 12 34 00 00 against table bytes 02 04 00 00, all in hex, give
// 0x3010.
quint32 QB3_5xxFirmwareUpdate::headerWordOf(const QByteArray& image, const DescrambleTable& table)
{
    if (image.size() < kHeaderSize)
        return 0;
    quint32 word = 0;
    for (int i = 0; i < 4; ++i)
        word |= quint32(static_cast<unsigned char>(image[4 + i]) ^ table[size_t(4 + i)]) << (8 * i);
    return word;
}

bool QB3_5xxFirmwareUpdate::engineeringMode(QWidget* parent)
{
    return QEngineeringModeWidget::engineeringModeGranted(parent, engineeringPassword);
}

// Returns true with an empty message when the upgrade may go on, otherwise false with the reason.
// It may open dialogs on parent, so it belongs on the GUI thread.
bool QB3_5xxFirmwareUpdate::validate(unsigned int, unsigned int board, unsigned int major, unsigned int minor,
                                     unsigned int build, QString& message, QWidget* parent)
{
    // Set beforehand for the returns that give no reason of their own: an image that is too small
    // or has no version trailer.
    message = tr("This device cannot be upgraded.");
    // Header and trailer must both lie inside the image, apart.
    const QByteArray& image = firmware.data;
    unsigned int fileMajor = 0, fileMinor = 0, fileBuild = 0;
    if (image.size() < int(kMinimumSize))
        return false;
    // Without the family's own table the end value would be wrong: nothing goes to the board.
    DescrambleTable table;
    QString problem;
    if (!readDescrambleTable(tableFile, table, problem)) {
        message = tr("This board's firmware cannot be installed without the descramble table of its family.\n"
                     "%1\nAn administrator installs the family's table (%2 bytes) in this file:\n%3")
                      .arg(problem)
                      .arg(kHeaderSize)
                      .arg(tableFile);
        return false;
    }
    // Both members outlive this call: setDfuMode addresses the board by productId and
    // upgradeFirmware ends with headerWord, so neither may run before validate has accepted the
    // current image.
    headerWord = headerWordOf(image, table);
    productId = board;
    if (!readBoardFamilyTrailer(reinterpret_cast<const unsigned char*>(image.constData()), size_t(image.size()),
                                fileMajor, fileMinor, fileBuild))
        return false;
    fileVersion = QString::asprintf("%u.%02u Build %u", fileMajor, fileMinor, fileBuild);

    // The first rule that fails decides: 4 incompatible, 6 downgrade, 7 same version.
    const int code = [&] {
        // The majors have to agree, except that a board at major 1 also takes a file of major 7.
        // Engineering mode does not lift this rule.
        if (fileMajor != major && !(major == 1 && fileMajor == 7))
            return 4;
        // Family 8 boards take only files of their own minor range: 1 to 29, 30 to 49, or the same
        // list from 50 up. A board minor of 0 skips the check, and one from 50 up without a list,
        // such as 55, takes any file minor from 50.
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
            // Engineering mode is consulted only on a mismatch, and once granted the version
            // comparison below still applies.
            if (!fits && !engineeringMode(parent))
                return 4;
        }
        // Builds are compared only between equal minors: for a board at 1.23 build 45, a file 1.23
        // build 40 gives 6 and build 45 gives 7, while any other minor passes without a question.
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
    // The wrapper is created once and kept, so a board opened by an earlier attempt is found valid
    // here and not opened again.
    if (!hid)
        hid = new HidWrapper;
    if (!hid->isValid() && !hid->initialise(kVendor, kDfuProduct, true)) {
        // Opened by its collection, the board is taken at the next attempt.
        hid->initialise(kVendor, kDfuProduct, kUsagePage, 0);
        return false;
    }
    unsigned char reply[kReportSize];
    // The reply is read but not used, and a failed write or read does not change the result: the
    // open device alone decides.
    if (writeReport(0, command(":INFO2\r")))
        readReply(reply);
    return true;
}

bool QB3_5xxFirmwareUpdate::upgradeFirmware()
{
    return transfer(headerWord, 62);
}
