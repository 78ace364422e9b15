// A board, hub or receiver driven as a raw USB device: its pipes, one reader
// thread per input pipe, the decoding of its packets and its replies.
#pragma once

#include "DataQueue.h"
#include "NuvraDevice.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace platform { class UsbDevice; }

class USBDevice : public NuvraDevice {
public:
    USBDevice(std::shared_ptr<platform::UsbDevice> device, uint32_t location, uint32_t product);
    ~USBDevice() override;

    bool open() override;
    void close() override;
    int write(const unsigned char* data, unsigned char length) override;
    using NuvraDevice::write;
    void GetDeviceFileName(char* buffer, int port) override;
    void ReadLoop(int pipe) override;
    void ProcessData(unsigned char* packet, unsigned char length, bool& forward) override;
    void StartReaderThreads() override;
    void StopReaderThreads() override;
    void RequestCalibration() override;
    void RequestNextCalibrationPoint() override;
    void RequestCalibrationQuit() override;
    void SuggestCalibration() override;
    void RequestReenumeration() override;
    void RequestCalibrationScreenSelect();
    void SendTouchPacketToSystem(const unsigned char* packet, unsigned short length) override;
    bool AllowSuspendPower() override;
    void SuspendPower() override;
    void ResumePower() override;

    bool initialisePipes();
    void ResetPipe(int pipe);
    void ProcessTouch(const unsigned char* packet, unsigned char length);
    void ProcessInjectedPen(const unsigned char* packet, unsigned char length);
    void MonitorWirelessPenState();
    static void* PenStateDeviceThread(void* self);

    static constexpr int kContacts = 12;

private:
    void ProcessPen(unsigned char* packet, unsigned char length, bool& forward);
    void Inject(const unsigned char* packet, unsigned char length);
    void InjectText(const char* text);
    void WatchProduct3Command(const unsigned char* data, unsigned char length, bool& waitForOk);
    void WritePenState();
    void StopPenStateThread();

    static constexpr int kNoPixel = 0x7FFF;
    struct Contact {
        uint16_t x = 0, y = 0;              // last forwarded, desktop-normalised
        uint16_t radius = 0;
        int pixelX = kNoPixel, pixelY = kNoPixel;
        int pendingX = kNoPixel, pendingY = kNoPixel;   // pixel of an injected touch still pressed
    };
    struct ContactDown {
        uint16_t x = 0, y = 0;
        int pixelX = 0, pixelY = 0;
    };

    std::shared_ptr<platform::UsbDevice> device_;
    bool interfaceOpen_ = false;
    bool closed_ = false;
    std::atomic<bool> stopping_{false};   // the readers are asked to end
    std::vector<int> inPipes_;
    std::vector<int> bulkPipes_;
    std::vector<int> outPipes_;       // the bulk pipes writes go to, in turn
    size_t writeIndex_ = 0;
    std::atomic<bool> okReceived_{false};
    std::atomic<uint8_t> replyStatus_{0};
    bool versionRequested_ = false;   // a ":VR\r" was seen
    std::mutex writeMutex_;           // the gap, writeIndex_ and the write: clients, pen state, power

    pthread_t penStateThread_{};
    bool penStateRunning_ = false;
    Event penStateEvent_;
    std::atomic<uint8_t> penState_[3] = {};   // set by client writes, read by the pen state thread

    // The pen's own in-range bit: lastButtons_ also carries the buttons the
    // touch path posts, which must not read as a pen in range.
    bool penInRange_ = false;
    // The buttons the injected pen last posted: the board's own pen packets
    // overwrite lastButtons_ while their pen goes to a client.
    uint8_t injectedPenButtons_ = 0;
    Contact contacts_[kContacts];
    ContactDown contactDown_[kContacts];
    uint8_t contactFlags_[kContacts] = {};
    int64_t contactDownTime_[kContacts] = {};
};
