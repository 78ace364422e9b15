/*
 * Sends a radio firmware file to a hub in the order the hub asks for it. run loads the file and
 * calls rf_update, which opens a channel, asks the hub for its version, picks the number format
 * from the answer and announces the block count. Send2p4gHz_RFUpdate_Data then answers block
 * requests until a read brings nothing or rfRunning is cleared. stopUpdate only clears that flag,
 * so a stop takes effect before the next packet is written. The channel stays open across all
 * steps and is closed in rf_update.
 */
#include "NuvraWrapper.h"

#include "RFBackend.h"
#include "TsanHandoff.h"

#include <QCoreApplication>
#include <QDebug>
#include <cstring>

namespace {

constexpr int kReplyBuffer = 128;
constexpr unsigned char kReplyVersion = 'w';
constexpr unsigned char kReplyRequest = '3';

// A decimal number at offset up to the first non-digit, inside length bytes.
int decimalAt(const unsigned char* bytes, int length, int offset)
{
    int value = 0;
    // The limit on value stops a long run of digits below 1000000, so neither this product nor the
    // major * 100 in hubVersion can overflow. No digit at offset, or an offset past length, gives
    // 0.
    for (int i = offset; i < length && bytes[i] >= '0' && bytes[i] <= '9' && value < 100000; ++i)
        value = value * 10 + (bytes[i] - '0');
    return value;
}

} // namespace

RFBackend::RFBackend(QFlashWidget* widget, NuvraWrapper* wrapperIn, const _NUVRA_DEVICE_INFO& info,
                     const QString& file)
    : Backend(widget, wrapperIn, info, file)
{
}

void RFBackend::stopUpdate()
{
    rfRunning = false;
}

// Codes 12 and 14 are announced as 9 and 7, whose layouts they share. Where hasExtra is set, byte
// 1 of the file is the extra value and the data starts at byte 2.
bool RFBackend::layoutFor(unsigned char code, Layout& layout)
{
    switch (code) {
    case 6: layout = {18, 1, 6, false}; return true;
    case 7: layout = {19, 2, 7, true}; return true;
    case 8: layout = {19, 2, 8, true}; return true;
    case 9: layout = {19, 1, 9, false}; return true;
    case 11: layout = {18, 1, 11, false}; return true;
    case 12: layout = {19, 1, 9, false}; return true;
    case 14: layout = {19, 2, 7, true}; return true;
    default: return false;
    }
}

void RFBackend::hubVersion(const unsigned char* reply, int length, int& version, int& build)
{
    // The offsets are fixed: with "5.10.3" starting at byte 6, the version is 5 * 100 + 10 = 510
    // and the build 3.
    version = decimalAt(reply, length, 6) * 100 + decimalAt(reply, length, 8);
    build = decimalAt(reply, length, 11);
}

bool RFBackend::hexadecimalFields(int version, int build)
{
    // Build counts only at exactly 510: 510 build 2 gets decimal fields, 510 build 3 and 511 build
    // 0 hexadecimal ones.
    return version > 510 || (version == 510 && build >= 3);
}

QByteArray RFBackend::announcement(const Layout& layout, unsigned int blocks, unsigned char extra, bool hex)
{
    // Both formats give the count four characters, and a fifth would shift the fields behind it.
    // For announced code 7, 300 blocks and extra 5, the text is :CD07012C05 in hexadecimal and
    // :CD07030005 in decimal.
    if (blocks > (hex ? 0xFFFFu : 9999u))
        return QByteArray();
    QString text;
    if (hex)
        text = layout.hasExtra ? QString::asprintf(":CD%02X%04X%02X\r", layout.announcedCode, blocks, extra)
                               : QString::asprintf(":CD%02X%04X\r", layout.announcedCode, blocks);
    else
        text = layout.hasExtra ? QString::asprintf(":CD%02d%04u%02d\r", layout.announcedCode, blocks, extra)
                               : QString::asprintf(":CD%02d%04u\r", layout.announcedCode, blocks);
    return text.toLatin1();
}

QByteArray RFBackend::dataPacket(const unsigned char* data, int size, int blockSize, int first)
{
    QByteArray packet(":RN\r");
    QByteArray payload(kRequestsPerPacket * blockSize, '\0');
    const qint64 begin = qint64(first) * blockSize;
    if (begin < size) {
        // With 100 bytes in blocks of 19, a request for block 3 begins at 57 and copies the last
        // 43 bytes; the other 14 of the payload stay zero.
        const qint64 count = qMin<qint64>(payload.size(), size - begin);
        std::memcpy(payload.data(), data + begin, static_cast<size_t>(count));
    }
    return packet + payload;
}

void RFBackend::run()
{
    const nuvra::HandOffOnExit handOff{this};
    upgradeSucceeded = false;
    errorText.clear();
    qDebug() << "RF  update starts";
    if (readFirmware()) {
        rfRunning = true;
        upgradeSucceeded = rf_update();
        rfRunning = false;
    }
    freeImages();
    qDebug() << "RF  update ends";
}

bool RFBackend::rf_update()
{
    const int instance = static_cast<int>(deviceInfo.instance);
    const int channel = wrapper->OpenSynchronousChannel(instance, nullptr, nullptr);
    if (channel < 0)
        return false;
    bool result = false;
    Layout layout;
    if (firmwareSize >= 1 && layoutFor(firmware[0], layout)
        && firmwareSize >= static_cast<unsigned int>(layout.dataStart)) {
        const unsigned char extra = layout.hasExtra ? firmware[1] : 0;
        const int dataSize = static_cast<int>(firmwareSize) - layout.dataStart;

        // Stays 0 when the hub does not answer in time, which selects the decimal format and its
        // lower block limit.
        int version = 0, build = 0;
        if (wrapper->SendCommand(instance, ":HI\r") > 0) {
            unsigned char reply[kReplyBuffer];
            for (;;) {
                const int got = wrapper->ReadSynchronousPacket(instance, channel, reply, sizeof reply, kReadMs);
                if (got <= 0)
                    break;
                if (got > 1 && reply[1] == kReplyVersion) {
                    hubVersion(reply, qMin(got, int(reply[0])), version, build);
                    break;
                }
            }
        }
        qDebug() << "Hub version" << version << "build" << build;

        const unsigned int blocks = static_cast<unsigned int>((dataSize + layout.blockSize - 1) / layout.blockSize);
        const QByteArray announce = announcement(layout, blocks, extra, hexadecimalFields(version, build));
        if (announce.isEmpty()) {
            errorText = QCoreApplication::translate(
                "RFBackend", "The RF upgrade file is too large. You need to upgrade the firmware on your NuvraHub first.");
            Flush(channel, 500);
        } else if (dataSize > 0) {
            Flush(channel, 500);
            if (write(announce)) {
                result = Send2p4gHz_RFUpdate_Data(channel, firmware + layout.dataStart, dataSize, layout.blockSize);
                Flush(channel, 500);
            }
        }
    }
    wrapper->CloseSynchronousChannel(instance, channel);
    return result;
}

bool RFBackend::Send2p4gHz_RFUpdate_Data(int channel, const unsigned char* data, int size, int blockSize)
{
    const int instance = static_cast<int>(deviceInfo.instance);
    const int count = (size + blockSize - 1) / blockSize;
    int lastRequest = -1;
    bool sent = false;
    bool cancelled = false;
    unsigned char reply[kReplyBuffer];
    for (;;) {
        const int got = wrapper->ReadSynchronousPacket(instance, channel, reply, sizeof reply, kReadMs);
        if (got <= 0)
            break;
        if (got < 4 || reply[0] != 4 || reply[1] != kReplyRequest) {
            qDebug() << "Received data " << reply[0] << (got > 1 ? reply[1] : 0);
            continue;
        }
        // The block number comes low byte first: 0x2C, 0x01 is 0x012C, block 300.
        const int r = reply[2] | (reply[3] << 8);
        // Only an immediate repeat is dropped; a block asked for again after a different one is
        // sent again.
        if (r == lastRequest) {
            qDebug() << "Received same packet again:" << r << "ignore";
            continue;
        }
        lastRequest = r;
        if (r >= count) {
            qDebug() << "INVALID NUMBER OF RF UPDATE PACKETS : total packets is " << count << "requested " << r;
            continue;
        }
        if (r == 0)
            emit progress(0, 0);
        if (r % 50 == 0)
            qDebug() << "RF: packet " << r << " / " << count;
        const QByteArray packet = dataPacket(data, size, blockSize, r);
        if (!rfRunning) {
            qDebug() << "RF Update cancelled instead of sending next packet\n";
            cancelled = true;
            break;
        }
        write(packet);
        // The caller guarantees size above 0, which this division needs. Block 3 of 19 bytes in
        // 100 gives 57, and since r stays below count the result never reaches 100.
        emit progress(static_cast<int>(qint64(r) * blockSize * 100 / size), 0);
        sent = true;
    }
    if (!cancelled)
        qDebug() << (rfRunning ? "TIMEOUT while waiting for RF packet number.\n" : "RF Update cancelled after timeout.\n");
    wrapper->SendCommand(instance, ":ED\r");
    qDebug() << "SENT 2.4 GHz USB RF DATA";
    // Silence after at least one packet is the normal end, so it counts as success, as does a stop
    // before a packet. False means the reads ended before anything was sent.
    return cancelled || sent;
}
