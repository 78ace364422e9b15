// Before any Qt header: the library header has a member named slots.
#include "NuvraWrapper.h"

#include "TouchLayerCalibrate.h"

#include "CalibrationProgram.h"
#include "HidWrapper.h"
#include "TouchLayerFit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QTextDocument>

#include <cmath>

namespace {

constexpr unsigned int kVendorUsagePage = 0xFF00;
constexpr unsigned int kVendorUsage = 0;
// Largest distance on each axis, in pixels, at which a release still counts as a repeat of the
// last one.
constexpr int kRepeatPixels = 25;

// Target positions as fractions of the width and height, in the order they are to be touched.
// Painting and fitting both read these tables, so the nth touch is matched with the nth cross
// shown.
const double kTargets5[5][2] = {{0.15, 0.15}, {0.85, 0.15}, {0.85, 0.85}, {0.15, 0.85}, {0.15, 0.5}};
// The rows run in alternating directions, left to right and then right to left, so the next cross
// is always close to the last one.
const double kTargets16[16][2] = {
    {0.15, 0.15}, {0.3, 0.15}, {0.7, 0.15}, {0.85, 0.15}, {0.85, 0.3}, {0.7, 0.3}, {0.3, 0.3}, {0.15, 0.3},
    {0.15, 0.7},  {0.3, 0.7},  {0.7, 0.7},  {0.85, 0.7}, {0.85, 0.85}, {0.7, 0.85}, {0.3, 0.85}, {0.15, 0.85},
};

// Low byte first: the bytes 0x34 0x12 give 0x1234.
uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

} // namespace

// Keeps the addresses of device and lastRelease, not copies, so both must outlive the window.
// m_state 0 collects touches; 2 shows the failure page, on which the next press closes the window.
TouchLayerCalibrate::TouchLayerCalibrate(int unit, QPoint* lastRelease, NuvraWrapper* wrapper, int screen,
                                         bool isMain, const QString& screenName, int points,
                                         const _NUVRA_DEVICE_INFO& device, unsigned int vid, unsigned int pid)
    : QDialog(nullptr), m_unit(unit), m_lastRelease(lastRelease), m_devInfo(&device), m_screenName(screenName),
      m_screen(screen), m_points(points), m_bMain(isMain), m_logo(":/resources/logo.png"), m_wrapper(wrapper)
{
    m_hid = new HidWrapper();
    m_hid->initialise(vid, pid, kVendorUsagePage, kVendorUsage);
    if (m_wrapper)
        m_wrapper->SetCallback(int(m_devInfo->instance), &TouchLayerCalibrate::processPacketCallback, this);

    // Starting the calibration with more points sets the reminder counter to 0. Only the main
    // window writes it, so several screens do not repeat the write.
    if (m_points > 5 && m_bMain) {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Halvane", "Nuvramanager");
        settings.setValue("calibration.points.reminder", 0);
    }

    const QList<QScreen*> screens = QGuiApplication::screens();
    // An unknown screen number falls back to the first screen.
    if (m_screen >= 0 && m_screen < screens.size())
        m_screenRect = screens[m_screen]->geometry();
    else if (!screens.isEmpty())
        m_screenRect = screens.first()->geometry();
    setWindowFlags(Qt::FramelessWindowHint);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setGeometry(m_screenRect);
    m_width = m_screenRect.width();
    m_height = m_screenRect.height();
    show();
    showFullScreen();

    const touchlayer::Report start = touchlayer::startReport();
    // Without a delivered start report there is nothing to calibrate, so the window opens directly
    // on the failure page.
    if (!writeReport(start.data()))
        m_state = 2;
    setAttribute(Qt::WA_AcceptTouchEvents);
}

TouchLayerCalibrate::~TouchLayerCalibrate()
{
    // The registration holds this pointer, so it is withdrawn with the same instance, function and
    // pointer before the object goes away.
    if (m_wrapper)
        m_wrapper->ClearCallback(int(m_devInfo->instance), &TouchLayerCalibrate::processPacketCallback, this);
    delete m_hid;
}

QString TouchLayerCalibrate::translated(const char* text, const char* comment) const
{
    return QCoreApplication::translate(metaObject()->className(), text, comment);
}

// Succeeds only when the write call does and the full report length went out; a partial write
// counts as a failure.
bool TouchLayerCalibrate::writeReport(const unsigned char* bytes)
{
    unsigned long written = 0;
    return m_hid->write(touchlayer::kReportId, bytes, touchlayer::kReportLength, written) &&
           written == touchlayer::kReportLength;
}

void TouchLayerCalibrate::processPacketCallback(int, const unsigned char* data, unsigned int length, void* user)
{
    auto* self = static_cast<TouchLayerCalibrate*>(user);
    if (!self || !data)
        return;
    // An 'A' in the second byte marks a three-byte prefix. Removing it leaves the inner packet
    // with its own type in byte 1, where processPacket looks for it.
    if (length > 2 && data[1] == 'A') {
        data += 3;
        length -= 3;
    }
    self->processPacket(QByteArray(reinterpret_cast<const char*>(data), int(length)));
}

void TouchLayerCalibrate::processPacket(const QByteArray& packet)
{
    // Any packet, even one too short or of another type, switches input to the board. From then on
    // the mouse handlers and the touch branch of event() stand back, so one contact is not handled
    // twice.
    m_bBoardInput = true;
    const auto* p = reinterpret_cast<const unsigned char*>(packet.constData());
    const int n = packet.size();
    if (n < 2)
        return;
    bool down = false;
    int x = 0, y = 0;
    // Both packet types carry x in bytes 3 and 4 and y in bytes 5 and 6. They differ in the
    // contact flag: the top bit of byte 2 for 'E', the lowest bit of byte 7 for '!', which is why
    // the second needs 8 bytes.
    if (p[1] == 'E' && n >= 7) {
        down = (p[2] & 0x80) != 0;
    } else if (p[1] == '!' && n >= 8) {
        down = (p[7] & 0x01) != 0;
    } else {
        return;
    }
    x = get16(p + 3);
    y = get16(p + 5);
    // Only a change against m_bPressed leads to a call. The calls are queued so that painting,
    // fitting and closing run on the window's own thread.
    if (down && !m_bPressed) {
        QMetaObject::invokeMethod(this, m_state == 2 ? "exitGracefully" : "setPressed", Qt::QueuedConnection);
    } else if (!down && m_bPressed) {
        // Scales board coordinates, with 32767 as full scale, to window pixels: x = 16384 in a
        // window 1920 wide gives 960.
        const int px = int(m_width * x / 32767.0);
        const int py = int(m_height * y / 32767.0);
        QMetaObject::invokeMethod(this, "setReleased", Qt::QueuedConnection, Q_ARG(int, px), Q_ARG(int, py));
    }
}

bool TouchLayerCalibrate::event(QEvent* e)
{
    // Keeps the size that processPacket scales with equal to the real window size.
    if (e->type() == QEvent::Resize) {
        m_width = width();
        m_height = height();
    }
    if (!m_bBoardInput && (e->type() == QEvent::TouchBegin || e->type() == QEvent::TouchUpdate)) {
        m_bPressed = true;
        repaint();
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

void TouchLayerCalibrate::mousePressEvent(QMouseEvent* e)
{
    if (m_bBoardInput)
        return;
    if (e->button() == Qt::RightButton)
        exitGracefully();
    else if (e->button() == Qt::LeftButton)
        m_state == 2 ? exitGracefully() : setPressed();
}

void TouchLayerCalibrate::mouseReleaseEvent(QMouseEvent* e)
{
    if (m_bBoardInput)
        return;
    setReleased(int(std::lround(e->localPos().x())), int(std::lround(e->localPos().y())));
}

void TouchLayerCalibrate::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape)
        exitGracefully();
    else
        QDialog::keyPressEvent(e);
}

void TouchLayerCalibrate::setPressed()
{
    m_bPressed = true;
    repaint();
}

// Counts a touch on release, and only if a press came first. A new position is remembered, stored
// as the raw point of the current target, and starts the fit when it was the last one needed.
void TouchLayerCalibrate::setReleased(int x, int y)
{
    if (!m_bPressed) {
        repaint();
        return;
    }
    // The last position lives with the caller, so it is not tied to this window's lifetime. After
    // a release at (288, 162), one at (300, 170) is ignored as a repeat, while (320, 162) is 32
    // pixels away and counts.
    QPoint& old = *m_lastRelease;
    if (std::abs(old.x() - x) <= kRepeatPixels && std::abs(old.y() - y) <= kRepeatPixels) {
        m_bPressed = false;
        repaint();
        return;
    }
    old = QPoint(x, y);
    // Checks the index before it is used and rules out a division by zero below. On the failure
    // page, touches are no longer stored.
    if (m_state == 0 && m_nextPoint <= 15 && m_nextPoint < m_points && width() > 0 && height() > 0) {
        // Converts pixels to the units of the fit targets. With m_unit 10000 and a width of 1920,
        // x = 288 becomes 1500, exactly the target at 0.15.
        m_rawPoints[m_nextPoint] = QPoint(x * m_unit / width(), y * m_unit / height());
        ++m_nextPoint;
        calibLog(QString("Touch point %1: %2, %3\n").arg(m_nextPoint).arg(m_rawPoints[m_nextPoint - 1].x())
                     .arg(m_rawPoints[m_nextPoint - 1].y()));
        if (m_nextPoint == m_points)
            m_points == 5 ? calibrate5Points() : calibrate16Points();
    }
    m_bPressed = false;
    repaint();
}

void TouchLayerCalibrate::calibrate5Points() { fit(5); }
void TouchLayerCalibrate::calibrate16Points() { fit(16); }

// Computes the ideal positions in m_unit units, fits the six coefficients that relate them to the
// raw touches, and sends these to the board. The data report must go out before the end report.
void TouchLayerCalibrate::fit(int n)
{
    const double (*fractions)[2] = n == 5 ? kTargets5 : kTargets16;
    QPoint targets[16];
    for (int k = 0; k < n; ++k)
        targets[k] = QPoint(int(m_unit * fractions[k][0]), int(m_unit * fractions[k][1]));
    double c[6] = {};
    touchlayer::Report data{};
    // A singular or unrepresentable fit is refused: the board keeps its
    // calibration and gets the end report on the way out.
    if (!BestApproTransformate(targets, m_rawPoints, n, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]) ||
        !touchlayer::dataReport(c, &data)) {
        calibLog("Touch calibration refused: the touches give no usable fit\n");
        m_state = 2;
        return;
    }
    if (!writeReport(data.data())) {
        calibLog("Touch calibration could not be written\n");
        // m_ended is still false here, so leaving the failure page through exitGracefully sends
        // the end report.
        m_state = 2;
        return;
    }
    const touchlayer::Report end = touchlayer::endReport();
    writeReport(end.data());
    // Set before close() so that a later exitGracefully does not send a second end report.
    m_ended = true;
    calibLog("Calibration done\n");
    close();
}

// Once only: a key held long enough to repeat, or a touch queued behind the
// Escape, must not send the end report again.
void TouchLayerCalibrate::exitGracefully()
{
    if (!m_ended) {
        const touchlayer::Report end = touchlayer::endReport();
        writeReport(end.data());
        m_ended = true;
    }
    close();
}

void TouchLayerCalibrate::paintEvent(QPaintEvent*)
{
    if (m_state == 2) {
        // Every window shows the failure page, but only the main one logs it.
        if (m_bMain)
            calibLog("Paint touch failure page\n");
        showMessage(translated("Calibration was not successful. There was a problem calibrating the board. Please touch to "
                       "continue.",
                       "Message informing that the auto-calibration was unsuccessful."));
        return;
    }
    if (m_points <= 5)
        paintEventStandard();
    else
        paintEventExtended();
}

void TouchLayerCalibrate::paintEventStandard() { paintTargets(kTargets5, 5); }
void TouchLayerCalibrate::paintEventExtended() { paintTargets(kTargets16, 16); }

void TouchLayerCalibrate::paintTargets(const double (*targets)[2], int count)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::black);
    p.setFont(QFont("Helvetica", 18));
    // Windows on the other screens stay plain white.
    if (!m_bMain)
        return;
    calibLog(QString("Paint touch target %1%2\n").arg(m_nextPoint).arg(m_bPressed ? " pressed" : ""));
    const QString hint = translated("To cancel, please press the escape key.",
                            "Instruct the user to press the escape key to cancel calibration.");
    // Measures the hint first, then places it by its height: in a window 1080 high, a box of 30
    // starts at 969. The logo sits directly on top of it.
    QRect box = p.fontMetrics().boundingRect(rect(), Qt::AlignHCenter, hint);
    box.moveTop(height() - box.height() - 81);
    box.moveLeft((width() - box.width()) / 2);
    p.drawText(box, Qt::AlignHCenter, hint);
    p.drawPixmap((width() - m_logo.width()) / 2, box.top() - m_logo.height(), m_logo);

    const QPixmap inactive(":/inactive"), active(":/active"), pressed(":/active_and_pressed"), arrow(":/arrow");
    auto at = [&](int k) { return QPoint(int(width() * targets[k][0]), int(height() * targets[k][1])); };
    const QPoint half(inactive.width() / 2, inactive.height() / 2);
    for (int k = 0; k < count; ++k)
        p.drawPixmap(at(k) - half, inactive);
    // Drawn over the inactive cross at the same place. Once the last point is taken m_nextPoint
    // equals count, and no cross is highlighted.
    if (m_nextPoint < count)
        p.drawPixmap(at(m_nextPoint) - half, m_bPressed ? pressed : active);
    // The arrow and the instruction appear only until the first touch is accepted.
    if (m_nextPoint == 0) {
        const QPoint centre = at(0);
        const QPoint arrowAt(centre.x() + 5, centre.y() - half.y() + inactive.height() + 10);
        p.drawPixmap(arrowAt, arrow);
        QTextDocument doc;
        doc.setDefaultFont(QFont("Helvetica", 16));
        doc.setHtml(translated("<font color=\"#404040\">Press the <b>centre of each highlighted cross</b> with your "
                       "finger.</font>",
                       "each cross is highlighted with a darker color and an orange circle around it."));
        const QSize size = doc.size().toSize();
        QImage text(size, QImage::Format_RGB32);
        // A new QImage has undefined contents, so it is filled before the text is drawn on it.
        text.fill(Qt::white);
        {
            // The inner block ends this painter before the image is drawn into the window.
            QPainter tp(&text);
            doc.drawContents(&tp);
        }
        // Centres the text vertically on the lower edge of the arrow.
        p.drawImage(arrowAt.x() + arrow.width() + 15, arrowAt.y() + arrow.height() - text.height() / 2, text);
    }
}

void TouchLayerCalibrate::showMessage(const QString& text)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setFont(QFont("Helvetica", 18));
    p.setPen(Qt::black);
    QRect box = p.fontMetrics().boundingRect(rect(), Qt::AlignLeft, text);
    box.moveLeft((width() - box.width()) / 2);
    // The text is anchored 40 pixels above the lower edge and the logo is placed from its top, so
    // a taller font pushes the logo up instead of overlapping it.
    box.moveBottom(height() - 40);
    p.drawText(box, Qt::AlignLeft, text);
    p.drawPixmap((width() - m_logo.width()) / 2, box.top() - 2 - m_logo.height(), m_logo);
}
