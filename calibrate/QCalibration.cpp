// Before any Qt header: the library header has a member named slots.
#include "NuvraWrapper.h"

#include "QCalibration.h"

#include "CalibrationProgram.h"
#include "Calibrators.h"

#include "AffineFit.h"
#include "CalibrationFiles.h"
#include "CalibrationSolver.h"
#include "NuvraBoardInfo.h"
#include "QScreenSelector.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <cmath>

#include <cstdio>
#include <cstring>
#include <mutex>

// Atomic because data_callback reads it on the library's thread, while the constructor and
// destructor set it on the interface thread.
std::atomic<QCalibration*> QCalibration::m_wMain{nullptr};
QPointer<QDialog> QCalibration::s_screenSelector;
QPointer<QObject> QCalibration::s_hidTouchHelper;
bool QCalibration::m_bCalibrated = false;
bool QCalibration::s_bTouchCalibration = false;
// While set, CloseBoard still ends the calibration mode but leaves the callback registered and the
// wrapper alive.
bool QCalibration::s_keepBinding = false;
_CALIB_DATA QCalibration::calib_data;
// Counts the crosses from 1, for all windows together, and names the one expected next; -1 marks a
// finished calibration.
int QCalibration::corner = 1;
QElapsedTimer QCalibration::lastClick;

namespace {

// Held by the posting thread until its call is queued and taken by the call
// before it runs: ThreadSanitizer sees this lock, not Qt's event queue, so the
// call object that the library's thread made is the interface thread's then.
std::mutex postLock;

// Runs f on the interface thread.
template <class F>
void onInterfaceThread(F f)
{
    std::lock_guard<std::mutex> posting(postLock);
    QMetaObject::invokeMethod(qApp, [f] {
        { std::lock_guard<std::mutex> posted(postLock); }
        f();
    }, Qt::QueuedConnection);
}

// Looks the selector up when the queued call runs, not when the packet arrives: the dialog may be
// closed in between, and the guarded pointer is then null.
void selectorAction(void (QScreenSelector::*action)())
{
    onInterfaceThread([action] {
        if (auto* selector = qobject_cast<QScreenSelector*>(QCalibration::s_screenSelector.data()))
            (selector->*action)();
    });
}

// Turns contact packets into one press. The helper object itself marks a press in progress, so
// further down packets don't restart its hold time, and the first up packet ends it.
void hidPress(bool down)
{
    onInterfaceThread([down] {
        if (down && !QCalibration::s_hidTouchHelper) {
            if (!calibrators().hidTouchHelper)
                return;
            QObject* helper = calibrators().hidTouchHelper(QCalibration::s_screenSelector.data());
            QCalibration::s_hidTouchHelper = helper;
            if (helper)
                QMetaObject::invokeMethod(helper, "start");
        } else if (!down && QCalibration::s_hidTouchHelper) {
            QObject* helper = QCalibration::s_hidTouchHelper.data();
            // Before the delete: a helper like HidTouchHelper reports a short press from stop,
            // while its destructor only drops the timer.
            QMetaObject::invokeMethod(helper, "stop");
            QCalibration::s_hidTouchHelper = nullptr;
            delete helper;
        }
    });
}

} // namespace


// Binds data_callback to the chosen board and puts the board into a calibrating state. Families
// 101 to 104 are routed by destination; the others get mode 3 for a selection or mode 1 otherwise.
// False means only that there is no wrapper.
bool QCalibration::OpenBoard(bool selectionMode)
{
    if (!s_wrapper)
        return false;
    const ChosenDevice chosen = chosenDevice();
    const int device = int(chosen.instance);
    s_callbackWrapper = s_wrapper;
    s_wrapper->SetCallback(device, &QCalibration::data_callback, nullptr);
    if (chosen.family >= 101 && chosen.family <= 104) {
        setHidDeviceDestination(1);
    } else if (selectionMode) {
        s_wrapper->SendCommand(device, "\\CALIBMODE3");
        noteCalibrationMode(device, 3);
    } else {
        s_wrapper->SetCalibrationMode(device, 1);
        noteCalibrationMode(device, 1);
    }
    return true;
}

// A counter of 0 switches the offer off, a positive one is counted down by CloseBoard, and a
// negative one is not reduced and so sets no limit of its own. Only a main window with exactly 5
// points qualifies.
bool QCalibration::reminderDue(bool calibrated, int mainPoints, bool mainAllowsMore, const QDate& today,
                               int counter)
{
    // The offer of the calibration with more points ran for 179 days.
    const QDate offerStart(2012, 11, 1);
    return calibrated && mainPoints == 5 && mainAllowsMore && offerStart.daysTo(today) <= 179 && counter != 0;
}

// Takes the board out of calibration, offers the reminder if it is due, then releases callback and
// wrapper. Afterwards s_wrapper is null unless s_keepBinding is set, so callers must not use it
// again without a check.
void QCalibration::CloseBoard()
{
    calibLog("closeboard...\n");
    if (!s_wrapper)
        return;
    const ChosenDevice chosen = chosenDevice();
    if (chosen.instance != 0) {
        const int device = int(chosen.instance);
        // Both ways back are used because the mode may have been entered by command or by
        // SetCalibrationMode.
        s_wrapper->SendCommand(device, "\\CALIBMODE0");
        s_wrapper->SetCalibrationMode(device, 0);
        noteCalibrationMode(device, 0);

        QCalibration* main = m_wMain.load();
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Halvane", "Nuvramanager");
        const int counter = settings.value(kReminderKey, kReminderDefault).toInt();
        if (main && reminderDue(m_bCalibrated, main->pointCount(), main->allowsMorePoints(), QDate::currentDate(),
                                counter)) {
            if (calibrators().reminder) {
                calibrators().reminder(main);
                if (counter > 0)
                    settings.setValue(kReminderKey, counter - 1);
            } else {
                calibLog("No calibration reminder available\n");
            }
        }
    }
    if (s_keepBinding)
        return;
    // The callback goes first, then the pointer it answers through, and the wrapper last: neither
    // may outlive the object.
    if (chosen.instance != 0)
        s_wrapper->ClearCallback(int(chosen.instance), &QCalibration::data_callback, nullptr);
    s_callbackWrapper = nullptr;
    delete s_wrapper;
    s_wrapper = nullptr;
}

// Runs on the library's thread, so it changes no widget itself: clicks go out as signals with
// queued connections, and selector and press actions go through onInterfaceThread. Packets of
// other boards are dropped.
void QCalibration::data_callback(int instance, const unsigned char* data, unsigned int length, void*)
{
    const ChosenDevice chosen = chosenDevice();
    if (uint32_t(instance) != chosen.instance || !data || length < 2)
        return;
    switch (data[1]) {
    case '2': {
        calibLog("Received cb general\n");
        // Six bytes are two of header and a four-letter word, which has no terminating zero: hence
        // memcmp with a fixed length.
        if (length != 6)
            return;
        const char* word = reinterpret_cast<const char*>(data + 2);
        if (std::memcmp(word, "NEXT", 4) == 0) {
            calibLog("Received cb general next\n");
            if (QCalibration* main = m_wMain.load())
                emit main->calibrationClicked(1);
            else
                selectorAction(&QScreenSelector::emit_advance);
        } else if (std::memcmp(word, "SELS", 4) == 0) {
            // The mode is switched right here, ahead of the queued selection, through the atomic
            // pointer instead of s_wrapper, which the interface thread sets and deletes.
            if (NuvraWrapper* wrapper = s_callbackWrapper.load()) {
                wrapper->SendCommand(instance, "\\CALIBMODE1");
                noteCalibrationMode(instance, 1);
            }
            selectorAction(&QScreenSelector::emit_select);
            calibLog("Received cb general select\n");
        } else if (std::memcmp(word, "QUIT", 4) == 0) {
            calibLog("Received cb general quit\n");
            if (QCalibration* main = m_wMain.load())
                emit main->calibrationClicked(2);
            else
                selectorAction(&QScreenSelector::emit_exit);
        }
        break;
    }
    case '!':
        if (chosen.family == 104 && length >= 8)
            hidPress((data[7] & 0x01) != 0);
        break;
    case 'E':
        // These families report contact in the top bit of byte 2: 0x80 is down, 0x00 is up.
        if (chosen.family >= 101 && chosen.family <= 103 && length >= 3)
            hidPress((data[2] & 0x80) != 0);
        break;
    default:
        break;
    }
}

// ---- the pen calibration window ------------------------------------------------

namespace {

constexpr int kGridMargin = 30;
// Turns the board's y axis round for the grid: a y of 3000 is kept as 9000.
constexpr int kGridYFlip = 12000;
constexpr int kHitRight = 20000, kHitBottom = 12000;

QString tr5102(const char* text, const char* comment = nullptr)
{
    return QCoreApplication::translate("QCalibration", text, comment);
}

// The file could not be written: the service holds the calibration until it restarts.
void tellSaveFailed(QWidget* parent, const QString& error)
{
    const QString text = calibfiles::saveFailureText(error);
    calibLog("Save failed: " + text + "\n");
    // The folder's name is never broken over two lines: a word joiner after
    // each slash takes away the breaks the text layout allows there.
    const QString folder = QString::fromLatin1(nuvra::kCalibrationDir);
    QString shown = text;
    shown.replace(folder, QString(folder).replace('/', QStringLiteral("/\u2060")));
    QMessageBox::warning(parent, tr5102("Error"), shown);
}

// A target picture centred on its point.
void drawTarget(QPainter& p, QPoint at, bool active)
{
    const QPixmap picture(active ? ":/active" : ":/inactive");
    p.drawPixmap(at.x() - picture.width() / 2, at.y() - picture.height() / 2, picture);
}

// The hint as rich text in a white picture of its own size.
QImage hintImage(const QString& html)
{
    QTextDocument text;
    text.setDefaultFont(QFont("Helvetica", 16));
    text.setDocumentMargin(0);
    text.setHtml(html);
    const QSize size = text.size().toSize();
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    text.drawContents(&painter);
    return image;
}

} // namespace

// Sets up one of two sequences: up to five crosses solved into calib_data, or a grid whose cells
// each get their own transform. The main window collects the points; any other paints only its
// background.
QCalibration::QCalibration(int screen, bool main, const QString& screenName, int points)
    : m_bMain(main), m_screenName(screenName), m_points(points), m_logo(":/resources/logo.png")
{
    if (s_devInfo.deviceSubClass == 1 || s_bTouchCalibration) {
        m_bExtended = false;
        m_points = 5;
    } else if (m_points > 5 && m_bMain) {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Halvane", "Nuvramanager");
        // Whoever starts the larger calibration no longer needs the offer of it: 0 silences
        // reminderDue.
        settings.setValue(kReminderKey, 0);
        // The cells per side are one fewer than the crosses: 25 points give 4 by 4 cells, 9 give 2
        // by 2. A count that is no square is rounded down, so 20 would give 16 crosses.
        m_columns = m_rows = int(std::sqrt(double(m_points))) - 1;
        calibLog(QString("Setting up points %1 rows %2 columns %3\n").arg(m_points).arg(m_rows).arg(m_columns));
        if (m_columns > 0 && m_rows > 0) {
            m_regions.assign(size_t(m_columns * m_rows), _calibration_quad_region{});
            m_gridPoints.assign(size_t((m_columns + 1) * (m_rows + 1)), _calibration_point{});
        }
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* own = screen >= 0 && screen < screens.size() ? screens[screen] : QGuiApplication::primaryScreen();
    m_screenRect = own ? own->geometry() : QRect(0, 0, 1, 1);
    resize(qRound(m_screenRect.width() / 2.0), qRound(m_screenRect.height() / 2.0));
    move(m_screenRect.topLeft());
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    if (m_bMain) {
        std::memset(&calib_data, 0, sizeof calib_data);
        m_wMain = this;
    }
    // Queued, because the finish is emitted from inside paintEventStandard and capturePoint, and
    // the click also from the library's thread; both handlers then run from the interface thread's
    // event loop.
    connect(this, &QCalibration::calibrationFinished, this, &QCalibration::on_calibrationFinished, Qt::QueuedConnection);
    connect(this, &QCalibration::calibrationClicked, this, &QCalibration::on_calibrationClicked, Qt::QueuedConnection);
}

QCalibration::~QCalibration()
{
    if (m_bMain) {
        // CloseBoard still asks the main window for its points, so m_wMain is cleared only
        // afterwards.
        if (s_wrapper)
            CloseBoard();
        m_wMain = nullptr;
    }
}

// Only the size of all screens together, moved to 0,0. Screens of 1920 by 1080 at x = -1920 and x
// = 0 give 3840 by 1080; desktopOrigin holds the -1920 that is lost here.
QRect QCalibration::getDesktopGeometry()
{
    QRect all;
    for (QScreen* s : QGuiApplication::screens())
        all = all.united(s->geometry());
    return all.isNull() ? QRect() : QRect(0, 0, all.width(), all.height());
}

QPoint QCalibration::desktopOrigin()
{
    int dx = 0, dy = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        dx = std::min(dx, s->geometry().left());
        dy = std::min(dy, s->geometry().top());
    }
    return {dx, dy};
}

QString QCalibration::globalStyleSheet()
{
    return QStringLiteral("QLabel#large {font: 20px; qproperty-alignment: AlignCenter;}                           "
                          "QLabel {font: 14px; qproperty-alignment: AlignCenter;} QPushButton {padding-left: 12px; "
                          "padding-right: 12px; padding-top: 8px; padding-bottom: 12px; font: 18px}");
}

void QCalibration::externalMessage(const QString& message)
{
    calibLog("received message " + message + "\n");
}

void QCalibration::mousePressEvent(QMouseEvent* event)
{
    // Only boards of subclass 1 tap through mouse presses; the others report a tap by packet to
    // data_callback.
    if (event->button() == Qt::LeftButton && s_devInfo.deviceSubClass == 1)
        emit calibrationClicked(1);
}

void QCalibration::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
        emit calibrationClicked(2);
}

// Takes each tap of either sequence: kind 1 is a tap, kind 2 cancels. It handles the closing
// states first, then drops bounces, and only then reads the position and moves corner on.
void QCalibration::on_calibrationClicked(int kind)
{
    if (kind == 2) {
        calibLog("right Mouse pressed\n");
        QCoreApplication::exit(0);
        return;
    }
    if (kind != 1)
        return;
    // Five crosses leave corner at 6; the touch pass takes four by pen and four by finger and
    // leaves it at 9. A tap in that state ends the program.
    if (m_points <= 5 && corner == (s_bTouchCalibration ? 9 : 6)) {
        QCoreApplication::exit(0);
        return;
    }
    QCalibration* shown = m_wMain.load();
    if (shown && !shown->m_outcome.isEmpty()) {
        QCoreApplication::exit(0);
        return;
    }
    if (lastClick.isValid() && lastClick.elapsed() < kDebounceMs)
        return;
    // Restarted only by an accepted tap, so a burst of bounces doesn't extend the dead time.
    lastClick.start();
    if (corner > 0) {
        int x = 0, y = 0;
        if (s_wrapper)
            s_wrapper->GetCalibrationPoints(int(s_devInfo.instance), &x, &y);
        calibLog(QString("Clicking at %1,%2\n").arg(x).arg(y));
        QCalibration* main = m_wMain.load();
        // A tap can reach any screen's window, but the points belong to the main one.
        QCalibration* target = main ? main : this;
        // The first tap of a new round answers the notice of the failed one.
        if (corner == 1)
            target->m_notice.clear();
        target->capturePoint(corner, x, y);
    }
    // Also runs after a failed round, where capturePoint has set corner to 0: the next cross is
    // then 1 again.
    ++corner;
    if (QCalibration* main = m_wMain.load())
        main->update();
}

// Walks the crosses in a snake, left to right on even rows and back on odd ones. With 2 columns of
// cells the order is 0, 1, 2, 5, 4, 3, 6, 7, 8. A single column is simply counted up.
int QCalibration::nextGridPoint(int current, int columns)
{
    if (columns <= 1)
        return current + 1;
    const int perRow = columns + 1;
    const int row = current / perRow, column = current % perRow;
    if (row % 2 == 0)
        return column < columns ? current + 1 : current + perRow;
    return column > 0 ? current - 1 : current + perRow;
}

void QCalibration::capturePoint(int click, int x, int y)
{
    if (s_bTouchCalibration) {
        // Pen taps 1 to 4 fill slots 0, 3, 2, 1 and finger taps 5 to 8 fill 4, 7, 6, 5, so the two
        // positions of one cross lie four slots apart, as touchFit expects.
        static const int slotOf[9] = {-1, 0, 3, 2, 1, 4, 7, 6, 5};
        if (click < 1 || click > 8)
            return;
        m_cornerPoints[slotOf[click]][0] = x;
        m_cornerPoints[slotOf[click]][1] = y;
        if (click == 4 && s_wrapper) {
            // Identity matrix into the board before the finger pass.
            const unsigned char reset[26] = {0x3A, 0x43, 0x4D, 0x31, 0x33, 0x0D, 1, 0, 1, 0, 0, 0, 0, 0,
                                             0,    0,    1,    0,    0,    0,    0, 0, 0, 0, 1, 0};
            s_wrapper->WritePacket(int(s_devInfo.instance), reset, sizeof reset);
            s_wrapper->SendCommand(int(s_devInfo.instance), ":TM\r");
        }
        return;
    }
    if (m_points <= 5) {
        // The crosses run clockwise from the top left, the slots row by row: tap 3, bottom right,
        // goes to slot 3 and tap 4, bottom left, to slot 2. The -1 is not reached, as tap 5 goes
        // to fifthpoint.
        static const int slotOf[5] = {0, 1, 3, 2, -1};
        if (click < 1 || click > 5)
            return;
        if (click < 5) {
            m_cornerPoints[slotOf[click - 1]][0] = x;
            m_cornerPoints[slotOf[click - 1]][1] = y;
            return;
        }
        calib_data.fifthpoint[0] = x;
        calib_data.fifthpoint[1] = y;
        const int width = m_screenRect.width(), height = m_screenRect.height();
        const double points[4][2] = {{m_cornerPoints[0][0], m_cornerPoints[0][1]},
                                     {m_cornerPoints[1][0], m_cornerPoints[1][1]},
                                     {m_cornerPoints[2][0], m_cornerPoints[2][1]},
                                     {m_cornerPoints[3][0], m_cornerPoints[3][1]}};
        if (!pencal::calibration(width, height, points, &calib_data)) {
            // These corners give no usable record: the five targets start over,
            // and the screen says why.
            calibLog("Invalid calibration !\n");
            m_notice = tr5102("Invalid calibration !") + QLatin1Char('\n')
                       + tr5102("Please tap the crosses again, starting at the top left.",
                                "the corners tapped gave no calibration; the five crosses start over");
            corner = 0;
            return;
        }
        calibLog(QString("Calibrating %1 %2 %3 %4\n").arg(m_screenRect.left()).arg(m_screenRect.top())
                     .arg(m_screenRect.right()).arg(m_screenRect.bottom()));
        const QPoint origin = desktopOrigin();
        const QRect desktop = getDesktopGeometry();
        calib_data.screenbounds[0] = m_screenRect.left();
        calib_data.screenbounds[1] = m_screenRect.top();
        // QRect's right and bottom name the last pixel, so 1919 becomes the exclusive edge 1920.
        calib_data.screenbounds[2] = m_screenRect.right() + 1;
        calib_data.screenbounds[3] = m_screenRect.bottom() + 1;
        // Even entries are x and odd ones y. Subtracting the origin makes them relative to the
        // desktop's top left: with an origin of -1920, a left edge of 0 becomes 1920.
        for (int i = 0; i < 4; ++i)
            calib_data.desktopscreenbounds[i] = calib_data.screenbounds[i] - ((i % 2) ? origin.y() : origin.x());
        calib_data.desktoprect[0] = 0;
        calib_data.desktoprect[1] = 0;
        calib_data.desktoprect[2] = desktop.width();
        calib_data.desktoprect[3] = desktop.height();
        calibLog(QString("Desktop 0 0 %1 %2\n").arg(desktop.width()).arg(desktop.height()));
        return;
    }
    if (!m_bMain || m_columns <= 0)
        return;
    // Done at the first tap and not in the constructor, which still gives the window half the
    // screen's size. The cells must match the crosses drawn by paintEventExtended: at a width of
    // 1920 with 4 columns, the second column starts at 1860 / 4 + 30 = 495.
    if (m_current == 0) {
        const int w = width() - 2 * kGridMargin, h = height() - 2 * kGridMargin;
        for (int r = 0; r < m_rows; ++r)
            for (int c = 0; c < m_columns; ++c) {
                _calibration_quad_region& cell = m_regions[size_t(r * m_columns + c)];
                cell.pixelRect[0] = c * w / m_columns + kGridMargin;
                cell.pixelRect[1] = r * h / m_rows + kGridMargin;
                cell.pixelRect[2] = (c + 1) * w / m_columns + kGridMargin;
                cell.pixelRect[3] = (r + 1) * h / m_rows + kGridMargin;
                calibLog(QString::asprintf("pixel range %d %d,%d %d,%d\n", r * m_columns + c, cell.pixelRect[0],
                                           cell.pixelRect[1], cell.pixelRect[2], cell.pixelRect[3]));
            }
    }
    if (m_current < 0 || size_t(m_current) >= m_gridPoints.size())
        return;
    m_gridPoints[size_t(m_current)] = {x, kGridYFlip - y};
    // The click number counts the taps so far, so this is the last cross whatever its index: with
    // 16 crosses the snake ends at 12.
    if (click == (m_rows + 1) * (m_columns + 1)) {
        // First the hit rectangles, since setTransform works on the corners they store relative to
        // each cell's origin.
        calcHitTestRectangles();
        for (size_t i = 0; i < m_regions.size(); ++i)
            if (!setTransform(m_regions[i]))
                calibLog(QString("Matrix transform failed %1\n").arg(i));
        emit calibrationFinished();
        return;
    }
    // One bit per cross, so a grid may have at most 64 crosses, 8 by 8.
    m_captured |= uint64_t(1) << m_current;
    m_current = nextGridPoint(m_current, m_columns);
}

// Gives each cell a bounding box and corners relative to its own origin. All crosses must have
// been taken before, as neighbouring cells share them.
void QCalibration::calcHitTestRectangles()
{
    const int perRow = m_columns + 1;
    auto P = [&](int r, int c) { return m_gridPoints[size_t(r * perRow + c)]; };
    // Which way the board's axes run across the grid: the outer sides of the
    // outer cells are widened to the board's edges whichever way that is.
    const bool xGrows = P(0, m_columns).x >= P(0, 0).x;
    const bool yGrows = P(m_rows, 0).y >= P(0, 0).y;
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < m_columns; ++c) {
            _calibration_quad_region& cell = m_regions[size_t(r * m_columns + c)];
            // Clockwise from the top left, with the first repeated to close the outline;
            // setTransform relies on this order.
            const _calibration_point corners[5] = {P(r, c), P(r, c + 1), P(r + 1, c + 1), P(r + 1, c), P(r, c)};
            // The origin takes the smaller value of the left side and of the top side only, so it
            // can differ from the box's corner when an axis runs backwards.
            const int left = std::min(P(r + 1, c).x, P(r, c).x), top = std::min(P(r, c + 1).y, P(r, c).y);
            // The hit rectangle is the cell's bounding box.
            int box[4] = {corners[0].x, corners[0].y, corners[0].x, corners[0].y};
            for (int i = 1; i < 4; ++i) {
                box[0] = std::min(box[0], corners[i].x);
                box[1] = std::min(box[1], corners[i].y);
                box[2] = std::max(box[2], corners[i].x);
                box[3] = std::max(box[3], corners[i].y);
            }
            // A position outside the outermost crosses still falls into a cell this way. If x
            // grows to the right, the left column starts at 0; if it shrinks, that column ends at
            // 20000.
            if (c == 0)
                box[xGrows ? 0 : 2] = xGrows ? 0 : kHitRight;
            if (c == m_columns - 1)
                box[xGrows ? 2 : 0] = xGrows ? kHitRight : 0;
            if (r == 0)
                box[yGrows ? 1 : 3] = yGrows ? 0 : kHitBottom;
            if (r == m_rows - 1)
                box[yGrows ? 3 : 1] = yGrows ? kHitBottom : 0;
            std::memcpy(cell.hitRect, box, sizeof box);
            cell.origin[0] = left;
            cell.origin[1] = top;
            for (int i = 0; i < 5; ++i)
                cell.corners[i] = {corners[i].x - left, corners[i].y - top};
        }
}

// Finds the projective map from the unit square to the cell's four corners and stores its inverse,
// which turns a board position, taken relative to the cell's origin, into a fraction of the cell.
// Returns false without touching the stored inverse if no such map can be computed.
bool QCalibration::setTransform(_calibration_quad_region& cell)
{
    const QRect desktop = getDesktopGeometry();
    const QPoint origin = desktopOrigin();
    cell.desktopSize[0] = desktop.width();
    cell.desktopSize[1] = desktop.height();
    cell.screenRect[0] = m_screenRect.left();
    cell.screenRect[1] = m_screenRect.top();
    cell.screenRect[2] = m_screenRect.right();
    cell.screenRect[3] = m_screenRect.bottom();
    cell.desktopOrigin[0] = origin.x();
    cell.desktopOrigin[1] = origin.y();
    calibLog(QString("Quad screen rect %1 %2 %3 %4 %5 %6\n").arg(m_screenRect.left()).arg(m_screenRect.top())
                 .arg(m_screenRect.right()).arg(m_screenRect.bottom()).arg(origin.x()).arg(origin.y()));
    const double x0 = cell.corners[0].x, y0 = cell.corners[0].y, x1 = cell.corners[1].x, y1 = cell.corners[1].y;
    const double x2 = cell.corners[2].x, y2 = cell.corners[2].y, x3 = cell.corners[3].x, y3 = cell.corners[3].y;
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    // Both are zero for a parallelogram; g and h then vanish and the map is affine.
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    const double den = dx1 * dy2 - dx2 * dy1;
    // Zero when corners 1, 2 and 3 lie on one line.
    if (den == 0) {
        calibLog("Fail on bottom\n");
        return false;
    }
    const double g = (dy2 * sx - dx2 * sy) / den, h = (dx1 * sy - dy1 * sx) / den;
    const double a = x1 - x0 + g * x1, b = x3 - x0 + h * x3, c = x0;
    const double d = y1 - y0 + g * y1, e = y3 - y0 + h * y3, f = y0;
    const double det = a * (e - f * h) - d * (b - c * h) + g * (b * f - c * e);
    if (det == 0 || !std::isfinite(det)) {
        calibLog("Fail on det\n");
        return false;
    }
    // Column by column: the first three are the factors of x, the next three those of y, the last
    // three the constants.
    const double adjugate[9] = {e - f * h, f * g - d, d * h - e * g, c * h - b, a - c * g,
                                b * g - a * h, b * f - c * e, c * d - a * f, a * e - b * d};
    int64_t inverse[9];
    for (int i = 0; i < 9; ++i) {
        // Fixed point with 30 fraction bits. For an upright cell 1000 units wide the factor 0.001
        // is stored as 1073741, the remainder cut off.
        const double v = adjugate[i] / det * 1073741824.0;
        // A value beyond 64 bits cannot be stored: the cell stays uncalibrated.
        if (!(std::fabs(v) < 9.2e18)) {
            calibLog("Fail on det\n");
            return false;
        }
        inverse[i] = static_cast<int64_t>(v);
    }
    // Copied only once all nine values have passed, so a failed cell holds no half-written matrix.
    // The negated test above also catches NaN.
    std::memcpy(cell.inverse, inverse, sizeof inverse);
    return true;
}

// Crosses 1 to 4 run clockwise from the top left, 5 % in from the edges; any other index gives the
// left middle. At 1920 by 1080 cross 1 is at 96,54.
QPoint QCalibration::target(int index) const
{
    const int mx = int(0.05 * width()), my = int(0.05 * height());
    switch (index) {
    case 1: return {mx, my};
    case 2: return {width() - mx, my};
    case 3: return {width() - mx, height() - my};
    case 4: return {mx, height() - my};
    default: return {mx, height() / 2};
    }
}

void QCalibration::paintEvent(QPaintEvent*)
{
    if (m_points <= 5)
        paintEventStandard();
    else
        paintEventExtended();
}

// Draws the whole state from corner, m_notice and m_outcome on each call. The paint that follows
// the last cross also triggers the finish, so without a repaint the calibration would not be
// completed.
void QCalibration::paintEventStandard()
{
    QPainter p(this);
    p.fillRect(rect(), s_bTouchCalibration ? QColor(160, 160, 160) : Qt::white);
    calibLog(QString("Main: %1 %2 %3 %4 %5 %6 %7\n").arg(m_bMain ? "true" : "false").arg(m_screenRect.left())
                 .arg(m_screenRect.top()).arg(m_screenRect.width()).arg(m_screenRect.height()).arg(width())
                 .arg(height()));
    if (!m_bMain)
        return;
    QString title, hint = tr5102("Please tap the cross");
    if (corner >= 1)
        title = s_bTouchCalibration
                    ? tr5102("Tap the crosses with the pen.",
                             "The user must use the pen to tap in the middle of crosses displayed on  the screen")
                    : tr5102("To cancel, hover your pen at the board and press the pen button.",
                             "in order to use the pen button, you have to hover the pen close to the board without "
                             "touching it.");
    if (!s_bTouchCalibration && corner >= 6) {
        title = tr5102("System calibrated successfully.");
    } else if (s_bTouchCalibration && corner >= 9) {
        title = tr5102("Touch calibrated successfully.",
                       "The touch layer of the board can be calibrated separately from the pen layer. This referes "
                       "to the touch capability of the board.");
    } else if (s_bTouchCalibration && corner >= 5) {
        title = tr5102("Now touch each cross for 1 second.");
        hint = tr5102("Please touch the cross.");
    }
    p.setPen(Qt::black);
    p.setFont(QFont("Helvetica", 18));
    const QRect titleBox = p.fontMetrics().boundingRect(title);
    const int titleTop = height() - 40 - titleBox.height();
    p.drawText(QRect(0, titleTop, width(), titleBox.height()), Qt::AlignHCenter, title);
    p.drawPixmap((width() - m_logo.width()) / 2, titleTop - 2 - m_logo.height(), m_logo);
    if (s_bTouchCalibration && corner >= 1 && corner < 9) {
        // The touch pass has its own title: the way out is told beneath it.
        p.setFont(QFont("Helvetica", 14));
        p.drawText(QRect(0, height() - 40 + 4, width(), 36), Qt::AlignHCenter | Qt::AlignTop,
                   tr5102("To cancel, hover your pen at the board and press the pen button."));
    }
    drawMessages(p);
    if (!m_outcome.isEmpty())
        return;
    const int targets = s_bTouchCalibration ? 4 : 5;
    for (int i = 1; i <= targets; ++i)
        drawTarget(p, target(i), false);
    // The finger pass goes over the same four crosses again: corner 5 marks cross 1 and corner 8
    // marks cross 4.
    const int current = s_bTouchCalibration && corner > 4 ? corner - 4 : corner;
    if (current >= 1 && current <= targets) {
        const QPoint t = target(current);
        drawTarget(p, t, true);
        const int d = QPixmap(":/active").height() / 2 + 10;
        QImage arrow(":/arrow");
        // The arrow points up and to the left: turned towards each corner's target.
        if (current == 2)
            arrow = arrow.mirrored(true, false);
        else if (current == 3)
            arrow = arrow.mirrored(true, true);
        else if (current == 4)
            arrow = arrow.mirrored(false, true);
        const int aw = arrow.width(), ah = arrow.height();
        p.setFont(QFont("Helvetica", 16));
        const QRect hintBox = p.fontMetrics().boundingRect(hint);
        const int hw = hintBox.width(), hh = hintBox.height();
        // Arrow and hint go towards the inside of the window: to the left of the right-hand
        // crosses, and above the two bottom ones.
        const bool right = current == 2 || current == 3, below = current == 1 || current == 2 || current == 5;
        const int ax = right ? t.x() - 5 - aw : t.x() + 5;
        const int ay = below ? t.y() + d : t.y() - d - ah;
        p.drawImage(ax, ay, arrow);
        const int hx = right ? t.x() - aw - hw - 20 : t.x() + aw + 20;
        const int hy = (below ? t.y() + d + ah : t.y() - d - ah) + hh / 4;
        p.drawText(QPoint(hx, hy), hint);
    }
    // The window may be painted again before the queued handler sets corner to -1; the flag keeps
    // the finish from being emitted twice.
    if (corner == (s_bTouchCalibration ? 9 : 6) && !m_finishEmitted) {
        m_finishEmitted = true;
        emit calibrationFinished();
    }
}

void QCalibration::drawMessages(QPainter& p) const
{
    const QString& text = m_outcome.isEmpty() ? m_notice : m_outcome;
    if (text.isEmpty())
        return;
    QFont font("Helvetica", 28);
    font.setBold(true);
    p.save();
    p.setFont(font);
    // A failed round in red, a finished calibration in the program's dark text.
    p.setPen(m_outcome.isEmpty() ? QColor(200, 0, 0) : QColor(0, 100, 0));
    p.drawText(rect().adjusted(40, 0, -40, 0), Qt::AlignCenter | Qt::TextWordWrap, text);
    p.restore();
}

void QCalibration::showOutcome(const QString& text)
{
    calibLog("Outcome shown: " + text + "\n");
    m_outcome = text;
    update();
    // The timer's context is the application, so the program ends even if this window is gone by
    // then.
    QTimer::singleShot(kOutcomeMs, qApp, [] { QCoreApplication::exit(0); });
}

// Draws the grid and highlights the cross at m_current. Once corner is -1 or past the last cross,
// only title and logo remain until an outcome is set.
void QCalibration::paintEventExtended()
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!m_bMain || m_columns <= 0)
        return;
    if (!m_outcome.isEmpty()) {
        drawMessages(p);
        return;
    }
    const QString title = tr5102("To cancel, hover your pen at the board and press the pen button.");
    p.setPen(Qt::black);
    p.setFont(QFont("Helvetica", 18));
    const QRect titleBox = p.fontMetrics().boundingRect(title);
    const int titleTop = height() - titleBox.height() - 81;
    p.drawText(QRect(0, titleTop, width(), titleBox.height()), Qt::AlignHCenter, title);
    p.drawPixmap((width() - m_logo.width()) / 2, titleTop - m_logo.height(), m_logo);
    calibLog(QString("Paint corner %1\n").arg(corner));
    const int count = (m_rows + 1) * (m_columns + 1);
    if (corner < 0 || corner > count)
        return;
    const QPixmap active(":/active");
    for (int r = 0; r <= m_rows; ++r)
        for (int c = 0; c <= m_columns; ++c) {
            const int index = r * (m_columns + 1) + c;
            // The same margin and rounding as the pixel rectangles in capturePoint; a change must
            // be made in both.
            const QPoint at((width() - 60) * c / m_columns + 30, (height() - 60) * r / m_rows + 30);
            const bool current = index == m_current && !(m_captured & (uint64_t(1) << index));
            drawTarget(p, at, current);
            if (current && corner <= 2) {
                const QImage arrow(":/arrow");
                const QImage hint = hintImage(
                    tr5102("<font color=\"#404040\">Press the <b>centre of each highlighted cross</b> with your "
                           "pen.</font>",
                           "each cross is highlighted with a darker color and an orange circle around it."));
                const int ax = at.x() + 5, ay = at.y() + active.height() / 2 + 10;
                p.drawImage(ax, ay, arrow);
                p.drawImage(ax + arrow.width() + 15, ay + arrow.height() - hint.height() / 2, hint);
            }
        }
}

// Fits finger positions to the pen positions of the same crosses and writes the resulting 3 by 3
// matrix to the board as 16-bit integers with a common multiplier. If a value doesn't fit, nothing
// is written and the result is false.
bool QCalibration::touchFit()
{
    ert_calibrate_initialize();
    for (int i = 0; i < 4; ++i) {
        known_points[i] = m_cornerPoints[i][0];
        known_points[4 + i] = m_cornerPoints[i][1];
        measured_points[i] = m_cornerPoints[4 + i][0];
        measured_points[4 + i] = m_cornerPoints[4 + i][1];
    }
    const bool usable = ert_calibrate_CalibrateAffine();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            calibLog(QString::asprintf("raw hout[%d][%d] = %f\n", i, j, Hout[3 * i + j]));
    double m = 0;
    for (double v : Hout)
        m = std::max(m, std::fabs(v));
    // The largest entry should nearly fill 16 bits, and taking off a half before rounding amounts
    // to rounding down. For a largest entry of 2, q is 16383.5 and the multiplier 16383, giving
    // 32766; 16384 would give 32768 and overflow.
    double q = 32767.0 / m;
    if (q > 0.5)
        q -= 0.5;
    const double multiplier = std::floor(q + 0.5);
    unsigned char packet[26] = {0x3A, 0x43, 0x4D, 0x31, 0x33, 0x0D};
    // The multiplier has an unsigned 16-bit field, so a matrix whose largest entry is clearly
    // below 0.5 fails here: 0.4 would need 81917. An all-zero matrix makes q infinite and fails
    // too.
    bool fits = usable && multiplier >= 1 && multiplier <= 65535;
    for (int k = 0; fits && k < 9; ++k) {
        const double v = std::floor(Hout[k] * multiplier + 0.5);
        if (!(v >= -32768 && v <= 32767)) {
            fits = false;
            break;
        }
        const int16_t value = static_cast<int16_t>(v);
        calibLog(QString::asprintf("multiplied hout[%d][%d] * %d = %d\n", k / 3, k % 3, int(multiplier), value));
        // Low byte first: 32767 is sent as 0xFF 0x7F. The nine values follow the multiplier in
        // bytes 6 and 7 and fill the packet to its end.
        packet[8 + 2 * k] = static_cast<unsigned char>(uint16_t(value) & 0xFF);
        packet[9 + 2 * k] = static_cast<unsigned char>(uint16_t(value) >> 8);
    }
    if (!fits) {
        calibLog("Touch calibration failed\n");
        QMessageBox::warning(this, tr5102("Error"), tr5102("The touch calibration failed."));
        return false;
    }
    packet[6] = static_cast<unsigned char>(uint16_t(multiplier) & 0xFF);
    packet[7] = static_cast<unsigned char>(uint16_t(multiplier) >> 8);
    return s_wrapper->WritePacket(int(s_devInfo.instance), packet, sizeof packet) > 0;
}

// Sends the result to the board first and saves it to file afterwards, so a failed save doesn't
// hold back the new calibration. The touch pass ends early: its matrix goes to the board and to no
// file.
void QCalibration::on_calibrationFinished()
{
    calibLog("Calibration done\n");
    corner = -1;
    update();
    if (!s_wrapper) {
        QCoreApplication::exit(0);
        return;
    }
    if (s_bTouchCalibration) {
        if (touchFit())
            showOutcome(tr5102("Touch calibrated successfully."));
        else
            QCoreApplication::exit(0);
        return;
    }
    const int device = int(s_devInfo.instance);
    const bool grid = m_columns * m_rows != 0;
    if (!grid) {
        unsigned char block[nuvra::kCalibDataSize32];
        const int64_t* v = nuvra::calibValues(calib_data);
        for (int i = 0; i < 42; ++i) {
            // The board's block takes the low 32 bits of each of the 42 values, 168 bytes in all.
            // Negative values such as -1920 come through as two's complement.
            const uint32_t low = static_cast<uint32_t>(v[i]);
            std::memcpy(block + 4 * i, &low, 4);
        }
        s_wrapper->SetCalibrationData(device, block);
    } else {
        s_wrapper->SetCalibrationDataEx(device, static_cast<unsigned char>(m_columns),
                                        static_cast<unsigned char>(m_rows), m_regions.data());
    }
    auto save = [&] {
        return grid ? SaveCalibrationEx(static_cast<unsigned char>(m_columns), static_cast<unsigned char>(m_rows),
                                        m_regions.data())
                    : SaveCalibration(&calib_data, int(sizeof calib_data));
    };
    QString error;
    // A wireless board: under its hub's serial number, then under its own
    // (which its record carries).
    if (s_devInfo.deviceSubClass == 3 && s_wirelessHub.valid) {
        // The save takes the serial number from the shared s_devInfo, so the hub's is put in for
        // one call and the board's restored straight after.
        const _NUVRA_DEVICE_INFO board = s_devInfo;
        s_devInfo.serialHigh = s_wirelessHub.high;
        s_devInfo.serialLow = s_wirelessHub.low;
        error = save();
        s_devInfo = board;
    }
    const QString own = save();
    if (error.isEmpty())
        error = own;
    // Set even if a save failed, since the board has already been sent the data.
    m_bCalibrated = true;
    if (!error.isEmpty())
        tellSaveFailed(this, error);
    if (error.isEmpty())
        showOutcome(tr5102("System calibrated successfully."));
    else
        QCoreApplication::exit(0);
}

// Calibrates without any crosses: the user only picks a screen, and its place on the desktop is
// sent and saved. A cancelled choice also returns true; false means that the board could not be
// opened.
bool QCalibration::calibrateHub()
{
    if (!OpenBoard(false))
        return false;
    QString name;
    const int screen = selectScreen(name, false, 7);
    if (screen < 0) {
        CloseBoard();
        return true;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* chosen = screen < screens.size() ? screens[screen] : QGuiApplication::primaryScreen();
    const QRect r = chosen ? chosen->geometry() : QRect();
    const QRect desktop = getDesktopGeometry();
    const QPoint origin = desktopOrigin();
    _CALIB_DATA record;
    std::memset(&record, 0, sizeof record);
    record.viewport[2] = r.width();
    record.viewport[3] = r.height();
    record.screenbounds[0] = r.left();
    record.screenbounds[1] = r.top();
    record.screenbounds[2] = r.right() + 1;
    record.screenbounds[3] = r.bottom() + 1;
    for (int i = 0; i < 4; ++i)
        record.desktopscreenbounds[i] = record.screenbounds[i] - ((i % 2) ? origin.y() : origin.x());
    record.desktoprect[2] = desktop.width();
    record.desktoprect[3] = desktop.height();
    calibLog(QString("wnd rect %1 %2 %3 %4\n").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom()));
    calibLog(QString("Desktop 0 0 %1 %2\n").arg(desktop.width()).arg(desktop.height()));
    unsigned char block[nuvra::kCalibDataSize32];
    const int64_t* v = nuvra::calibValues(record);
    for (int i = 0; i < 42; ++i) {
        const uint32_t low = static_cast<uint32_t>(v[i]);
        std::memcpy(block + 4 * i, &low, 4);
    }
    s_wrapper->SetCalibrationData(int(s_devInfo.instance), block);
    const QString error = SaveCalibration(&record, int(sizeof record));
    m_bCalibrated = true;
    if (!error.isEmpty())
        tellSaveFailed(nullptr, error);
    // Last, because it may delete the wrapper that the send above uses.
    CloseBoard();
    return true;
}
