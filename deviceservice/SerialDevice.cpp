/*
 * Runs one board on a serial line from arrival to close. A monitor thread repeats open() until
 * identify() gets a reply it accepts, and then a reader thread owns the line, cuts its bytes into
 * packets and queues them. ProcessData turns pen packets into pointer moves, rewritten client
 * packets or both, and passes other types on. A read error sends the reader back through
 * identify(). Stop flags are set under waitMutex_, and threads are joined before the port they use
 * is closed.
 */
#include "SerialDevice.h"

#include "BoardPacket.h"
#include "Calibration.h"
#include "DeviceSharedState.h"
#include "Log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
constexpr int kRingSize = 0x8000;
constexpr int kIdentifyQueueSize = 4096;
// Keeps a ReadLoop count within the unsigned char that the queue's push calls are given.
constexpr int kReadSize = 64;
constexpr int64_t kMonitorPeriodMs = 5000;
constexpr int64_t kClosedPortWaitMs = 5000;
constexpr int64_t kPollWaitMs = 20;       // a read waits this long for data; data end the wait at once
constexpr int64_t kHeaderlessWaitMs = 250;

// The line has one owner at a time: the monitor until the board first opens,
// then the reader.
thread_local bool t_reader = false;
thread_local bool t_monitor = false;

// Lets ResetPort log a timed-out open at level 4 instead of 1, as the attempt is repeated every
// few seconds.
bool isTimeout(int error)
{
    return error == ETIMEDOUT;
}
}

SerialDevice::SerialDevice(const std::string& path, uint32_t location, bool bluetooth)
    : NuvraDevice(location), bluetooth_(bluetooth), path_(path.substr(0, 255))
{
    fullLengthByte_ = false;
    SetProductID(1);
    eventInit(&monitorEvent_, "BluetoothMonitor");
    // Nonblocking, so that the drain in StartReaderThreads gets EAGAIN when no stop was signalled.
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SerialDevice::~SerialDevice()
{
    // Must come before stopFd_ is closed, because the reader polls that descriptor until close()
    // has joined it.
    close();
    if (stopFd_ >= 0)
        ::close(stopFd_);
}

void SerialDevice::GetDeviceFileName(char* buffer, int port)
{
    // The caller's buffer must hold 128 bytes; a longer name is cut to 127 characters.
    std::snprintf(buffer, 128, nuvra::kDeviceFileFormat, port, bluetooth_ ? "bluetooth" : "serial");
}

bool SerialDevice::Stopping() const
{
    // Each thread sets its own thread_local flag, so stopping the monitor does not cut short a
    // wait of the reader, or the other way round. Other threads see only closing_.
    return closing_ || (t_reader && stopReader_) || (t_monitor && stopMonitor_);
}

bool SerialDevice::Pause(int64_t ms)
{
    std::unique_lock<std::mutex> lock(waitMutex_);
    // The predicate is tested before sleeping too, so a stop raised earlier returns false at once.
    // Whoever raises a flag holds waitMutex_, or the change could fall between the test and the
    // sleep and its notification be lost.
    return !waitChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Stopping(); });
}

// ---- Arrival and the monitor ------------------------------------------------------

void SerialDevice::MonitorSerialDeviceArrival()
{
    // Done before monitorMutex_ is taken, as SuspendPower and ResumePower lock it through
    // StopMonitor.
    RegisterForPowerManagerNotification();
    std::lock_guard<std::mutex> lock(monitorMutex_);
    // monitorRunning_ means that a thread is still to be joined, not that it is still running: the
    // monitor ends by itself once the board opens, and StopMonitor clears the flag.
    if (monitorRunning_ || closing_)
        return;
    stopMonitor_ = false;
    if (pthread_create(&monitorThread_, nullptr, &SerialDevice::SerialMonitor, this) == 0)
        monitorRunning_ = true;
    else
        hvlog(1, kLogThread, "Failed to start the serial monitor thread.\n");
}

void SerialDevice::StopMonitor()
{
    std::lock_guard<std::mutex> lock(monitorMutex_);
    if (!monitorRunning_)
        return;
    {
        // The thread can be in either of two waits: Pause() inside identify(), ended by the flag
        // and the notification, or the timed wait between attempts, ended by the event.
        // monitorMutex_ stays locked over the join, so nothing the monitor runs may take it.
        std::lock_guard<std::mutex> wait(waitMutex_);
        stopMonitor_ = true;
    }
    waitChanged_.notify_all();
    eventSet(&monitorEvent_, kEventStop);
    JoinBoardThread(monitorThread_, "The serial monitor thread");
    monitorRunning_ = false;
}

void* SerialDevice::SerialMonitor(void* self)
{
    static_cast<SerialDevice*>(self)->DoSerialMonitor();
    return nullptr;
}

void SerialDevice::DoSerialMonitor()
{
    t_monitor = true;
    for (;;) {
        // The wait comes before the attempt, so the first open happens one period after the thread
        // starts. A result of zero means the period ran out; set bits mean stop.
        uint32_t bits = eventTimedWait(&monitorEvent_, unsigned(kMonitorPeriodMs));
        if (bits) {
            eventClear(&monitorEvent_, bits);
            break;
        }
        hvlogRaw(4, kLogCalibration, "Device open from monitor thread %s\n", path_.c_str());
        if (open())
            break;
    }
    hvlogRaw(1, kLogAny, "Exit from monitor thread %s\n", path_.c_str());
    t_monitor = false;
}

// ---- Opening and closing --------------------------------------------------------------

bool SerialDevice::StartProcessing()
{
    std::lock_guard<std::mutex> lock(processingMutex_);
    return StartProcessingThread();
}

void SerialDevice::StopProcessing()
{
    std::lock_guard<std::mutex> lock(processingMutex_);
    StopProcessingThread();
}

bool SerialDevice::open()
{
    if (!identify())
        return false;
    // A stop may have come while identify() was waiting. The port it left open is closed again,
    // since no reader will take it over.
    if (Stopping()) {
        ClosePort();
        return false;
    }
    // The client interface and the processing thread are in place before the reader can queue its
    // first packet.
    CreateClientInterface();
    StartProcessing();
    StartReaderThreads();
    return true;
}

void SerialDevice::ClosePort()
{
    std::lock_guard<std::mutex> lock(lineMutex_);
    // The settings can be put back only while the descriptor is still open.
    if (line_.isOpen() && line_.restoreAttributes() != 0)
        std::perror("Error resetting tty attributes");
    line_.close();
}

void SerialDevice::close()
{
    // Makes a second call harmless, such as the destructor's after an explicit close().
    if (closed_.exchange(true))
        return;
    hvlog(1, kLogClose, "Closing device.\n");
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        closing_ = true;
    }
    waitChanged_.notify_all();
    StopMonitor();
    // The reader goes first: it may be re-identifying, which opens and closes
    // the port and restarts the processing thread.
    StopReaderThreads();
    hvlog(1, kLogClose, "Remove processing\n");
    StopProcessing();
    RemoveClientInterface();
    hvlog(1, kLogClose, "Remove power\n");
    DeregisterForPowerManagerNotification();
    ClosePort();
}

void SerialDevice::StartReaderThreads()
{
    std::lock_guard<std::mutex> lock(readersMutex_);
    // At most one set of reader threads exists. The closing_ test keeps a late wake-up or monitor
    // from starting a reader after close() has stopped them.
    if (!readerThreads_.empty() || closing_)
        return;
    stopReader_ = false;
    running_ = true;
    // Reading an eventfd resets its count. A count left by an earlier stop would end every wait of
    // the new reader at once.
    uint64_t stale;
    if (stopFd_ >= 0 && ::read(stopFd_, &stale, sizeof stale) < 0 && errno != EAGAIN)
        hvlog(1, kLogThread, "Serial reader wake-up: %s\n", std::strerror(errno));
    StartReaderThread(0);
}

void SerialDevice::StopReaderThreads()
{
    std::lock_guard<std::mutex> lock(readersMutex_);
    {
        std::lock_guard<std::mutex> wait(waitMutex_);
        // running_ ends the loop in ReadLoop, while stopReader_ is what Pause() and identify() see
        // through Stopping().
        running_ = false;
        stopReader_ = true;
    }
    waitChanged_.notify_all();
    // An idle reader waits for data without a timeout, where the condition variable cannot reach
    // it. An eventfd takes an eight-byte count.
    const uint64_t one = 1;
    if (stopFd_ >= 0 && ::write(stopFd_, &one, sizeof one) < 0)
        hvlog(1, kLogThread, "Serial reader wake-up: %s\n", std::strerror(errno));
    // Joined before the port is closed: the reader may be inside a read.
    JoinReaderThreads([this] { waitChanged_.notify_all(); });
}

// ---- Port set-up and identification ---------------------------------------------------

bool SerialDevice::ResetPort()
{
    std::lock_guard<std::mutex> lock(lineMutex_);
    if (line_.isOpen())
        line_.close();
    hvlogRaw(4, kLogCalibration, "Opening %s\n", path_.c_str());
    int error = line_.open(path_);
    // With the first attempt this makes two opens for Bluetooth and three for other ports, 1 ms
    // apart.
    for (int retry = 0; error != 0 && retry < (bluetooth_ ? 1 : 2); ++retry) {
        hvlogRaw(1, kLogCalibration, "Retrying %s\n", path_.c_str());
        usleep(1000);
        error = line_.open(path_);
    }
    if (error != 0) {
        hvlogRaw(isTimeout(error) ? 4 : 1, kLogCalibration, "Error opening serial port %s - %s(%d).\n", path_.c_str(),
                 std::strerror(error), error);
        return false;
    }
    // Claimed before any setting changes, so that later opens by other unprivileged processes fail
    // while the board is in use.
    if ((error = line_.setExclusive()) != 0) {
        hvlogRaw(1, kLogCalibration, "Error setting TIOCEXCL %s(%d).\n", std::strerror(error), error);
        line_.close();
        return false;
    }
    unsigned in = 0, out = 0;
    // Saved before setBoardAttributes changes them, which gives ClosePort something to restore.
    if ((error = line_.saveAttributes(&in, &out)) != 0) {
        hvlogRaw(1, kLogCalibration, "Error getting tty attributes %s(%d).\n", std::strerror(error), error);
        line_.close();
        return false;
    }
    hvlogRaw(4, kLogCalibration, "Current input baud rate is %u\n", in);
    hvlogRaw(4, kLogCalibration, "Current output baud rate is %u\n", out);
    if ((error = line_.setBoardAttributes(&in, &out)) != 0) {
        hvlogRaw(1, kLogCalibration, "Error setting tty attributes  %s(%d).\n", std::strerror(error), error);
        line_.close();
        return false;
    }
    hvlogRaw(4, kLogCalibration, "Input baud rate changed to %u\n", in);
    hvlogRaw(4, kLogCalibration, "Output baud rate changed to %u\n", out);
    // The remaining steps only report: a pseudo-terminal has no modem lines.
    if ((error = line_.setDtr(true)) != 0)
        hvlogRaw(1, kLogCalibration, "Error asserting DTR %s(%d).\n", std::strerror(error), error);
    if ((error = line_.setDtr(false)) != 0)
        hvlogRaw(1, kLogCalibration, "Error clearing DTR %s(%d).\n", std::strerror(error), error);
    if ((error = line_.setBoardModemLines()) != 0)
        hvlogRaw(1, kLogCalibration, "Error setting terminal state info %s(%d).\n", std::strerror(error), error);
    // The modem lines get 10 ms to settle before the flush, and both come before identify() sends
    // its first command.
    usleep(10000);
    if ((error = line_.flush()) != 0)
        hvlogRaw(1, kLogCalibration, "Error flushing %s(%d).\n", std::strerror(error), error);
    bool up = false;
    if ((error = line_.modemLines(&up)) != 0)
        hvlogRaw(1, kLogCalibration, "Error getting terminal state info %s(%d).\n", std::strerror(error), error);
    return true;
}

// Runs on the monitor thread at first and on the reader after a line error. Success leaves the
// port open and configured; failure or a stop leaves it closed.
bool SerialDevice::identify()
{
    if (!ResetPort())
        return false;
    // Locks lineMutex_ for one command at a time, so the long waits for a reply do not hold up
    // other users of the line.
    auto writeDirect = [this](const char* text) {
        std::lock_guard<std::mutex> lock(lineMutex_);
        if (line_.isOpen())
            line_.write(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    };
    writeDirect(":BP\r");
    bool identified = false;
    if (Pause(100)) {
        for (int round = 0; round < 2 && !identified && !Stopping(); ++round) {
            writeDirect(":Q1\r");
            SerialQueue queue(kIdentifyQueueSize);
            // A round that starts at 10.9 s stores 10 and ends when the clock reads 14, so it
            // listens for between three and four seconds.
            const time_t start = time(nullptr);
            unsigned char buffer[256];
            // Whole seconds of the clock, as the boards' firmware expects; a
            // reply that identifies the board ends the wait early.
            while (!identified && !Stopping() && time(nullptr) - start < 4) {
                // The short timeout bounds how late a stop is noticed, as this wait is not given
                // stopFd_.
                if (!line_.waitReadable(int(kPollWaitMs)))
                    continue;
                ssize_t n = line_.read(buffer, sizeof buffer);
                if (n <= 0)
                    continue;
                queue.push(buffer, static_cast<unsigned char>(n));
                for (unsigned char* p = queue.pop(); p; p = queue.pop()) {
                    // The low seven bits of the first byte are the length: 0x8A gives 10, the
                    // shortest reply accepted below. The length is tested first because the checks
                    // and the log line read as far as p[9].
                    size_t length = p[0] & 0x7F;
                    if (length >= 10 && (p[2] & 0x1F) == 0x1F && (p[5] == 'K' || p[5] == 'T' || p[5] == 'V')) {
                        hvlog(1, kLogDevice, "identified serial device %c%c.%c%c\n", p[5], p[6], p[8], p[9]);
                        identified = true;
                        break;
                    }
                }
            }
            if (!identified)
                Pause(10);
        }
    }
    if (identified)
        return true;
    // ReadLoop tells a failed attempt by the closed line and then waits 5 s instead of 1 ms.
    std::lock_guard<std::mutex> lock(lineMutex_);
    line_.close();
    return false;
}

// ---- Reading -------------------------------------------------------------------------

void SerialDevice::ReadLoop(int)
{
    // Set before the first Pause() or identify(), which would otherwise ignore stopReader_.
    t_reader = true;
    auto queue = std::make_unique<SerialQueue>(kRingSize);
    hvlog(1, kLogThread, "Serial Read loop for fd %d\n", line_.fd());
    unsigned char buffer[kReadSize];
    // Delivers the given packet and then whatever else the queue can pop; a null packet delivers
    // nothing.
    auto deliver = [this](unsigned char* packet, DataQueue& from) {
        for (; packet; packet = from.pop()) {
            QueueReceived(packet, packet[0] & 0x7F);
        }
    };
    while (running_) {
        // A closed line reads as -EBADF and so takes the recovery path below. That is how a reader
        // started by ResumePower reopens the port.
        ssize_t n = line_.isOpen() ? line_.read(buffer, sizeof buffer) : -EBADF;
        if (n > 0) {
            if (logEnabled(kRawDumpLevel, kLogAny)) {
                hvlogRaw(kRawDumpLevel, kLogAny, "Halvane [Serial]:\n");
                for (ssize_t i = 0; i < n; ++i) {
                    if (i % 16 == 0)
                        hvlogRaw(kRawDumpLevel, kLogAny, "%08x/%06d ", unsigned(i), int(i));
                    hvlogRaw(kRawDumpLevel, kLogAny, "%02x ", buffer[i]);
                }
                hvlogRaw(kRawDumpLevel, kLogAny, "\n---------\n");
            }
            bool header = false;
            for (ssize_t i = 0; i < n; ++i)
                header = header || nuvra::isSerialHeader(buffer[i]);
            if (!header && !queue->containsHeader()) {
                // Text outside packets waits for the next header or a quiet line.
                queue->push(buffer, static_cast<unsigned char>(n));
                Pause(kHeaderlessWaitMs);
                continue;
            }
            deliver(queue->pushPopFirst(buffer, static_cast<unsigned char>(n)), *queue);
            continue;
        }
        // Nothing is waiting on the line. Held bytes get a chance to come out as packets first,
        // and what is still held afterwards decides how long to wait.
        if (n == -EAGAIN) {
            if (queue->held() > 0)
                deliver(queue->pop(), *queue);
            // Only bytes held back wait for a quiet line; an idle line waits for data.
            line_.waitReadable(queue->held() > 0 ? int(kPollWaitMs) : -1, stopFd_);
            continue;
        }
        // A read of 0 is a tty whose other end has gone: the board is lost.
        if (bluetooth_ && line_.isOpen() && n != 0) {
            // Affects only the log, since recovery follows whatever the modem lines say. ENXIO is
            // reported when the query worked but the lines are down.
            bool up = false;
            int error = line_.modemLines(&up);
            if (error != 0 || !up)
                hvlogRaw(1, kLogCalibration, "Error getting terminal state info %s(%d).\n",
                         std::strerror(error ? error : ENXIO), error ? error : ENXIO);
        }
        // A stop leaves processing and the client interface as they are; close() takes them down
        // itself.
        if (!running_)
            break;
        // Packets of the lost board are not decoded against the next one's client interface.
        StopProcessing();
        RemoveClientInterface();
        // Bytes of the lost line, a partial packet among them, are not glued to the next line's.
        queue = std::make_unique<SerialQueue>(kRingSize);
        // running_ is tested again because identify() can take several seconds. If a stop came
        // meanwhile, the open port is closed by the thread that joins this one.
        if (identify() && running_) {
            CreateClientInterface();
            StartProcessing();
        }
        Pause(line_.isOpen() ? 1 : kClosedPortWaitMs);
    }
    hvlog(1, kLogThread, "Read loop out for port %d\n", port_);
    t_reader = false;
}

// ---- Decoding ---------------------------------------------------------------------------

void SerialDevice::ProcessData(unsigned char* packet, unsigned char length, bool& forward)
{
    // Packets too short to have a type byte get -1 and are forwarded like other non-pen packets.
    int type = length >= 3 ? (packet[2] & 0x1F) : -1;
    if (type != nuvra::kSerialPen && type != nuvra::kSerialPen2) {
        forward = true;
        return;
    }
    if (length < nuvra::kSerialPenPacketSize)
        return;   // a pen packet too short to carry a point
    // Each coordinate has 16 bits: two from the first byte and seven from each of the next two.
    // The cast drops the bits above. Bytes 0x06, 0x01, 0x05 give x = 0x8000 + 0x80 + 5 = 0x8085,
    // and the same 0x06 gives buttons = 1.
    const auto x = uint16_t((packet[3] << 14) | ((packet[4] & 0x7F) << 7) | (packet[5] & 0x7F));
    const auto y = uint16_t((packet[6] << 14) | ((packet[7] & 0x7F) << 7) | (packet[8] & 0x7F));
    const unsigned char buttons = (packet[3] >> 2) & 3;
    const bool boardPen = (packet[2] & 0x60) != 0;
    // A board pen's number shares packet[6] with the top bits of y: 0x2A holds number 5 and top
    // bits 2.
    const int number = boardPen ? ((packet[6] >> 3) & 0x0F) : (packet[1] & 0x7F);

    // A press with both coordinates in the upper half of the range is a request to calibrate, not
    // a position, and moves no pointer.
    if ((buttons & 1) && x >= 0x8000 && y >= 0x8000) {
        RequestCalibration();
        lastButtons_ = buttons;
        return;
    }
    unsigned short px = x, py = y;
    // Only the change from up to down stores a point, so a held pen stores one. This relies on
    // lastButtons_ being updated on every return after the buttons are decoded.
    if (calibrationMode_ != 0 && (buttons & 1) && !(lastButtons_ & 1)) {
        hvlog(5, kLogPacket, "Storing click point at %d %d\n", x, y);
        if (sharedState_ && sharedState_->block()) {
            sharedState_->block()->calibrationClickX = x;
            sharedState_->block()->calibrationClickY = y;
        }
        // The raw point has been stored; the rest of the path works with this fixed one.
        px = py = 0x3FFF;
    }
    unsigned short nx = 0, ny = 0;
    if (!CalibratePoint(px, py, &nx, &ny, boardPen ? 0 : 1)) {
        lastButtons_ = buttons;
        return;
    }
    hvlog(5, kLogAny, "Calibrated x %d, y %d, slate %d\n", nx, ny, boardPen ? 0 : 1);
    checkPrivateDataClients();
    int pixelX = 500, pixelY = 500;
    if (calibrationMode_ == 0)
        CalibToPixel(calibration_, nx, ny, pixelX, pixelY);
    const uint8_t destination = destinationOf(number, !boardPen);
    if (calibrationMode_ != 0) {
        // While calibrating, the pointer stays at one spot and only the buttons follow the pen.
        // The packet is not forwarded from here.
        MouseMove(500, 500, buttons);
    } else {
        if (destination == nuvra::kDestinationSystem || destination == nuvra::kDestinationBoth)
            MouseMove(short(pixelX), short(pixelY), buttons);
        if (destination == nuvra::kDestinationClients || destination == nuvra::kDestinationBoth) {
            // Reverses the decoding above, in place: 0x8085 becomes 0x05, 0x01 and low bits 2. The
            // masks keep the buttons in packet[3] and the pen number in packet[6].
            unsigned short dx = 0, dy = 0;
            CalibToDesktop(calibration_, nx, ny, dx, dy);
            packet[5] = uint8_t(dx & 0x7F);
            packet[4] = uint8_t((dx >> 7) & 0x7F);
            packet[3] = uint8_t((packet[3] & ~3) | ((dx >> 14) & 3));
            packet[8] = uint8_t(dy & 0x7F);
            packet[7] = uint8_t((dy >> 7) & 0x7F);
            packet[6] = uint8_t((packet[6] & ~3) | ((dy >> 14) & 3));
            forward = true;
        }
    }
    lastButtons_ = buttons;
}

// ---- Writing ------------------------------------------------------------------------------

int SerialDevice::write(const unsigned char* data, unsigned char length)
{
    if (!data)
        return kNotOpen;
    std::lock_guard<std::mutex> lock(lineMutex_);
    if (!line_.isOpen())
        return kNotOpen;   // nothing reached the board
    // The lock is held through this wait and the write, so packets from different threads cannot
    // mix and the port cannot close in between.
    WaitBeforeWrite();
    if (!firmwareExclusive_ && length <= 31)
        DebugOutputPacket(data, length);
    else
        hvlog(1, kLogClient, "Sending size %d and fw %d\n", length, firmwareExclusive_);
    ssize_t n = line_.write(data, length);
    WroteToBoard();
    // A partial write counts as a failure too, though some bytes may have gone out.
    if (n != ssize_t(length)) {
        hvlog(2, kLogAny, "Failed to write serial %d bytes.\n", length);
        return kIOError;
    }
    return 0;
}

// ---- Power ------------------------------------------------------------------------------------

// Whichever thread owns the line has ended before the line is closed; on
// wake the reader takes the line over, from a monitor still trying as well.
void SerialDevice::SuspendPower()
{
    StopMonitor();
    StopReaderThreads();
    ClosePort();
}

void SerialDevice::ResumePower()
{
    StopMonitor();
    // The port is still closed after SuspendPower, so the reader begins with recovery and
    // identifies the board again.
    StartReaderThreads();
    // identify() sends the same command, so nothing depends on this one arriving while the port is
    // being reopened.
    write(":BP\r");
}

// ---- Injected messages ------------------------------------------------------------------------

void SerialDevice::Inject(const char* text)
{
    // Wraps the text as a packet like those from a board and sends it to the clients, not down the
    // line. A result of zero from the builder sends nothing.
    unsigned char packet[16];
    size_t n = nuvra::buildSerialMessage(text, packet, sizeof packet);
    if (n)
        server_.ForwardDeviceData(packet, static_cast<unsigned char>(n));
}

void SerialDevice::RequestCalibration() { Inject("CALIB"); }
void SerialDevice::RequestNextCalibrationPoint() { Inject("NEXT"); }
void SerialDevice::RequestCalibrationQuit() { Inject("QUIT"); }

void SerialDevice::SuggestCalibration()
{
    // Set before the message goes out, so repeated calls do not suggest it again.
    if (calibrationSuggested_)
        return;
    calibrationSuggested_ = true;
    Inject("?CALIB");
}
