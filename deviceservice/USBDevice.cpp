/*
 * Drives one board over USB: it opens the pipes, sends commands, and turns pen and touch packets
 * into pointer events and client data. ReadLoop cuts what arrives into packets and queues them;
 * ProcessData then sorts them by type, handles pen and touch itself and marks others for
 * forwarding. Commands leave through write, which also watches them for side effects such as a
 * coming re-enumeration. Touch and pen input from clients is queued as fake packets and so takes
 * the same path as the board's own. The calibration mode, the last pen flags and the contact table
 * carry state from one packet to the next.
 */
#include "USBDevice.h"

#include "BoardPacket.h"
#include "Calibration.h"
#include "DeviceSharedState.h"
#include "Log.h"
#include "UsbBus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using platform::UsbDirection;
using platform::UsbTransfer;

namespace {
constexpr int kReadSize = 64;
constexpr int kRingSize = 0x8000;
constexpr int64_t kPenStateDelayMs = 500;
constexpr int kOkPolls = 100;           // every 50 ms: 5 s
constexpr int64_t kTouchSettleMs = 100; // a lone touch waits this long for a second finger

// Contact flags.
constexpr uint8_t kContactPressed = 0x01;   // a pointer press was posted
constexpr uint8_t kContactTouching = 0x04;
constexpr uint8_t kContactGesture = 0x08;   // part of a two-finger gesture

void put16(unsigned char* p, unsigned value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

uint16_t get16(const unsigned char* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

// A desktop-normalised value (as clients send them) back in screen units.
unsigned short screenUnits(int64_t value, int64_t offset, int64_t size, int64_t total)
{
    // Either zero would make the formula useless or divide by zero, so the value passes through
    // unchanged.
    if (size == 0 || total == 0)
        return static_cast<unsigned short>(value);
    // Wide: the values come from clients and files.
    const __int128 v = (__int128{value} * total - __int128{offset} * 0x7FFF) / size;
    // The result is held to 0..0x7FFF. With offset 1920, size 1920 and total 3840, the value 24576
    // gives (94371840 - 62912640) / 1920 = 16385, about the middle of that screen.
    return static_cast<unsigned short>(v < 0 ? 0 : v > 0x7FFF ? 0x7FFF : v);
}
}

USBDevice::USBDevice(std::shared_ptr<platform::UsbDevice> device, uint32_t location, uint32_t product)
    : NuvraDevice(location), device_(std::move(device))
{
    // Nothing is opened here. The event is made ready now because both write and the pen state
    // thread use it once the board is open.
    fullLengthByte_ = true;
    eventInit(&penStateEvent_, "WX7PenState");
    SetProductID(product);
}

USBDevice::~USBDevice()
{
    // The threads run on this object, so they have to be stopped before its members go. After an
    // earlier close this does nothing.
    close();
}

void USBDevice::GetDeviceFileName(char* buffer, int port)
{
    // The caller's buffer must hold at least 128 bytes.
    std::snprintf(buffer, 128, nuvra::kUsbDeviceFileFormat, port);
}

// Opens the interface, sorts its pipes into the lists that reading, writing and resetting use, and
// greets the board. When the greeting fails it closes the device itself and clears interfaceOpen_,
// so that a following close() skips the pipe work.
bool USBDevice::initialisePipes()
{
    int interfaceClass = 0, interfaceSubclass = 0;
    int rc = device_->interfaceClass(&interfaceClass, &interfaceSubclass);
    if (rc != 0) {
        hvlog(1, kLogCalibration, "couldn't read the first interface (%08x)\n", unsigned(rc));
        return false;
    }
    hvlog(1, kLogCalibration, "Interface found.\n");
    hvlog(1, kLogCalibration, "Interface class %d, subclass %d\n", interfaceClass, interfaceSubclass);
    std::vector<platform::UsbPipe> pipes;
    rc = device_->openInterface(&pipes);
    if (rc != 0) {
        hvlog(1, kLogCalibration, "unable to open interface (%08x)\n", unsigned(rc));
        return false;
    }
    hvlog(1, kLogCalibration, "Interface has %d endpoints.\n", int(pipes.size()));
    static const char* directions[] = {"out", "in", "none", "any"};
    static const char* transfers[] = {"control", "isoc", "bulk", "interrupt", "any"};
    // One pipe can be in two lists: a bulk input pipe is both read and reset as bulk, and a bulk
    // output pipe is both written and reset as bulk. An interrupt input pipe gets a reader but is
    // not among the bulk pipes.
    for (const platform::UsbPipe& pipe : pipes) {
        if (pipe.direction == UsbDirection::In)
            inPipes_.push_back(pipe.ref);
        if (pipe.transfer == UsbTransfer::Bulk)
            bulkPipes_.push_back(pipe.ref);
        if (pipe.transfer == UsbTransfer::Bulk && pipe.direction == UsbDirection::Out)
            outPipes_.push_back(pipe.ref);
        hvlog(1, kLogCalibration, "pipeRef %d: ", pipe.ref);
        hvlog(1, kLogCalibration, "direction %s, ", directions[int(pipe.direction)]);
        hvlog(1, kLogCalibration, "transfer type %s, maxPacketSize %d\n", transfers[int(pipe.transfer)],
              pipe.maxPacketSize);
        // Ends whatever transfer was still pending on the pipe before first use; the stall is
        // cleared only if the abort worked.
        if (device_->abortPipe(pipe.ref) == 0)
            device_->clearPipeStall(pipe.ref);
    }
    // Has to come before the greeting, because write returns 0 without sending anything while this
    // is false.
    interfaceOpen_ = true;

    // Greet the board.
    int status = 0;
    // Only the last command decides the result: a failed ":PW1" is logged and the greeting goes on
    // to ":Q1". Product 2 gets no greeting, so its status stays 0.
    if (productId_ <= 1) {
        status = write(":BP\r");
    } else if (productId_ >= 3) {
        for (int i = 0; i < 2; ++i) {
            int written = write(":PW1\r");
            if (written != 0)
                hvlog(1, kLogAny, "unable to do bulk write :PW1 (%08x)\n", unsigned(written));
            usleep(100000);
        }
        status = write(":Q1\r");
        usleep(100000);
    }
    if (status != 0) {
        hvlog(1, kLogAny, "unable to do bulk write (%08x)\n", unsigned(status));
        device_->close();
        interfaceOpen_ = false;
        return false;
    }
    return true;
}

bool USBDevice::open()
{
    if (!initialisePipes()) {
        hvlog(1, kLogAny, "Error Initalising Pipes\n");
        close();
        return false;
    }
    // The client interface and the processing thread are started before the readers, so that there
    // is someone to take the packets when the first ones are queued.
    CreateClientInterface();
    StartProcessingThread();
    // Only product 3 has this thread. If it cannot be created the board still opens, and
    // penStateRunning_ stays false so that nobody tries to join it.
    if (productId_ == 3) {
        if (pthread_create(&penStateThread_, nullptr, &USBDevice::PenStateDeviceThread, this) == 0)
            penStateRunning_ = true;
        else
            hvlog(1, kLogThread, "Failed to start the pen state thread.\n");
    }
    StartReaderThreads();
    RegisterForPowerManagerNotification();
    return interfaceOpen_;
}

// Undoes open() once; later calls return at the first test. The threads that use the board are
// stopped while the device is still open, and the device itself is closed last.
void USBDevice::close()
{
    if (closed_)
        return;
    closed_ = true;
    hvlog(1, kLogClose, "Closing device.\n");
    hvlog(1, kLogClose, "Remove processing\n");
    StopProcessingThread();
    RemoveClientInterface();
    StopPenStateThread();
    hvlog(1, kLogClose, "Remove power\n");
    DeregisterForPowerManagerNotification();
    // The farewell command has to go out while interfaceOpen_ is still true, since write sends
    // nothing otherwise. The readers come next, because they must have left their pipes before the
    // device is closed.
    if (interfaceOpen_) {
        if (productId_ == 3)
            write(":PW0\r");
        StopReaderThreads();
        for (int pipe : bulkPipes_)
            ResetPipe(pipe);
        writeIndex_ = 0;
        device_->close();
    }
    interfaceOpen_ = false;
}

void USBDevice::ResetPipe(int pipe)
{
    if (device_->abortPipe(pipe) == 0)
        device_->clearPipeStall(pipe);
}

void USBDevice::StopPenStateThread()
{
    if (!penStateRunning_)
        return;
    // Wakes the thread from either of its waits. It tests the stop bit before the timer, so a pen
    // state change that is still waiting for its delay is not written.
    eventSet(&penStateEvent_, kEventStop);
    JoinBoardThread(penStateThread_, "The pen state thread");
    penStateRunning_ = false;
}

void USBDevice::StartReaderThreads()
{
    // Readers that are still listed keep their pipes, so a pipe does not get a second one.
    if (!readerThreads_.empty())
        return;
    // Must be cleared before the threads start, or each ReadLoop would end before its first read.
    stopping_ = false;
    for (int pipe : inPipes_)
        StartReaderThread(pipe);
}

void USBDevice::StopReaderThreads()
{
    // A reader that was about to read when the abort came would block again:
    // it checks the flag before every read, and the abort is repeated until it has gone.
    stopping_ = true;
    JoinReaderThreads([this] {
        for (int pipe : inPipes_)
            ResetPipe(pipe);
    });
}

// Body of a reader thread, one for each input pipe. The queue is local, so the pieces of a split
// packet are only joined with bytes from the same pipe. The sink below refers to locals of this
// call and must not be used after it returns.
void USBDevice::ReadLoop(int pipe)
{
    USBQueue queue(kRingSize);
    hvlog(1, kLogThread, "Start Read loop for pipe %d Product ID %X\n", pipe, productId_);
    const int64_t start = monotonicMs();
    bool started = false;
    // Each completed read, on the thread it completes on (the bus's): cut
    // into packets and onto the receive ring there, so that no further thread
    // stands between the read and the processing thread. One call at a time.
    const platform::UsbDevice::ReadSink cut = [&](uint8_t* buffer, int got) {
        if (!started) {
            // Reads in the first 100 ms are thrown away whole. Once one has been accepted the
            // clock is no longer looked at, also after a stall has been cleared.
            if (monotonicMs() - start < 100) {
                hvlog(4, kLogThread, "Packet on pipe %d dropped, too early\n", pipe);
                return;
            }
            started = true;
        }
        if (logEnabled(kRawDumpLevel, kLogAny)) {
            hvlogRaw(kRawDumpLevel, kLogAny, "Halvane [USB]:\n");
            for (int i = 0; i < got; ++i) {
                if (i % 16 == 0)
                    hvlogRaw(kRawDumpLevel, kLogAny, "\n%08x/%06d ", i, i);
                hvlogRaw(kRawDumpLevel, kLogAny, "%02x ", buffer[i]);
            }
            hvlogRaw(kRawDumpLevel, kLogAny, "\n---------\n");
        }
        int packets = 0;
        // One read may complete no packet, one or several, so the queue is emptied before the next
        // read. The byte count fits an unsigned char because reads are at most 64 bytes; the first
        // byte of a packet is its length.
        for (unsigned char* packet = queue.pushPopFirst(buffer, static_cast<unsigned char>(got)); packet;
             packet = queue.pop()) {
            QueueReceived(packet, packet[0]);
            ++packets;
        }
        if (packets > 1)
            hvlog(5, kLogAny, "Read pipe %d Product ID %X : processed %d packets\n", pipe, productId_, packets);
    };
    while (!stopping_) {
        // Returns only when a read fails or is cancelled.
        int rc = device_->streamPipe(pipe, kReadSize, cut);
        hvlog(1, kLogThread, "Read pipe %d Product ID %X returned %x\n", pipe, productId_, unsigned(rc));
        // An abort is how StopReaderThreads gets a reader out of its read, and a board that is
        // gone has nothing more to give. After other results the pipe is reset and read again,
        // unless the reset fails too.
        if (rc == platform::kUsbAborted || rc == platform::kUsbGone)
            break;
        hvlog(1, kLogThread, "Error after read: forcing clear pipe stall.\n");
        int reset = device_->abortPipe(pipe);
        if (reset == 0)
            reset = device_->clearPipeStall(pipe);
        hvlog(1, kLogThread, "ResetPipe %d Product ID %X after read: %x.\n", pipe, productId_, unsigned(reset));
        if (reset != 0)
            break;
    }
    hvlog(1, kLogThread, "Read loop out for pipe %d, Product ID %X\n", pipe, productId_);
}

// Sends one command to the board and returns the bus's result. A closed interface or null data
// counts as success with nothing sent, while a board without an output pipe is an error.
int USBDevice::write(const unsigned char* data, unsigned char length)
{
    if (!interfaceOpen_ || !data)
        return 0;
    if (outPipes_.empty()) {
        hvlog(1, kLogAny, "Failed to write %d bytes: the board has no bulk output pipe.\n", length);
        return platform::kUsbError;
    }
    bool waitForOk = false;
    // Commands are looked at before they are sent, so that okReceived_ is already cleared when the
    // answer arrives. The comparisons read four bytes, hence the minimum length.
    if (!firmwareExclusive_ && length >= 4) {
        if (productId_ == 3)
            WatchProduct3Command(data, length, waitForOk);
        if (productId_ == 1 || productId_ == 2) {
            if (!std::memcmp(data, ":VO\r", 4) || !std::memcmp(data, ":VU\r", 4)) {
                // On products 1 and 2, ":VO" and ":VU" announce a re-enumeration at once. ":VE"
                // does so only after a ":VR", and uses that request up.
                RequestReenumeration();
            } else if (!std::memcmp(data, ":VE\r", 4) && versionRequested_) {
                versionRequested_ = false;
                RequestReenumeration();
            } else if (!std::memcmp(data, ":VR\r", 4)) {
                versionRequested_ = true;
            }
        }
    }
    int rc;
    {
        // The gap and the write are one step, whichever thread writes.
        std::lock_guard<std::mutex> lock(writeMutex_);
        WaitBeforeWrite();
        if (!firmwareExclusive_) {
            if (length > 31)
                hvlog(1, kLogClient, "Sending size %d and fw %d\n", length, firmwareExclusive_);
            else
                DebugOutputPacket(data, length);
        }
        const int pipe = outPipes_[writeIndex_];
        // Takes the output pipes in turn: with two of them the index goes 0, 1, 0. The list was
        // found not empty above, so the remainder is defined.
        writeIndex_ = (writeIndex_ + 1) % outPipes_.size();
        rc = device_->writePipe(pipe, data, length);
        WroteToBoard();
    }
    if (rc != 0) {
        hvlog(1, kLogAny, "Halvane: Failed to write %d bytes.\n", length);
        return rc;
    }
    // Waits after writeMutex_ has been released, so other threads can still write. ProcessData
    // sets okReceived_ when an "OK" message arrives, so this must not run on the thread that
    // handles packets. A timeout is only logged and the write still counts as done.
    if (waitForOk) {
        int polls = 0;
        while (!okReceived_ && polls++ < kOkPolls)
            usleep(50000);
        if (!okReceived_)
            hvlog(1, kLogAny, "Never received ok after :VE !\n");
    }
    return rc;
}

// Notes what a command means for this class; the command itself is still sent by write. The caller
// guarantees at least four bytes.
void USBDevice::WatchProduct3Command(const unsigned char* data, unsigned char length, bool& waitForOk)
{
    if (!std::memcmp(data, ":VE\r", 4)) {
        // The pause comes before okReceived_ is cleared, so an "OK" that arrives during it is not
        // taken for the answer to this command.
        if (replyStatus_ != 0)
            sleep(2);
        okReceived_ = false;
        waitForOk = true;
    } else if (!std::memcmp(data, ":CS", 3) || !std::memcmp(data, ":UR", 3)) {
        RequestReenumeration();
    } else if (!std::memcmp(data, ":PN", 3) && length >= 5 && data[3] >= '1' && data[3] <= '3' && data[4] >= '0' &&
               data[4] <= '9') {
        // Stores the state for the pen named in the command: ":PN21" sets penState_[1] to 1. The
        // event then starts the delayed write in MonitorWirelessPenState.
        penState_[data[3] - '1'] = uint8_t(data[4] - '0');
        hvlog(5, kLogDevice, "RECEIVED PN: SETTTING PEN STATE EVENT\n");
        eventSet(&penStateEvent_, kEventWork);
    }
}

// ---- Wireless pens of product 3 ------------------------------------------------------

void* USBDevice::PenStateDeviceThread(void* self)
{
    static_cast<USBDevice*>(self)->MonitorWirelessPenState();
    return nullptr;
}

// Turns bursts of pen state changes into single writes. It sleeps without a limit while nothing is
// pending, and otherwise until the pending write is due.
void USBDevice::MonitorWirelessPenState()
{
    // A change arms one 500 ms timer; changes while it runs join the same write.
    bool armed = false;
    int64_t due = 0;
    for (;;) {
        uint32_t bits;
        if (armed) {
            // When the time is already up there is no wait at all, and bits stays 0 so that
            // control falls through to the write.
            int64_t left = due - monotonicMs();
            bits = left > 0 ? eventTimedWait(&penStateEvent_, unsigned(left)) : 0;
        } else {
            bits = eventWait(&penStateEvent_);
        }
        // Clears just the bits that were seen, so that another bit set in the meantime is kept for
        // the next round.
        if (bits)
            eventClear(&penStateEvent_, bits);
        if (bits & kEventStop)
            break;
        // A running timer is not moved. Changes at 0 ms and 300 ms lead to one write at 500 ms, so
        // steady changes cannot put it off for ever.
        if ((bits & kEventWork) && !armed) {
            armed = true;
            due = monotonicMs() + kPenStateDelayMs;
        }
        if (armed && monotonicMs() >= due) {
            armed = false;
            WritePenState();
        }
    }
    hvlog(1, kLogThread, "Exiting pen state thread\n");
}

void USBDevice::WritePenState()
{
    // Under the clients' write lock: never inside a client's write and its checks.
    server_.LockDeviceWrite();
    // Taken after the server's write lock and released before it. Other code that needs both has
    // to keep this order to avoid a deadlock.
    Lock("Pen State");
    // The state byte holds two bits for each of two pens: states 2 and 1 give 2 | 1 << 2 = 6.
    // Binary bytes follow the carriage return, the last of them zero, so the message is sent with
    // its size and not as text.
    const unsigned char message[12] = {':', 'W', 'B', '0', '0', '2', '\r', 4,
                                       uint8_t((penState_[0] & 3) | (penState_[1] & 3) << 2), 0x40, 0x40, 0};
    write(message, sizeof message);
    Unlock("Pen State");
    server_.UnlockDeviceWrite();
}

// ---- Power ---------------------------------------------------------------------------

bool USBDevice::AllowSuspendPower()
{
    // The status is the one last reported by a query or version packet; anything but zero refuses
    // the suspend.
    return replyStatus_ == 0;
}

// Stops the reading but leaves the interface open and the other threads running. ResumePower
// brings the readers back.
void USBDevice::SuspendPower()
{
    hvlog(1, kLogPower, "Suspend USB PID %d\n", int(productId_));
    StopReaderThreads();
    for (int pipe : bulkPipes_)
        ResetPipe(pipe);
}

void USBDevice::ResumePower()
{
    hvlog(1, kLogPower, "Resume USB PID %d\n", int(productId_));
    // A wake without a sleep before it would abort running readers and leave
    // them ended; stopping them first makes every wake restart them.
    StopReaderThreads();
    for (int pipe : inPipes_)
        ResetPipe(pipe);
    for (int pipe : bulkPipes_)
        ResetPipe(pipe);
    // These products keep their connection through a sleep. The readers start before the commands
    // are sent, so that there is someone to take the answers.
    if (productId_ >= 3 && productId_ <= 5) {
        StartReaderThreads();
        for (const char* command : {":PW1\r", ":Q1\r", ":PW1\r", ":Q1\r"}) {
            write(command);
            usleep(100000);
        }
        return;
    }
    // The board leaves and arrives again through the notifier, which opens it afresh.
    int rc = device_->reenumerate();
    if (rc != platform::kUsbOk) {
        // Without readers the board would stay silent.
        hvlog(1, kLogPower, "USB PID %d cannot re-enumerate (%x): restarting its readers\n", int(productId_),
              unsigned(rc));
        StartReaderThreads();
    }
}

// ---- Injected messages --------------------------------------------------------

void USBDevice::Inject(const unsigned char* packet, unsigned char length)
{
    server_.ForwardDeviceData(packet, length);
}

void USBDevice::InjectText(const char* text)
{
    unsigned char packet[40];
    // A size of 0 means that no message was built, and then nothing is sent.
    size_t n = nuvra::buildUsbMessage(text, packet, sizeof packet);
    if (n)
        Inject(packet, static_cast<unsigned char>(n));
}

void USBDevice::RequestCalibration() { InjectText("CALIB"); }
void USBDevice::RequestNextCalibrationPoint() { InjectText("NEXT"); }
void USBDevice::RequestCalibrationQuit() { InjectText("QUIT"); }
void USBDevice::RequestCalibrationScreenSelect() { InjectText("SELS"); }

void USBDevice::SuggestCalibration()
{
    // The flag is not reset here, so repeated calls send the suggestion once.
    if (calibrationSuggested_)
        return;
    calibrationSuggested_ = true;
    InjectText("?CALIB");
}

void USBDevice::RequestReenumeration()
{
    // Length, type and one data byte, the layout of the board's own packets.
    const unsigned char notice[3] = {3, nuvra::kPacketReenumerated, 1};
    Inject(notice, sizeof notice);
}

// ---- Decoding -------------------------------------------------------------------

void USBDevice::ProcessData(unsigned char* packet, unsigned char length, bool& forward)
{
    forward = false;
    // Without a second byte there is no type to go by.
    if (length < 2)
        return;
    switch (packet[1]) {
    case nuvra::kPacketSlatePen:
    case nuvra::kPacketPen:
    case nuvra::kPacketPenLong:
        ProcessPen(packet, length, forward);
        break;
    case nuvra::kPacketMessage:
        // Releases a write that is waiting after ":VE". The flag stays set until the next such
        // command clears it, and the length test keeps both letters inside the packet.
        if (!okReceived_ && length > 3 && packet[2] == 'O' && packet[3] == 'K')
            okReceived_ = true;
        forward = true;
        break;
    case nuvra::kPacketCalibrationRequest:
        RequestCalibration();
        break;
    case nuvra::kPacketTouch:
    case nuvra::kPacketFakeTouch:
        ProcessTouch(packet, length);
        break;
    case nuvra::kPacketFakePen:
        ProcessInjectedPen(packet, length);
        break;
    case nuvra::kPacketQuery:
        if (length >= 11)
            replyStatus_ = packet[10];
        forward = true;
        break;
    case nuvra::kPacketVersion:
        if (productId_ == 3)
            writeGap_ = replyStatus_ == 0x22 ? 0 : 3;
        if (length > 3)
            replyStatus_ = packet[3];
        forward = true;
        break;
    case nuvra::kPacketDebug:
        // Debug packets with a length byte of 0x20 or more reach the clients only at debug level 4
        // and above.
        forward = packet[0] < 0x20 || CurrentDebugMode().level >= 4;
        break;
    case nuvra::kPacketServiceKept:
        break;
    default:
        forward = true;
        break;
    }
}

// Takes a pen position through its stages: calibration requests, calibration mode, calibrated
// point, then pointer and clients as the pen's destination says. Once the length is accepted each
// way out stores the flags, because the next packet finds presses and arrivals by comparing with
// them.
void USBDevice::ProcessPen(unsigned char* packet, unsigned char length, bool& forward)
{
    if (length < 8)
        return;
    const uint8_t type = packet[1];
    uint16_t x = uint16_t(packet[3] | (packet[4] << 8));
    uint16_t y = uint16_t(packet[5] | (packet[6] << 8));
    const uint8_t flags = packet[7];
    const bool slate = type == nuvra::kPacketSlatePen;
    auto storeFlags = [&] {
        // Bit 2 of the flags says that the pen is in range. ProcessTouch reads penInRange_ to hold
        // back touches that would drive the pointer.
        lastButtons_ = flags;
        penInRange_ = (flags & 4) != 0;
    };

    // Tip down in the far corner asks for calibration.
    if ((flags & 1) && x >= 0x8000 && y >= 0x8000) {
        RequestCalibration();
        storeFlags();
        return;
    }

    if (calibrationMode_ != 0) {
        // In this mode the clients also get the uncalibrated packet, under a type of its own.
        if (calibrationMode_ == 5) {
            packet[1] = 0x99;
            forward = true;
        }
        nuvra::DeviceStateBlock* block = sharedState_ ? sharedState_->block() : nullptr;
        // Acts only when one of the two low bits changes, so a pen that stays down does not count
        // as a new click with each packet.
        if ((flags & 3) != (lastButtons_ & 3)) {
            if ((flags & 1) && !(lastButtons_ & 1)) {
                if (block) {
                    block->calibrationClickX = x;
                    block->calibrationClickY = y;
                }
                hvlog(1, kLogAny, "Storing click point at %d %d\n", x, y);
                if (calibrationMode_ == 3)
                    lastClickTime_ = monotonicMs();
                else if (calibrationMode_ == 1)
                    RequestNextCalibrationPoint();
            } else if (!(flags & 1)) {
                // In mode 3 the point is taken on release, and only within 2000 ms of the press:
                // down at 0 and up at 1500 asks for the next point. In mode 1 the press itself has
                // done so already.
                if (flags & 2)
                    RequestCalibrationQuit();
                else if (calibrationMode_ == 3 && lastClickTime_ != 0 && monotonicMs() - lastClickTime_ <= 2000)
                    RequestNextCalibrationPoint();
            }
        } else if ((flags & 1) && calibrationMode_ == 3 && lastClickTime_ != 0 &&
                   monotonicMs() - lastClickTime_ > 2000) {
            // Held for more than 2000 ms in mode 3. Clearing the time makes the request go out
            // once per press and keeps the later release from also asking for the next point.
            lastClickX_ = lastClickY_ = 0;
            lastClickTime_ = 0;
            RequestCalibrationScreenSelect();
        }
        storeFlags();
        return;
    }

    // The order check is made for ordinary pen packets only. A rejected packet moves nothing, but
    // its flags still count.
    if (!slate && !CheckCoordinatePacketOrder(packet)) {
        storeFlags();
        return;
    }
    unsigned short nx = 0, ny = 0;
    if (!CalibratePoint(x, y, &nx, &ny, slate ? 1 : 0)) {
        storeFlags();
        return;
    }
    hvlog(5, kLogAny, "Calibrated x %d, y %d\n", nx, ny);
    checkPrivateDataClients();
    int px = 0, py = 0;
    CalibToPixel(calibration_, nx, ny, px, py);
    hvlog(5, kLogAny, "Pixel Calibrated x %d, y %d (w %d h %d l %d t %d\n", px, py, int(calibration_.viewport[2]),
          int(calibration_.viewport[3]), int(calibration_.screenbounds[0]), int(calibration_.screenbounds[1]));

    // Slate packets carry the pen number in byte 2, others in bits 3 to 6 of the flags. Flags 0x15
    // mean tip down, in range and pen 2.
    const int n = slate ? (packet[2] & 0x7F) : ((flags >> 3) & 0x0F);
    const uint8_t destination = destinationOf(n, slate);
    if (!slate)
        hvlog(1, kLogPacket, "pen state for %d: 0x%d\n", n, destination);

    if (destination == nuvra::kDestinationSystem || destination == nuvra::kDestinationBoth) {
        bool cameIntoRange = (flags & 4) && !penInRange_;
        uint8_t touch = touchDestination();
        // A pen coming into range ends any touch that a client has injected: the call without a
        // packet queues a fake touch in which each contact is absent.
        if (cameIntoRange && (!sharedState_ || touch == 0 || touch == 2))
            SendTouchPacketToSystem(nullptr, 0);
        unsigned short sx = static_cast<unsigned short>(px), sy = static_cast<unsigned short>(py);
        CheckDoubleClickDistance(sx, sy, flags);
        MouseMove(short(sx), short(sy), flags & 3);
    }
    if (destination == nuvra::kDestinationClients || destination == nuvra::kDestinationBoth) {
        // Cuts the long form down to the 8-byte pen packet. The type saved at the top still tells
        // below which form arrived.
        if (type == nuvra::kPacketPenLong) {
            packet[0] = 0x08;
            packet[1] = nuvra::kPacketPen;
        }
        // Clients get desktop-normalised coordinates, low byte first, written over the raw ones.
        // The pointer above used screen pixels from the same calibrated point.
        unsigned short dx = nx, dy = ny;
        CalibToDesktop(calibration_, nx, ny, dx, dy);
        packet[3] = uint8_t(dx);
        packet[4] = uint8_t(dx >> 8);
        packet[5] = uint8_t(dy);
        packet[6] = uint8_t(dy >> 8);
        if (type == nuvra::kPacketPenLong) {
            // The caller would send all 13 bytes behind a length byte of 8
            // and put the clients' streams out of step.
            server_.ForwardDeviceData(packet, 8);
        } else {
            forward = true;
        }
    }
    storeFlags();
}

// ---- Touch ---------------------------------------------------------------------------

void USBDevice::ProcessTouch(const unsigned char* packet, unsigned char length)
{
    checkPrivateDataClients();
    if (!touchEnabled() || calibrationMode_ != 0)
        return;

    // Injected touches came from a client, so they drive the pointer whatever the destination is
    // and are not sent back to the clients.
    const bool injected = packet[1] == nuvra::kPacketFakeTouch;
    const uint8_t destination = touchDestination();
    const bool forwarding = !injected && (destination == nuvra::kDestinationClients ||
                                          destination == nuvra::kDestinationBoth);
    const bool pointer = injected || destination == nuvra::kDestinationSystem ||
                         destination == nuvra::kDestinationBoth;
    // With two-finger scrolling and no forwarding each contact may take part in pointer handling;
    // otherwise only contact 0 does.
    const bool everyContact = twoFingerScroll_ && !injected && !forwarding;
    const bool hasRadius = !injected && length >= 58;

    // The forwarded packet is built apart: its records are longer than the
    // board's contacts and would overwrite those not read yet.
    unsigned char out[nuvra::kTouchRecordOffset + kContacts * nuvra::kTouchRecordSize];
    // Starts behind the header, whose length is filled in at the end. A contact adds at most one
    // record per packet, either for its lift or for its new position, so the buffer is large
    // enough.
    size_t used = nuvra::kTouchRecordOffset;
    out[1] = nuvra::kPacketTouch;
    auto append = [&](uint8_t id, unsigned x, unsigned y, unsigned radius) {
        unsigned char* r = out + used;
        r[0] = id;
        put16(r + 1, x);
        put16(r + 3, y);
        put16(r + 5, radius);
        used += nuvra::kTouchRecordSize;
    };

    struct Move { int contact; int x, y; };
    Move moves[kContacts];
    int queued = 0;
    const int64_t now = monotonicMs();
    const int64_t* desktop = nuvra::calibValues(calibration_);

    for (int i = 0; i < kContacts; ++i) {
        Contact& c = contacts_[i];
        uint8_t& flags = contactFlags_[i];
        const bool drives = pointer && (i == 0 || everyContact);
        // A contact the packet is too short to hold is absent.
        const size_t at = 3 + 4 * size_t(i);
        // Contact 2 starts at byte 11 and needs a packet of at least 15 bytes. If it is shorter
        // these values stay, and the contact is treated as lifted.
        uint16_t x = 0xFFFF, y = 0xFFFF;
        if (at + 4 <= length) {
            x = get16(packet + at);
            y = get16(packet + at + 2);
        }
        uint16_t radius = 0;
        if (hasRadius) {
            // Two contacts share a byte: contact 0 has the low half of byte 51, contact 1 the high
            // half, and contact 2 the low half of byte 52.
            uint8_t b = packet[51 + i / 2];
            radius = (i & 1) ? b >> 4 : b & 0x0F;
        }

        bool lifted = x == 0xFFFF || y == 0xFFFF;
        // While the pen is in range, contacts that would drive the pointer are ended, so that pen
        // and finger do not pull it in turn. Contacts that are only forwarded go on.
        if (drives && penInRange_)
            lifted = true;
        if (radius != 0) {
            hvlog(5, kLogAny, "Raw Radius[%d] = 0x%x\n", i, radius);
            lifted = true;
        }

        if (lifted) {
            // A contact that was not down has nothing to end. Injected ones always pass, since
            // they leave no down mark in the flags; the pending pixel tells whether they have a
            // press to release.
            if ((flags & (kContactPressed | kContactTouching)) || injected) {
                hvlog(4, kLogAny, "Touch up %d at %d,%d\n", i, c.x, c.y);
                if (forwarding)
                    append(uint8_t(i), c.x, c.y, 0);
                if (drives) {
                    if (injected) {
                        if (c.pendingX != kNoPixel) {
                            MouseMove(short(c.pendingX), short(c.pendingY), 0);
                            c.pendingX = c.pendingY = kNoPixel;
                        }
                    } else if ((flags & kContactTouching) && !(flags & kContactGesture)) {
                        // Any mark on another contact means that this is not the last finger, and
                        // then no tap or release is posted here.
                        bool others = false;
                        for (int j = 0; j < kContacts; ++j)
                            others |= j != i && contactFlags_[j] != 0;
                        if (!others) {
                            // A tap: press first when none was posted yet.
                            if (!(flags & kContactPressed))
                                MouseMove(short(c.pixelX), short(c.pixelY), 5);
                            // Posted after the press, so that a tap shorter than the 100 ms
                            // settling time still arrives as a full click at the last known pixel.
                            MouseMove(short(c.pixelX), short(c.pixelY), 0);
                        }
                    }
                }
                flags = 0;
            }
            // Forgets the pixel, so that the next touch cannot be mistaken for one that has not
            // moved. The desktop position in x and y is kept.
            c.pixelX = c.pixelY = kNoPixel;
            c.radius = 0;
            continue;
        }

        unsigned short nx, ny;
        if (injected) {
            // Injected contacts are desktop-normalised; back to screen units.
            nx = screenUnits(x, desktop[32], desktop[25], desktop[38]);
            ny = screenUnits(y, desktop[33], desktop[26], desktop[39]);
        } else if (!CalibratePoint(x, y, &nx, &ny, 0)) {
            continue;
        }
        int px = 0, py = 0;
        CalibToPixel(calibration_, nx, ny, px, py);
        // A pressed contact that stays on its pixel is skipped, with no record and no move. The
        // pressed flag is needed in the test: a still finger must keep coming through until its
        // settling time is over, or its press would not be posted.
        if (!injected && (flags & kContactPressed) && px == c.pixelX && py == c.pixelY &&
            (!hasRadius || radius == c.radius))
            continue;
        unsigned short dx = nx, dy = ny;
        if (!injected)
            CalibToDesktop(calibration_, nx, ny, dx, dy);
        // Bit 7 of the id marks a contact that is down: contact 2 is sent as 0x82 while it touches
        // and as 0x02 when it lifts.
        if (forwarding)
            append(uint8_t(i | 0x80), dx, dy, radius);
        // First sight of this contact. The time noted here starts the 100 ms during which a lone
        // touch waits for a second finger.
        if (!injected && flags == 0) {
            hvlog(4, kLogAny, "Touch down [%d] %d at %d,%d\n", i, int(now % 100000), dx, dy);
            contactDown_[i] = ContactDown{dx, dy, px, py};
            contactDownTime_[i] = now;
            flags = kContactTouching;
        }
        if (drives) {
            // Injected contacts are posted at once, without settling or gestures. The pixel is
            // kept so that the release can be posted at the same place.
            if (injected) {
                MouseMove(short(px), short(py), 5);
                c.pendingX = px;
                c.pendingY = py;
            } else {
                moves[queued++] = Move{i, px, py};
            }
        }
        // Marks the contact as down for the clients, so that its lift is reported to them later.
        if (forwarding)
            flags |= kContactPressed | kContactTouching;
        c.x = dx;
        c.y = dy;
        c.pixelX = px;
        c.pixelY = py;
        c.radius = radius;
    }

    // With forwarding on, only contact 0 can have queued a move, so this posts at most one and
    // skips the gesture handling.
    if (forwarding) {
        for (int k = 0; k < queued; ++k)
            MouseMove(short(moves[k].x), short(moves[k].y), 5);
    } else {
        int touching[kContacts];
        int count = 0;
        for (int i = 0; i < kContacts; ++i)
            if (contactFlags_[i] & (kContactPressed | kContactTouching))
                touching[count++] = i;
        // One finger presses or drags the pointer. With scrolling enabled, a touch that began at
        // 1000 ms posts nothing at 1080 and its press at 1100. A finger left over from a gesture
        // moves nothing until it has lifted.
        if (count == 1 && queued > 0) {
            const int i = moves[0].contact;
            const bool settling = twoFingerScroll_ && now - contactDownTime_[i] < kTouchSettleMs;
            if (!settling && !(contactFlags_[i] & kContactGesture)) {
                contactFlags_[i] |= kContactPressed;
                MouseMove(short(moves[0].x), short(moves[0].y), 5);
            }
        } else if (count == 2 && twoFingerScroll_ && !(contactFlags_[touching[0]] & kContactPressed)) {
            // Reached only when the first finger has not pressed yet, so a drag in progress does
            // not turn into scrolling.
            const int a = touching[0], b = touching[1];
            if (!(contactFlags_[a] & kContactGesture)) {
                // Done once as the gesture begins: the first finger's present pixel becomes the
                // origin from which the scroll is measured.
                scrollX_ = scrollY_ = -1;
                contactDown_[a].pixelX = contacts_[a].pixelX;
                contactDown_[a].pixelY = contacts_[a].pixelY;
            }
            contactFlags_[a] |= kContactGesture;
            contactFlags_[b] |= kContactGesture;
            const double ddx = double(contacts_[a].pixelX) - contacts_[b].pixelX;
            const double ddy = double(contacts_[a].pixelY) - contacts_[b].pixelY;
            const double distance = std::sqrt(ddx * ddx + ddy * ddy);
            // Scrolls only while the fingers are between 40 and 80 pixels apart. Offsets of 30 and
            // 40 give a distance of 50 and scroll; 60 and 80 give 100 and do not.
            if (distance > 40 && distance < 80)
                ScrollWheel(uint16_t(contactDown_[a].pixelX), uint16_t(contactDown_[a].pixelY),
                            uint16_t(contacts_[a].pixelX), uint16_t(contacts_[a].pixelY));
        }
    }

    // Nothing is sent when no contact changed. The length byte covers header and records and can
    // be set only now.
    if (forwarding && used > nuvra::kTouchRecordOffset) {
        out[0] = static_cast<unsigned char>(used);
        server_.ForwardDeviceData(out, static_cast<unsigned char>(used));
    }
}

// Moves the pointer for a pen packet queued by SendTouchPacketToSystem. The desktop-normalised
// position is turned back into screen units and then into pixels. Nothing is posted during
// calibration.
void USBDevice::ProcessInjectedPen(const unsigned char* packet, unsigned char length)
{
    if (length < nuvra::kFakePenPacketSize || calibrationMode_ != 0)
        return;
    const int64_t* desktop = nuvra::calibValues(calibration_);
    const unsigned short nx = screenUnits(get16(packet + 3), desktop[32], desktop[25], desktop[38]);
    const unsigned short ny = screenUnits(get16(packet + 5), desktop[33], desktop[26], desktop[39]);
    int px = 0, py = 0;
    CalibToPixel(calibration_, nx, ny, px, py);
    // Bit 7 of the pen byte is the tip; the low bits hold the pen number, which is not used here.
    const uint8_t buttons = (packet[2] & 0x80) ? 1 : 0;
    hvlog(5, kLogAny, "Injected pen at %d,%d buttons %d\n", px, py, int(buttons));
    // Presses and releases follow the injected pen alone.
    lastButtons_ = injectedPenButtons_;
    unsigned short sx = static_cast<unsigned short>(px), sy = static_cast<unsigned short>(py);
    CheckDoubleClickDistance(sx, sy, buttons);
    MouseMove(short(sx), short(sy), buttons);
    injectedPenButtons_ = buttons;
}

// Turns client input into a fake packet and queues it, so that it is handled in order with the
// board's own packets. A null packet, or one that is not a pen packet, becomes a touch packet.
void USBDevice::SendTouchPacketToSystem(const unsigned char* packet, unsigned short length)
{
    if (packet && length >= nuvra::kFakePenPacketSize && packet[1] == nuvra::kPacketPen) {
        // A client's pen packet [length, '!', pen | tip << 7, x, y]: the pointer
        // follows it as it follows the board's own pen.
        unsigned char fake[nuvra::kFakePenPacketSize];
        fake[0] = static_cast<unsigned char>(sizeof fake);
        fake[1] = nuvra::kPacketFakePen;
        // From byte 2 on both packets have the same layout, so the pen byte and both coordinates
        // are copied as they are.
        std::memcpy(fake + 2, packet + 2, sizeof fake - 2);
        QueueReceived(fake, fake[0]);
        return;
    }
    unsigned char fake[nuvra::kFakeTouchPacketSize];
    // Coordinates of 0xFFFF mean an absent contact, so each one starts as lifted. Contacts that
    // the client's packet does not list as down are thereby ended.
    std::memset(fake, 0xFF, sizeof fake);
    fake[0] = static_cast<unsigned char>(sizeof fake);
    fake[1] = nuvra::kPacketFakeTouch;
    fake[2] = 0x01;
    if (packet && length > 0) {
        // The packet's own length byte may claim more than the command carried.
        size_t end = std::min<size_t>(length, packet[0]);
        // A record is read only if it fits completely before the end; a partial one is ignored.
        for (size_t at = nuvra::kTouchRecordOffset; at + nuvra::kTouchRecordSize <= end;
             at += nuvra::kTouchRecordSize) {
            // Without bit 7 the record reports a lift, which the 0xFF filling already expresses.
            if (!(packet[at] & 0x80))
                continue;
            int contact = packet[at] & 0x7F;
            // The id comes from the client and becomes an offset into the fake packet, so a number
            // out of range must not get further.
            if (contact >= kContacts)
                continue;
            // Copies x and y and leaves the radius out. A record with id 0x82 is contact 2 and
            // fills bytes 11 to 14, where ProcessTouch looks for it.
            std::memcpy(fake + 3 + 4 * contact, packet + at + 1, 4);
        }
    }
    QueueReceived(fake, fake[0]);
}
