/*
 * Reads a HID device on a thread of its own and emits a signal for each report. prepareAsyncRead()
 * has to come before the thread starts, since run() uses the device and size without a lock; it
 * also clears an earlier stop request.
 */
#include "HidAsyncWorker.h"

#include "TsanHandoff.h"

#include <QDebug>

#include <hidapi/hidapi.h>

#ifdef HIDWRAPPER_QUIET
#define WORKER_LOG(...) \
    do {                \
    } while (0)
#else
#define WORKER_LOG(...) qDebug(__VA_ARGS__)
#endif

HidAsyncWorker::HidAsyncWorker(QObject* parent) : QThread(parent) {}

void HidAsyncWorker::prepareAsyncRead(unsigned char id, unsigned long size, hid_device* dev)
{
    reportId = id;
    sizeToRead = qMin(size, kBufferSize);
    device = dev;
    stopFlag = false;
    WORKER_LOG("[HidAsyncWorker] prepareAsyncRead. Report ID: %du, Size to Read: %lu, hidDevice: %lu", id, size,
               static_cast<unsigned long>(reinterpret_cast<quintptr>(dev)));
}

void HidAsyncWorker::requestStop()
{
    stopFlag = true;
    WORKER_LOG("[HidAsyncWorker] requestStop");
}

bool HidAsyncWorker::stopRequested() const
{
    return stopFlag;
}

void HidAsyncWorker::run()
{
    const nuvra::HandOffOnExit handOff{this};
    if (!device)
        return;
    WORKER_LOG("[HidAsyncWorker] run: Starting Thread");
    unsigned char buffer[kBufferSize];
    while (!stopFlag) {
        if (sizeToRead == 0) {
            // A read of nothing returns at once: waiting for it would spin.
            WORKER_LOG("[HidAsyncWorker] run: nothing to read");
            return;
        }
        // The stop flag is tested only between reads, so a request can take up to 2000 ms to be
        // noticed. The device must stay open until the thread has ended.
        const int n = hid_read_timeout(device, buffer, sizeToRead, kReadTimeoutMs);
        if (n == 0) {
            WORKER_LOG("[HidAsyncWorker] run: Read timeout");
            continue;
        }
        if (n < 0) {
            // The device is gone or broken: every further read would fail at once.
            WORKER_LOG("[HidAsyncWorker] run: Read error, thread exiting");
            emit readFailed();
            return;
        }
        // The byte array copies the report, so the buffer can be reused while receivers still hold
        // the data.
        emit dataReceived(QByteArray(reinterpret_cast<const char*>(buffer), n), static_cast<unsigned long>(n));
    }
    WORKER_LOG("[HidAsyncWorker] run: Thread exiting");
}
