/*
 * Runs a full-screen nine-point calibration of a HID touch board. The constructor connects and
 * asks for the firmware version; from then on onDataReceived drives the exchange: the version
 * selects the data format, the current calibration is read and saved, and a blank one is written.
 * Touch or mouse releases collect nine samples, and the paint that follows the ninth computes and
 * sends the new calibration. m_phase decides what leaving does: in phase 1 exitCalibration first
 * writes the saved data back, otherwise it closes. m_result selects the target page (0), success
 * (1) or failure (2).
 */
#include "senniccalibration.h"

#include "CalibrationProgram.h"
#include "HidWrapper.h"
#include "SennicCommandReport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTextDocument>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// About one percent of the 0 to 65535 sample range.
constexpr int kRepeatUnits = 655;
constexpr int kVersionEnd = 15;   // the version answer carries bytes 11 to 14
constexpr int kReadEnd = 53;      // the read answer carries bytes 17 to 52
constexpr int kSavedAt = 17;

// The start value is more than kRepeatUnits from the first target, which lies some 2600 units in,
// so a first press there is accepted.
int s_oldX = -200, s_oldY = -200;   // the last accepted sample, for the life of the process

} // namespace

senniccalibration::senniccalibration(QWidget* parent, int, bool) : QDialog(parent)
{
    if (connectToBoard())
        RequestFirmwareVersion();
    else
        m_result = 2;
    const QList<QScreen*> screens = QGuiApplication::screens();
    m_screenRect = screens.isEmpty() ? QRect(0, 0, 1, 1) : screens.first()->geometry();
    setGeometry(m_screenRect);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    showFullScreen();
    setCursor(Qt::BlankCursor);
    setAttribute(Qt::WA_AcceptTouchEvents);
    installEventFilter(this);
    compute_scale();
    generate_origins();
    repaint();
}

// Tries the vendor and product lists pairwise, so both need the same order. While m_hid exists no
// new search is made, even after one that found nothing; stopUSB must clear it first.
bool senniccalibration::connectToBoard()
{
    if (m_hid)
        return m_connected;
    m_hid = new HidWrapper();
    for (size_t k = 0; k < sennic::SennicVendorID.size(); ++k) {
        if (m_hid->initialise(sennic::SennicVendorID[k], sennic::SennicProductID[k], sennic::kUsagePage,
                              sennic::kUsage)) {
            m_connected = true;
            // Queued, so onDataReceived runs from the event loop: a failed write in it ends in
            // stopUSB, which deletes m_hid, and that must not happen inside the signal's own emit.
            connect(m_hid, &HidWrapper::dataReceived, this, &senniccalibration::onDataReceived, Qt::QueuedConnection);
            m_hid->setTimeout(1000);
            m_hid->startAsyncRead(sennic::kReportId, sennic::kReportLength);
            return true;
        }
    }
    calibLog("No Sennic controller found\n");
    return false;
}

// Also resets m_hid to null, which is what lets exitCalibration connect again.
void senniccalibration::stopUSB()
{
    if (m_hid) {
        m_hid->stopAsyncRead();
        disconnect(m_hid, &HidWrapper::dataReceived, this, &senniccalibration::onDataReceived);
        delete m_hid;
        m_hid = nullptr;
    }
    m_connected = false;
}

// Uses update, not repaint, because a failed write can lead here from within paintEvent, where a
// synchronous repaint would recurse.
void senniccalibration::fail()
{
    m_result = 2;
    update();
}

// Reports failure through state alone: after a failed write the device is gone, m_connected is
// false and m_result is 2. Callers that care must look at m_connected afterwards. Without a
// connection it does nothing.
void senniccalibration::sendCommand(unsigned char* report, unsigned int length)
{
    if (!m_connected)
        return;
    SennicCommandReport record;
    // The command is copied, so the caller's buffer keeps its own checksum byte.
    std::copy_n(report, std::min<size_t>(length, record.bytes.size()), record.bytes.begin());
    record.bytes[sennic::kChecksum] = 0;
    sennic::setChecksum(record);
    const auto wire = record.report();
    unsigned long written = 0;
    // The report ID is passed separately, so the first wire byte is skipped.
    const bool ok = m_hid->write(sennic::kReportId, wire.data() + 1, length + 1, written);
    if (!ok || written != length + 1) {
        calibLog("Sennic command could not be written\n");
        stopUSB();
        fail();
    }
}

void senniccalibration::RequestFirmwareVersion()
{
    SennicCommandReport r =
        sennic::areaCommand(sennic::ReadConfigurationArea, sennic::AreaFirmwareVersion, 0, 4);
    sendCommand(r.data(), sennic::kRecordLength);
}

// The generation must be known from the version answer, since it selects the area. code is used
// only for a command without calibration data.
void senniccalibration::sendAreaCommand(uint8_t code, bool withCalibration)
{
    if (m_generation != 2 && m_generation != 3) {
        fail();
        return;
    }
    const uint16_t area = m_generation == 2 ? sennic::AreaCalibrationBefore62 : sennic::AreaCalibration;
    SennicCommandReport r = withCalibration ? sennic::calibrationWrite(area, m_calibration.data())
                                            : sennic::areaCommand(code, area, 0, 0);
    sendCommand(r.data(), sennic::kRecordLength);
}

void senniccalibration::RequestCalibrationData() { sendAreaCommand(sennic::ReadCalibrationArea, false); }
void senniccalibration::SendCalibrationData() { sendAreaCommand(sennic::WriteCalibrationArea, true); }

void senniccalibration::compute_scale() { m_scale = 0.92; }

// Insets the targets by 4 percent a side. On a 1920 x 1080 screen at the origin the margins are 76
// and 43, so x is 76, 959 or 1843 and y is 43, 539 or 1036. The order is that of the presses: top
// row rightwards, middle row leftwards, bottom row rightwards.
void senniccalibration::generate_origins()
{
    const int x1 = m_screenRect.left(), y1 = m_screenRect.top(), x2 = m_screenRect.right(),
              y2 = m_screenRect.bottom();
    const int mx = int((x2 - x1 + 1) * (1 - m_scale) * 0.5), my = int((y2 - y1 + 1) * (1 - m_scale) * 0.5);
    const int left = x1 + mx, right = x2 - mx, top = y1 + my, bottom = y2 - my;
    const int cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const QPoint t[9] = {{left, top},    {cx, top},    {right, top},    {right, cy},    {cx, cy},
                         {left, cy},     {left, bottom}, {cx, bottom}, {right, bottom}};
    std::copy(t, t + 9, m_targets);
}

// Spreads the samples about their mean by 1 / scale, from the inset targets out to the screen's
// edges. With scale 0.92 and mean 32000, a sample of 9001 moves to 32000 - 22999 / 0.92 and is
// stored as 7001.
senniccalibration::Samples senniccalibration::fixedUp(const Samples& visitingOrder, double scale)
{
    Samples s = visitingOrder;
    // The middle row was pressed right to left; the swap puts all nine in row order, as encode
    // expects.
    std::swap(s[3], s[5]);
    double mx = 0, my = 0;
    for (const QPoint& p : s) {
        mx += p.x();
        my += p.y();
    }
    mx /= 9.0;
    my /= 9.0;
    const double f = 1 / scale;
    auto move = [f](int v, double mean) {
        // Edges may fall outside 0 to 65535. These limits keep the generation 3 value of encode
        // within signed 16 bits: -65535 gives -32767 and 131071 gives 32767.
        return std::clamp(int(std::trunc(v * f + mean * (1 - f))), -65535, 131071);
    };
    for (QPoint& p : s)
        p = QPoint(move(p.x(), mx), move(p.y(), my));
    return s;
}

// Writes nine points of four bytes, x then y, low byte first: 36 bytes in all.
senniccalibration::Calibration senniccalibration::encode(const Samples& rowOrder, int generation)
{
    Calibration c{};
    auto value = [generation](int v) {
        // Generation 3 centres the range on zero: 0 becomes -10922 and 65535 becomes 10922.
        // Otherwise the sample goes out unscaled.
        const int w = generation == 3 ? int(std::trunc(v / 65535.0 * 21845.0 - 10922.5)) : v;
        return uint16_t(w);
    };
    for (int k = 0; k < 9; ++k) {
        const uint16_t x = value(rowOrder[k].x()), y = value(rowOrder[k].y());
        c[4 * k] = uint8_t(x);
        c[4 * k + 1] = uint8_t(x >> 8);
        c[4 * k + 2] = uint8_t(y);
        c[4 * k + 3] = uint8_t(y >> 8);
    }
    return c;
}

void senniccalibration::fixup_samples() { m_samples = fixedUp(m_samples, m_scale); }

// Must run once per set of samples, because fixup_samples changes m_samples in place and a second
// pass would reorder and spread them again. m_computed in paintEvent sees to that.
void senniccalibration::compute_calibration()
{
    fixup_samples();
    m_calibration = encode(m_samples, m_generation);
    SendCalibrationData();
}

void senniccalibration::setPressed()
{
    m_pressed = true;
    repaint();
}

// Takes a sample only for a release that follows a press. A position within kRepeatUnits of the
// last accepted one on both axes counts as a repeat, and the same target stays active.
void senniccalibration::setReleased(int x, int y)
{
    // Nine samples are all there is: later releases leave the computed calibration alone.
    if (!m_pressed || m_sampleCount >= 9) {
        m_pressed = false;
        repaint();
        return;
    }
    // Scales pixels to 0 to 65535: x = 76 on a width of 1920 gives 2594.
    const int nx = int(x / double(m_screenRect.width()) * 65535.0);
    const int ny = int(y / double(m_screenRect.height()) * 65535.0);
    if (std::abs(s_oldX - nx) > kRepeatUnits || std::abs(s_oldY - ny) > kRepeatUnits) {
        s_oldX = nx;
        s_oldY = ny;
        m_samples[m_sampleCount++] = QPoint(nx, ny);
        calibLog(QString("Sennic sample %1: %2, %3\n").arg(m_sampleCount).arg(nx).arg(ny));
    }
    m_pressed = false;
    repaint();
}

// In phase 1 the board holds blank or unconfirmed data, so the saved calibration is sent and the
// dialog stays open; the board's answer calls this again in phase 2, which closes it. If the
// restore fails, the message page stays until the next exit request, which also finds phase 2.
void senniccalibration::exitCalibration()
{
    if (m_phase != 1) {
        stopUSB();
        close();
        return;
    }
    // Set before the write, so that neither the answer nor a second request starts another
    // restore.
    m_phase = 2;
    m_calibration = m_savedCalibration;
    // A failed write has dropped the device: the restore goes through a new connection.
    if (!m_connected && !m_hid)
        connectToBoard();
    if (m_connected)
        SendCalibrationData();
    // Tested again because SendCalibrationData may itself have lost the connection.
    if (!m_connected) {
        calibLog("The saved Sennic calibration could not be written back\n");
        m_restoreFailed = true;
        fail();
    }
}

// Each answer triggers the next command, so the order version, read, write comes from here.
// Reports with another ID are ignored; a short answer or a wrong checksum ends in the failure
// page.
void senniccalibration::onDataReceived(QByteArray data, unsigned long length)
{
    const int n = int(std::min<unsigned long>(length, ulong(data.size())));
    const auto* r = reinterpret_cast<const uint8_t*>(data.constData());
    if (n == 0 || r[0] != sennic::kReportId)
        return;
    if (n < 5 || sennic::replyChecksum(r, size_t(n)) != r[sennic::kReplyChecksum]) {
        calibLog("Sennic answer with a wrong checksum\n");
        fail();
        return;
    }
    if (n < 2)
        return;
    switch (r[1]) {
    case sennic::ReadConfigurationArea: {
        if (n < kVersionEnd) {
            fail();
            return;
        }
        // Big-endian version. As a signed number, one with its top bit set is negative and is
        // refused along with those below 0x06010000.
        const int32_t v = int32_t(uint32_t(r[11]) << 24 | uint32_t(r[12]) << 16 | uint32_t(r[13]) << 8 | r[14]);
        calibLog(QString("Sennic firmware %1\n").arg(uint32_t(v), 8, 16, QChar('0')));
        // From 0x06010000 up to but not including 0x06020000 is generation 2; 0x06020000 and above
        // is generation 3.
        if (v >= 0x06010000)
            m_generation = v < 0x06020000 ? 2 : 3;
        else
            fail();
        // After a refused version m_result is 2, so the calibration is neither read nor blanked.
        if (m_result == 0)
            RequestCalibrationData();
        break;
    }
    case sennic::ReadCalibrationArea:
        if (n < kReadEnd) {
            fail();
            return;
        }
        // The old data must be copied before the blank is sent. Phase 1 is set before that write
        // too, so leaving after a failed write still tries to restore.
        std::copy_n(r + kSavedAt, m_savedCalibration.size(), m_savedCalibration.begin());
        m_phase = 1;
        m_calibration.fill(m_generation == 3 ? 0xFF : 0x00);
        SendCalibrationData();
        break;
    case sennic::WriteCalibrationArea:
        // Phase 2 is tested first: the answer to a restore has to close the dialog even if nine
        // samples were taken. The answer to the blanking write normally comes with fewer samples
        // and needs no action.
        if (m_phase == 2) {
            exitCalibration();
        } else if (m_sampleCount == 9) {
            m_result = 1;
            repaint();
            // The new calibration is confirmed; phase 2 makes the next exit close without
            // restoring the old one.
            m_phase = 2;
        }
        break;
    default:
        break;
    }
}

bool senniccalibration::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched != this || (type != QEvent::TouchBegin && type != QEvent::TouchUpdate && type != QEvent::TouchEnd))
        return QDialog::eventFilter(watched, event);
    // From now on the mouse handlers take no samples, so mouse events that accompany a touch do
    // not count twice.
    m_touchSeen = true;
    auto* touch = static_cast<QTouchEvent*>(event);
    // The state combines all points, so one lifted finger makes the whole event a release.
    // setReleased clears m_pressed, so the first point alone can give a sample.
    const bool released = touch->touchPointStates() & Qt::TouchPointReleased;
    // The result pages ask for a touch to continue.
    if (m_result != 0) {
        if (released)
            exitCalibration();
        return true;
    }
    for (const QTouchEvent::TouchPoint& point : touch->touchPoints()) {
        if (released)
            setReleased(int(point.pos().x()), int(point.pos().y()));
        else
            setPressed();
    }
    return true;
}

// The result pages are checked before m_touchSeen, so a left click still dismisses them after a
// touch.
void senniccalibration::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && m_result != 0)
        exitCalibration();
    else if (m_touchSeen)
        return;
    else if (e->button() == Qt::RightButton)
        exitCalibration();
    else if (e->button() == Qt::LeftButton)
        setPressed();
}

void senniccalibration::mouseReleaseEvent(QMouseEvent* e)
{
    if (!m_touchSeen)
        setReleased(int(std::lround(e->localPos().x())), int(std::lround(e->localPos().y())));
}

// Escape is kept from QDialog, which would close the dialog without restoring the saved
// calibration.
void senniccalibration::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape)
        exitCalibration();
    else
        QDialog::keyPressEvent(e);
}

void senniccalibration::paintEvent(QPaintEvent*)
{
    if (m_result != 0)
        calibLog(QString("Paint Sennic result %1%2\n").arg(m_result).arg(m_restoreFailed ? " not restored" : ""));
    if (m_result == 1) {
        showMessage(tr("Calibration successful. Please touch to continue.",
                       "Message informing that the calibration was successful."));
        return;
    }
    if (m_result == 2) {
        if (m_restoreFailed)
            showMessage(tr("Calibration was not successful. The previous calibration could not be restored. Please "
                           "touch to continue.",
                           "Message informing that the calibration failed and the old one could not be put back."));
        else
            showMessage(tr("Calibration was not successful. There was a problem calibrating the board. Please touch "
                           "to continue.",
                           "Message informing that the auto-calibration was unsuccessful."));
        return;
    }
    calibLog(QString("Paint Sennic target %1%2\n").arg(m_sampleCount).arg(m_pressed ? " pressed" : ""));
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(255, 255, 255));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::black);
        p.setFont(QFont("Helvetica", 18));
        const QString hint = tr("To cancel, please press the escape key.",
                                "Instruct the user to press the escape key to cancel calibration.");
        QRect box = p.fontMetrics().boundingRect(rect(), Qt::AlignBottom, hint);
        box.moveTop(rect().bottom() - box.height() - 80);
        box.moveLeft((width() - box.width()) / 2);
        p.drawText(box, Qt::AlignHCenter, hint);
        const QPixmap logo(":/logo");
        p.drawPixmap((width() - logo.width()) / 2, box.top() - logo.height(), logo);

        const QPixmap inactive(":/inactive"), active(":/active"), pressed(":/active_and_pressed"), arrow(":/arrow");
        const QPoint half(inactive.width() / 2, inactive.height() / 2);
        for (int k = 0; k < 9; ++k) {
            // With nine samples taken no index matches, so all the targets are drawn inactive.
            const QPixmap& image = k != m_sampleCount ? inactive : m_pressed ? pressed : active;
            p.drawPixmap(QRect(m_targets[k] - half, inactive.size()), image);
        }
        if (m_sampleCount == 0) {
            const QPoint arrowAt(m_targets[0].x() + 5, m_targets[0].y() - half.y() + inactive.height() + 10);
            p.drawPixmap(arrowAt, arrow);
            QTextDocument doc;
            doc.setDefaultFont(QFont("Helvetica", 16));
            doc.setHtml(tr("<font color=\"#404040\">Press the <b>centre of each highlighted cross</b> with your "
                           "finger.</font>",
                           "each cross is highlighted with a darker color and an orange circle around it."));
            QImage text(doc.size().toSize(), QImage::Format_RGB32);
            text.fill(Qt::white);
            {
                QPainter tp(&text);
                doc.drawContents(&tp);
            }
            // Centres the text vertically on the lower edge of the arrow.
            p.drawImage(arrowAt.x() + arrow.width() + 15, arrowAt.y() + arrow.height() - text.height() / 2, text);
        }
    }
    // Runs after the painter's scope has ended, so the page is drawn before the write. m_computed
    // is set first to keep later paints from computing again.
    if (m_sampleCount == 9 && !m_computed) {
        m_computed = true;
        compute_calibration();
    }
}

void senniccalibration::showMessage(const QString& text)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setFont(QFont("Helvetica", 18));
    p.setPen(Qt::black);
    QRect box = p.fontMetrics().boundingRect(rect(), Qt::AlignBottom, text);
    box.moveLeft((width() - box.width()) / 2);
    box.moveBottom(height() - 1 - 40);
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
    const QPixmap logo(":/logo.png");
    p.drawPixmap((width() - logo.width()) / 2, box.top() - 2 - logo.height(), logo);
}
