/*
 * Writes a firmware file into a device on a worker thread, over packet channels of a NuvraWrapper.
 * run() reads the image, chooses a transfer by device family and sub class, and leaves its result
 * in upgradeSucceeded and errorText. One transfer sends an escaped loader and image in checksummed
 * packets and starts an image over when a packet is refused; the other sends numbered blocks
 * between a start and an end message. Both wait in readReply() for the answer to a packet before
 * sending the next. The plug and play callback sets deviceRestarted, which the waiting code polls,
 * and postUpgrade() clears a hub afterwards.
 */
#include "NuvraWrapper.h"

#include "Backend.h"
#include "LittleEndian.h"
#include "TsanHandoff.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace {

// The four reply codes are compared with the second byte of a received packet, reply[1]. What
// follows depends on the code: a text after a start reply, the packet's number after an
// acknowledgement.
constexpr unsigned char kReplyStart = '2';
constexpr unsigned char kReplyAck = '3';
constexpr unsigned char kReplyNack = '5';
constexpr unsigned char kReplyDefunct = '6';
constexpr int kReplyBuffer = 128;
constexpr int kFlushBuffer = 100;
// Bounds drain() when a device never stops sending; without it a flush might not end.
constexpr int kFlushReads = 101;
constexpr int kUsbAttempts = 5;
constexpr int kRadioAttempts = 2;
constexpr unsigned long kPollMs = 500;
constexpr unsigned long kFailedWriteMs = 100;
// A reply wait ends after this many of its read time-outs even while other
// packets keep coming.
constexpr unsigned int kWaitBudgetReads = 4;

// Reads and discards packets until a read brings nothing, at most kFlushReads.
void drain(NuvraWrapper* through, int instance, int channel, unsigned int timeoutMs)
{
    // The time-out applies to each read, not to the whole call. A quiet device costs one time-out,
    // so a flush with 500 takes about half a second, while one that keeps sending is left after
    // 101 packets. What is read is thrown away.
    unsigned char buffer[kFlushBuffer];
    for (int i = 0; i < kFlushReads; ++i)
        if (through->ReadSynchronousPacket(instance, channel, buffer, sizeof buffer, timeoutMs) <= 0)
            return;
}

// The free functions and methods here share the translation context "Backend"; a text is found
// only if the translations list it under that name.
QString trBackend(const char* text)
{
    return QCoreApplication::translate("Backend", text);
}

} // namespace

// Does no work on the device or the file; that begins in run(). The wrapper is borrowed and never
// deleted here, so it has to outlive the run.
Backend::Backend(QFlashWidget* widget, NuvraWrapper* wrapperIn, const _NUVRA_DEVICE_INFO& info, const QString& file)
    : fileName(file)
    , flashWidget(widget)
    , wrapper(wrapperIn)
{
    // The caller's structure is copied, so it need not stay alive while the thread works.
    std::memcpy(&deviceInfo, &info, sizeof deviceInfo);
}

Backend::~Backend()
{
    // The thread uses the images and members of this object, so it must have ended before they go.
    // The wait has no time limit and lasts as long as run() does.
    wait();
    freeImages();
}

void Backend::stopUpdate() {}

void Backend::PnpCallback(void* context)
{
    qDebug() << "Backend::PnpCallback: plug and play activity detected";
    // Just sets a flag, and its meaning depends on when it is read: sendUSBData() takes it as a
    // device lost in mid-transfer, waitForRestart() as the restart it is waiting for.
    static_cast<Backend*>(context)->deviceRestarted = true;
}

// Removes zero bytes from the image in a reversible way: FF is doubled and 00 becomes FF FE, so 41
// 00 FF turns into 41 FF FE FF FF. The result is never shorter than the input and at most twice as
// long.
QByteArray Backend::escaped(const QByteArray& image)
{
    QByteArray out;
    out.reserve(image.size());
    for (char c : image) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0xFF)
            out.append("\xFF\xFF", 2);
        else if (b == 0x00)
            out.append("\xFF\xFE", 2);
        else
            out.append(c);
    }
    return out;
}

// Layout: sequence, n + 2, the data, then two checksum bytes. Sequence 1 with the data 41 42 gives
// 01 04 41 42; these add up to 88 hex, so 80 88 follows. The length is one byte, so n must not
// exceed 253.
QByteArray Backend::usbPacket(unsigned char sequence, const unsigned char* data, int n)
{
    QByteArray packet;
    packet.reserve(n + 4);
    packet.append(char(sequence));
    packet.append(char(n + 2));
    packet.append(reinterpret_cast<const char*>(data), n);
    unsigned int sum = 0;
    for (char c : packet)
        sum += static_cast<unsigned char>(c);
    sum &= 0xFFFF;
    // The top bit is set in both checksum bytes, so neither can be zero. With escaped data and a
    // sequence that skips 0, the packet contains no zero byte at all.
    packet.append(char(((sum >> 8) & 0xFF) | 0x80));
    packet.append(char((sum & 0xFF) | 0x80));
    return packet;
}

QByteArray Backend::radioStart(unsigned int blocks)
{
    // The count follows in two bytes, low byte first: 300 blocks are sent as 2C 01.
    QByteArray bytes(":SF\r");
    putLittle(bytes, blocks, 2);
    return bytes;
}

QByteArray Backend::radioBlock(unsigned int index, const unsigned char* data, int length)
{
    // The index has two bytes and the length one, so a block may hold at most 255 data bytes. The
    // data goes out as it is, without the escaping that the other transfer uses.
    QByteArray bytes(":FU\r");
    putLittle(bytes, index, 2);
    bytes.append(char(length));
    bytes.append(reinterpret_cast<const char*>(data), length);
    return bytes;
}

QByteArray Backend::radioEnd(quint32 sum)
{
    // The sum is that of the image bytes alone, in four bytes; headers and lengths are not part of
    // it.
    QByteArray bytes(":FF\r");
    putLittle(bytes, sum, 4);
    return bytes;
}

void Backend::setError(const QString& text)
{
    // The first text wins. The step that fails knows the cause, and the general message that run()
    // adds at the end must not replace it.
    if (errorText.isEmpty())
        errorText = text;
}

void Backend::run()
{
    // Declared first and therefore destroyed last, whichever way run() is left.
    const nuvra::HandOffOnExit handOff{this};
    qDebug() << "Update thread starts";
    // The result of an earlier run must not show through if this one fails early.
    upgradeSucceeded = false;
    errorText.clear();
    // The hundreds of the version number select the family: 512 belongs to family 5 and 1403 to
    // family 14.
    const unsigned int family = deviceInfo.versionNumber / 100;

    if (!readFirmware()) {
        setError(trBackend("The firmware file %1 could not be read.").arg(QDir::toNativeSeparators(fileName)));
    } else {
        bool ready = true;
        // Only these two families need a loader file. For the others ready stays true.
        if (family == 3 || family == 4)
            ready = readBootloader();
        // Registered before the transfer starts, because the device may drop off the bus during it
        // or restart right at its end. The matching removal below uses the same function and
        // context.
        wrapper->SetPnpCallback(&Backend::PnpCallback, this);
        pnpRegistered_ = true;
        if (!ready) {
            // Builds the same path as readBootloader(), so that the message names the file that
            // was really looked for. The two must be changed together.
            const QString loader = QStringLiteral("%1/%2.bin").arg(
                QFileInfo(fileName).absolutePath(),
                deviceInfo.deviceSubClass == 2 ? QStringLiteral("dl") : QStringLiteral("flashmk3"));
            setError(trBackend("The loader file %1 is missing: it belongs in the folder of the firmware file.")
                         .arg(QDir::toNativeSeparators(loader)));
        } else if (family == 5 || family == 8 || family == 14) {
            // Success is settled once the transfer is through. A restart that does not show up in
            // time is logged by waitForRestart() but does not undo it.
            if (Upgrade2p4gHz_USB()) {
                upgradeSucceeded = true;
                waitForRestart();
            }
        } else if ((family == 3 || family == 4) && deviceInfo.deviceSubClass == 2) {
            // Both buffers are replaced by their escaped form before anything is sent. This has to
            // happen once per read: a second pass would escape the escapes.
            if (!doctorUSB(firmware, firmwareSize) || !doctorUSB(bootloader, bootloaderSize)) {
                setError(trBackend("The firmware file or its loader file is empty."));
            } else if (upgradeUSB()) {
                // The result is set before the wait, and the signal goes out first because
                // waitForPowerCycle() ends only when powerCycled has been set from outside this
                // thread. The restart is awaited after that.
                upgradeSucceeded = true;
                emit powerCycleDevice(static_cast<int>(family));
                waitForPowerCycle();
                waitForRestart();
            }
        } else {
            // Reached by families without a transfer here, and by families 3 and 4 when the sub
            // class is not 2; the latter have passed the loader file check first.
            setError(trBackend("This device cannot be upgraded through the device service."));
        }
    }
    // A successful run leaves no text behind, and a failed one always leaves some, even if no step
    // gave a reason.
    if (upgradeSucceeded)
        errorText.clear();
    else
        setError(trBackend("The device did not take the firmware."));
    // The registration ends with the run, while the wrapper is sure to exist.
    if (pnpRegistered_) {
        wrapper->ClearPnpCallback(&Backend::PnpCallback, this);
        pnpRegistered_ = false;
    }
    // The images are not needed after the run, and the next one reads them afresh.
    freeImages();
    qDebug() << "Update thread ends";
}

bool Backend::readImage(const QString& path, unsigned char*& data, unsigned int& size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The old buffer is released only after the file has been opened, so a failed open leaves data
    // and size as they were.
    const QByteArray bytes = file.readAll();
    delete[] data;
    // An empty file still gets a buffer of one byte, so the pointer is not null and the size of 0
    // tells the story. It counts as read; the transfer paths refuse it later.
    data = new unsigned char[bytes.size() > 0 ? bytes.size() : 1];
    std::memcpy(data, bytes.constData(), static_cast<size_t>(bytes.size()));
    size = static_cast<unsigned int>(bytes.size());
    return true;
}

// Called at the end of run() and again by the destructor. Resetting the pointers and sizes makes
// the second call harmless.
void Backend::freeImages()
{
    delete[] firmware;
    firmware = nullptr;
    firmwareSize = 0;
    delete[] bootloader;
    bootloader = nullptr;
    bootloaderSize = 0;
}

bool Backend::readFirmware()
{
    qDebug() << "Read fw " << fileName;
    const bool ok = readImage(fileName, firmware, firmwareSize);
    qDebug() << "Read firmware " << fileName << " returns " << (ok ? "true" : "false");
    return ok;
}

// The loader is expected beside the firmware file: for /fw/a.bin and sub class 2 it is /fw/dl.bin,
// for any other sub class /fw/flashmk3.bin.
bool Backend::readBootloader()
{
    const QString path = QStringLiteral("%1/%2.bin")
                             .arg(QFileInfo(fileName).absolutePath(),
                                  deviceInfo.deviceSubClass == 2 ? QStringLiteral("dl") : QStringLiteral("flashmk3"));
    qDebug() << "Read bootloader " << path;
    const bool ok = readImage(path, bootloader, bootloaderSize);
    qDebug() << "Read bootloader " << path << " returns " << (ok ? "true" : "false");
    return ok;
}

bool Backend::doctorUSB(unsigned char*& data, unsigned int& size)
{
    qDebug() << "USB Doctor" << size;
    if (size == 0 || !data)
        return false;
    // fromRawData does not copy, so this array is valid only as long as the old buffer, which is
    // deleted after the last use of it.
    const QByteArray in = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QByteArray out = escaped(in);
    // Escaping can only add bytes, so an equal size means that nothing was changed and the buffer
    // can stay.
    if (static_cast<unsigned int>(out.size()) == size)
        return true;
    auto* fresh = new unsigned char[out.size()];
    std::memcpy(fresh, out.constData(), static_cast<size_t>(out.size()));
    delete[] data;
    data = fresh;
    size = static_cast<unsigned int>(out.size());
    qDebug() << "USB Doctor OK" << size;
    return true;
}

bool Backend::write(const QByteArray& bytes)
{
    // The wrapper has to report more than 0; zero counts as a failed write just like a negative
    // value.
    return wrapper->WritePacket(static_cast<int>(deviceInfo.instance), bytes.constData(), bytes.size()) > 0;
}

// Waits for a packet that accept() takes and returns its length, or 0 if none came. Both callbacks
// get only the length and look at the content through the caller's buffer, which still holds the
// accepted packet on return. Packets turned down go to skip().
template <typename Accept, typename Skip>
int Backend::readReply(int channel, unsigned char* buffer, int size, unsigned int timeoutMs, Accept accept, Skip skip)
{
    const int instance = static_cast<int>(deviceInfo.instance);
    QElapsedTimer clock;
    clock.start();
    // Limits the whole wait: with a time-out of 2500 a device that keeps sending other packets is
    // given up after about ten seconds.
    const qint64 budget = qint64(timeoutMs) * kWaitBudgetReads;
    while (clock.elapsed() < budget) {
        const qint64 left = budget - clock.elapsed();
        // The last read gets only what is left of the budget, so the wait does not run over by a
        // full time-out.
        const unsigned int wait = left < qint64(timeoutMs) ? static_cast<unsigned int>(left) : timeoutMs;
        const int length = wrapper->ReadSynchronousPacket(instance, channel, buffer, size, wait);
        // One read without data ends the wait at once. A silent device therefore costs a single
        // time-out, and the larger budget matters only while packets keep coming.
        if (length <= 0)
            return 0;
        if (accept(length))
            return length;
        skip(length);
    }
    return 0;
}

bool Backend::upgradeUSB()
{
    const int instance = static_cast<int>(deviceInfo.instance);
    const int channel = wrapper->OpenSynchronousChannel(instance, nullptr, nullptr);
    if (channel < 0) {
        setError(trBackend("The device service could not open a reply channel to the device."));
        return false;
    }
    // From here on the channel is open, and every failing exit has to go through this to close it.
    auto fail = [&] {
        wrapper->CloseSynchronousChannel(instance, channel);
        return false;
    };
    // Packets left from before the command could otherwise be taken for its answer.
    Flush(channel, 500);
    if (wrapper->SendCommand(instance, ":FU\r") <= 0) {
        setError(trBackend("The update command could not be sent to the device."));
        return fail();
    }

    unsigned char reply[kReplyBuffer];
    // The answer wanted has the start code in its second byte and NEW in the three after it, hence
    // the minimum of five bytes. Other packets are logged and passed over.
    const int got = readReply(
        channel, reply, sizeof reply, 1500,
        [&](int length) { return reply[1] == kReplyStart && length >= 5 && std::memcmp(reply + 2, "NEW", 3) == 0; },
        [&](int length) { qDebug() << "Received data " << length << reply[1]; });
    if (got == 0) {
        Flush(channel, 1000);
        setError(trBackend("The device did not answer the update command: it did not start its firmware loader."));
        return fail();
    }
    // Clears what still follows the answer, so that the first acknowledgement read belongs to the
    // loader's first packet.
    Flush(channel, 1000);
    qDebug() << "received :FU response, sending bootloader";
    // The loader goes first, the firmware second. Each image is a transfer of its own, with the
    // sequence starting at 1 again and a pause between them.
    if (!sendUSBData(channel, bootloader, bootloaderSize))
        return fail();
    QThread::msleep(pauses.betweenImagesMs);
    qDebug() << "sending firmware.";
    if (!sendUSBData(channel, firmware, firmwareSize))
        return fail();
    wrapper->CloseSynchronousChannel(instance, channel);
    QThread::msleep(pauses.afterFirmwareMs);
    return true;
}

bool Backend::sendUSBData(int channel, const unsigned char* data, unsigned int size)
{
    qDebug() << "Sending " << size << " USB bytes.";
    if (size == 0 || !data)
        return false;
    // Rounds up: one byte more than fills a packet needs another packet. The size is that of the
    // escaped image, so the count is higher than the file's size suggests.
    const unsigned int total = (size + kUsbPacketData - 1) / kUsbPacketData;
    unsigned int sequence = 1;
    unsigned int offset = 0;
    // Counts packets for the log, the progress and the error text. The sequence cannot serve for
    // this, as it wraps after 255.
    unsigned int sent = 0;
    int restarts = 0;
    unsigned char reply[kReplyBuffer];

    while (offset < size) {
        const int n = static_cast<int>(qMin<unsigned int>(kUsbPacketData, size - offset));
        const QByteArray packet = usbPacket(static_cast<unsigned char>(sequence), data + offset, n);
        ++sent;
        if (sent % 100 == 0)
            qDebug() << QStringLiteral("Sending packet %1 / %2").arg(sent).arg(total);
        // Computed in 64 bits, since sent * 100 could overflow for a very large image. After a
        // restart the value falls back to the beginning.
        emit progress(static_cast<int>(qMin<quint64>(100, quint64(sent) * 100 / total)), 0);

        bool done = false;
        bool restart = false;
        int attempt = 0;
        // Sends the same packet again until it is acknowledged, refused or tried five times. A
        // write that fails uses up an attempt too.
        for (attempt = 1; attempt <= kUsbAttempts && !done && !restart; ++attempt) {
            if (!write(packet)) {
                qDebug() << QStringLiteral("FAILED to write packet %1 / %2").arg(sent).arg(total);
                QThread::msleep(kFailedWriteMs);
                continue;
            }
            // A device that has gone cannot answer, so the transfer ends here rather than after
            // several time-outs.
            if (deviceRestarted) {
                setError(trBackend("The device was disconnected during the transfer."));
                return false;
            }
            const int got = readReply(
                channel, reply, sizeof reply, 2500,
                [&](int length) {
                    return length >= 3
                           && (reply[1] == kReplyAck || reply[1] == kReplyNack || reply[1] == kReplyDefunct);
                },
                [&](int length) {
                    qDebug() << "Received data " << reply[0] << (length > 1 ? reply[1] : 0)
                             << (length > 2 ? reply[2] : 0);
                });
            if (got == 0) {
                qDebug() << "No reply ";
            } else if (reply[1] == kReplyAck) {
                // An acknowledgement for another packet, such as a late one for the packet before,
                // does not count, and the current packet is sent again.
                if (reply[2] == sequence) {
                    done = true;
                } else {
                    qDebug() << QStringLiteral("wrong seq %1 (received %2)").arg(sequence).arg(reply[2]);
                }
            } else {
                if (reply[1] == kReplyNack)
                    qDebug() << "Received NACK for packet " << reply[2] << " : restart.";
                else
                    qDebug() << "Received DEFUNCT for packet " << reply[2] << " : dead.";
                qDebug() << "PANIC: Checksum error, restarting from scratch.";
                // Both refusals lead to the same step. Repeating the one packet is not enough: the
                // image is sent again from its first byte.
                restart = true;
            }
        }
        if (restart) {
            // The counter covers the whole image and is not reset by progress, so kMaxRestarts
            // restarts are allowed and the next refusal ends the transfer.
            if (++restarts > kMaxRestarts) {
                qDebug() << "Giving up after" << kMaxRestarts << "restarts";
                setError(trBackend("The device kept refusing the firmware packets (checksum errors)."));
                return false;
            }
            // The three values belong together; resetting just the offset would send the first
            // data under a sequence number from the middle.
            offset = 0;
            sequence = 1;
            sent = 0;
            continue;
        }
        if (!done) {
            qDebug() << kUsbAttempts << " retries : bomb out";
            qDebug() << "Error sending packet" << sequence;
            setError(trBackend("The device stopped acknowledging the firmware at packet %1 of %2.")
                         .arg(sent)
                         .arg(total));
            return false;
        }
        offset += static_cast<unsigned int>(n);
        // The sequence runs 254, 255, 1. Zero is left out, which keeps zero bytes out of the
        // packet header.
        sequence = sequence == 255 ? 1 : sequence + 1;
    }
    return true;
}

bool Backend::Upgrade2p4gHz_USB()
{
    const int instance = static_cast<int>(deviceInfo.instance);
    const int channel = wrapper->OpenSynchronousChannel(instance, nullptr, nullptr);
    if (channel < 0) {
        setError(trBackend("The device service could not open a reply channel to the device."));
        return false;
    }
    qDebug() << "Flushing hub data";
    Flush(channel, 500);
    const unsigned int family = deviceInfo.versionNumber / 100;
    // Remembers that the hub has to be cleared afterwards; postUpgrade() acts on this flag. It is
    // set before the transfer, so it says nothing about the outcome.
    if (family == 5) {
        clearHub = true;
    } else if (family == 8 || family == 14) {
        // The file's version trailer is not part of the image.
        firmwareSize = firmwareSize > kTrailerSize ? firmwareSize - kTrailerSize : 0;
    }

    bool result = false;
    qDebug() << "Sending SF";
    // Uses the size after the trailer was taken off. Send2p4gHz_Data() computes the same count
    // again, and the two must agree, as the device is told this one.
    const unsigned int blocks = (firmwareSize + kRadioBlockData - 1) / kRadioBlockData;
    if (firmwareSize > 0 && write(radioStart(blocks))) {
        unsigned char reply[kReplyBuffer];
        // The first read allows two seconds. If it brings a different packet, readReply() looks on
        // for the start code; if it brings nothing, the update is given up without a second wait.
        int length = wrapper->ReadSynchronousPacket(instance, channel, reply, sizeof reply, 2000);
        if (length > 1 && reply[1] != kReplyStart)
            length = readReply(
                channel, reply, sizeof reply, 1000, [&](int l) { return l > 1 && reply[1] == kReplyStart; },
                [](int) {});
        if (length > 1)
            qDebug() << "Received sf reply" << reply[0] << reply[1];
        // Besides the start code the reply must say OK in its next two bytes; any other text
        // counts as a refusal.
        if (length >= 4 && reply[1] == kReplyStart && reply[2] == 'O' && reply[3] == 'K') {
            Flush(channel, 600);
            result = Send2p4gHz_Data(channel, firmware, static_cast<int>(firmwareSize));
        } else {
            setError(trBackend("The device did not accept the start of the update."));
        }
        qDebug() << "Sent 2.4 data";
    } else if (firmwareSize == 0) {
        setError(trBackend("The firmware file holds no image."));
    } else {
        setError(trBackend("The update command could not be sent to the device."));
    }
    // Reached on every path after the channel was opened, whether the transfer went through or
    // not.
    wrapper->CloseSynchronousChannel(instance, channel);
    return result;
}

bool Backend::Send2p4gHz_Data(int channel, const unsigned char* data, int size)
{
    if (size < 1 || !data)
        return false;
    const unsigned int blocks = (firmwareSize + kRadioBlockData - 1) / kRadioBlockData;
    unsigned int index = 1;
    int offset = 0;
    quint32 sum = 0;
    unsigned char reply[kReplyBuffer];

    while (offset < size) {
        const int length = qMin(kRadioBlockData, size - offset);
        const QByteArray block = radioBlock(index, data + offset, length);
        // Summed once per block, outside the attempts, so that a block sent twice does not count
        // twice in the total.
        quint32 blockSum = 0;
        for (int i = 0; i < length; ++i)
            blockSum += data[offset + i];
        if (index % 100 == 0)
            qDebug() << "wait for ack of packet " << index;

        bool done = false;
        // A failed write, a missing answer and a wrong index each use up one of the two attempts.
        // There is no starting over in this transfer.
        for (int attempt = 1; attempt <= kRadioAttempts && !done; ++attempt) {
            if (!write(block)) {
                QThread::msleep(kFailedWriteMs);
                continue;
            }
            const int got = readReply(
                channel, reply, sizeof reply, 3000, [&](int l) { return l == 4 && reply[1] == kReplyAck; },
                [](int) {});
            if (got == 0) {
                qDebug() << "wrong, retry same packet again " << index;
                continue;
            }
            // The index comes back low byte first: 2C 01 is block 300.
            const unsigned int acked = reply[2] | (reply[3] << 8);
            // radioBlock() sends two bytes of the index, so just the lower 16 bits can come back
            // and be compared.
            if (acked != (index & 0xFFFF)) {
                qDebug() << "wrong, rewind and try same packet again: received" << acked << " requested" << index;
                continue;
            }
            done = true;
        }
        if (!done) {
            qDebug() << "Error sending packet" << index;
            setError(trBackend("The device stopped acknowledging the firmware at block %1 of %2.")
                         .arg(index)
                         .arg(blocks));
            return false;
        }
        sum += blockSum;
        // Reported after the acknowledgement, and index ends at blocks, so the value reaches 100
        // with the last block and does not pass it.
        emit progress(static_cast<int>(quint64(index) * 100 / blocks), 0);
        offset += length;
        ++index;
    }

    qDebug() << "Sending FF";
    if (!write(radioEnd(sum))) {
        qDebug() << "Failed to send FF";
        setError(trBackend("The end of the update could not be sent to the device."));
        return false;
    }
    // By now every block has been acknowledged. The answer to the end message is awaited and
    // logged, but the result is true with or without it.
    const int got = readReply(
        channel, reply, sizeof reply, 5000,
        [&](int l) {
            qDebug() << "?Acked FF" << reply[0] << (l > 1 ? reply[1] : 0);
            return l == 4 && reply[1] == kReplyStart;
        },
        [](int) {});
    if (got)
        qDebug() << "Acked FF" << QString::fromLatin1(reinterpret_cast<const char*>(reply), 4);
    return true;
}

void Backend::waitForPowerCycle()
{
    qDebug() << "waitForPowerCycle";
    // There is no time limit: the user has to act, and the thread stays here until powerCycled is
    // set. The check runs twice a second.
    while (!powerCycled)
        QThread::msleep(kPollMs);
}

void Backend::waitForRestart()
{
    qDebug() << "waitForRestart";
    QElapsedTimer clock;
    clock.start();
    while (!deviceRestarted) {
        // Running into the limit is logged and nothing else; the caller is not told.
        if (clock.elapsed() > qint64(pauses.restartLimitMs)) {
            qDebug() << "Timeout waiting for restart of device !!!!";
            return;
        }
        // With a limit shorter than the poll interval the sleep is just one millisecond longer
        // than the limit: for 20 it sleeps 21, and the next check ends the wait.
        QThread::msleep(qMin<unsigned long>(kPollMs, pauses.restartLimitMs + 1));
    }
}

void Backend::Flush(int channel, unsigned int timeoutMs)
{
    drain(wrapper, static_cast<int>(deviceInfo.instance), channel, timeoutMs);
}

void Backend::postUpgrade()
{
    // Only a family 5 run sets this, so for other devices the call does nothing.
    if (!clearHub)
        return;
    // Uses a wrapper of its own instead of the one handed to the constructor, and so does not
    // depend on that one after the run.
    auto* own = new NuvraWrapper;
    own->Attach();
    qDebug() << "Clearing hub of registered devices";
    const int instance = static_cast<int>(deviceInfo.instance);
    const int channel = own->OpenSynchronousChannel(instance, nullptr, nullptr);
    if (channel == -1) {
        qDebug() << "ERROR: Could not open pipe for instance " << instance;
    } else {
        // The commands go out in a fixed order, and a failed one is logged without holding up the
        // next.
        if (own->SendCommand(instance, ":XX\r") <= 0)
            qDebug() << "Failed to send :XX";
        if (own->SendCommand(instance, ":CS99\r") <= 0)
            qDebug() << "Failed to send :CS99";
        // Takes in the device's answers until it has been quiet for three seconds, so that the
        // last command is sent only after the clearing has settled.
        drain(own, instance, channel, 3000);
        if (own->SendCommand(instance, ":XY\r") <= 0)
            qDebug() << "Failed to send :XY";
        own->CloseSynchronousChannel(instance, channel);
    }
    delete own;
}
