// The write path (frames and their acknowledgements) and the settings that
// travel as service commands or are read back from the shared state block.
#include "Internal.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bounds two waits: the one for room in a half-finished write, and the whole wait for an
// acknowledgement.
constexpr int kAckWaitMs = 10000;
constexpr int kCalibFrameSize = 7 + int(nuvra::kCalibDataSize32);   // "\CALIB", 0, block
constexpr int kQuadsFrameSize = 10 + int(nuvra::kQuadRegionSize);   // "\QUADS", 0, columns, rows, index, region
// The packet and its four-character prefix together have to fit in one frame.
constexpr int kMaxTouchPacket = nuvra::kMaxFrame - 4;               // after "\STS"

// Sends all of it: a write cut short is finished, so that the service never
// sees half a frame followed by the next one. -1 when nothing or not all went.
int sendWhole(int fd, const uint8_t* bytes, int length)
{
    int sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it the write could end
        // the host process with SIGPIPE.
        ssize_t n = send(fd, bytes + sent, size_t(length - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full socket is waited for only once part of the frame has gone out. With nothing sent
        // yet, -1 comes back at once and the stream still stands at a frame boundary.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && sent > 0) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, kAckWaitMs) > 0)
                continue;
        }
        return -1;
    }
    return sent;
}

// Acknowledgements that arrived for frames whose wait had already given up.
void dropLateAcks(BoardSlot& b)
{
    // Runs before each new frame, so that old acknowledgements already queued are not counted for
    // the new one. MSG_DONTWAIT ends the loop as soon as the queue is empty. acksOwed stops at
    // zero, so surplus ones are discarded.
    int32_t value;
    while (recv(b.ackSocket, &value, sizeof value, MSG_DONTWAIT) >= 0) {
        if (value == b.ackNumber && b.acksOwed > 0)
            --b.acksOwed;
    }
}

// The acknowledgement of the frame just sent comes after those still owed.
bool waitForAck(BoardSlot& b, int32_t* ackValue)
{
    // With acksOwed at 2, the third matching acknowledgement is the one for this frame. If just
    // one arrives before the deadline, 2 remain owed and the next call counts from there.
    const int owedBefore = b.acksOwed;
    const int wanted = owedBefore + 1;
    int received = 0;
    // The deadline is fixed once, so stray or non-matching datagrams cannot extend the wait; each
    // poll gets only the time that is left.
    const int64_t deadline = boardex::monotonicMs() + kAckWaitMs;
    while (received < wanted) {
        int64_t left = deadline - boardex::monotonicMs();
        pollfd p{b.ackSocket, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) <= 0)
            break;
        int32_t value = 0;
        ssize_t n = recv(b.ackSocket, &value, sizeof value, MSG_DONTWAIT);
        // Datagrams of another size or with another number are read and ignored, and do not count
        // towards the wanted total.
        if (n == ssize_t(sizeof value) && value == b.ackNumber) {
            ++received;
            if (ackValue)
                *ackValue = value;
        }
    }
    if (received == wanted) {
        b.acksOwed = 0;
        return true;
    }
    // Ten silent seconds: the older ones are not coming any more.
    b.acksOwed = received == 0 ? 1 : wanted - received;
    // The caller cleared errno before the wait, so zero here means that no call failed and time
    // simply ran out.
    if (errno == 0)
        errno = ETIMEDOUT;
    return false;
}

void reportMissingAck(const uint8_t* bytes, int length)
{
    // Saved first, because the printing below may change errno.
    int error = errno ? errno : ETIMEDOUT;
    char text[256];
    // The frame has no terminator, so the precision bounds the read. Output also stops at the
    // first zero byte: a calibration frame prints as "\CALIB" without its binary block.
    std::snprintf(text, sizeof text, "%.*s", length, reinterpret_cast<const char*>(bytes));
    std::fprintf(stderr, "Halvane: Error when acknowledging %s\n\n", text);
    std::fprintf(stderr, "Error reading ack: %s\n", std::strerror(error));
}

// The format attribute lets the compiler check the arguments against the format string, counting
// the device as parameter 1.
int sendText(int device, const char* format, ...) __attribute__((format(printf, 2, 3)));
int sendText(int device, const char* format, ...)
{
    if (boardex::resolveDevice(device) < 0)
        return -1;
    // The extra byte holds the terminator, so a text of exactly kMaxFrame characters still fits;
    // anything longer is cut by vsnprintf.
    char text[nuvra::kMaxFrame + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return nuvraSendCommand(device, text);
}

// Two outcomes have to be told apart by the caller: a negative slot means the device did not
// resolve, while a null result with a valid slot means that the device has no shared block.
const nuvra::DeviceStateBlock* blockOf(int device, int* slot)
{
    *slot = boardex::resolveDevice(device);
    return *slot < 0 ? nullptr : boardex::slotAt(*slot).stateBlock;
}

// Gives 255 for an unknown device but 1, meaning switched on, when there is no block to read. The
// volatile access forces a real load on each call, since the shared block can change outside this
// code.
unsigned char readSwitch(int device, size_t offset)
{
    int slot;
    const nuvra::DeviceStateBlock* block = blockOf(device, &slot);
    if (slot < 0)
        return 255;
    if (!block) {
        std::fprintf(stderr, "Halvane: Cannot read touch state: shared mem is not available.\n");
        return 1;
    }
    return reinterpret_cast<const volatile uint8_t*>(block)[offset];
}

} // namespace

namespace boardex {

// Returns the payload length once the bytes are sent, even if no acknowledgement came; that
// outcome is reported separately through acked. A virtual slot gets the bare bytes, with no length
// prefix and no acknowledgement, so acked stays false for it.
int writeFrame(int slot, const uint8_t* bytes, int length, bool* acked, int32_t* ackValue)
{
    if (acked)
        *acked = false;
    if (!slotOpen(slot) || !bytes || length <= 0 || length > nuvra::kMaxFrame)
        return -1;
    BoardSlot& b = slotAt(slot);
    if (b.isVirtual)
        return sendWhole(b.dataSocket, bytes, length) == length ? length : -1;

    if (b.ackSocket >= 0)
        dropLateAcks(b);
    uint8_t frame[nuvra::kMaxFrame + 1];
    // The prefix counts the payload without itself: a 5-byte command goes out as 6 bytes starting
    // with 5. Prefix and payload share one buffer so that they leave in one write.
    frame[0] = uint8_t(length);
    std::memcpy(frame + 1, bytes, size_t(length));
    if (sendWhole(b.dataSocket, frame, length + 1) != length + 1)
        return -1;
    if (b.ackSocket >= 0) {
        // Cleared so that an error left over from an earlier call is not reported as the cause of
        // a missing acknowledgement.
        errno = 0;
        bool ok = waitForAck(b, ackValue);
        if (acked)
            *acked = ok;
        if (!ok)
            reportMissingAck(bytes, length);
    }
    return length;
}

} // namespace boardex

// Bad bytes or lengths are reported before the device result is looked at, so the message appears
// for an unknown device too. The raw flag changes only the return value, not what is sent.
static int checkedWrite(int device, const unsigned char* bytes, int length, bool raw)
{
    int s = boardex::resolveDevice(device);
    if (!bytes || length == 0 || length < 0) {
        std::fprintf(stderr, "Halvane: Error sending packet [addr] %p [size] %d\n", static_cast<const void*>(bytes),
                     length);
        return -1;
    }
    if (s < 0)
        return -1;
    if (length > nuvra::kMaxFrame) {
        std::fprintf(stderr, "Halvane: Error sending large packet [addr] %p [size] %d\n",
                     static_cast<const void*>(bytes), length);
        return -1;
    }
    bool acked = false;
    int written = boardex::writeFrame(s, bytes, length, &acked, nullptr);
    const BoardSlot& b = boardex::slotAt(s);
    // A raw write answers with the size of the acknowledgement rather than of the frame, and with
    // -1 if none came. Slots that have no acknowledgements fall through to the plain byte count.
    if (raw && written > 0 && !b.isVirtual && b.ackSocket >= 0)
        return acked ? int(sizeof(nuvra::AckDatagram)) : -1;
    return written;
}

// Takes no lock itself. Functions that already hold the LibraryGuard, or need it across several
// frames, call this form; nuvraWritePacket is the one that locks.
int nuvraDoWritePacket(int device, const unsigned char* bytes, int length)
{
    return checkedWrite(device, bytes, length, false);
}

int nuvraDoWriteRaw(int device, const unsigned char* bytes, int length)
{
    return checkedWrite(device, bytes, length, true);
}

int nuvraWritePacket(int device, const unsigned char* bytes, int length)
{
    boardex::LibraryGuard guard;
    return nuvraDoWritePacket(device, bytes, length);
}

int nuvraWriteRaw(int device, const unsigned char* bytes, int length)
{
    boardex::LibraryGuard guard;
    return nuvraDoWriteRaw(device, bytes, length);
}

// The text travels without its terminator. A null or empty text becomes length 0, which
// checkedWrite reports and refuses.
int nuvraSendCommand(int device, const char* text)
{
    boardex::LibraryGuard guard;
    size_t length = text ? std::strlen(text) : 0;
    // Clamped so that a huge size does not turn negative as an int; the clamped value is then
    // refused as too large.
    return nuvraDoWritePacket(device, reinterpret_cast<const unsigned char*>(text),
                              length > 0x7FFFFFFF ? 0x7FFFFFFF : int(length));
}

int nuvraSetXferMask(int device, unsigned char mask)
{
    return sendText(device, "\\XF %d", mask);
}

int nuvraSetPointingDeviceDestination(int device, unsigned char pen, unsigned char slate, unsigned char destination)
{
    // Pen numbers start at 1. Pen 0 sends nothing and counts as no error.
    if (pen == 0)
        return 0;
    return sendText(device, "\\PD %d %d %d", pen, slate, destination);
}

unsigned char nuvraGetPointingDeviceDestination(int device, unsigned char pen, unsigned char slate)
{
    int slot;
    const nuvra::DeviceStateBlock* block = blockOf(device, &slot);
    // 255 covers an unknown device, pen 0 and a missing block alike.
    if (slot < 0 || pen == 0)
        return 255;
    if (!block) {
        std::fprintf(stderr, "Halvane: Cannot read pen state: shared mem is not available.\n");
        return 255;
    }
    // Pen n at offset n, slate pen n at 4 + n; both inside the 1024-byte block.
    size_t offset = slate ? 4 + size_t(pen) : size_t(pen);
    unsigned char destination = reinterpret_cast<const volatile uint8_t*>(block)[offset];
    std::fprintf(stderr, "Halvane: ============ Pen %d : Destination %d\n", pen, destination);
    return destination;
}

bool nuvraSetCalibrationMode(int device, unsigned char mode)
{
    if (boardex::resolveDevice(device) < 0)
        return false;
    // The result tells whether the device resolved; the outcome of the send is not part of it.
    sendText(device, "\\CALIBMODE%d", mode);
    return true;
}

void nuvraSetCalibrationData(int device, const unsigned char* block168)
{
    int s = boardex::resolveDevice(device);
    if (s < 0 || boardex::slotAt(s).isVirtual || !block168)
        return;
    // The zero after the name separates it from the binary block, which starts at offset 7. The
    // caller's block must hold kCalibDataSize32 readable bytes.
    unsigned char frame[kCalibFrameSize] = {'\\', 'C', 'A', 'L', 'I', 'B', 0};
    std::memcpy(frame + 7, block168, nuvra::kCalibDataSize32);
    std::fprintf(stderr, "Halvane: Sending calib data %d (calib size %d)\n", kCalibFrameSize,
                 int(nuvra::kCalibDataSize32));
    boardex::LibraryGuard guard;
    nuvraDoWritePacket(device, frame, kCalibFrameSize);
}

// Sends one frame per region, then a closing frame with the end index. A 4 by 3 grid gives indexes
// 0 to 11 and then 255, 13 frames in all. An empty grid sends just the closing frame, and regions
// may then be null.
void nuvraSetCalibrationDataEx(int device, unsigned char columns, unsigned char rows,
                               const _calibration_quad_region* regions)
{
    int s = boardex::resolveDevice(device);
    if (s < 0 || boardex::slotAt(s).isVirtual)
        return;
    const int count = columns * rows;
    if (count > 0 && !regions)
        return;
    // The index is one byte and 255 closes the grid; how large a grid may be
    // is the service's to decide.
    if (count > nuvra::kQuadIndexEnd) {
        std::fprintf(stderr, "Halvane: ERROR: %d calibration regions do not fit the grid frames\n", count);
        return;
    }
    unsigned char frame[kQuadsFrameSize] = {'\\', 'Q', 'U', 'A', 'D', 'S', 0};
    frame[7] = columns;
    frame[8] = rows;
    // Held across the whole grid, so that no other write taking this guard can slip in between its
    // frames.
    boardex::LibraryGuard guard;
    for (int i = 0; i < count; ++i) {
        frame[9] = uint8_t(i);
        std::memcpy(frame + 10, &regions[i], nuvra::kQuadRegionSize);
        nuvraDoWritePacket(device, frame, kQuadsFrameSize);
    }
    // The closing frame keeps the full size; its region bytes are whatever the last loop pass left
    // there.
    frame[9] = nuvra::kQuadIndexEnd;
    nuvraDoWritePacket(device, frame, kQuadsFrameSize);
}

void nuvraGetCalibrationPoints(int device, int* x, int* y)
{
    int slot;
    const nuvra::DeviceStateBlock* block = blockOf(device, &slot);
    if (slot < 0 || boardex::slotAt(slot).isVirtual)
        return;
    if (!block) {
        std::fprintf(stderr, "Halvane: Cannot read calibration point: shared mem is not available.\n");
        return;
    }
    const volatile nuvra::DeviceStateBlock* b = block;
    // Blocks older than version 3 are not read for a click position. As on the other early
    // returns, x and y stay untouched, so the caller should preset them.
    if (b->version < 3)
        return;
    // Each coordinate is read once, so the value stored and the value printed are the same.
    int px = b->calibrationClickX, py = b->calibrationClickY;
    if (x)
        *x = px;
    if (y)
        *y = py;
    std::fprintf(stderr, "Halvane: Last x,y %d %d\n", px, py);
}

int nuvraSetDoubleClickDistance(int device, uint16_t distance)
{
    return sendText(device, "\\DBLD[%d]", distance);
}

int nuvraSetDriverDebugMode(int device, unsigned char level, uint32_t mask)
{
    // The mask is sent as a signed decimal: 0xFFFFFFFF travels as -1.
    return sendText(device, "\\DBG[%d:%d]", level, int(mask));
}

int nuvraSetTouchDestination(int device, unsigned char destination)
{
    return sendText(device, "\\TD[%d]", destination);
}

unsigned char nuvraGetTouchDestination(int device)
{
    int slot;
    const nuvra::DeviceStateBlock* block = blockOf(device, &slot);
    if (slot < 0)
        return 255;
    if (!block) {
        std::fprintf(stderr, "Halvane: Cannot read touch state: shared mem is not available.\n");
        return 255;
    }
    // Unlike the on/off switches read through readSwitch, a missing block gives 255 here, not 1.
    return static_cast<const volatile nuvra::DeviceStateBlock*>(block)->touchDestination;
}

int nuvraSetTouchEnabled(int device, unsigned char enabled)
{
    return sendText(device, "\\TE[%d]", enabled);
}

unsigned char nuvraGetTouchEnabled(int device)
{
    return readSwitch(device, offsetof(nuvra::DeviceStateBlock, touchEnabled));
}

int nuvraSetTwoFingerScroll(int device, unsigned char enabled)
{
    // Any nonzero value is sent as '1', whereas the touch enable command passes its number on
    // unchanged.
    return sendText(device, "\\2FS%c", enabled ? '1' : '0');
}

void nuvraSendTouchPacketToSystem(int device, unsigned char length, const unsigned char* packet)
{
    if (boardex::resolveDevice(device) < 0 || !packet)
        return;
    if (length > kMaxTouchPacket) {
        std::fprintf(stderr, "Halvane: ERROR: touch packet of %d bytes is too large\n", length);
        return;
    }
    // The prefix fills the first four bytes and the packet follows directly. A zero length is
    // allowed and sends the prefix alone.
    unsigned char frame[nuvra::kMaxFrame] = {'\\', 'S', 'T', 'S'};
    std::memcpy(frame + 4, packet, length);
    boardex::LibraryGuard guard;
    nuvraDoWritePacket(device, frame, length + 4);
}

int nuvraSetTouchSystemRedirectionEnabled(int device, unsigned char enabled)
{
    return sendText(device, "\\SYS%d", enabled);
}

unsigned char nuvraGetTouchSystemRedirectionEnabled(int device)
{
    return readSwitch(device, offsetof(nuvra::DeviceStateBlock, systemRedirection));
}

int nuvraInterface(void)
{
    return 3;
}

void nuvraLibraryVersionNumber(unsigned char* major, unsigned char* minor, uint32_t* build, uint32_t* revision)
{
    // Each output is optional; a null pointer skips that part.
    if (major)
        *major = 5;
    if (minor)
        *minor = 1;
    if (build)
        *build = 1;
    if (revision)
        *revision = 6;
}

int nuvraGetValidDeviceIndexes(void)
{
    // A fixed mask with sixteen bits set; it does not depend on which slots are open.
    return 0xFFFF;
}

int INSTANCE_TO_ID(int value)
{
    // A value without the instance bit is returned as it stands, without checking that such a
    // device exists.
    if (!(uint32_t(value) & kInstanceBit))
        return value;
    return boardex::resolveDevice(value);
}

void nuvraClearReadBuffer(void)
{
}

int initFAM(void)
{
    return 0;
}

void closeFAM(void)
{
}
