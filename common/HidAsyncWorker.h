// The read thread of a HidWrapper: reads input reports until asked to stop and
// hands each one over as dataReceived.
#pragma once

#include <QByteArray>
#include <QThread>

#include <atomic>

struct hid_device_;
typedef struct hid_device_ hid_device;

class HidAsyncWorker : public QThread {
    Q_OBJECT
public:
    static constexpr unsigned long kBufferSize = 512;
    static constexpr int kReadTimeoutMs = 2000;

    explicit HidAsyncWorker(QObject* parent = nullptr);

    // Sizes above the 512-byte buffer are capped to it.
    void prepareAsyncRead(unsigned char reportId, unsigned long size, hid_device* device);
    void requestStop();
    bool stopRequested() const;

signals:
    void dataReceived(QByteArray report, unsigned long length);
    // A read failed: the device is gone or broken, and the thread ends.
    void readFailed();

protected:
    void run() override;

private:
    unsigned char reportId = 0;   // stored only
    unsigned long sizeToRead = 0;
    hid_device* device = nullptr;   // borrowed from the wrapper
    std::atomic<bool> stopFlag{false};
};
