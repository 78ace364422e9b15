/*
 * Reads a touch-board image, decides whether it suits the connected board and hands it to the base
 * class for the transfer. load takes the image and has its identity text parsed; validate compares
 * the parsed fields with the values given to storeHardwareInfo, so both calls come before it. For
 * the run, setDfuMode switches the board over, initialiseDfuMode opens it again under its other
 * ids, and upgradeFirmware sends the image with its checksum.
 */
#include "QBTouchFirmwareUpdate.h"

#include <QDebug>
#include <cstring>

#include "HidWrapper.h"
#include "QEngineeringModeWidget.h"

QBTouchFirmwareUpdate::QBTouchFirmwareUpdate(QObject* parent)
    : DfuFirmwareUpdate(parent)
{
}

bool QBTouchFirmwareUpdate::storeHardwareInfo(QString revision, int size, QChar letter)
{
    hardwareRevision = revision;
    boardSize = size;
    model = letter;
    return true;
}

bool QBTouchFirmwareUpdate::load(const QString& path)
{
    // The copy starts out holding the earlier image, so being non-empty proves nothing and the
    // file name must match too. A failed read leaves firmware as it was.
    Firmware candidate = firmware;
    candidate.load(path, 0x100000);
    if (candidate.isEmpty() || candidate.fileName != path)
        return false;
    firmware = candidate;
    return getFileInfo();
}

bool QBTouchFirmwareUpdate::getFileInfo()
{
    fileModelName.clear();
    fileHardwareRevision.clear();
    fileRevisionNumber = 0;
    fileBoardSize = 0;
    fileBluetooth = false;
    fileModel = QLatin1Char(' ');
    fileVersion.clear();

    // The identity text ends at its first zero byte or at the block's end.
    const char* text = reinterpret_cast<const char*>(firmware.info.data()) + kIdentityOffset;
    const int room = Firmware::kInfoSize - kIdentityOffset;
    const int length = int(qstrnlen(text, uint(room)));
    const QString identity = QString::fromLatin1(text, length).section(QLatin1Char('+'), 0, 0);
    const QStringList fields = identity.split(QLatin1Char('_'));
    fileModelName = fields.value(0);
    const QString revision = fields.value(1);
    int digit = 0;
    while (digit < revision.size() && !revision.at(digit).isDigit())
        ++digit;
    // V12 splits into V and 12; a plain 12 leaves the letters empty, and text without digits gives
    // number 0.
    if (digit == revision.size()) {
        fileRevisionNumber = revision.toInt();
    } else {
        fileHardwareRevision = revision.left(digit);
        fileRevisionNumber = revision.mid(digit).toInt();
    }
    if (fields.size() < 3)
        return false;
    fileBoardSize = fields.at(2).toInt();
    if (fields.size() > 3) {
        const QString fourth = fields.at(3);
        fileBluetooth = fourth == QLatin1String("BT");
        // BT is tested first so that its B is not taken for a model letter. Without a capital
        // letter the model stays a space.
        if (!fileBluetooth && !fourth.isEmpty() && fourth.at(0).isUpper())
            fileModel = fourth.at(0);
    }
    // Bytes 5 and 4 holding 2 and 7 give 2.07.
    fileVersion = QString::asprintf("%d.%02d", firmware.info[5], firmware.info[4]);
    return true;
}

bool QBTouchFirmwareUpdate::validate(unsigned int vendorId, unsigned int productId)
{
    if (firmware.isEmpty())
        return false;
    if (productId == kAnyFileProduct)
        return true;
    const unsigned int fileVendor = firmware.info[0] | (firmware.info[1] << 8);
    // The revision number and the Bluetooth flag take no part in the match. Any mismatch leads to
    // the modal password request below.
    if (hardwareRevision == fileHardwareRevision && boardSize == fileBoardSize && model == fileModel
        && vendorId == fileVendor)
        return true;
    return QEngineeringModeWidget::engineeringModeGranted(questionParent, engineeringPassword);
}

bool QBTouchFirmwareUpdate::setDfuMode()
{
    // The count passed below must equal the number of pairs here.
    static const unsigned int ids[][2] = {{0x0D48, 0x000B}, {kVendor, 0xB001}, {kVendor, 0xB002}};
    return sendDfuSwitch(ids, 3, 62);
}

bool QBTouchFirmwareUpdate::initialiseDfuMode()
{
    if (!hid)
        hid = new HidWrapper;
    // A handle that is already open is reused, so the call can be repeated; success still needs a
    // reply to the query.
    if (!hid->isValid() && !hid->initialise(kVendor, kDfuProduct, true))
        return false;
    unsigned char reply[kReportSize];
    return writeReport(0, command(":INFO2\r")) && readReply(reply);
}

quint32 QBTouchFirmwareUpdate::wordChecksum(const QByteArray& image)
{
    quint32 sum = 0;
    // Bytes 01 02 03 04 05 give 0x04030201 + 0x00000005 = 0x04030206; the sum wraps at 32 bits.
    for (int i = 0; i < image.size(); i += 4) {
        quint32 word = 0;
        for (int b = 0; b < 4 && i + b < image.size(); ++b)
            word |= quint32(static_cast<unsigned char>(image[i + b])) << (8 * b);
        sum += word;
    }
    return sum;
}

bool QBTouchFirmwareUpdate::upgradeFirmware()
{
    return transfer(wordChecksum(firmware.data), 62);
}
