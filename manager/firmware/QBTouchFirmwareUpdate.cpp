#include "QBTouchFirmwareUpdate.h"

#include <QDebug>
#include <cstring>

#include "HidWrapper.h"
#include "LittleEndian.h"
#include "QEngineeringModeWidget.h"

namespace {

// Reply positions are read one byte earlier than the board writes them.
const int readModifier = 1;

constexpr unsigned char kDfuSwitch[] = {0x55, 0xDF, 0xFF};
constexpr int kSwitchSize = 62;

} // namespace

QBTouchFirmwareUpdate::QBTouchFirmwareUpdate(QObject* parent)
    : QObject(parent)
{
}

QBTouchFirmwareUpdate::~QBTouchFirmwareUpdate()
{
    delete hid;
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
        if (!fileBluetooth && !fourth.isEmpty() && fourth.at(0).isUpper())
            fileModel = fourth.at(0);
    }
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
    if (hardwareRevision == fileHardwareRevision && boardSize == fileBoardSize && model == fileModel
        && vendorId == fileVendor)
        return true;
    return QEngineeringModeWidget::engineeringModeGranted(questionParent, engineeringPassword);
}

bool QBTouchFirmwareUpdate::setDfuMode()
{
    static const unsigned int ids[][2] = {{0x0D48, 0x000B}, {kVendor, 0xB001}, {kVendor, 0xB002}};
    QByteArray report(kSwitchSize, '\0');
    std::memcpy(report.data(), kDfuSwitch, sizeof kDfuSwitch);
    for (const auto& id : ids) {
        HidWrapper wrapper;
        if (!wrapper.initialise(id[0], id[1], kUsagePage, 0))
            continue;
        unsigned long written = 0;
        wrapper.write(6, report.constData(), ulong(report.size()) + 1, written);
        dfuRequested = true;
        return true;
    }
    return false;
}

bool QBTouchFirmwareUpdate::initialiseDfuMode()
{
    if (!hid)
        hid = new HidWrapper;
    if (!hid->isValid() && !hid->initialise(kVendor, kDfuProduct, true))
        return false;
    unsigned char reply[kReportSize];
    return writeReport(0, command(":INFO2\r")) && readReply(reply);
}

QByteArray QBTouchFirmwareUpdate::command(const QByteArray& text, int size)
{
    QByteArray bytes = text;
    bytes.resize(size);
    if (text.size() < size)
        std::memset(bytes.data() + text.size(), 0, size_t(size - text.size()));
    return bytes;
}

QByteArray QBTouchFirmwareUpdate::startReport(unsigned int blocks)
{
    QByteArray bytes(":SF\r");
    putLittle(bytes, blocks, 2);
    return command(bytes);
}

QByteArray QBTouchFirmwareUpdate::blockReport(unsigned int index, const char* data, int n)
{
    QByteArray bytes(":FU\r");
    putLittle(bytes, index, 2);
    bytes.append(char(n));
    bytes.append(data, n);
    return command(bytes);
}

QByteArray QBTouchFirmwareUpdate::endReport(quint32 value, int size)
{
    QByteArray bytes(":FF\r");
    putLittle(bytes, value, 4);
    return command(bytes, size);
}

quint32 QBTouchFirmwareUpdate::wordChecksum(const QByteArray& image)
{
    quint32 sum = 0;
    for (int i = 0; i < image.size(); i += 4) {
        quint32 word = 0;
        for (int b = 0; b < 4 && i + b < image.size(); ++b)
            word |= quint32(static_cast<unsigned char>(image[i + b])) << (8 * b);
        sum += word;
    }
    return sum;
}

bool QBTouchFirmwareUpdate::writeReport(unsigned char id, const QByteArray& bytes)
{
    if (!hid || !hid->isValid())
        return false;
    unsigned long written = 0;
    const unsigned long length = ulong(bytes.size()) + 1;
    return hid->write(id, bytes.constData(), length, written) && written == length;
}

bool QBTouchFirmwareUpdate::readReply(unsigned char* reply)
{
    std::memset(reply, 0, kReportSize);
    unsigned long got = 0;
    return hid && hid->read(0, reply, kReportSize, got) && got == ulong(kReportSize);
}

bool QBTouchFirmwareUpdate::transfer(quint32 endValue, int endSize)
{
    const QByteArray& image = firmware.data;
    const unsigned int count = unsigned(image.size() + kBlockData - 1) / kBlockData;
    unsigned char reply[kReportSize];
    if (image.isEmpty() || !writeReport(0, startReport(count)) || !readReply(reply) || reply[3 - readModifier] != 'O')
        return false;
    for (unsigned int i = 0; i < count; ++i) {
        const int n = qMin(kBlockData, image.size() - int(i) * kBlockData);
        if (!writeReport(0, blockReport(i, image.constData() + i * kBlockData, n)) || !readReply(reply))
            return false;
        const unsigned int acked = reply[3 - readModifier] | (reply[4 - readModifier] << 8);
        if (acked != (i & 0xFFFF))
            return false;
        emit update(int((i + 1) * 100 / count), 0);
    }
    return writeReport(0, endReport(endValue, endSize)) && readReply(reply) && reply[3 - readModifier] == 'O';
}

bool QBTouchFirmwareUpdate::upgradeFirmware()
{
    return transfer(wordChecksum(firmware.data), 62);
}

void QBTouchFirmwareUpdate::upgrade()
{
    const bool result = upgradeFirmware();
    emit updateComplete(result);
    if (hid)
        writeReport(0, command(":RESET\r"));
}
