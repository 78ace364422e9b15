/*
 * Switches a board into firmware mode with a single HID report and writes an image to it in
 * numbered blocks. sendDfuSwitch uses a short-lived wrapper of its own, while transfer works
 * through hid, which must be open, and takes the image from firmware.data, which must be filled
 * first. Each report of a transfer is answered before the next goes out, and the first wrong or
 * missing answer ends it. upgrade announces the result and then requests a reset.
 */
#include "DfuFirmwareUpdate.h"

#include <cstring>

#include "HidWrapper.h"
#include "LittleEndian.h"

namespace {

// Reply positions are read one byte earlier than the board writes them.
const int readModifier = 1;

constexpr unsigned char kDfuSwitch[] = {0x55, 0xDF, 0xFF};

} // namespace

DfuFirmwareUpdate::DfuFirmwareUpdate(QObject* parent)
    : QObject(parent)
{
}

DfuFirmwareUpdate::~DfuFirmwareUpdate()
{
    delete hid;
}

// Tries the id pairs in order and stops at the first device that opens. size must be at least the
// length of kDfuSwitch, which is copied in unchecked. True means that a device was opened and the
// write attempted.
bool DfuFirmwareUpdate::sendDfuSwitch(const unsigned int (*ids)[2], int count, int size)
{
    QByteArray report(size, '\0');
    std::memcpy(report.data(), kDfuSwitch, sizeof kDfuSwitch);
    for (int i = 0; i < count; ++i) {
        HidWrapper wrapper;
        if (!wrapper.initialise(ids[i][0], ids[i][1], kUsagePage, 0))
            continue;
        unsigned long written = 0;
        wrapper.write(6, report.constData(), ulong(report.size()) + 1, written);
        dfuRequested = true;
        return true;
    }
    return false;
}

QByteArray DfuFirmwareUpdate::command(const QByteArray& text, int size)
{
    QByteArray bytes = text;
    bytes.resize(size);
    // resize leaves added bytes uninitialised, so the tail is cleared by hand; a longer text is
    // cut to size.
    if (text.size() < size)
        std::memset(bytes.data() + text.size(), 0, size_t(size - text.size()));
    return bytes;
}

QByteArray DfuFirmwareUpdate::startReport(unsigned int blocks)
{
    QByteArray bytes(":SF\r");
    putLittle(bytes, blocks, 2);
    return command(bytes);
}

QByteArray DfuFirmwareUpdate::blockReport(unsigned int index, const char* data, int n)
{
    QByteArray bytes(":FU\r");
    putLittle(bytes, index, 2);
    bytes.append(char(n));
    bytes.append(data, n);
    return command(bytes);
}

QByteArray DfuFirmwareUpdate::endReport(quint32 value, int size)
{
    QByteArray bytes(":FF\r");
    putLittle(bytes, value, 4);
    return command(bytes, size);
}

bool DfuFirmwareUpdate::writeReport(unsigned char id, const QByteArray& bytes)
{
    if (!hid || !hid->isValid())
        return false;
    unsigned long written = 0;
    // The length counts the report id, which is passed separately and is not part of bytes.
    const unsigned long length = ulong(bytes.size()) + 1;
    return hid->write(id, bytes.constData(), length, written) && written == length;
}

bool DfuFirmwareUpdate::readReply(unsigned char* reply)
{
    std::memset(reply, 0, kReportSize);
    unsigned long got = 0;
    // Only a full-length report counts as a reply; a shorter one fails like a read that brought
    // nothing.
    return hid && hid->read(0, reply, kReportSize, got) && got == ulong(kReportSize);
}

bool DfuFirmwareUpdate::transfer(quint32 endValue, int endSize)
{
    const QByteArray& image = firmware.data;
    const unsigned int count = unsigned(image.size() + kBlockData - 1) / kBlockData;
    unsigned char reply[kReportSize];
    if (image.isEmpty() || !writeReport(0, startReport(count)) || !readReply(reply) || reply[3 - readModifier] != 'O')
        return false;
    for (unsigned int i = 0; i < count; ++i) {
        // Full blocks except for the last, which takes what remains.
        const int n = qMin(kBlockData, image.size() - int(i) * kBlockData);
        if (!writeReport(0, blockReport(i, image.constData() + i * kBlockData, n)) || !readReply(reply))
            return false;
        // Block numbers start at 0 and come back as 16 bits, low byte first, at indexes 2 and 3.
        // Block 65536 is therefore acknowledged as 0, which the mask below allows for.
        const unsigned int acked = reply[3 - readModifier] | (reply[4 - readModifier] << 8);
        if (acked != (i & 0xFFFF))
            return false;
        emit update(int((i + 1) * 100 / count), 0);
    }
    return writeReport(0, endReport(endValue, endSize)) && readReply(reply) && reply[3 - readModifier] == 'O';
}

void DfuFirmwareUpdate::upgrade()
{
    const bool result = upgradeFirmware();
    // The request is answered: a later hardware change starts nothing.
    dfuRequested = false;
    emit updateComplete(result);
    // The reset goes out whatever the result, after the slots connected directly to updateComplete
    // have run. hid stays open and is freed by the destructor.
    if (hid)
        writeReport(0, command(":RESET\r"));
}
