/*
 * Takes a board's received packets through a ring to the system pointer and the clients, and keeps
 * the calibration, routing, power and write-pacing state this needs. One processing thread pops
 * the ring, adopts a newly published calibration between packets, runs ProcessData() and queues
 * what is to be forwarded on the server. Calibration setters change a shared record under a mutex
 * and raise a serial number; AdoptCalibration() copies the record into the working fields once
 * that number has moved. A board is ended through Dispose(), which closes it and deletes it only
 * if all its threads could be joined.
 */
#include "NuvraDevice.h"

#include "Calibration.h"
#include "CalibrationFile.h"
#include "DataQueue.h"
#include "DeviceSharedState.h"
#include "Log.h"
#include "PointerOutput.h"
#include "PowerEvents.h"
#include "ThreadStop.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

using nuvra::DeviceStateBlock;
using platform::PointerEvent;
using platform::PointerOutput;

int64_t monotonicMs()
{
    return monotonicUs() / 1000;
}

int64_t monotonicUs()
{
    struct timespec ts;
    // This clock is not moved by changes of the wall time, so the difference of two readings is a
    // true interval.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

NuvraDevice::NuvraDevice(uint32_t location)
    : location_(location), server_(this), lastWriteTime_(monotonicUs())
{
    // The default calibration is published and adopted right here, so the working copy is filled
    // before a processing thread can exist.
    NuvraDevice::InitialiseCalibration();
    AdoptCalibration();
}

NuvraDevice::~NuvraDevice()
{
    // Both calls find nothing to do if the thread was stopped or the subscription ended earlier.
    StopProcessingThread();
    DeregisterForPowerManagerNotification();
}

// Deleting a board under a running thread would free memory that thread still uses, so such a
// board is left allocated. The check comes after close(), so that a join that fails in there
// counts too. Null is accepted.
void NuvraDevice::Dispose(NuvraDevice* device)
{
    if (!device)
        return;
    device->close();
    if (device->HasStrayThreads()) {
        hvlog(1, kLogDevice, "Board %x stays in memory: a thread of it is still running\n", device->location());
        return;
    }
    delete device;
}

// A thread that does not end in time marks the board through strayThreads_, which makes Dispose()
// keep it in memory.
bool NuvraDevice::JoinBoardThread(pthread_t thread, const char* what, const std::function<void()>& wake)
{
    if (JoinWithin(thread, what, wake))
        return true;
    strayThreads_ = true;
    return false;
}

void NuvraDevice::SetProductID(unsigned pid)
{
    productId_ = pid;
    // The gap is in milliseconds and is waited out by WaitBeforeWrite(). Lower product IDs leave
    // it as it is, so going from 3 back to 1 does not shorten it.
    if (pid > 2)
        writeGap_ = 3;
}

void NuvraDevice::Lock(const char*)
{
    deviceMutex_.lock();
}

void NuvraDevice::Unlock(const char*)
{
    deviceMutex_.unlock();
}

int NuvraDevice::write(const char* text)
{
    // The length is passed in one byte, so a command must stay below 256 characters: 260 would
    // arrive as 4.
    return write(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned char>(std::strlen(text) % 256));
}

void NuvraDevice::SendTouchPacketToSystem(const unsigned char*, unsigned short)
{
}

// ---- Processing thread ----------------------------------------------------

namespace {
// Set on the processing thread: it takes calibrations over between packets only.
thread_local bool t_processing = false;
// Packets the processing thread hands the clients before it flushes them.
constexpr unsigned kForwardRun = 64;
}

bool NuvraDevice::StartProcessingThread()
{
    if (processingRunning_)
        return true;
    if (pthread_create(&processingThread_, nullptr, &NuvraDevice::ProcessingThread, this) != 0) {
        hvlog(1, kLogThread, "Failed to start the processing thread.\n");
        return false;
    }
    // Set only once the thread exists, so StopProcessingThread() cannot join one that was never
    // created.
    processingRunning_ = true;
    return true;
}

void NuvraDevice::StopProcessingThread()
{
    if (!processingRunning_)
        return;
    receiveRing_.signal(kEventStop);
    JoinBoardThread(processingThread_, "The processing thread");
    // Cleared even after a failed join: strayThreads_ remembers that case, and no second join is
    // tried.
    processingRunning_ = false;
}

void* NuvraDevice::ProcessingThread(void* self)
{
    static_cast<NuvraDevice*>(self)->ProcessingLoop();
    return nullptr;
}

void NuvraDevice::ProcessingLoop()
{
    hvlog(1, kLogThread, "Entering processing loop\n");
    // From here on CalibratePoint() leaves adoption to this loop, so one packet is converted with
    // one calibration from start to end.
    t_processing = true;
    bool last = false;
    while (!last) {
        uint32_t bits = receiveRing_.wait();
        if (!rxqueue())
            hvlog(1, kLogAny, "RXQ has not been set for processing loop.\n");
        if (bits & kEventStop)
            last = true;
        // A stop wins over waiting packets: if both bits come from one wait, the packets still in
        // the ring are not processed.
        if (!(bits & ReceiveRing::kRingWork) || last || !rxqueue())
            continue;
        unsigned length = 0;
        unsigned run = 0;
        // The ring's packet buffer is this thread's until the next pop.
        while (unsigned char* packet = receiveRing_.pop(&length)) {
            // A calibration published meanwhile applies from the next packet on.
            AdoptCalibration();
            // Reset for each packet, so clients get a packet only if ProcessData() asked for it.
            bool forward = false;
            ProcessData(packet, static_cast<unsigned char>(length), forward);
            if (forward)
                server_.QueueDeviceData(packet, static_cast<unsigned char>(length));
            // Clients get what piled up in one call each, and never wait long for it.
            if (++run % kForwardRun == 0)
                server_.FlushDeviceData();
        }
        // Sends the rest of a run. Of 150 packets, flushes after the 64th and the 128th took most,
        // and the last 22 go out here.
        server_.FlushDeviceData();
        ReportReceiveDrops();
    }
    // The stop path skips the report inside the loop, so drops counted since then are reported
    // here.
    ReportReceiveDrops();
    t_processing = false;
    hvlog(1, kLogThread, "Exiting processing loop\n");
}

bool NuvraDevice::QueueReceived(const unsigned char* packet, unsigned length)
{
    return receiveRing_.push(packet, length);
}

void NuvraDevice::ReportReceiveDrops()
{
    // Reported once the ring has run empty again, so a burst makes one line.
    const uint64_t dropped = receiveRing_.dropped();
    if (dropped == reportedDrops_)
        return;
    // The line logs the ring's own count, not the difference from the previous line.
    reportedDrops_ = dropped;
    hvlog(1, kLogAny, "receive ring full, %llu packets dropped\n", static_cast<unsigned long long>(dropped));
}

// Start argument of a reader thread. StartReaderThread() allocates it and ReadThread() frees it;
// if no thread could be created, StartReaderThread() frees it itself.
struct ReadThreadRecord {
    int source;
    NuvraDevice* device;
};

void* NuvraDevice::ReadThread(void* record)
{
    // Copied and freed before the loop starts, so nothing is left to release however ReadLoop()
    // ends.
    ReadThreadRecord r = *static_cast<ReadThreadRecord*>(record);
    delete static_cast<ReadThreadRecord*>(record);
    r.device->ReadLoop(r.source);
    return nullptr;
}

bool NuvraDevice::StartReaderThread(int source)
{
    auto* record = new ReadThreadRecord{source, this};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &NuvraDevice::ReadThread, record) != 0) {
        delete record;
        hvlog(1, kLogThread, "Failed to start a reader thread.\n");
        return false;
    }
    setMaximumThreadPriority(thread);
    // Kept for JoinReaderThreads(). A failure to raise the priority does not matter here: the
    // thread then runs with the one it has.
    readerThreads_.push_back(thread);
    return true;
}

// The cancel function is handed to each join as the means to wake the thread. The list is emptied
// at the end even if a join failed, since strayThreads_ already records that.
void NuvraDevice::JoinReaderThreads(const std::function<void()>& cancel)
{
    for (pthread_t thread : readerThreads_) {
        if (JoinBoardThread(thread, "A reader thread", cancel))
            hvlog(1, kLogThread, "joined reader thread\n");
    }
    readerThreads_.clear();
}

void NuvraDevice::setMaximumThreadPriority(pthread_t thread)
{
    int policy = 0;
    struct sched_param param;
    if (pthread_getschedparam(thread, &policy, &param) != 0)
        return;
    int maximum = sched_get_priority_max(policy);
    // A policy without a priority range, such as Linux's SCHED_OTHER with a maximum of 0, leaves
    // the thread as it was.
    if (maximum <= 0)
        return;
    param.sched_priority = maximum;
    if (pthread_setschedparam(thread, SCHED_RR, &param) != 0)
        hvlog(2, kLogThread, "Failed to change thread priority.\n");
}

// ---- Pointer output ----------------------------------------------------------

void NuvraDevice::MouseMove(short x, short y, unsigned char buttons)
{
    // Outside calibration mode, state 1 asks for a calibration but still moves the pointer, while
    // state 0 holds the pointer back. In calibration mode neither test applies.
    if (calibrationMode_ == 0) {
        if (calibrationState_ == 1) {
            SuggestCalibration();
        } else if (calibrationState_ == 0) {
            hvlog(5, kLogPacket, "Not moving to %d,%d: calibration is not initialised.\n", x, y);
            return;
        }
    }
    // Only the button bits count: the in-range and pen-number bits are not buttons.
    buttons &= 3;
    const uint8_t previous = lastButtons_ & 3;
    if (uint16_t(x) == lastX_ && uint16_t(y) == lastY_ && buttons == previous)
        return;
    lastX_ = uint16_t(x);
    lastY_ = uint16_t(y);

    // main is posted last, after a button release if one is due. Changing from left to right
    // button, 1 to 2, posts LeftUp and then RightDown; letting go of the left button, 1 to 0,
    // posts LeftUp and then Move.
    PointerEvent main = PointerEvent::Move;
    bool precedingDue = false;
    PointerEvent preceding = PointerEvent::LeftUp;
    if (buttons == previous) {
        // With both buttons held, a move counts as a left drag.
        if (previous & 1)
            main = PointerEvent::LeftDrag;
        else if (previous & 2)
            main = PointerEvent::RightDrag;
    } else {
        bool leftPress = (buttons & 1) && !(previous & 1);
        bool leftRelease = !(buttons & 1) && (previous & 1);
        bool rightPress = (buttons & 2) && !(previous & 2);
        bool rightRelease = !(buttons & 2) && (previous & 2);
        if (leftPress)
            main = PointerEvent::LeftDown;
        if (leftRelease) {
            precedingDue = true;
            preceding = PointerEvent::LeftUp;
        }
        if (rightPress)
            main = PointerEvent::RightDown;
        if (rightRelease) {
            precedingDue = true;
            preceding = PointerEvent::RightUp;
        }
        lastButtons_ = buttons;
    }

    PointerOutput& output = PointerOutput::instance();
    if (precedingDue) {
        int rc = output.post(preceding, x, y);
        if (rc != 0)
            hvlog(1, kLogAny, "button up error %d 0x%x\n", rc, rc);
    }
    // The last position is already stored, so after a failed post a repeat of the same coordinates
    // and buttons is not sent again.
    int rc = output.post(main, x, y);
    if (rc != 0)
        hvlog(1, kLogAny, "coordinate error %d 0x%x\n", rc, rc);
}

void NuvraDevice::CheckDoubleClickDistance(unsigned short& x, unsigned short& y, unsigned char buttons)
{
    // Acts only on the packet in which the left button goes down. It compares with lastButtons_,
    // which MouseMove() updates, so it has to run before MouseMove() sees the same packet.
    if (!(buttons & 1) || (lastButtons_ & 1))
        return;
    int64_t now = monotonicMs();
    // A second press within 500 ms and close enough is moved onto the first, so both clicks hit
    // the same spot. With a doubleClickDistance_ of 10, a press at 103,104 that comes 300 ms after
    // one at 100,100 is 5 away and becomes 100,100. A time of 0 means there was no earlier press.
    if (lastClickTime_ != 0 && now - lastClickTime_ < 500) {
        double dx = double(x) - double(lastClickX_);
        double dy = double(y) - double(lastClickY_);
        int distance = int(std::sqrt(dx * dx + dy * dy));
        if (distance <= doubleClickDistance_) {
            hvlogRaw(5, kLogPacket, "double click distance: %d\n", distance);
            x = lastClickX_;
            y = lastClickY_;
        }
    }
    // x and y may just have been replaced, so a quick series of clicks stays at the place of its
    // first press.
    lastClickX_ = x;
    lastClickY_ = y;
    lastClickTime_ = now;
}

void NuvraDevice::ScrollWheel(unsigned short, unsigned short, unsigned short currentX, unsigned short currentY)
{
    int16_t dx = int16_t(currentX - scrollX_);
    int16_t dy = int16_t(currentY - scrollY_);
    // The stored position is not updated here, so small steps add up: from y 100, a move to 110
    // does nothing, but 121 is 21 away and scrolls.
    if (std::abs(dx) <= 20 && std::abs(dy) <= 20)
        return;
    int16_t previousX = scrollX_;
    scrollX_ = int16_t(currentX);
    scrollY_ = int16_t(currentY);
    // A stored x of -1 means there was no position to compare with: this call only records one.
    if (previousX == -1)
        return;
    // Each axis gives one step whatever the distance, and an axis that moved 20 or less gives
    // none. Both positions were stored above, so that smaller part is not carried over.
    int axis1 = dy > 20 ? 1 : (dy < -20 ? -1 : 0);
    int axis2 = dx > 20 ? 1 : (dx < -20 ? -1 : 0);
    int rc = PointerOutput::instance().scroll(axis1, axis2);
    if (rc != 0)
        hvlog(1, kLogAny, "scroll error %d 0x%x\n", rc, rc);
}

bool NuvraDevice::CalibratePoint(unsigned short x, unsigned short y, unsigned short* outX, unsigned short* outY,
                                 unsigned char slate)
{
    // Calibration mode needs the board's own coordinates, so they pass through unchanged.
    if (calibrationMode_ > 0) {
        *outX = x;
        *outY = y;
        return true;
    }
    // The processing thread has adopted before this packet; other callers have to do it themselves
    // to see the newest calibration.
    if (!t_processing)
        AdoptCalibration();
    // A column count other than 0 means that a grid is in use instead of the single whole-screen
    // calibration.
    if (quadColumns_ != 0)
        return CalibrateEx(x, y, outX, outY, quadGrid_, slate != 0);
    return Calibrate(x, y, outX, outY, &calibration_, slate != 0);
}

// Packets of 9 bytes, and 13-byte 'T' packets, carry a sequence number in their last byte.
static bool hasSequence(const unsigned char* packet)
{
    return packet[0] == 9 || (packet[0] == 13 && packet[1] == 'T');
}

// Returns true if the caller is to process the packet now, false if it was kept in pending_. The
// first byte of a packet is its length, and 0 there marks a free slot. With 10 as the last number,
// 12 is held and 11 passes; 12 is then taken from pending_ when the next packet comes. Numbers run
// from 255 on to 0.
bool NuvraDevice::CheckCoordinatePacketOrder(unsigned char* packet)
{
    if (!hasSequence(packet))
        return true;
    const int last = packet[0] - 1;
    const int s = packet[last];
    if (lastSequence_ < 0) {
        lastSequence_ = s;
        return true;
    }
    int e = (lastSequence_ + 1) % 256;
    for (int i = 0; i < 5; ++i) {
        unsigned char* record = pending_[i];
        if (record[0] == 0 || record[last] != e)
            continue;
        if (logEnabled(1, kLogPacket) && pendingCount_ > 1)
            hvlog(1, kLogPacket, "current 0x%02lx but found expected packet %ld/0x%02lx in queue (sz=%d)!\n",
                  long(s), long(e), long(e), pendingCount_);
        unsigned char held[15];
        std::memcpy(held, record, sizeof held);
        // The slot is emptied before ProcessData() runs, so pending_ and its count are right if
        // processing leads back into this function.
        std::memset(record, 0, 15);
        --pendingCount_;
        bool forward = false;
        ProcessData(held, held[0], forward);
        if (forward)
            server_.ForwardDeviceData(held, held[0]);
        // The loop does not change lastSequence_ itself, so e moves on only if processing the held
        // packet advanced it.
        e = (lastSequence_ + 1) % 256;
    }
    if (s == e) {
        lastSequence_ = s;
        return true;
    }
    if (pendingCount_ > 1)
        hvlog(1, kLogPacket, "queueing coordinate: %ld/0x%02lx received, expected %ld/0x%02lx\n",
              long(s), long(s), long(e), long(e));
    // A count of 4 or less leaves at least one of the five slots free.
    if (pendingCount_ <= 4) {
        for (auto& record : pending_) {
            if (record[0] == 0) {
                std::memcpy(record, packet, packet[0] <= 15 ? packet[0] : 15);
                ++pendingCount_;
                break;
            }
        }
        return false;
    }
    // Five packets are waiting and the expected one is still absent, so it is given up. With 11
    // lost after 10, packets 12 to 16 are held; 17 then clears them, is processed at once, and 18
    // is expected next.
    hvlog(2, kLogAny, "#ERROR: Too many queued coordinates in buffer (%d): resetting current coordinate.\n",
          pendingCount_);
    std::memset(pending_, 0, sizeof pending_);
    pendingCount_ = 0;
    lastSequence_ = s;
    return true;
}

// ---- Routing -----------------------------------------------------------------

uint8_t NuvraDevice::penDestination(int pen) const
{
    // Pens count from 1 here but from 0 in the shared block. Without a block, pen 1 goes to the
    // system and the other pens go nowhere.
    if (pen < 1 || pen > 4)
        return nuvra::kDestinationNone;
    if (sharedState_ && sharedState_->block())
        return DeviceSharedState::load(sharedState_->block()->penDestination[pen - 1]);
    return pen == 1 ? nuvra::kDestinationSystem : nuvra::kDestinationNone;
}

uint8_t NuvraDevice::slateDestination(int slate) const
{
    if (slate < 1 || slate > 32)
        return nuvra::kDestinationNone;
    if (sharedState_ && sharedState_->block())
        return DeviceSharedState::load(sharedState_->block()->slateDestination[slate - 1]);
    // Unlike pens, all valid slates go to the system when there is no shared block.
    return nuvra::kDestinationSystem;
}

uint8_t NuvraDevice::touchDestination() const
{
    if (sharedState_ && sharedState_->block())
        return DeviceSharedState::load(sharedState_->block()->touchDestination);
    return nuvra::kDestinationSystem;
}

bool NuvraDevice::touchEnabled() const
{
    if (sharedState_ && sharedState_->block())
        return DeviceSharedState::load(sharedState_->block()->touchEnabled) != 0;
    return true;
}

// ---- Private clients -----------------------------------------------------------

void NuvraDevice::addPrivateDataClient(int s)
{
    std::lock_guard<std::recursive_mutex> lock(privateMutex_);
    // A client already listed changes nothing, so privateChanged_ stays as it is.
    for (int c : privateClients_)
        if (c == s)
            return;
    privateClients_.push_back(s);
    hvlog(1, kLogThread, "Add Private Client %d.\n", s);
    privateChanged_ = true;
}

void NuvraDevice::removePrivateDataClient(int s)
{
    std::lock_guard<std::recursive_mutex> lock(privateMutex_);
    for (auto it = privateClients_.begin(); it != privateClients_.end(); ++it) {
        if (*it == s) {
            privateClients_.erase(it);
            hvlog(1, kLogThread, "Found Client.\n");
            privateChanged_ = true;
            return;
        }
    }
    hvlog(1, kLogThread, "Unknown private client %d.\n", s);
}

bool NuvraDevice::checkPrivateDataClients()
{
    std::lock_guard<std::recursive_mutex> lock(privateMutex_);
    // Once the last private client has gone, whatever was routed to clients returns to the system,
    // or its input would reach nobody. privateChanged_ makes this happen once per change of the
    // list, not on each call while the list is empty.
    if (privateClients_.empty() && privateChanged_) {
        DeviceStateBlock* block = sharedState_ ? sharedState_->block() : nullptr;
        if (block) {
            if (DeviceSharedState::load(block->touchDestination) == nuvra::kDestinationClients) {
                DeviceSharedState::store(block->touchDestination, nuvra::kDestinationSystem);
                hvlog(1, kLogThread, "Resetting touch destination to system\n");
                // A HID board also has to be told by command; for other boards the change in the
                // shared block is all.
                if (isHidBoard()) {
                    StopKeepAlive();
                    write(":PF0\r");
                }
            }
            for (int pen = 0; pen < 4; ++pen) {
                if (DeviceSharedState::load(block->penDestination[pen]) == nuvra::kDestinationClients) {
                    DeviceSharedState::store(block->penDestination[pen], nuvra::kDestinationSystem);
                    hvlog(1, kLogThread, "Resetting pen %d destination to system\n", pen + 1);
                    if (isHidBoard()) {
                        char command[8];
                        // The command counts pens from 1, so index 1 gives ":PM20\r". Its six
                        // characters and the terminator fit in the buffer.
                        std::snprintf(command, sizeof command, ":PM%d0\r", pen + 1);
                        write(command);
                    }
                }
            }
            // Slates are switched in the shared block only, with no command to the board.
            for (auto& slate : block->slateDestination)
                if (DeviceSharedState::load(slate) == nuvra::kDestinationClients)
                    DeviceSharedState::store(slate, nuvra::kDestinationSystem);
        }
        privateChanged_ = false;
    }
    return !privateClients_.empty();
}

// Records which inputs go to clients at this moment. It adds locks and does not take any away, so
// an earlier lock stays until unlockPrivateMode() even if its destination has changed since.
// Without a HID board and a running keep-alive, all locks are dropped instead.
void NuvraDevice::lockPrivateMode()
{
    std::lock_guard<std::recursive_mutex> lock(privateMutex_);
    if (!(isHidBoard() && keepAliveRunning())) {
        // This takes privateMutex_ a second time on the same thread, which works because the mutex
        // is recursive.
        unlockPrivateMode();
        return;
    }
    bool any = false;
    if (touchDestination() == nuvra::kDestinationClients) {
        touchPrivateLocked_ = true;
        any = true;
    }
    for (int pen = 0; pen < 4; ++pen) {
        if (penDestination(pen + 1) == nuvra::kDestinationClients) {
            penPrivateLockedBits_ |= uint8_t(1u << pen);
            any = true;
        }
    }
    if (any)
        privateLockCountdown_ = 3;
}

void NuvraDevice::unlockPrivateMode()
{
    std::lock_guard<std::recursive_mutex> lock(privateMutex_);
    privateLockCountdown_ = 0;
    touchPrivateLocked_ = false;
    penPrivateLockedBits_ = 0;
}

// Asking can change state: if the board is not HID or its keep-alive has stopped, the call drops
// all private locks, those of the pens included.
bool NuvraDevice::isPrivateTouchModeLocked()
{
    std::lock_guard<std::recursive_mutex> lock(privateMutex_);
    if (isHidBoard() && keepAliveRunning())
        return touchPrivateLocked_;
    unlockPrivateMode();
    return false;
}

bool NuvraDevice::isPrivatePenModeLocked(int pen)
{
    std::lock_guard<std::recursive_mutex> lock(privateMutex_);
    // Pens count from 0 here, unlike in penDestination(). The range test keeps the shift within
    // the eight bits of the mask.
    if (isHidBoard() && keepAliveRunning())
        return pen >= 0 && pen < 8 && (penPrivateLockedBits_ & (1u << pen)) != 0;
    unlockPrivateMode();
    return false;
}

// ---- Power -----------------------------------------------------------------------

void NuvraDevice::RegisterForPowerManagerNotification()
{
    if (powerToken_ > 0)
        return;
    // The callback holds a bare pointer to this board, so the subscription must end before the
    // board is deleted; the destructor sees to it.
    powerToken_ = platform::PowerEvents::instance().subscribe(
        [this](platform::PowerMessage message) { return power(int(message)); });
    if (powerToken_ <= 0)
        hvlog(2, kLogAny, "IORegisterForSystemPower failed\n");
    else
        hvlog(4, kLogAny, "PowerManager registration is successful\n");
}

void NuvraDevice::DeregisterForPowerManagerNotification()
{
    if (powerToken_ > 0)
        platform::PowerEvents::instance().unsubscribe(powerToken_);
    // Back to a value that is not positive, so that a later registration subscribes again.
    powerToken_ = -1;
}

// Returns false in one case only, when AllowSuspendPower() refuses a CanSleep request. The other
// messages are acted on and answered with true.
bool NuvraDevice::power(int message)
{
    auto kind = platform::PowerMessage(message);
    hvlogRaw(1, kLogPower, "Power notification: %d %x USB %d\n", message, location_, fullLengthByte_);
    switch (kind) {
    case platform::PowerMessage::CanSleep:
        hvlogRaw(1, kLogPower, "Sleep request.\n");
        if (!AllowSuspendPower()) {
            hvlogRaw(1, kLogPower, "Power notification CANCELLED: %d %x USB %d\n", message, location_,
                     fullLengthByte_);
            return false;
        }
        return true;
    case platform::PowerMessage::WillSleep:
        // The command is written before SuspendPower() runs. Products other than 1, 3, 4 and 5 get
        // no command.
        if (productId_ == 3 || productId_ == 4 || productId_ == 5)
            write(":PW0\r");
        else if (productId_ == 1)
            write(":BP\r");
        SuspendPower();
        return true;
    case platform::PowerMessage::HasPoweredOn:
        ResumePower();
        return true;
    }
    return true;
}

// ---- Diagnostics ------------------------------------------------------------------

void NuvraDevice::DebugOutputPacket(const unsigned char* data, unsigned char length)
{
    if (!logEnabled(1, kLogClient))
        return;
    // Up to 31 characters fit in the buffer below together with the terminator.
    if (length > 31) {
        hvlog(1, kLogClient, "Sending %s\n", "Large Packet");
        return;
    }
    char text[32];
    // Bytes that are not printable ASCII become dots, which keeps control characters out of the
    // log: 3A 50 0D shows as ":P."
    for (int i = 0; i < length; ++i)
        text[i] = (data[i] >= 0x20 && data[i] < 0x7F) ? char(data[i]) : '.';
    text[length] = '\0';
    hvlog(1, kLogClient, "Sending %s\n", text);
}

// ---- Write pacing --------------------------------------------------------------------

// Paced in microseconds, so that two writes are never less than writeGap ms
// apart and hardly more: a sleep wakes 50 to 200 µs late, which at a 1 ms gap
// would cost a firmware transfer a sixth of its pace, so the thread sleeps
// until shortly before the time and spins the rest.
void NuvraDevice::WaitBeforeWrite()
{
    constexpr int64_t kSpinUs = 200;
    const uint8_t gap = writeGap_.load();
    if (gap == 0)
        return;
    // With a gap of 3, a last write at 10000 and the time now 11000, the write is due at 13000:
    // the thread sleeps 1800 µs and spins for what is left.
    const int64_t due = lastWriteTime_ + int64_t(gap) * 1000;
    const int64_t now = monotonicUs();
    if (due - now > kSpinUs)
        usleep(useconds_t(due - now - kSpinUs));
    while (monotonicUs() < due) {
    }
}

void NuvraDevice::WroteToBoard()
{
    // Starts the gap that the next WaitBeforeWrite() waits out, so it belongs after the write, not
    // before it.
    lastWriteTime_ = monotonicUs();
}

// ---- Device file ---------------------------------------------------------------------

bool NuvraDevice::CreateDeviceFile(const char* path, const char* prepared)
{
    // The directory is writable by everyone: only a regular file of ours, left
    // by an earlier life, is replaced; anything else planted there wins.
    struct stat st;
    // lstat() looks at a symbolic link itself, which then fails the test for a regular file. A
    // file with a second hard link is refused as well.
    if (lstat(path, &st) == 0) {
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
            hvlog(1, kLogDevice, "Cannot create device file %s: something that is not ours is there\n", path);
            return false;
        }
        unlink(path);
    }
    // RENAME_NOREPLACE makes the move fail if something has appeared at the path since the check,
    // instead of overwriting it.
    if (renameat2(AT_FDCWD, prepared, AT_FDCWD, path, RENAME_NOREPLACE) != 0) {
        // EINVAL is how a file system without support for the flag answers. link() then does the
        // same job, because it too refuses an existing name.
        const bool unsupported = errno == EINVAL;
        if (!unsupported || link(prepared, path) != 0) {
            hvlog(1, kLogDevice, "Cannot create device file %s: %s\n", path, std::strerror(errno));
            return false;
        }
        // After link() the file has two names; removing the prepared one leaves the same result as
        // the rename.
        unlink(prepared);
    }
    return true;
}

void NuvraDevice::RemoveDeviceFile(int port)
{
    char path[128];
    GetDeviceFileName(path, port);
    unlink(path);   // unlink never follows a link
}

// ---- Calibration -------------------------------------------------------------------------

void NuvraDevice::PublishCalibration(const CalibrationRecord& record)
{
    // The caller must hold calibrationMutex_. Callers that edited published_ in place pass it
    // itself, and the copy is then skipped. The serial is raised last, so that whoever sees the
    // new number finds the record ready.
    if (&record != &published_)
        published_ = record;
    publishedSerial_.fetch_add(1, std::memory_order_release);
}

void NuvraDevice::AdoptCalibration()
{
    // The usual case, where nothing is new, costs one atomic load and no lock, which matters
    // because this runs for each packet.
    if (publishedSerial_.load(std::memory_order_acquire) == adoptedSerial_)
        return;
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    // Read again under the lock, so that the number belongs to the record copied below even if
    // another was published since the check above.
    adoptedSerial_ = publishedSerial_.load(std::memory_order_relaxed);
    calibration_ = published_.whole;
    quadColumns_ = published_.columns;
    quadRows_ = published_.rows;
    // Only the regions in use are copied; without a grid the product is 0 and nothing is copied.
    const int cells = int(quadColumns_) * int(quadRows_);
    std::memcpy(quads_, published_.quads, sizeof(_calibration_quad_region) * size_t(cells));
    quadGrid_.assign(quadColumns_, quadRows_, quads_);
}

uint8_t NuvraDevice::quadColumns()
{
    // This is the published grid, which the processing thread may not have adopted yet.
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    return published_.columns;
}

uint8_t NuvraDevice::quadRows()
{
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    return published_.rows;
}

void NuvraDevice::InitialiseCalibration()
{
    {
        std::lock_guard<std::mutex> lock(calibrationMutex_);
        gridDraft_.reset();
        published_.whole = DefaultCalibData();
        published_.columns = 0;
        published_.rows = 0;
        PublishCalibration(published_);
    }
    // State 0 means no calibration was set. SetSerialNumber() sets 1 if no file could be used, and
    // 2 follows accepted data or the end of calibration mode.
    calibrationState_ = 0;
}

void NuvraDevice::SetCalibrationMode(int mode, int client)
{
    std::lock_guard<std::mutex> lock(calibrationModeMutex_);
    hvlog(5, kLogCalibration, "Calibration mode %d!\n", mode);
    calibrationMode_ = mode;
    // Leaving the mode gives state 2, which also keeps SetSerialNumber() from loading a file over
    // the calibration in use. The client is remembered so that EndCalibrationModeOf() can tell
    // whose mode it is.
    calibrationState_ = mode == 0 ? 2 : 0;
    calibrationModeClient_ = mode == 0 ? -1 : client;
}

// A calibration program that was killed never sends "\CALIBMODE0": without
// this the pen would stay away from the pointer until the next calibration.
void NuvraDevice::EndCalibrationModeOf(int client)
{
    std::lock_guard<std::mutex> lock(calibrationModeMutex_);
    // Only the client that began the mode can end it here. Negative numbers are refused because -1
    // stands for no owner and would otherwise match.
    if (client < 0 || client != calibrationModeClient_ || calibrationMode_ == 0)
        return;
    hvlog(1, kLogCalibration, "Calibration mode %d ended with client %d\n", calibrationMode_.load(), client);
    calibrationMode_ = 0;
    calibrationState_ = 2;
    calibrationModeClient_ = -1;
}

void NuvraDevice::SetCalibrationData(const unsigned char* data, unsigned int size)
{
    // Null data changes no values; it only declares the calibration in use to be valid.
    if (!data) {
        calibrationState_ = 2;
        return;
    }
    _CALIB_DATA whole;
    // Two block sizes are accepted, and the smaller one is widened into the same structure.
    if (size == nuvra::kCalibDataSize) {
        std::memcpy(&whole, data, size);
    } else if (size == nuvra::kCalibDataSize32) {
        WidenCalib32(data, &whole);
    } else {
        // A refused block leaves the calibration in use, grid included, as it was.
        hvlog(2, kLogAny, "Error: calibration is not the right size : %d instead of %lu!\n", int(size),
              (unsigned long)nuvra::kCalibDataSize);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(calibrationMutex_);
        gridDraft_.reset();   // a grid begun before this block is not continued
        published_.whole = whole;
        // Zero columns and rows make CalibratePoint() use the whole-screen calibration instead of
        // a grid.
        published_.columns = 0;
        published_.rows = 0;
        PublishCalibration(published_);
    }
    calibrationState_ = 2;
}

// A grid arrives one region per call and is gathered in gridDraft_, which begins as a copy of the
// published record. Packets keep using the old calibration until the call with kQuadIndexEnd
// publishes the draft in one step, so a half-received grid is never applied.
void NuvraDevice::SetCalibrationDataEx(unsigned char columns, unsigned char rows, unsigned char index,
                                       const unsigned char* region)
{
    hvlog(1, kLogCalibration, "Calibration quad %d %d %d\n", columns, rows, index);
    if (index == nuvra::kQuadIndexEnd) {
        // The end of a grid puts the regions received so far in use at once.
        {
            std::lock_guard<std::mutex> lock(calibrationMutex_);
            // An end without any region before it publishes nothing, but the state still becomes
            // 2.
            if (gridDraft_) {
                PublishCalibration(*gridDraft_);
                gridDraft_.reset();
            }
        }
        calibrationState_ = 2;
        return;
    }
    int cells = int(columns) * int(rows);
    // A 4 by 3 grid has 12 cells and takes indexes 0 to 11. A grid with 0 columns or rows has no
    // cells, so each index is refused.
    if (!region || cells > nuvra::kMaxQuadRegions || index >= cells) {
        hvlog(1, kLogAny, "Calibration quad index is invalid %d!\n", index);
        return;
    }
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    if (!gridDraft_)
        gridDraft_ = std::make_unique<CalibrationRecord>(published_);
    CalibrationRecord& draft = *gridDraft_;
    std::memcpy(&draft.quads[index], region, nuvra::kQuadRegionSize);
    // Region 0 alone sets the size of the grid and the whole-screen values. For the other regions,
    // columns and rows serve just the check above.
    if (index != 0)
        return;
    draft.columns = columns;
    draft.rows = rows;
    const _calibration_quad_region& q = draft.quads[0];
    int64_t* v = nuvra::calibValues(draft.whole);
    // screenRect holds inclusive edges, hence the + 1 below. A left of 1920 and a right of 3839
    // give 3840 in v[30] and a width of 1920 in v[25].
    const int64_t left = q.screenRect[0], top = q.screenRect[1], right = q.screenRect[2], bottom = q.screenRect[3];
    v[23] = 0;
    v[24] = 0;
    v[28] = left;
    v[29] = top;
    v[30] = right + 1;
    v[31] = bottom + 1;
    v[25] = right + 1 - left;
    v[26] = bottom + 1 - top;
    // The same edges measured from the desktop origin: with an origin of -1280, a left of 1920
    // becomes 3200.
    v[32] = left - q.desktopOrigin[0];
    v[33] = top - q.desktopOrigin[1];
    v[34] = right + 1 - q.desktopOrigin[0];
    v[35] = bottom + 1 - q.desktopOrigin[1];
    v[36] = 0;
    v[37] = 0;
    v[38] = q.desktopSize[0];
    v[39] = q.desktopSize[1];
    hvlog(1, kLogCalibration, "%d desktop\t%d %d!\n", 0, int(v[38]), int(v[39]));
}

// Writes the value only if all characters are hex digits; otherwise it returns false and leaves
// the caller's value alone. Eight digits are the most that fit in 32 bits.
static bool parseHex(const unsigned char* text, unsigned int length, uint32_t* value)
{
    uint32_t result = 0;
    for (unsigned int i = 0; i < length; ++i) {
        int c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Each digit moves the earlier ones up by four bits: "1A" gives 1 and then 26.
        result = result * 16 + uint32_t(digit);
    }
    *value = result;
    return true;
}

void NuvraDevice::SetSerialNumber(const unsigned char* text, unsigned int length)
{
    // A calibration already set, by a client for instance, is not replaced by the one on disk.
    if (calibrationState_ == 2) {
        hvlog(5, kLogAny, "Calibration is already loaded for this device.\n");
        return;
    }
    uint32_t high = 0, low = 0;
    // The first 4 digits are the high part and the next 8 the low part: "0001000000FF" gives 1 and
    // 255. A shorter text, or a part with a wrong character, gives 0, and the file name is built
    // from that.
    if (length >= 12) {
        parseHex(text, 4, &high);
        parseHex(text + 4, 8, &low);
    }
    serialHigh_ = high;
    serialLow_ = low;

    char path[128];
    // A grid file is preferred; the name of the whole-screen file is used only if there is none.
    std::snprintf(path, sizeof path, nuvra::kGridCalibrationFormat, high, low);
    if (!CalibrationFilePresent(path))
        std::snprintf(path, sizeof path, nuvra::kCalibrationFormat, high, low);

    // Anything longer than the largest grid is corrupt.
    std::vector<unsigned char> content;
    int error = ReadCalibrationFile(
        path, nuvra::kQuadsHeaderSize + nuvra::kMaxQuadRegions * nuvra::kQuadRegionSize, &content);
    if (error == 0)
        hvlog(4, kLogAny, "Calibration loaded: %s.\n", path);

    CalibrationFile file = ParseCalibrationFile(content.data(), content.size());
    switch (file.kind) {
    case CalibrationFileKind::Whole336:
    case CalibrationFileKind::Whole168:
        SetCalibrationData(content.data(), unsigned(content.size()));
        return;
    case CalibrationFileKind::Grid:
        // The file goes through the same calls as a grid sent region by region, with the end mark
        // last, so it too takes effect in one step.
        for (size_t i = 0; i < file.regionCount; ++i)
            SetCalibrationDataEx(uint8_t(file.columns), uint8_t(file.rows), uint8_t(i),
                                 file.regions + i * nuvra::kQuadRegionSize);
        SetCalibrationDataEx(uint8_t(file.columns), uint8_t(file.rows), nuvra::kQuadIndexEnd, nullptr);
        return;
    case CalibrationFileKind::Corrupt:
        hvlog(1, kLogAny, "Corrupt calibration file %s\n", path);
        // A read error keeps its own code; a file that was read but cannot be used is reported as
        // EINVAL.
        if (error == 0)
            error = EINVAL;
        break;
    case CalibrationFileKind::TooShort:
        if (error == 0)
            error = EINVAL;
        break;
    }
    hvlog(1, kLogCalibration, "%s\n", path);
    std::fprintf(stderr, "Error loading calibration: %s\n", std::strerror(error));
    // State 1 lets the pointer move uncalibrated while MouseMove() asks for a calibration.
    calibrationState_ = 1;
}
