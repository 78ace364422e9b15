// A board, hub or receiver driven as a raw USB device: its pipes, one reader
// thread per input pipe, the decoding of its packets and its replies.
#pragma once

#include "DataQueue.h"
#include "NuvraDevice.h"

#include <atomic>
#include <memory>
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
    DataQueue* rxqueue() override { return &rxQueue_; }

    bool initialisePipes();

private:
    void ProcessPen(unsigned char* packet, unsigned char length, bool& forward);
    void Inject(const unsigned char* packet, unsigned char length);
    void InjectText(const char* text);

    std::shared_ptr<platform::UsbDevice> device_;
    bool interfaceOpen_ = false;
    bool closed_ = false;
    std::atomic<bool> stopping_{false};   // the readers are asked to end
    std::vector<int> inPipes_;
    std::vector<int> bulkPipes_;
    size_t writeIndex_ = 0;
    USBQueue rxQueue_;
    bool okReceived_ = false;
    uint8_t replyStatus_ = 0;
    bool versionRequested_ = false;   // a ":VR\r" was seen
};
