#include "HidWrapper.h"

#include "HidAsyncWorker.h"
#include "HidEnumerate.h"
#include "TsanHandoff.h"

#include <QThread>

#include <hidapi/hidapi.h>

#include <cstring>
#include <vector>

HidWrapper::HidWrapper() : worker(new HidAsyncWorker)
{
    connect(worker, &HidAsyncWorker::dataReceived, this, &HidWrapper::dataReceived, Qt::QueuedConnection);
    connect(worker, &HidAsyncWorker::readFailed, this, &HidWrapper::readFailed, Qt::QueuedConnection);
}

HidWrapper::~HidWrapper()
{
    // Closing the device under a running read would pull it from under hidapi.
    if (worker->isRunning())
        stopAsyncRead();
    // A thread that ended by itself (a read error) is joined here.
    nuvra::handOffAcquire(worker);
    disconnect(worker, nullptr, this, nullptr);
    worker->deleteLater();
    if (device)
        hid_close(device);
}

namespace {

bool openFirst(hid_device_info* list, bool (*qualifies)(const hid_device_info*, unsigned, unsigned, bool),
               unsigned vendorId, unsigned productId, bool matchProduct, hid_device** device)
{
    for (hid_device_info* d = list; d && !*device; d = d->next)
        if (d->path && qualifies(d, vendorId, productId, matchProduct))
            *device = hid_open_path(d->path);
    hid_free_enumeration(list);
    return *device != nullptr;
}

} // namespace

bool HidWrapper::initialise(unsigned int vendorId, unsigned int productId, bool matchProduct)
{
    device = nullptr;
    openFirst(
        hid_enumerate(0, 0),
        [](const hid_device_info* d, unsigned v, unsigned p, bool match) {
            return d->vendor_id == v && (!match || d->product_id == p);
        },
        vendorId, productId, matchProduct, &device);
    QThread::msleep(kOpenPauseMs);
    return device != nullptr;
}

bool HidWrapper::initialise(unsigned int vendorId, unsigned int productId, unsigned int usagePage, unsigned int usage)
{
    device = nullptr;
    openFirst(
        hid_enumerate_by_usage(static_cast<unsigned short>(vendorId), static_cast<unsigned short>(productId),
                               static_cast<int>(usagePage), static_cast<int>(usage)),
        [](const hid_device_info*, unsigned, unsigned, bool) { return true; }, 0, 0, false, &device);
    QThread::msleep(kOpenPauseMs);
    return device != nullptr;
}

bool HidWrapper::sendReport(bool feature, unsigned char reportId, const void* data, unsigned long len, int* result)
{
    if (!device || len == 0 || (len > 1 && !data))
        return false;
    std::vector<unsigned char> report(len);
    report[0] = reportId;
    if (len > 1)
        std::memcpy(report.data() + 1, data, len - 1);
    *result = feature ? hid_send_feature_report(device, report.data(), len) : hid_write(device, report.data(), len);
    return *result > 0;
}

bool HidWrapper::write(unsigned char reportId, const void* data, unsigned long len, unsigned long& written)
{
    int result = -1;
    if (!device)
        return false;
    bool ok = sendReport(false, reportId, data, len, &result);
    written = static_cast<unsigned long>(static_cast<long>(result));
    return ok;
}

bool HidWrapper::writeFeature(unsigned char reportId, const void* data, unsigned long len)
{
    int result = -1;
    return sendReport(true, reportId, data, len, &result);
}

bool HidWrapper::writeFeature(unsigned char reportId, const void* data, unsigned long len, unsigned long& written)
{
    int result = -1;
    if (!device)
        return false;
    bool ok = sendReport(true, reportId, data, len, &result);
    written = static_cast<unsigned long>(static_cast<long>(result));
    return ok;
}

bool HidWrapper::read(unsigned char, void* buffer, unsigned long len, unsigned long& got)
{
    if (!device || !buffer)
        return false;
    const int n = hid_read_timeout(device, static_cast<unsigned char*>(buffer), len, kReadTimeoutMs);
    got = static_cast<unsigned long>(static_cast<long>(n));
    return n > 0;
}

void HidWrapper::startAsyncRead(unsigned char reportId, unsigned long size)
{
    worker->prepareAsyncRead(reportId, size, device);
    worker->start(QThread::InheritPriority);
}

void HidWrapper::stopAsyncRead()
{
    if (!worker)
        return;
    worker->requestStop();
    if (!worker->wait(3000)) {
        worker->terminate();
        worker->wait(2000);
    }
    nuvra::handOffAcquire(worker);
}
