/*
 * Drives a board over HID, from input reports up to client packets and from client commands down
 * to output and feature reports. A report enters at reportCallback, is cut into packets through
 * frameQueue_ or passed on whole if it is a text reply, and is queued; ProcessData then rewrites
 * its coordinates in place, from board to desktop. Commands pass the allowed list in write, which
 * also tracks which pens and touch are private. While something is private a keep-alive thread
 * repeats a command, and after a stall it forces the private modes again. The calibration values
 * link both directions, so InitialiseCalibration must run again when the displays change.
 */
#include "HIDDevice.h"

#include "BoardPacket.h"
#include "Calibration.h"
#include "DeviceSharedState.h"
#include "Displays.h"
#include "HidBus.h"
#include "HidEnumerate.h"
#include "Log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kRingSize = 0x8000;
constexpr unsigned kKeepAlivePeriodMs = 3000;
// One and a half periods: a normal pass comes about 3000 ms after the last one, so a gap above
// 4500 ms means the thread was held up.
constexpr int64_t kKeepAliveStallMs = 4500;
constexpr int kMaxDisplays = 5;

// The system version the axis scaling is chosen by: the newest branch known.
constexpr int kSystemMajor = 10;
constexpr int kSystemMinor = 15;

// Only the first three bytes are compared, so one entry admits a command with whatever arguments
// follow it. A command missing here is refused by write() with kRefused.
const char* const kAllowedCommands[] = {":Q0", ":Q1", ":SN", ":XP", ":XT", ":PE", ":PM", ":PF", ":KA", ":SF", ":FU",
                                        ":FF", ":BT", ":AC", ":BC", ":IP", ":VL", ":PL", ":XL", ":DI", ":XC"};

// Low byte first, and byte by byte because coordinates sit at odd offsets in the packets.
uint16_t get16(const unsigned char* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

// Keeps the low 16 bits only, so callers bring the value into range first.
void put16(unsigned char* p, unsigned v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

bool startsWith(const unsigned char* data, unsigned int length, const char* prefix)
{
    size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(data, prefix, n) == 0;
}

// An offset at or past the end gives 0, and so does text that is not a number, so a missing field
// cannot be told from a written 0.
int numberAt(const unsigned char* command, unsigned int length, unsigned int offset)
{
    return offset < length ? std::atoi(reinterpret_cast<const char*>(command) + offset) : 0;
}

} // namespace

// device_ is declared before vendor_ and product_ and so is initialised first; they must read the
// member, as the parameter has been moved from by then.
HIDDevice::HIDDevice(std::shared_ptr<platform::HidDevice> device, uint32_t inputReportId, uint32_t inputCount,
                     uint32_t featureReportId, uint32_t featureCount, uint32_t outputReportId, uint32_t outputCount)
    : NuvraDevice(0), device_(std::move(device)), frameQueue_(kRingSize),
      vendor_(device_->vendorId()), product_(device_->productId()), inputReportId_(inputReportId),
      inputLength_(inputCount + 1), featureReportId_(featureReportId), featureLength_(featureCount),
      outputReportId_(outputReportId), outputLength_(outputCount)
{
    fullLengthByte_ = true;
    const std::vector<uint8_t>& d = device_->reportDescriptor();
    // Decides whether the callback set in open() takes byte 0 of a report as its ID.
    usesReportIds_ = nuvra::parseHidReportDescriptor(d.data(), d.size()).reportIds;
    eventInit(&keepAliveEvent_, "HIDKeepAlive");
    InitialiseCalibration();
}

// Joins the keep-alive thread, which uses this object, before the members go. After an explicit
// close() this call does nothing.
HIDDevice::~HIDDevice()
{
    close();
}

// The buffer must hold at least 128 bytes; a longer name is cut to fit.
void HIDDevice::GetDeviceFileName(char* buffer, int port)
{
    std::snprintf(buffer, 128, nuvra::kHidDeviceFileFormat, port);
}

bool HIDDevice::axisScaling() const
{
    // With 10.15 this is false, so touch coordinates are neither stretched in ProcessData nor
    // shrunk on this ground in unScaleTouchCoordinateData.
    return kSystemMajor == 10 && kSystemMinor <= 9;
}

// ---- Opening and closing -----------------------------------------------------------

bool HIDDevice::open()
{
    inputBuffer_.assign(inputLength_, 0);
    featureBuffer_.assign(featureLength_, 0);
    outputBuffer_.assign(outputLength_, 0);
    int rc = device_->open([this](const uint8_t* report, int length) {
        // A private copy: the callback rewrites byte 0 of text replies.
        std::vector<unsigned char> copy(report, report + length);
        // Unnumbered reports get ID 0, and the process functions then accept them only if
        // inputReportId_ is 0 too.
        uint32_t id = usesReportIds_ ? copy[0] : 0;
        reportCallback(id, copy.data(), length);
    });
    if (rc != 0)
        return false;
    // Set only after success, so that close() does not close a device that failed to open.
    opened_ = true;
    CreateClientInterface();
    StartProcessingThread();
    return true;
}

void HIDDevice::close()
{
    // The first caller does the teardown and later ones return. The flag is set before the lock is
    // taken, so a startPenKeepAlive() that gets the lock afterwards sees it and starts no thread.
    // open() does not clear it.
    if (closed_.exchange(true))
        return;
    {
        // Held through the join. That works because doKeepAlive() reaches write() and
        // stopPenKeepAlive(), and neither takes keepAliveMutex_.
        std::lock_guard<std::mutex> lock(keepAliveMutex_);
        stopPenKeepAlive();
        if (keepAliveJoinable_) {
            JoinBoardThread(keepAliveThread_, "The keep-alive thread");
            keepAliveJoinable_ = false;
        }
    }
    // Comes after the keep-alive thread has ended, since that thread still writes to the device,
    // which is closed last.
    StopProcessingThread();
    RemoveClientInterface();
    // Unregisters the report callback; a removed device has nothing left to close.
    if (opened_)
        device_->close();
    opened_ = false;
}

// ---- Reports ---------------------------------------------------------------------------

void HIDDevice::pushPacket(const unsigned char* packet, unsigned char length)
{
    QueueReceived(packet, length);
}

void HIDDevice::reportCallback(uint32_t reportId, unsigned char* report, int length)
{
    if (!report || length <= 0)
        return;
    // A text reply has no length byte: its text starts right after the ID. This test must come
    // first, or the first letter would be read as a payload length.
    if (length >= 4 && report[0] == reportId &&
        (std::memcmp(report + 1, "HV_", 3) == 0 || std::memcmp(report + 1, "KG_", 3) == 0)) {
        // The total length has to fit the single byte that replaces the ID.
        if (length > 255) {
            hvlog(1, kLogThread, "HID Report ID %d: text reply of %d bytes dropped\n", int(reportId), length);
            return;
        }
        // Overwriting the ID with the total length gives the reply the form of a framed packet,
        // whose byte 0 is also its length.
        report[0] = uint8_t(length);
        processRawReport(reportId, report, length);
        return;
    }
    // The payload's length byte comes from the board: it must fit the report.
    if (length < 2 || int(report[1]) > length - 2) {
        hvlog(1, kLogThread, "HID Report ID %d: payload length %d does not fit a report of %d bytes, dropped\n",
              int(reportId), length >= 2 ? report[1] : 0, length);
        return;
    }
    // Two bytes, ID and length, precede the payload, so a 64-byte report carries 62 at most.
    const int n = report[1];
    unsigned char* payload = report + 2;
    // Dropped here so that these short payloads do not enter frameQueue_ and mix with packet
    // bytes.
    if ((n == 4 || n == 5) && (payload[0] == 0x32 || payload[0] == 0x33))
        return;
    processReport(reportId, payload, n);
}

// The reply is already one whole packet, so it goes straight to the queue and bypasses
// frameQueue_.
void HIDDevice::processRawReport(uint32_t reportId, unsigned char* report, int length)
{
    if (reportId != inputReportId_) {
        hvlog(5, kLogThread, "HID Report ID %d: %d bytes skipped (not our reportID %d)\n", int(reportId), length,
              int(inputReportId_));
        return;
    }
    pushPacket(report, uint8_t(length));
}

void HIDDevice::processReport(uint32_t reportId, unsigned char* payload, int length)
{
    if (reportId != inputReportId_) {
        hvlog(5, kLogThread, "HID Report ID %d: %d bytes skipped (not our reportID %d)\n", int(reportId), length,
              int(inputReportId_));
        return;
    }
    if (length <= 0)
        return;
    // Packets need not line up with reports: one payload may complete several packets or none, so
    // the queue is drained until it returns null. Byte 0 of each packet is its length.
    for (unsigned char* packet = frameQueue_.pushPopFirst(payload, uint8_t(length)); packet;
         packet = frameQueue_.pop())
        pushPacket(packet, packet[0]);
}

// ---- Decoding ------------------------------------------------------------------------------

void HIDDevice::ProcessData(unsigned char* packet, unsigned char length, bool& forward)
{
    // The board drives the system pointer itself: every packet goes to clients.
    forward = true;
    if (length < 2)
        return;
    if (packet[1] == nuvra::kPacketTouch) {
        checkPrivateDataClients();
        // Seven-byte records follow two header bytes, and an incomplete last one is left alone: a
        // length of 20 gives 18 / 7 = 2 records. In each, x is at bytes 1-2 and y at 3-4.
        const int records = (length - 2) / 7;
        for (int k = 0; k < records; ++k) {
            unsigned char* r = packet + 2 + 7 * k;
            uint16_t x = get16(r + 1), y = get16(r + 3);
            if (axisScaling() && vendor_ == 0x28E1) {
                x = scaleAppleAbsoluteAxisRemovalPercentage(x);
                y = scaleAppleAbsoluteAxisRemovalPercentage(y);
            }
            unsigned short dx = 0, dy = 0;
            CalibToDesktop(calibration_, x, y, dx, dy);
            put16(r + 1, dx);
            put16(r + 3, dy);
        }
    } else if (packet[1] == nuvra::kPacketPen && length >= 7) {
        checkPrivateDataClients();
        unsigned short dx = 0, dy = 0;
        // The last byte of y is at index 6, hence the minimum length of 7 above.
        CalibToDesktop(calibration_, get16(packet + 3), get16(packet + 5), dx, dy);
        put16(packet + 3, dx);
        put16(packet + 5, dy);
    }
}

// Stretches a coordinate about the centre 0x3FFF by 1 / 0.85, the reverse of the shrinking in
// unScaleTouchCoordinateData. For example 0x7FFF becomes 16384 * 1.1764706 + 16383 = 35658, while
// 0 becomes about -2891 and is clamped to 0.
uint16_t HIDDevice::scaleAppleAbsoluteAxisRemovalPercentage(uint16_t v)
{
    float r = (float(v) - float(0x3FFF)) * 1.1764706f + float(0x3FFF);
    if (r < 0)
        return 0;
    return r > 65535.0f ? 0xFFFF : uint16_t(r);
}

// ---- Screen geometry ---------------------------------------------------------------------------

void HIDDevice::InitialiseCalibration()
{
    std::vector<platform::DisplayBounds> displays = platform::activeDisplays(kMaxDisplays);
    for (size_t i = 0; i < displays.size(); ++i)
        hvlog(4, kLogCalibration, "screen [%d] %f,%f %f x %f\n", int(i), double(displays[i].x), double(displays[i].y),
              double(displays[i].width), double(displays[i].height));
    // Without a display the previous calibration stays in force.
    if (displays.empty())
        return;
    int left = displays[0].x, top = displays[0].y;
    int right = displays[0].x + displays[0].width, bottom = displays[0].y + displays[0].height;
    // Finds the rectangle around all displays; the first display stands for the board's own
    // screen. With 1920x1080 at 0,0 and 1280x1024 at -1280,0, left is -1280, so v[32] is 1280,
    // v[38] is 3200 and v[39] is 1080.
    for (const platform::DisplayBounds& d : displays) {
        left = std::min(left, d.x);
        top = std::min(top, d.y);
        right = std::max(right, d.x + d.width);
        bottom = std::max(bottom, d.y + d.height);
    }
    int64_t* v = nuvra::calibValues(calibration_);
    v[23] = 0;
    v[24] = 0;
    v[25] = displays[0].width;
    v[26] = displays[0].height;
    v[32] = displays[0].x - left;
    v[33] = displays[0].y - top;
    v[36] = 0;
    v[37] = 0;
    v[38] = right - left;
    v[39] = bottom - top;
}

// ---- Writing -------------------------------------------------------------------------------------

bool HIDDevice::filterCommand(const unsigned char* data, unsigned char length)
{
    // More than two bytes are needed for the three-byte compare. write() relies on this check for
    // its own compares further down.
    if (data && length > 2)
        for (const char* allowed : kAllowedCommands)
            if (std::memcmp(data, allowed, 3) == 0)
                return true;
    hvlog(1, kLogThread, "HID Feature Report filtered!\n");
    return false;
}

// The head already starts with the report ID, and no length byte is added, unlike in
// writeOutputReport.
int HIDDevice::sendOutput(const unsigned char* head, int headLength)
{
    std::lock_guard<std::mutex> lock(reportMutex_);
    if (int(outputLength_) < headLength) {
        hvlog(1, kLogAny, "HID Output Report not sent, too large %d / %d\n", headLength, int(outputLength_));
        return kRefused;
    }
    // The whole buffer is always sent, so bytes of an earlier, longer report must be cleared.
    std::fill(outputBuffer_.begin(), outputBuffer_.end(), 0);
    std::memcpy(outputBuffer_.data(), head, size_t(headLength));
    return device_->sendOutputReport(outputBuffer_.data(), int(outputBuffer_.size())) > 0 ? 0 : kSendFailed;
}

// Frames the data as ID, length, data, zero padding. tooLarge is a log format that must take two
// ints: the data length and the report length.
int HIDDevice::sendFeature(uint32_t id, const unsigned char* data, unsigned char length, const char* tooLarge)
{
    std::lock_guard<std::mutex> lock(reportMutex_);
    // The signed casts matter: a report length below 2 gives a negative limit and refuses the
    // data, where unsigned arithmetic would wrap to a huge limit.
    if (int(length) > int(featureLength_) - 2) {
        hvlog(1, kLogAny, tooLarge, int(length), int(featureLength_));
        return kRefused;
    }
    std::fill(featureBuffer_.begin(), featureBuffer_.end(), 0);
    featureBuffer_[0] = uint8_t(id);
    featureBuffer_[1] = length;
    std::memcpy(featureBuffer_.data() + 2, data, length);
    return device_->sendFeatureReport(featureBuffer_.data(), int(featureBuffer_.size())) > 0 ? 0 : kSendFailed;
}

// Returns 0, kRefused when the filter or the size check rejects the command, or kSendFailed. The
// private state is updated before sending, so it changes even if the send fails. Runs on client
// calls and on the keep-alive thread.
int HIDDevice::write(const unsigned char* data, unsigned char length)
{
    if (!filterCommand(data, length))
        return kRefused;
    // Whoever returns a pen or touch to the system, the keep-alive must not force it back.
    if (length >= 5 && std::memcmp(data, ":PM", 3) == 0 && data[3] >= '1' && data[3] <= '4' && data[4] == '0')
        privatePens_ &= ~(1u << (data[3] - '1'));
    else if (length >= 4 && std::memcmp(data, ":PF0", 4) == 0)
        touchPrivate_ = false;
    // Nothing is private any more, so the thread has no work. This may run on the keep-alive
    // thread itself, which is why stopping only signals and does not join.
    if (keepAliveActive_ && privatePens_ == 0 && !touchPrivate_)
        stopPenKeepAlive();
    // For this vendor the text command is replaced by a fixed output report, as is ":DI" below for
    // all vendors. Both need an output report of at least four bytes, else the result is kRefused.
    if (vendor_ == 0x28E1 && std::memcmp(data, ":BC", 3) == 0) {
        const unsigned char report[] = {uint8_t(outputReportId_), 'U', 0xDD, 0xF0};
        return sendOutput(report, sizeof report);
    }
    if (std::memcmp(data, ":DI", 3) == 0) {
        const unsigned char report[] = {uint8_t(outputReportId_), 'U', 0xC1, 0xFF};
        return sendOutput(report, sizeof report);
    }
    if (int(length) <= int(featureLength_) - 2)
        DebugOutputPacket(data, length);
    return sendFeature(featureReportId_, data, length, "HID Feature Report not sent, too large %d / %d\n");
}

// Goes round filterCommand and the tracking of private pens and touch, so a mode switched this way
// is unknown to the keep-alive.
int HIDDevice::writeFeatureReportById(uint32_t id, const unsigned char* data, unsigned char length)
{
    return sendFeature(id, data, length, "HID Feature Report (with custom id) not sent, too large %d / %d\n");
}

// Adds the ID and length bytes itself, so at most outputLength_ - 2 bytes of data fit.
int HIDDevice::writeOutputReport(const unsigned char* data, unsigned char length)
{
    std::lock_guard<std::mutex> lock(reportMutex_);
    if (int(length) > int(outputLength_) - 2) {
        hvlog(1, kLogAny, "HID Output Report not sent, too large %d / %d\n", int(length), int(outputLength_));
        return kRefused;
    }
    std::fill(outputBuffer_.begin(), outputBuffer_.end(), 0);
    outputBuffer_[0] = uint8_t(outputReportId_);
    outputBuffer_[1] = length;
    std::memcpy(outputBuffer_.data() + 2, data, length);
    return device_->sendOutputReport(outputBuffer_.data(), int(outputBuffer_.size())) > 0 ? 0 : kSendFailed;
}

// Turns desktop coordinates back into the board's own 0 to 0x7FFF range, in place, for touch-style
// records starting at byte 2.
void HIDDevice::unScaleTouchCoordinateData(unsigned char* report, int length)
{
    const int64_t* v = nuvra::calibValues(calibration_);
    const bool shrink = (axisScaling() && vendor_ == 0x28E1) ||
                        (vendor_ == 0x0D48 && (product_ == 14 || product_ == 15 || product_ == 16));
    auto back = [](int64_t value, int64_t desktop, int64_t offset, int64_t screen) {
        // Before any display has been found the sizes may be zero; the value is then passed
        // through instead of being divided by zero.
        if (desktop == 0 || screen == 0)
            return value;
        // With a desktop 3200 wide and a 1920 screen at offset 1280, 32767 gives (32767 * 3200 -
        // 1280 * 32767) / 1920 = 32767, the right edge, and 13107 gives 0, the left edge.
        return (value * desktop - offset * 0x7FFF) / screen;
    };
    // Only whole records count: a 9-byte report holds exactly one.
    for (int k = 0; 2 + 7 * (k + 1) <= length; ++k) {
        unsigned char* r = report + 2 + 7 * k;
        int64_t x = back(get16(r + 1), v[38], v[32], v[25]);
        int64_t y = back(get16(r + 3), v[39], v[33], v[26]);
        if (shrink) {
            // Pulls the point towards the centre: 0 becomes 2457 and 0x7FFF becomes 30309.
            x = int64_t(float(x - 0x3FFF) * 0.85f + float(0x3FFF));
            y = int64_t(float(y - 0x3FFF) * 0.85f + float(0x3FFF));
        }
        // A point off this board's screen is clamped to its edge.
        put16(r + 1, unsigned(std::clamp<int64_t>(x, 0, 0x7FFF)));
        put16(r + 3, unsigned(std::clamp<int64_t>(y, 0, 0x7FFF)));
    }
}

// ---- Service commands ---------------------------------------------------------------------------

void HIDDevice::ioctl(const unsigned char* command, unsigned int length, int client)
{
    NuvraDevice::ioctl(command, length, client);
    if (startsWith(command, length, "\\DR")) {
        InitialiseCalibration();
    } else if (startsWith(command, length, "\\PD")) {
        // The pen number starts at offset 4 and may have several digits, so the later fields move
        // with it. With one digit, slate is read at offset 6 and destination at 8; with two, at 7
        // and 9.
        int pen = numberAt(command, length, 4);
        unsigned int digits = 0;
        while (4 + digits < length && command[4 + digits] >= '0' && command[4 + digits] <= '9')
            ++digits;
        // With no digit found, the later fields are read as if the pen had one.
        if (digits == 0)
            digits = 1;
        const int slate = numberAt(command, length, 5 + digits);
        const int destination = numberAt(command, length, 7 + digits);
        if (pen < 0 || slate != 0)
            return;
        const int index = destinationIndex(pen, false);
        char text[8];
        if (destination == nuvra::kDestinationClients) {
            // The bit is set before write() runs, as write() stops a running keep-alive when it
            // finds nothing private.
            privatePens_ |= 1u << index;
            std::snprintf(text, sizeof text, ":PM%d1\r", index + 1);
            write(text);
            startPenKeepAlive();
        } else if (!isPrivatePenModeLocked(index)) {
            // Once the last pen bit and touchPrivate_ are clear, the write() below also ends the
            // keep-alive.
            privatePens_ &= ~(1u << index);
            std::snprintf(text, sizeof text, ":PM%d0\r", index + 1);
            write(text);
        }
    } else if (startsWith(command, length, "\\TD")) {
        if (numberAt(command, length, 4) == nuvra::kDestinationClients) {
            touchPrivate_ = true;
            write(":PF1\r");
            startPenKeepAlive();
        } else if (!isPrivateTouchModeLocked()) {
            touchPrivate_ = false;
            write(":PF0\r");
        }
    } else if (startsWith(command, length, "\\STS") && length >= 12) {
        const unsigned char* packet = command + 4;
        const unsigned int packetLength = length - 4;
        unsigned char report[9];
        std::memset(report, 0xFF, sizeof report);
        // The report ID comes first; the rest keeps the pen packet's layout.
        report[0] = uint8_t(outputReportId_);
        // The packet's first two bytes are replaced by the ID and this mark, so the copy starts at
        // packet byte 2. The shortest command, 12 bytes, supplies 6 bytes and leaves the last one
        // 0xFF.
        report[1] = '!';
        // Only the bytes the client sent: a short packet leaves 0xFF in their place.
        std::memcpy(report + 2, packet + 2, std::min(7u, packetLength - 2));
        // Clients send desktop coordinates, and the board expects its own range.
        unScaleTouchCoordinateData(report, sizeof report);
        // An output ID equal to the feature ID, or with its high bit set, goes out as a feature
        // report instead.
        int rc = (outputReportId_ == featureReportId_ || (outputReportId_ & 0x80))
                     ? device_->sendFeatureReport(report, sizeof report)
                     : device_->sendOutputReport(report, sizeof report);
        if (rc <= 0)
            hvlog(1, kLogAny, "HID pen report not sent\n");
    }
}

// ---- Keep-alive -----------------------------------------------------------------------------------

void HIDDevice::startPenKeepAlive()
{
    std::lock_guard<std::mutex> lock(keepAliveMutex_);
    // Does nothing if already running, so each private request may call it. closed_ is tested
    // under the lock, so no thread starts behind the join in close().
    if (keepAliveActive_ || closed_)
        return;
    // A thread stopped through write() or StopKeepAlive() has been signalled but not joined; it is
    // collected here before its handle is reused.
    if (keepAliveJoinable_) {
        // The previous thread was told to stop and does not wait for this lock.
        pthread_join(keepAliveThread_, nullptr);
        keepAliveJoinable_ = false;
    }
    InitialiseCalibration();
    eventLock(&keepAliveEvent_);
    // A stop bit left from the previous run would end the new thread at its first wait.
    eventClear(&keepAliveEvent_, ~0u);
    // Set before the thread exists, so that a stop arriving straight after creation finds it
    // active and signals it.
    keepAliveActive_ = true;
    if (pthread_create(&keepAliveThread_, nullptr, &HIDDevice::PenKeepAliveThread, this) == 0) {
        keepAliveJoinable_ = true;
    } else {
        keepAliveActive_ = false;
        hvlog(1, kLogThread, "Failed to start the HID keep alive.\n");
    }
}

// Signals without waiting, since the caller may be the keep-alive thread, which cannot join
// itself. The join is left to close() or the next start. The exchange lets only one of several
// callers send the stop event.
void HIDDevice::stopPenKeepAlive()
{
    unlockPrivateMode();
    if (keepAliveActive_.exchange(false))
        eventSet(&keepAliveEvent_, kEventStop);
}

void* HIDDevice::PenKeepAliveThread(void* self)
{
    static_cast<HIDDevice*>(self)->doKeepAlive();
    return nullptr;
}

void HIDDevice::doKeepAlive()
{
    int64_t previous = monotonicMs();
    for (;;) {
        uint32_t bits = eventTimedWait(&keepAliveEvent_, kKeepAlivePeriodMs);
        if (bits) {
            // Bits other than stop are cleared and merely bring the next pass forward.
            eventClear(&keepAliveEvent_, bits);
            if (bits & kEventStop)
                break;
        }
        const int64_t now = monotonicMs();
        // After a stall the board may have left private mode, so each mode still wanted is sent
        // again before the regular keep-alive.
        if (now - previous > kKeepAliveStallMs) {
            for (int n = 1; n <= 4; ++n) {
                if (!(privatePens_ & (1u << (n - 1))))
                    continue;
                hvlog(1, kLogThread, "Forcing pen %d back to private mode, no keep alive for a while\n", n);
                char text[8];
                std::snprintf(text, sizeof text, ":PM%d1\r", n);
                write(text);
            }
            if (touchPrivate_) {
                hvlog(1, kLogThread, "Forcing touch back to private mode, no keep alive for a while\n");
                write(":PF1\r");
            }
        }
        // Takes the time from before the sends, so slow sends count towards the next gap: 2000 ms
        // of sending plus a 3000 ms wait exceeds the limit.
        previous = now;
        if (privatePens_ || touchPrivate_) {
            write(":KA3\r");
            std::lock_guard<std::recursive_mutex> lock(privateMutex_);
            // Zero means no countdown is running. Otherwise each pass with something private takes
            // one off, and reaching zero unlocks: a count of 2 unlocks on the second such pass.
            if (privateLockCountdown_ > 0 && --privateLockCountdown_ == 0)
                unlockPrivateMode();
        }
    }
    hvlog(1, kLogThread, "HID Keep Alive stopped\n");
}
