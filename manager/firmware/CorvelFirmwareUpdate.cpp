/*
 * Writes a firmware file into a board over HID and tells the outcome through signals. validate
 * looks the board up in the device list and opens hid, load opens the file, and both must have
 * succeeded, in either order, before upgrade runs. upgradeFirmware then works in lockstep: a start
 * packet with the block count, the numbered blocks and an MD5 digest, with a fitting reply awaited
 * after each. deviceEntry supplies the report ids and sizes for that exchange. upgrade gives hid
 * up at the end, so another run needs a new validate.
 */
#include "CorvelFirmwareUpdate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QStringList>
#include <cstring>

#include "HidWrapper.h"
#include "LittleEndian.h"

const char* const CorvelFirmwareUpdate::THIRD_PARTY_DEVICES_FILE = "/etc/xdg/Halvane/thirdpartydevices.ini";

namespace {

// Must equal the number of DeviceEntry members, because parseTPDLine fills the struct by position
// from this many values.
constexpr int kFieldCount = 11;

} // namespace

CorvelFirmwareUpdate::CorvelFirmwareUpdate(QObject* parent)
    : QObject(parent), hash(new QCryptographicHash(QCryptographicHash::Md5))
{
}

CorvelFirmwareUpdate::~CorvelFirmwareUpdate()
{
    delete hid;
    delete hash;
}

bool CorvelFirmwareUpdate::parseTPDLine(const QString& line, DeviceEntry* entry)
{
    QString text = line;
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    if (text.startsWith(QLatin1Char('#')))
        return false;
    // Empty parts are kept, so a trailing separator after the eleventh field gives 12 parts and
    // the line is rejected.
    const QStringList fields = text.split(QLatin1Char('|'));
    if (fields.size() != kFieldCount)
        return false;
    quint32 v[kFieldCount];
    for (int i = 0; i < kFieldCount; ++i) {
        bool ok = false;
        v[i] = fields.at(i).trimmed().toUInt(&ok, 16);
        if (!ok)
            return false;
    }
    *entry = DeviceEntry{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]};
    return true;
}

bool CorvelFirmwareUpdate::reportSizesUsable(const DeviceEntry& entry)
{
    // The lower bound leaves at least one data byte per block (13 - 12 = 1), which also keeps the
    // division in upgradeFirmware away from zero. The upper bounds keep packets and replies inside
    // the fixed buffers.
    return entry.outputReportSize > quint32(kBlockOverhead) && entry.outputReportSize <= quint32(kMaxReportSize)
           && entry.inputReportSize <= quint32(kMaxReportSize);
}

// The first matching line wins. An unreadable list and an unlisted board both give an entry of
// zeros, which validate takes as not found.
CorvelFirmwareUpdate::DeviceEntry CorvelFirmwareUpdate::getTPDInfo(unsigned int vendorId, unsigned int productId) const
{
    QFile list(QString::fromLatin1(THIRD_PARTY_DEVICES_FILE));
    if (!list.open(QIODevice::ReadOnly))
        return DeviceEntry();
    while (!list.atEnd()) {
        DeviceEntry entry;
        if (parseTPDLine(QString::fromLatin1(list.readLine()), &entry) && entry.vendorId == vendorId
            && entry.productId == productId)
            return entry;
    }
    return DeviceEntry();
}

bool CorvelFirmwareUpdate::load(const QString& path)
{
    // QFile must not be renamed while it is open.
    if (file.isOpen())
        file.close();
    file.setFileName(path);
    hash->reset();
    return file.open(QIODevice::ReadOnly);
}

bool CorvelFirmwareUpdate::validate(unsigned int vendorId, unsigned int productId)
{
    deviceEntry = getTPDInfo(vendorId, productId);
    if (deviceEntry.vendorId == 0 || deviceEntry.productId == 0)
        return false;
    if (!reportSizesUsable(deviceEntry)) {
        qWarning("Corvel board %04x:%04x: the device list gives report sizes %u and %u, which the loader cannot use",
                 vendorId, productId, deviceEntry.outputReportSize, deviceEntry.inputReportSize);
        return false;
    }
    // A connection of an earlier check is closed, not left open beneath the new one.
    delete hid;
    hid = new HidWrapper;
    if (hid->initialise(vendorId, productId, deviceEntry.usagePage, deviceEntry.usage))
        return true;
    // A wrapper that failed to open is not kept, so hid stays null and upgradeFirmware refuses to
    // start.
    delete hid;
    hid = nullptr;
    return false;
}

QByteArray CorvelFirmwareUpdate::startPacket(quint32 blocks)
{
    QByteArray bytes("\x06:SL\r");
    putLittle(bytes, blocks, 4);
    return bytes;
}

// Five head bytes, four for the block number, one for the count, then the data. In a 65-byte
// report, 53 data bytes make a packet of 63; the report id brings that to 64 and the last byte
// stays zero.
QByteArray CorvelFirmwareUpdate::blockPacket(quint32 block, const char* data, int count)
{
    QByteArray bytes("\x0F:FL\r");
    putLittle(bytes, block, 4);
    bytes.append(char(count));
    bytes.append(data, count);
    return bytes;
}

QByteArray CorvelFirmwareUpdate::endPacket(const QByteArray& hexDigest)
{
    return QByteArray("\x06:LL\r") + hexDigest;
}

bool CorvelFirmwareUpdate::isOk(const unsigned char* reply, unsigned long count)
{
    return count >= 6 && reply[4] == 'O' && reply[5] == 'K';
}

bool CorvelFirmwareUpdate::acknowledges(const unsigned char* reply, unsigned long count, quint32 block)
{
    if (count < 6 || reply[1] != 5 || reply[2] != '3')
        return false;
    // The reply carries only the low 24 bits of the block number, lowest byte first, so both sides
    // are compared at that width. Block 300 (0x12C) comes back as 2C 01 00.
    const quint32 acked = quint32(reply[3]) | quint32(reply[4]) << 8 | quint32(reply[5]) << 16;
    return acked == (block & 0xFFFFFF);
}

bool CorvelFirmwareUpdate::writePacket(unsigned char reportId, const QByteArray& packet)
{
    if (!hid || !hid->isValid() || !reportSizesUsable(deviceEntry))
        return false;
    const int size = int(deviceEntry.outputReportSize);
    unsigned char buffer[kMaxReportSize] = {};
    // The buffer leaves out the report id, which size includes, so at most size - 1 packet bytes
    // are copied and the rest remains zero.
    std::memcpy(buffer, packet.constData(), size_t(qMin(packet.size(), size - 1)));
    unsigned long written = 0;
    return hid->write(reportId, buffer, ulong(size), written) && written == ulong(size);
}

bool CorvelFirmwareUpdate::readReply(unsigned char* reply, unsigned long& count)
{
    std::memset(reply, 0, kMaxReportSize);
    count = 0;
    return hid && hid->read(static_cast<unsigned char>(deviceEntry.inputReportId), reply,
                            qMin<unsigned long>(deviceEntry.inputReportSize, kMaxReportSize), count);
}

bool CorvelFirmwareUpdate::waitForOk()
{
    unsigned char reply[kMaxReportSize];
    unsigned long count = 0;
    for (int i = 0; i < kReplyAttempts; ++i) {
        if (!readReply(reply, count))
            return false;
        if (isOk(reply, count))
            return true;
    }
    return false;
}

// A reply that does not acknowledge this block is dropped and the next one read, so a leftover
// from an earlier block does not end the run. A failed read ends it at once.
bool CorvelFirmwareUpdate::verifyWrite(quint32 block)
{
    unsigned char reply[kMaxReportSize];
    unsigned long count = 0;
    for (int i = 0; i < kReplyAttempts; ++i) {
        if (!readReply(reply, count))
            return false;
        if (acknowledges(reply, count, block))
            return true;
    }
    return false;
}

bool CorvelFirmwareUpdate::upgradeFirmware()
{
    if (!hid || !hid->isValid() || !reportSizesUsable(deviceEntry) || !file.isOpen())
        return false;
    const unsigned char id = static_cast<unsigned char>(deviceEntry.outputReportId);
    const qint64 size = file.size();
    const int perBlock = int(deviceEntry.outputReportSize) - kBlockOverhead;
    // Rounds up so that a partial last block counts: 1000 bytes at 53 per block give 1052 / 53 =
    // 19 blocks, the last holding 46 bytes.
    const qint64 blocks = (size + perBlock - 1) / perBlock;
    // An empty file has no block to send, and the block number has only four bytes on the wire.
    // The seek lets a repeated run start from the first byte again.
    if (size <= 0 || blocks > 0xFFFFFFFFLL || !file.seek(0))
        return false;
    // The digest covers exactly the bytes this run sends.
    hash->reset();
    if (!writePacket(id, startPacket(quint32(blocks))) || !waitForOk())
        return false;
    for (qint64 j = 1; j <= blocks; ++j) {
        // The loop occupies the dialog's thread, so pending events are handled here, once per
        // block, to keep the window alive.
        QCoreApplication::processEvents();
        char data[kMaxReportSize];
        // Every block but the last is full: a file that shrank under the run
        // would otherwise reach the board short and still match its digest.
        const qint64 expected = qMin<qint64>(perBlock, size - (j - 1) * perBlock);
        if (file.read(data, expected) != expected)
            return false;
        hash->addData(data, int(expected));
        if (!writePacket(id, blockPacket(quint32(j), data, int(expected))) || !verifyWrite(quint32(j)))
            return false;
        emit update(int(j * 100 / blocks), 0);
    }
    return writePacket(id, endPacket(hash->result().toHex())) && waitForOk();
}

void CorvelFirmwareUpdate::upgrade()
{
    const bool result = upgradeFirmware();
    emit updateComplete(result);
    if (!hid)
        return;
    // Sent after a failed run as well as a good one, and under report id 0 instead of the entry's
    // output id. Its result changes nothing, since the outcome has already been announced.
    writePacket(0, QByteArrayLiteral(":RESET\r"));
    // Deletion waits for the event loop; clearing the pointer keeps the destructor and a later
    // validate from deleting the wrapper a second time.
    hid->deleteLater();
    hid = nullptr;
}
