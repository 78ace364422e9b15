// The capture's drawing: the board's destinations redirected while it
// records, its points from the window system (system mode) or from the
// board's packets on the library's thread (private mode), drawn onto a
// screen-sized picture saved as annotation.png.
// Before any Qt header: the library's own header uses the name "slots".
#include "NuvraWrapper.h"

#include "Diagnostics.h"

#include "Diagnostics_p.h"

#include <QDebug>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QTouchEvent>

#include <cstring>

namespace diagnostics_p {

// The two colour tables are filled by coloursMade below, before the program starts drawing.
QColor PenColours[4];
QColor TouchColours[4];
// One entry per slot, as many as Diagnostics::kSlots. Both coordinates share one 64-bit value, so
// a reader on another thread never sees the x of one point with the y of the next.
std::atomic<uint64_t> Pos[132];
QRect ScreenSize;
NuvraWrapper* s_wrapper = nullptr;
NuvraBoardInfo s_boardInfo;
// SetPointerDestinations leaves the record it stopped at in here, and startAnnotation reads it
// right afterwards.
_NUVRA_DEVICE_INFO info;

}  // namespace diagnostics_p

using namespace diagnostics_p;

namespace {

constexpr int kRepaintMs = 10;
// Slots 0 to 3 belong to pens 1 to 4; contact 0 starts at slot 4 and contact 127 ends at 131.
constexpr int kTouchSlots = 4;

// What the packet callback knows of the chosen board: a copy made before it
// is registered, so that it never reads `info` while the GUI thread rewrites it.
std::atomic<int> callbackInstance{-1};   // -1: not an optical board, every packet dropped
// Written with relaxed order and made visible by the release store to callbackInstance that
// follows them.
std::atomic<int> callbackLeft{0}, callbackTop{0}, callbackWidth{0}, callbackHeight{0};

// Runs during static initialisation, after the tables above it in this file. The shades go down in
// steps of 50: 250, 200, 150, 100. kNoPoint is defined only below, so the empty value is packed
// here directly.
const bool coloursMade = [] {
    for (int i = 0; i < 4; ++i) {
        PenColours[i] = QColor(0, 250 - 50 * i, 0, 255);
        TouchColours[i] = QColor(250 - 50 * i, 0, 0, 255);
    }
    for (auto& p : Pos)
        p.store(packPoint(-1, -1), std::memory_order_relaxed);
    return true;
}();

// Marks a lifted or unused slot; readers test for a negative x.
const uint64_t kNoPoint = packPoint(-1, -1);

// The text sits in a fixed array that may be filled to its end without a terminating zero, hence
// the bounded length.
QString deviceText(const _NUVRA_DEVICE_INFO& record)
{
    return QString::fromLatin1(record.deviceText, int(strnlen(record.deviceText, sizeof record.deviceText)));
}

QString deviceName(const _NUVRA_DEVICE_INFO& record)
{
    return QString::fromLatin1(record.name, int(strnlen(record.name, sizeof record.name)));
}

// Maps board coordinates, 0 to 32767 on each axis, to screen pixels and drops the fraction. On a
// screen 1920 wide starting at 0, x = 16384 gives 960.
uint64_t scaled(unsigned x, unsigned y)
{
    const int left = callbackLeft.load(std::memory_order_relaxed);
    const int top = callbackTop.load(std::memory_order_relaxed);
    const int width = callbackWidth.load(std::memory_order_relaxed);
    const int height = callbackHeight.load(std::memory_order_relaxed);
    return packPoint(left + int(width * (x / 32767.0)), top + int(height * (y / 32767.0)));
}

}  // namespace

// The index is not checked; it must be from 0 to kSlots - 1.
QPoint Diagnostics::slot(int index)
{
    const uint64_t p = Pos[index].load(std::memory_order_acquire);
    return QPoint(pointX(p), pointY(p));
}

QRect Diagnostics::screenSize()
{
    return ScreenSize;
}

NuvraWrapper* Diagnostics::wrapper()
{
    return s_wrapper;
}

// Finds the first matching board, then does one of three things: stores its pen and touch
// destinations (save), writes those back (restore), or sets them all to the given destination.
// Without a wrapper or a board it does nothing. Each call searches again, so a board that has
// since changed is noticed by its instance and name.
void Diagnostics::SetPointerDestinations(bool save, bool restore, unsigned char destination)
{
    if (!s_wrapper)
        return;
    bool found = false;
    for (int i = 0; i < s_wrapper->GetDeviceCount(); ++i) {
        // The record is reset for each device, so nothing from the previous one remains, and its
        // version field is filled in before the call.
        std::memset(&info, 0, sizeof info);
        info.recordVersion = 9;
        if (s_wrapper->EnumDeviceInfo(i, &info) && info.deviceClass == 1 && info.deviceSubClass == 2
            && s_boardInfo.isBoard(BOARD_CORVEL, deviceText(info))) {
            found = true;
            break;
        }
    }
    if (!found)
        return;
    const int instance = int(info.instance);
    if (save) {
        // Pens are numbered from 1, the array from 0.
        for (unsigned char p = 1; p <= 4; ++p)
            savedPenDestinations[p - 1] = s_wrapper->GetPointingDeviceDestination(instance, p, false);
        savedTouchDestination = s_wrapper->GetTouchDestination(instance);
        saved_ = true;
        savedInstance_ = instance;
        savedName_ = deviceName(info);
        return;
    }
    // Only the board whose destinations were saved is changed, so that they
    // can always be put back, and only there.
    if (!saved_ || instance != savedInstance_ || deviceName(info) != savedName_) {
        qDebug() << "[Diagnostics] destinations left alone: not the board they were saved from";
        return;
    }
    // Makes a second restore harmless: redirected_ is set by a redirect and cleared by a restore,
    // so the board is written back once per redirect.
    if (restore && !redirected_)
        return;
    for (unsigned char p = 1; p <= 4; ++p)
        s_wrapper->SetPointingDeviceDestination(instance, p, false,
                                                restore ? savedPenDestinations[p - 1] : destination);
    const unsigned char touch = restore ? savedTouchDestination : destination;
    s_wrapper->SetTouchDestinationEx(instance, touch, touch == 1);
    redirected_ = !restore;
}

// Prepares the picture and empties the slots, redirects the board, then picks the source of
// points: the event filter for every mode except 1, the packet callback with a repaint timer for
// mode 1. stopAnnotation undoes it.
void Diagnostics::startAnnotation(unsigned char mode)
{
    if (!canvas) {
        const QRect screen = ScreenSize;
        canvas = new QImage(screen.right() - screen.left() + 1, screen.bottom() - screen.top() + 1,
                            QImage::Format_RGB32);
        // A new QImage has undefined contents, so it has to be filled.
        canvas->fill(Qt::white);
    }
    // Both arrays are reset, so the first point of each slot starts a new stroke instead of
    // joining one from an earlier recording.
    for (int i = 0; i < kSlots; ++i) {
        Pos[i].store(kNoPoint, std::memory_order_release);
        lastPos[i] = QPoint(-1, -1);
    }
    // Also serves as the switch that paintEvent checks before it draws.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    stopHit = false;
    SetPointerDestinations(false, false, mode);
    if (mode != 1) {
        touchSeen = false;
        // The dialog filters its own events, so eventFilter sees them before the normal handlers
        // do.
        installEventFilter(this);
        setAttribute(Qt::WA_AcceptTouchEvents, true);
        return;
    }
    const bool corvel = s_boardInfo.isBoard(BOARD_CORVEL, deviceText(info));
    // Packets are dropped while the geometry is rewritten. The release store further down pairs
    // with the acquire load in data_callback, so a callback that sees the new instance also sees
    // the new geometry.
    callbackInstance.store(-1, std::memory_order_release);
    callbackLeft.store(ScreenSize.left(), std::memory_order_relaxed);
    callbackTop.store(ScreenSize.top(), std::memory_order_relaxed);
    callbackWidth.store(ScreenSize.right() - ScreenSize.left() + 1, std::memory_order_relaxed);
    callbackHeight.store(ScreenSize.bottom() - ScreenSize.top() + 1, std::memory_order_relaxed);
    callbackInstance.store(corvel ? int(info.instance) : -1, std::memory_order_release);
    if (s_wrapper)
        s_wrapper->SetCallback(int(info.instance), &Diagnostics::data_callback, nullptr);
    if (repaintTimer) {
        repaintTimer->stop();
        repaintTimer->deleteLater();
    }
    // The callback only stores points, as widgets may be touched on the GUI thread alone; this
    // timer does the repainting.
    repaintTimer = new QTimer(this);
    connect(repaintTimer, &QTimer::timeout, this, &Diagnostics::updateTimer);
    repaintTimer->start(kRepaintMs);
}

// Saves the picture into the capture folder and puts the board's destinations back. It must run
// while the wrapper still exists, and may also be called when no annotation was started.
void Diagnostics::stopAnnotation()
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    removeEventFilter(this);
    if (canvas) {
        // The file name is appended without a separator, so the path has to end in one.
        const QString folder = getTirnelTempPath();
        if (folder.isEmpty() || !canvas->save(folder + QStringLiteral("annotation.png"), "PNG", 100))
            failures_ << QStringLiteral("annotation.png");
        delete canvas;
        canvas = nullptr;
    }
    SetPointerDestinations(false, true, 0);
    if (repaintTimer) {
        // stopAnnotation may run inside the timer's own timeout.
        repaintTimer->stop();
        repaintTimer->deleteLater();
        repaintTimer = nullptr;
    }
}

// Byte 0 of a packet is its length and byte 1 its kind; records follow from byte 2. Called on the
// library's thread, so it uses only atomics and no widget.
void Diagnostics::data_callback(int instance, const unsigned char* packet, unsigned int size, void*)
{
    const int chosen = callbackInstance.load(std::memory_order_acquire);
    if (chosen < 0 || instance != chosen || !packet || size < 2)
        return;
    // The shorter of the stated and the delivered length, so a cut-off record at the end is never
    // read.
    const unsigned end = std::min<unsigned>(packet[0], size);
    if (packet[1] == 'E') {
        // Seven bytes per contact: two contacts make a packet of 16 bytes, with records at 2 and
        // 9.
        for (unsigned at = 2; at < packet[0] && at + 7 <= end; at += 7) {
            const unsigned char* r = packet + at;
            // The low seven bits are the contact number, at most 127, which keeps the index within
            // 131. The top bit tells whether the contact is down.
            const int slotIndex = kTouchSlots + (r[0] & 0x7f);
            // Coordinates arrive low byte first: 0x00 then 0x40 is 16384.
            const uint64_t p = (r[0] & 0x80) ? scaled(r[1] | r[2] << 8, r[3] | r[4] << 8) : kNoPoint;
            Pos[slotIndex].store(p, std::memory_order_release);
        }
    } else if (packet[1] == '!') {
        for (unsigned at = 2; at < packet[0] && at + 6 <= end; at += 6) {
            const unsigned char* r = packet + at;
            // Bits 3 to 5 hold the pen number and bit 0 tells whether it is down: 0x11 is pen 2,
            // down, stored in slot 1. Numbers outside 1 to 4 have no pen slot and are skipped.
            const int pen = (r[5] >> 3) & 7;
            if (pen < 1 || pen > 4)
                continue;
            const uint64_t p = (r[5] & 1) ? scaled(r[1] | r[2] << 8, r[3] | r[4] << 8) : kNoPoint;
            Pos[pen - 1].store(p, std::memory_order_release);
        }
    }
}

bool Diagnostics::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != this)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        // From the first touch event on, mouse events no longer draw in this recording, so a
        // finger is not drawn a second time as pen 1.
        if (!touchSeen) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            uint64_t p = kNoPoint;
            // Moving without the left button stores the empty point, which ends the stroke.
            if (mouse->buttons() & Qt::LeftButton)
                p = packPoint(qRound(mouse->localPos().x()), qRound(mouse->localPos().y()));
            Pos[0].store(p, std::memory_order_release);
            update();
        }
        return false;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        touchSeen = true;
        // Every contact is cleared first, so one that the event no longer lists does not keep its
        // old position.
        for (int i = kTouchSlots; i < kSlots; ++i)
            Pos[i].store(kNoPoint, std::memory_order_release);
        auto* touch = static_cast<QTouchEvent*>(event);
        const Qt::TouchPointStates states = touch->touchPointStates();
        for (const QTouchEvent::TouchPoint& point : touch->touchPoints()) {
            const int slotIndex = kTouchSlots + (point.id() & 0x7f);
            if (states & Qt::TouchPointReleased)
                continue;
            if (states & Qt::TouchPointMoved)
                Pos[slotIndex].store(packPoint(qRound(point.pos().x()), qRound(point.pos().y())),
                                     std::memory_order_release);
        }
        update();
        // Accepting the begin event is what makes Qt deliver the updates and the end that follow.
        event->accept();
        return true;
    }
    default:
        return false;
    }
}

// Adds the newest piece of each stroke to the canvas, then copies the whole canvas to the window.
// The canvas keeps all earlier strokes, so only the last position of each slot has to be
// remembered.
void Diagnostics::paintEvent(QPaintEvent*)
{
    if (!canvas || !testAttribute(Qt::WA_OpaquePaintEvent))
        return;
    {
        QPainter painter(canvas);
        const QPoint stopTopLeft = stopButton->mapToGlobal(QPoint(0, 0));
        const QRect stopRect = stopButton->geometry();
        for (int i = 0; i < kSlots; ++i) {
            // Touch colours repeat every four contacts: slots 4 and 8 share the first one.
            const QColor& colour = i < kTouchSlots ? PenColours[i % 4] : TouchColours[i % 4];
            painter.setPen(QPen(colour, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            const uint64_t packed = Pos[i].load(std::memory_order_acquire);
            const QPoint p(pointX(packed), pointY(packed));
            if (p.x() >= 0 && p != lastPos[i]) {
                // A first point becomes its own predecessor, so the line below draws a dot. Only
                // this point is tested against the Stop button: a stroke that begins elsewhere and
                // crosses the button does not end the recording.
                if (lastPos[i].x() == -1) {
                    lastPos[i] = p;
                    if (p.x() >= stopTopLeft.x() && p.x() <= stopTopLeft.x() + (stopRect.right() - stopRect.left())
                        && p.y() >= stopTopLeft.y() && p.y() <= stopTopLeft.y() + (stopRect.bottom() - stopRect.top()))
                        stopHit = true;
                }
                painter.drawLine(lastPos[i], p);
            }
            // Also stores the empty point after a lift, so the next contact starts a new stroke.
            lastPos[i] = p;
        }
    }
    QPainter onDialog(this);
    onDialog.drawImage(0, 0, *canvas);
}

// Runs in private mode only. update() merely schedules a paint, so the flag tested here was set by
// an earlier one.
void Diagnostics::updateTimer()
{
    update();
    if (stopHit) {
        // Cleared before the call, because finish opens a modal dialog and returns much later.
        stopHit = false;
        qDebug() << "[Diagnostics] Stop clicked";
        stateMachine(EventStop, 0);
    }
}
