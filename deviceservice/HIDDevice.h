// A board attached as an HID device: vendor input reports carry USB-framed
// packets, commands go out as feature reports after a check against the
// allowed commands, two commands become fixed output reports, and pens and
// touch are switched into a private mode kept alive by a periodic command.
#pragma once

#include "DataQueue.h"
#include "NuvraDevice.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace platform { class HidDevice; }

class HIDDevice : public NuvraDevice {
public:
    HIDDevice(std::shared_ptr<platform::HidDevice> device, uint32_t inputReportId, uint32_t inputCount,
              uint32_t featureReportId, uint32_t featureCount, uint32_t outputReportId, uint32_t outputCount);
    ~HIDDevice() override;

    bool open() override;
    void close() override;
    int write(const unsigned char* data, unsigned char length) override;
    using NuvraDevice::write;
    void ioctl(const unsigned char* command, unsigned int length, int client) override;
    void GetDeviceFileName(char* buffer, int port) override;
    void ReadLoop(int) override {}
    void ProcessData(unsigned char* packet, unsigned char length, bool& forward) override;
    void InitialiseCalibration() override;
    void StartReaderThreads() override {}
    void StopReaderThreads() override {}

    // One input report, on the main thread; report[0] is the ID when reports are numbered.
    void reportCallback(uint32_t reportId, unsigned char* report, int length);
    void processReport(uint32_t reportId, unsigned char* payload, int length);
    void processRawReport(uint32_t reportId, unsigned char* report, int length);
    bool filterCommand(const unsigned char* data, unsigned char length);
    int writeFeatureReportById(uint32_t id, const unsigned char* data, unsigned char length);
    int writeOutputReport(const unsigned char* data, unsigned char length);
    void unScaleTouchCoordinateData(unsigned char* report, int length);
    static uint16_t scaleAppleAbsoluteAxisRemovalPercentage(uint16_t v);

    void startPenKeepAlive();
    void stopPenKeepAlive();
    bool isKeepAliveActive() const { return keepAliveActive_; }
    void doKeepAlive();
    static void* PenKeepAliveThread(void* self);

    void markRemoved() { removed_ = true; }
    const std::shared_ptr<platform::HidDevice>& device() const { return device_; }
    uint32_t vendorId() const { return vendor_; }
    uint32_t hidProductId() const { return product_; }
    uint32_t featureLength() const { return featureLength_; }
    uint32_t outputLength() const { return outputLength_; }
    uint32_t inputLength() const { return inputLength_; }

    static constexpr int kRefused = -1;
    static constexpr int kSendFailed = -2;

protected:
    bool isHidBoard() const override { return true; }
    bool keepAliveRunning() const override { return keepAliveActive_; }
    void StopKeepAlive() override { stopPenKeepAlive(); }

private:
    int sendFeature(uint32_t id, const unsigned char* data, unsigned char length, const char* tooLarge);
    int sendOutput(const unsigned char* head, int headLength);
    void pushPacket(const unsigned char* packet, unsigned char length);
    bool axisScaling() const;

    std::shared_ptr<platform::HidDevice> device_;
    USBQueue frameQueue_;
    bool usesReportIds_ = false;
    const uint32_t vendor_, product_;
    uint32_t inputReportId_, inputLength_;
    uint32_t featureReportId_, featureLength_;
    uint32_t outputReportId_, outputLength_;
    std::vector<unsigned char> inputBuffer_, featureBuffer_, outputBuffer_;
    std::mutex reportMutex_;   // guards featureBuffer_ and outputBuffer_ between writers
    std::atomic<bool> removed_{false};
    bool opened_ = false;
    std::atomic<bool> closed_{false};   // read by client threads starting the keep-alive

    std::mutex keepAliveMutex_;   // serialises starting and stopping the keep-alive thread
    pthread_t keepAliveThread_{};
    bool keepAliveJoinable_ = false;
    std::atomic<bool> keepAliveActive_{false};
    Event keepAliveEvent_;
    std::atomic<uint32_t> privatePens_{0};
    std::atomic<bool> touchPrivate_{false};
};
