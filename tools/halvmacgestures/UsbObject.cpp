/*
 * Drives one touch board through hidapi from a single repeating timer: a tick ends the service,
 * waits out the quiet time, looks for a board or reads one report. The methods share m_handle,
 * which a successful search sets and release() clears; a failed read or command write calls
 * release(), so a lost board is simply searched for again. Contact reports go to the event queue
 * as GestureGroups, while information reports update the geometry and are acknowledged. Reads and
 * writes happen inside the tick and hold up this thread's event loop meanwhile.
 */
#include "UsbObject.h"

#include "EventQueue.h"
#include "GestureGroup.h"
#include "printDebug.h"

#include <QTimer>

#include <hidapi/hidapi.h>

#include <cstring>

using namespace gestureboard;

UsbObject::UsbObject(EventQueue* queue, QSemaphore* semaphore, QObject* parent)
    : UsbObject(parent)
{
    // The delegated constructor has already started the timer, but a tick needs the event loop, so
    // none runs before m_queue is set.
    m_queue = queue;
    m_semaphore = semaphore;
    // The slot is looked up by name, so a parent without it is accepted and gets no signal.
    if (parent && parent->metaObject()->indexOfSlot("onUSBDeviceStopped()") >= 0)
        connect(this, SIGNAL(onUSBDeviceStopped()), parent, SLOT(onUSBDeviceStopped()));
}

UsbObject::UsbObject(QObject* parent) : QObject(parent), m_timer(new QTimer)
{
    for (unsigned short v : kVendorIds)
        m_vendorIds.append(v);
    connect(m_timer, &QTimer::timeout, this, &UsbObject::timeFunc);
    m_timer->start(kTickMs);
}

UsbObject::~UsbObject()
{
    // The timer was created without a parent, so Qt does not delete it with this object.
    if (m_timer) {
        m_timer->stop();
        delete m_timer;
    }
}

void UsbObject::timeFunc()
{
    // Tested first, so a stop request also takes effect during the quiet time or while no board is
    // found.
    if (!m_running) {
        m_timer->stop();
        emit onUSBDeviceStopped();
        return;
    }
    if (m_start > 0) {
        --m_start;
        return;
    }
    if (!m_handle) {
        printDebug("OpenbyUsage \n");
        if (!(m_handle = hid_open_by_usage()))
            return;
        printDebug("Got Handle \n");
        WriteCmd(char(StartFirst));
        WriteCmd(char(StartSecond));
        // 200 ticks of 2 ms put the first read about 400 ms after the start commands. If one of
        // those failed, m_handle is null again and the search resumes after the same wait.
        m_start = kQuietTicks;
        return;
    }
    unsigned char report[kReportLength];
    if (!ReadData(report)) {
        // A tick without a contact report ends the sequence, so the next contact restarts the
        // clock and its group gets a time near 0 ms.
        m_isStartGes = false;
        return;
    }
    if (!m_isStartGes) {
        m_isStartGes = true;
        m_gestureClock.start();
    }
    insertTouches(report, int(m_gestureClock.elapsed()));
}

hid_device* UsbObject::hid_open_by_usage()
{
    hid_device_info* all = hid_enumerate(0, 0);
    hid_device* handle = nullptr;
    for (hid_device_info* d = all; d; d = d->next) {
        printDebug("vendor_id %d , usage=%d \n", d->vendor_id, d->usage);
        if (!m_vendorIds.contains(d->vendor_id) || d->usage != kUsage)
            continue;
        m_productId = d->product_id;
        m_releaseNumber = d->release_number;
        handle = d->path ? hid_open_path(d->path) : nullptr;
        if (handle)
            m_boardType = d->vendor_id == kCorvelVendor ? CorvelBoard : QbtBoard;
        break;   // only the first match is tried
    }
    // The path belongs to this list, so the list is freed only after the open attempt.
    hid_free_enumeration(all);
    if (!handle)
        return nullptr;
    hid_set_nonblocking(handle, 1);

    const auto query = commandReport(ModeQuery);
    if (hid_write(handle, query.data(), query.size()) != int(query.size()))
        return handle;
    unsigned char reply[kReportLength];
    const int n = hid_read_timeout(handle, reply, sizeof reply, kModeReplyMs);
    // A timeout (0) or an error (-1) leaves m_mode as it was; -1 must not reach the size_t cast,
    // where it would become a huge length.
    if (n > 0)
        modeOf(reply, size_t(n), &m_mode);
    return handle;
}

int UsbObject::WriteCmd(char command)
{
    if (!m_handle)
        return 0;
    const auto report = commandReport(uint8_t(command));
    const int n = hid_write(m_handle, report.data(), report.size());
    if (n == int(report.size()))
        return n;
    // A short write counts as a failure too. Callers must expect m_handle to be null after this.
    release();
    return n;
}

int UsbObject::ReadData(unsigned char* report)
{
    if (!m_handle)
        return 0;
    const int n = hid_read_timeout(m_handle, report, kReportLength, kReadWaitMs);
    if (n < 0) {
        release();   // unplugged: the next tick searches again
        return 0;
    }
    switch (classify(report, size_t(n))) {
    case ReportKind::Information:
        if (m_boardType == CorvelBoard)
            setCorvelDeviceInfo(report + 4);
        else if (m_boardType == QbtBoard)
            setQBTDeviceInfo(report + 4);
        // If the first acknowledgement fails, the handle is gone and the second call returns 0
        // without writing.
        WriteCmd(char(InformationAck));
        WriteCmd(char(InformationAck));
        return 0;
    case ReportKind::Contacts: return 1;
    case ReportKind::Ignored: return 0;
    }
    return 0;
}

void UsbObject::insertTouches(unsigned char* report, int ms)
{
    const std::vector<Contact> list = contacts(report);
    if (list.empty() || !m_queue)
        return;
    auto* group = new GestureGroup;
    group->setTimeOfGesture(ms);
    for (const Contact& c : list) {
        auto* point = new TouchPoint;
        point->id = c.id;
        point->status = c.status == 7 ? TouchPoint::Touching : TouchPoint::Lifted;
        point->x = c.x;
        point->y = c.y;
        printDebug("{0x%x,0x%x,0x%02x,0x%02x,0x%02x,0x%02x}, \n", c.status, c.id, c.x & 0xFF, c.x >> 8, c.y & 0xFF,
                   c.y >> 8);
        group->addTouchPoint(point);
    }
    m_queue->pushBack(group);
}

void UsbObject::setQBTDeviceInfo(unsigned char* block)
{
    const QbtGeometry g = qbtGeometry(block);
    std::memcpy(deviceInfo, g.block, sizeof deviceInfo);
    std::memcpy(ledPerBrdX, g.ledPerBrdX, sizeof ledPerBrdX);
    std::memcpy(ledPerBrdY, g.ledPerBrdY, sizeof ledPerBrdY);
    printDebug("deviceInfo \n");
    // The running sums serve the debug lines only; the light counts kept below come from
    // qbtGeometry.
    int sum = 0;
    for (int i = 0; i < g.verticalSegments; ++i) {
        sum += g.ledPerBrdY[i];
        printDebug("deviceInfo.ledPerBrdY[%d] \n", g.ledPerBrdY[i]);
        printDebug("y_light_num =%d \n", sum);
    }
    sum = 0;
    for (int i = 0; i < g.segments - g.verticalSegments; ++i) {
        sum += g.ledPerBrdX[i];
        printDebug("deviceInfo.ledPerBrdX[%d] \n", g.ledPerBrdX[i]);
        printDebug("x_light_num =%d \n", sum);
    }
    y_light_num = g.y_light_num;
    x_light_num = g.x_light_num;
}

void UsbObject::setCorvelDeviceInfo(unsigned char* block)
{
    CorvelGeometry g;
    if (!corvelGeometry(block, &g))
        return;   // a zero would be divided by: the geometry stays as it was
    width_mm = g.width_mm;
    height_mm = g.height_mm;
    maxXcord = g.maxXcord;
    maxYcord = g.maxYcord;
    printDebug("width_mm =%0x height_mm=%x maxXcord=%x maxYcord=%x \n", width_mm, height_mm, maxXcord, maxYcord);
}

void UsbObject::release()
{
    // Needs an open handle. It writes directly because WriteCmd calls release() on failure and
    // would recurse.
    const auto report = commandReport(Release);
    hid_write(m_handle, report.data(), report.size());
    hid_write(m_handle, report.data(), report.size());
    hid_close(m_handle);
    m_handle = nullptr;
    m_boardType = NoBoard;
}

void UsbObject::closeDev()
{
    if (m_handle)
        release();
}

void UsbObject::waitForUSBDeviceStopped()
{
    // With the timer already stopped no tick would answer, so the signal is sent from here;
    // otherwise the next tick sends it.
    if (!m_timer->isActive())
        emit onUSBDeviceStopped();
    else
        m_running = false;
}
