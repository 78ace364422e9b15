// One open HID device reached through hidapi: output, feature and input
// reports, and a read thread whose reports arrive as dataReceived on the
// owner's thread. An owner opens one for an exchange and releases it after.
#pragma once

#include <QByteArray>
#include <QObject>

struct hid_device_;
typedef struct hid_device_ hid_device;

class HidAsyncWorker;

class HidWrapper : public QObject {
    Q_OBJECT
public:
    static constexpr unsigned long kOpenPauseMs = 500;
    static constexpr int kReadTimeoutMs = 2000;

    HidWrapper();
    ~HidWrapper() override;

    // The first device by vendor (and product, when matchProduct) that opens.
    // Both forms pause 500 ms whatever the outcome; neither closes an open device.
    bool initialise(unsigned int vendorId, unsigned int productId, bool matchProduct);
    // The first collection with all four values (hid_enumerate_by_usage) that opens.
    bool initialise(unsigned int vendorId, unsigned int productId, unsigned int usagePage, unsigned int usage);

    // One report of len bytes: reportId, then the first len - 1 bytes of data.
    // written gets hidapi's raw result (-1 as ULONG_MAX); true only when it is positive.
    bool write(unsigned char reportId, const void* data, unsigned long len, unsigned long& written);
    bool writeFeature(unsigned char reportId, const void* data, unsigned long len);
    // The same, with hidapi's raw result in written, as write gives it.
    bool writeFeature(unsigned char reportId, const void* data, unsigned long len, unsigned long& written);
    // One input report of at most len bytes (report id first) within 2000 ms; got
    // gets the raw result (0 after a time-out). reportId is not used.
    bool read(unsigned char reportId, void* buffer, unsigned long len, unsigned long& got);

    bool isValid() const { return device != nullptr; }
    void setTimeout(unsigned long value) { timeout = value; }

    void startAsyncRead(unsigned char reportId, unsigned long size);
    // Waits up to 3000 ms for the thread, then terminates it and waits 2000 ms more.
    void stopAsyncRead();

signals:
    void dataReceived(QByteArray report, unsigned long length);
    // The read thread ended on a failed read (the device was unplugged).
    void readFailed();

private:
    bool sendReport(bool feature, unsigned char reportId, const void* data, unsigned long len, int* result);

    hid_device* device = nullptr;
    unsigned long timeout = 500;   // stored only: reads use a fixed 2000 ms
    HidAsyncWorker* worker = nullptr;
};
