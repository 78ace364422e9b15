#include "USBDevice.h"

#include "BoardPacket.h"
#include "Calibration.h"
#include "DeviceSharedState.h"
#include "Log.h"
#include "UsbBus.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

using platform::UsbDirection;
using platform::UsbTransfer;

namespace {
constexpr int kReadSize = 64;
constexpr int kRingSize = 0x8000;
}

USBDevice::USBDevice(std::shared_ptr<platform::UsbDevice> device, uint32_t location, uint32_t product)
    : NuvraDevice(location), device_(std::move(device)), rxQueue_(kRingSize)
{
    fullLengthByte_ = true;
    SetProductID(product);
}

USBDevice::~USBDevice()
{
    close();
}

void USBDevice::GetDeviceFileName(char* buffer, int port)
{
    std::snprintf(buffer, 128, nuvra::kUsbDeviceFileFormat, port);
}

bool USBDevice::initialisePipes()
{
    std::vector<platform::UsbPipe> pipes;
    int rc = device_->openInterface(&pipes);
    if (rc != 0) {
        hvlog(1, kLogCalibration, "unable to open interface (%08x)\n", unsigned(rc));
        return false;
    }
    hvlog(1, kLogCalibration, "Interface found.\n");
    hvlog(1, kLogCalibration, "Interface has %d endpoints.\n", int(pipes.size()));
    static const char* directions[] = {"out", "in", "none", "any"};
    static const char* transfers[] = {"control", "isoc", "bulk", "interrupt", "any"};
    for (const platform::UsbPipe& pipe : pipes) {
        if (pipe.direction == UsbDirection::In)
            inPipes_.push_back(pipe.ref);
        if (pipe.transfer == UsbTransfer::Bulk)
            bulkPipes_.push_back(pipe.ref);
        hvlog(1, kLogCalibration, "pipeRef %d: ", pipe.ref);
        hvlog(1, kLogCalibration, "direction %s, ", directions[int(pipe.direction)]);
        hvlog(1, kLogCalibration, "transfer type %s, maxPacketSize %d\n", transfers[int(pipe.transfer)],
              pipe.maxPacketSize);
        if (device_->abortPipe(pipe.ref) == 0)
            device_->clearPipeStall(pipe.ref);
    }
    interfaceOpen_ = true;

    // Greet the board.
    int status = 0;
    if (productId_ <= 1) {
        status = write(":BP\r");
    } else if (productId_ >= 3) {
        for (int i = 0; i < 2; ++i) {
            if (write(":PW1\r") != 0)
                hvlog(1, kLogAny, "unable to do bulk write :PW1 (%08x)\n", 0u);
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
    CreateClientInterface();
    StartProcessingThread();
    StartReaderThreads();
    RegisterForPowerManagerNotification();
    return interfaceOpen_;
}

void USBDevice::close()
{
    if (closed_)
        return;
    closed_ = true;
    StopProcessingThread();
    RemoveClientInterface();
    DeregisterForPowerManagerNotification();
    StopReaderThreads();
    if (interfaceOpen_)
        device_->close();
    interfaceOpen_ = false;
}

void USBDevice::StartReaderThreads()
{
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
            if (device_->abortPipe(pipe) == 0)
                device_->clearPipeStall(pipe);
    });
}

void USBDevice::ReadLoop(int pipe)
{
    USBQueue queue(kRingSize);
    hvlog(1, kLogThread, "Start Read loop for pipe %d Product ID %X\n", pipe, productId_);
    const int64_t start = monotonicMs();
    bool started = false;
    unsigned char buffer[kReadSize];
    while (!stopping_) {
        std::memset(buffer, 0xFE, sizeof buffer);
        int got = 0;
        int rc = device_->readPipe(pipe, buffer, kReadSize, &got);
        if (!started && rc == platform::kUsbOk) {
            if (monotonicMs() - start < 100) {
                hvlog(4, kLogThread, "Packet on pipe %d dropped, too early\n", pipe);
                continue;
            }
            started = true;
        }
        if (rc != platform::kUsbOk) {
            hvlog(1, kLogThread, "Read pipe %d Product ID %X returned %x\n", pipe, productId_, unsigned(rc));
            if (rc == platform::kUsbAborted || rc == platform::kUsbGone)
                break;
            hvlog(1, kLogThread, "Error after read: forcing clear pipe stall.\n");
            int reset = device_->abortPipe(pipe);
            if (reset == 0)
                reset = device_->clearPipeStall(pipe);
            hvlog(1, kLogThread, "ResetPipe %d Product ID %X after read: %x.\n", pipe, productId_, unsigned(reset));
            if (reset != 0)
                break;
            continue;
        }
        if (got <= 0)
            continue;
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
        for (unsigned char* packet = queue.pushPopFirst(buffer, static_cast<unsigned char>(got)); packet;
             packet = queue.pop()) {
            Lock("add to device queue");
            rxQueue_.push(packet, packet[0]);
            Unlock("add to device queue");
            eventSet(&dataEvent_, kEventWork);
            ++packets;
        }
        if (packets > 1)
            hvlog(5, kLogAny, "Read pipe %d Product ID %X : processed %d packets\n", pipe, productId_, packets);
    }
    hvlog(1, kLogThread, "Read loop out for pipe %d, Product ID %X\n", pipe, productId_);
}

int USBDevice::write(const unsigned char* data, unsigned char length)
{
    if (!interfaceOpen_ || bulkPipes_.empty() || !data)
        return 0;
    if (!firmwareExclusive_ && length >= 4) {
        if (productId_ == 1 || productId_ == 2) {
            if (!std::memcmp(data, ":VO\r", 4) || !std::memcmp(data, ":VU\r", 4)) {
                RequestReenumeration();
            } else if (!std::memcmp(data, ":VE\r", 4) && versionRequested_) {
                versionRequested_ = false;
                RequestReenumeration();
            } else if (!std::memcmp(data, ":VR\r", 4)) {
                versionRequested_ = true;
            }
        }
    }
    WaitBeforeWrite();
    if (!firmwareExclusive_) {
        if (length > 31)
            hvlog(1, kLogClient, "Sending size %d and fw %d\n", length, firmwareExclusive_);
        else
            DebugOutputPacket(data, length);
    }
    int pipe = bulkPipes_[writeIndex_];
    writeIndex_ = (writeIndex_ + 1) % bulkPipes_.size();
    int rc = device_->writePipe(pipe, data, length);
    WroteToBoard();
    if (rc != 0)
        hvlog(1, kLogAny, "Halvane: Failed to write %d bytes.\n", length);
    return rc;
}

// ---- Injected messages --------------------------------------------------------

void USBDevice::Inject(const unsigned char* packet, unsigned char length)
{
    server_.ForwardDeviceData(packet, length);
}

void USBDevice::InjectText(const char* text)
{
    unsigned char packet[40];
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
    if (calibrationSuggested_)
        return;
    calibrationSuggested_ = true;
    InjectText("?CALIB");
}

void USBDevice::RequestReenumeration()
{
    const unsigned char notice[3] = {3, nuvra::kPacketReenumerated, 1};
    Inject(notice, sizeof notice);
}

// ---- Decoding -------------------------------------------------------------------

void USBDevice::ProcessData(unsigned char* packet, unsigned char length, bool& forward)
{
    forward = false;
    if (length < 2)
        return;
    switch (packet[1]) {
    case nuvra::kPacketSlatePen:
    case nuvra::kPacketPen:
    case nuvra::kPacketPenLong:
        ProcessPen(packet, length, forward);
        break;
    case nuvra::kPacketMessage:
        if (!okReceived_ && length > 3 && packet[2] == 'O' && packet[3] == 'K')
            okReceived_ = true;
        forward = true;
        break;
    case nuvra::kPacketCalibrationRequest:
        RequestCalibration();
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
        forward = packet[0] < 0x20 || DEBUG_LEVEL >= 4;
        break;
    case nuvra::kPacketServiceKept:
        break;
    default:
        forward = true;
        break;
    }
}

void USBDevice::ProcessPen(unsigned char* packet, unsigned char length, bool& forward)
{
    if (length < 8)
        return;
    const uint8_t type = packet[1];
    uint16_t x = uint16_t(packet[3] | (packet[4] << 8));
    uint16_t y = uint16_t(packet[5] | (packet[6] << 8));
    const uint8_t flags = packet[7];
    const bool slate = type == nuvra::kPacketSlatePen;

    // Tip down in the far corner asks for calibration.
    if ((flags & 1) && x >= 0x8000 && y >= 0x8000) {
        RequestCalibration();
        lastButtons_ = flags;
        return;
    }

    if (calibrationMode_ != 0) {
        if (calibrationMode_ == 5) {
            packet[1] = 0x99;
            forward = true;
        }
        nuvra::DeviceStateBlock* block = sharedState_ ? sharedState_->block() : nullptr;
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
                if (flags & 2)
                    RequestCalibrationQuit();
                else if (calibrationMode_ == 3 && lastClickTime_ != 0 && monotonicMs() - lastClickTime_ <= 2000)
                    RequestNextCalibrationPoint();
            }
        } else if ((flags & 1) && calibrationMode_ == 3 && lastClickTime_ != 0 &&
                   monotonicMs() - lastClickTime_ > 2000) {
            lastClickX_ = lastClickY_ = 0;
            lastClickTime_ = 0;
            RequestCalibrationScreenSelect();
        }
        lastButtons_ = flags;
        return;
    }

    if (!slate && !CheckCoordinatePacketOrder(packet)) {
        lastButtons_ = flags;
        return;
    }
    unsigned short nx = 0, ny = 0;
    if (!CalibratePoint(x, y, &nx, &ny, slate ? 1 : 0)) {
        lastButtons_ = flags;
        return;
    }
    hvlog(5, kLogAny, "Calibrated x %d, y %d\n", nx, ny);
    checkPrivateDataClients();
    int px = 0, py = 0;
    CalibToPixel(calibration_, nx, ny, px, py);
    hvlog(5, kLogAny, "Pixel Calibrated x %d, y %d (w %d h %d l %d t %d\n", px, py, int(calibration_.viewport[2]),
          int(calibration_.viewport[3]), int(calibration_.screenbounds[0]), int(calibration_.screenbounds[1]));

    uint8_t destination;
    if (slate) {
        int n = packet[2] & 0x7F;
        destination = n == 0 ? penDestination(1) : slateDestination(((n - 1) & 31) + 1);
    } else {
        int n = (flags >> 3) & 0x0F;
        destination = n == 0 ? penDestination(1) : penDestination(((n - 1) & 3) + 1);
        hvlog(1, kLogPacket, "pen state for %d: 0x%d\n", n, destination);
    }

    if (destination == nuvra::kDestinationSystem || destination == nuvra::kDestinationBoth) {
        bool cameIntoRange = (flags & 4) && !(lastButtons_ & 4);
        uint8_t touch = touchDestination();
        if (cameIntoRange && (!sharedState_ || touch == 0 || touch == 2))
            SendTouchPacketToSystem(nullptr, 0);
        unsigned short sx = static_cast<unsigned short>(px), sy = static_cast<unsigned short>(py);
        CheckDoubleClickDistance(sx, sy, flags);
        MouseMove(short(sx), short(sy), flags & 3);
    }
    if (destination == nuvra::kDestinationClients || destination == nuvra::kDestinationBoth) {
        if (type == nuvra::kPacketPenLong) {
            packet[0] = 0x08;
            packet[1] = nuvra::kPacketPen;
        }
        unsigned short dx = nx, dy = ny;
        CalibToDesktop(calibration_, nx, ny, dx, dy);
        packet[3] = uint8_t(dx);
        packet[4] = uint8_t(dx >> 8);
        packet[5] = uint8_t(dy);
        packet[6] = uint8_t(dy >> 8);
        forward = true;
    }
    lastButtons_ = flags;
}
