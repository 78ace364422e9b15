// A board on a serial line or a Bluetooth serial link: identified by its
// version reply, read through the serial framing, re-identified after a line
// error, and retried every 5 s by a monitor thread until it first answers.
#pragma once

#include "DataQueue.h"
#include "NuvraDevice.h"
#include "SerialPorts.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

class SerialDevice : public NuvraDevice {
public:
    SerialDevice(const std::string& path, uint32_t location, bool bluetooth);
    ~SerialDevice() override;

    bool open() override;
    void close() override;
    int write(const unsigned char* data, unsigned char length) override;
    using NuvraDevice::write;
    void GetDeviceFileName(char* buffer, int port) override;
    void ReadLoop(int source) override;
    void ProcessData(unsigned char* packet, unsigned char length, bool& forward) override;
    bool AllowSuspendPower() override { return true; }
    void SuspendPower() override;
    void ResumePower() override;
    void StartReaderThreads() override;
    void StopReaderThreads() override;
    void RequestCalibration() override;
    void RequestNextCalibrationPoint() override;
    void RequestCalibrationQuit() override;
    void SuggestCalibration() override;
    void RequestReenumeration() override {}

    bool ResetPort();
    bool identify();
    void MonitorSerialDeviceArrival();
    void DoSerialMonitor();
    static void* SerialMonitor(void* self);

    bool bluetooth() const { return bluetooth_; }
    const std::string& path() const { return path_; }

    // Write failures.
    static constexpr int kNotOpen = -1;
    static constexpr int kIOError = -2;

private:
    void Inject(const char* text);
    // Sleeps up to ms; false when the wait was cut short because the board is closing
    // or, for the reader, stopping.
    bool Pause(int64_t ms);
    bool Stopping() const;
    void ClosePort();
    // Stops the monitor thread and waits for it; it may be identifying the board.
    void StopMonitor();
    bool StartProcessing();
    void StopProcessing();

    platform::SerialLine line_;
    std::mutex lineMutex_;   // guards line_ between writers and the thread that opens and closes it
    const bool bluetooth_;
    std::atomic<bool> running_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> closed_{false};
    std::string path_;
    std::mutex monitorMutex_;   // guards the monitor thread between arrival, power and close
    pthread_t monitorThread_{};
    bool monitorRunning_ = false;
    std::atomic<bool> stopMonitor_{false};
    Event monitorEvent_;
    std::atomic<bool> stopReader_{false};
    int stopFd_ = -1;   // eventfd: ends the reader's wait for data
    std::mutex waitMutex_;
    std::condition_variable waitChanged_;   // cuts the reader's and the identification's waits short
    std::mutex readersMutex_;      // guards readerThreads_ between the monitor, power and close
    std::mutex processingMutex_;   // guards the processing thread between the reader and close
};
