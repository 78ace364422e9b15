/*
 * Polls the controller on a timer and passes each result to respond(), which either hands a
 * gesture code to GestResp() or, for code 0, takes one step of the scroll that follows a flick.
 * GestResp() turns codes into pointer, wheel and key calls on the shared XInputSimulator. The
 * scroll momentum, the pinch reference and the last code carry over between results, so the order
 * of results matters. Shutdown runs in two stages: onExit() stops polling and asks the controller
 * to finish, and onUSBDeviceDeleted() then drops the controller and leaves the event loop.
 */
#include "Widget.h"

#include "Controller.h"
#include "XInputSimulator.h"
#include "printDebug.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimerEvent>

using namespace xinput;

Widget::Widget(QWidget* parent) : QWidget(parent)
{
    ui.setupUi(this);
    connect(ui.pushButton, &QPushButton::clicked, this, &Widget::onClean);
    m_controller = new Controller(this);
    m_lastScale = 1.0f;
    m_lastGesture = 0;
    QThread::msleep(10);
    m_scrollMomentum = 0;
}

Widget::~Widget()
{
    delete m_controller;
}

bool Widget::initialize()
{
    return m_controller && m_controller->initialize();
}

void Widget::start()
{
    m_timerId = startTimer(kTickMs);
}

void Widget::timerEvent(QTimerEvent* event)
{
    // Momentum steps pass this test as well, so the scroll decays only on ticks where the
    // controller reports pending data.
    if (event->timerId() != m_timerId || !m_controller || !m_controller->hasDataPending())
        return;
    respond(m_controller->processGesture());
}

void Widget::respond(const gesture_info& g)
{
    XInputSimulator& sim = XInputSimulator::getInstance();
    if (g.code != 0) {
        // A new gesture cancels the scroll still running; a flick then sets fresh momentum in
        // GestResp, and m_count keeps its starting value for the decay.
        if (m_scrollMomentum != 0)
            m_scrollMomentum = m_count = 0;
        GestResp(g);
        m_count = m_scrollMomentum;
        return;
    }
    // The pinch reference returns to 1.0 but m_lastGesture stays, so a 0x25 that follows an
    // earlier 0x25 across such a tick is measured from 1.0.
    m_lastScale = 1.0f;
    if (m_scrollMomentum > 0) {
        --m_scrollMomentum;
        sim.setStop(true);
        // The step shrinks in proportion to the momentum left. Starting at 150, the first step is
        // 149 * 10 / 150 = 9; it falls to 1 at 15 and to 0 at 14, after which nothing is scrolled.
        if (m_count >= 11)
            m_index = m_scrollMomentum * 10 / m_count;
        if (m_index > 0)
            sim.mouseScrollY(m_index);
    } else if (m_scrollMomentum < 0) {
        ++m_scrollMomentum;
        sim.setStop(true);
        // Same decay with negative steps: from -150, (-149 * -10) / -150 = -9.
        if (m_count <= -11)
            m_index = (m_scrollMomentum * -10) / m_count;
        if (m_index < 0)
            sim.mouseScrollY(m_index);
    }
}

void Widget::GestResp(const gesture_info& g)
{
    XInputSimulator& sim = XInputSimulator::getInstance();
    switch (g.code) {
    case 0x21:
        // The move comes first because the click should land at the tapped point; button 2 is the
        // right one.
        sim.mouseMoveTo(g.x, g.y, MouseMoved);
        sim.mouseClick(2);
        break;
    case 0x22:
        switch (g.direction) {
        case 1:
            printDebug("DoubleFigures_UP \n");
            m_scrollMomentum = 0;
            sim.setStop(true);
            sim.mouseScrollY(-2);
            break;
        case 2:
            printDebug("DoubleFigures_Down \n");
            m_scrollMomentum = 0;
            sim.setStop(true);
            sim.mouseScrollY(2);
            break;
        case 3:
            printDebug("DoubleFigures_Left \n");
            // Sideways moves press the opposite arrow: fingers going left send Right, as when
            // dragging the page itself.
            sim.keyClick(KeyRight, NoFlags);
            break;
        case 4:
            printDebug("DoubleFigures_Right \n");
            sim.keyClick(KeyLeft, NoFlags);
            break;
        }
        break;
    case 0x23:
        // Speed is in mm per ms, so 1.5 downwards gives a momentum of 150. Sideways flicks leave
        // the 0 set by respond.
        if (g.direction == 2)
            m_scrollMomentum = int(g.speed * 100);
        else if (g.direction == 1)
            m_scrollMomentum = int(g.speed * -100);
        break;
    case 0x24: sim.keyClick(g.angle > 0 ? KeyL : KeyR, Command); break;
    case 0x25: {
        float reference = m_lastScale;
        if (m_lastGesture != 0x25)
            reference = m_lastScale = g.scale;   // the first code of a run only sets the reference
        const float d = g.scale - reference;
        // Each key press moves the reference. From 1.0, a scale of 1.5 sends one zoom-in and sets
        // 1.5; the next press then needs more than 1.9 or less than 1.3.
        if (d > 0.4f) {
            m_lastScale = g.scale;
            sim.keyClick(KeyEqual, Command);
        } else if (d < -0.2f) {
            m_lastScale = g.scale;
            sim.keyClick(KeyMinus, Command);
        }
        break;
    }
    case 0x32:
        if (g.scale != 1.0f)
            sim.keyClick(KeyF11, SecondaryFn);
        break;
    case 0x33: {
        // Indexed by direction, 1 to 4; entry 0 is a filler that the range check keeps out. Left
        // and right are swapped here too.
        static const unsigned short keys[] = {0, KeyUp, KeyDown, KeyRight, KeyLeft};
        if (g.direction >= 1 && g.direction <= 4)
            sim.keyCtrlSequence(keys[g.direction]);
        break;
    }
    case 0x42:
    case 0x52:
        if (g.scale != 1.0f)
            launch();
        break;
    case 0x43: {
        static const int keys[] = {0, KeyUp, KeyDown, KeyRight, KeyLeft};
        if (g.direction >= 1 && g.direction <= 4)
            sim.keyClick(keys[g.direction], Control);
        break;
    }
    default: break;
    }
    // Set after the switch, since the pinch case compares against the previous code.
    m_lastGesture = g.code;
    update();
}

// The setting "launcher" (program, then arguments) of halvmacgestures.ini, run
// without a shell; unset, Super pressed and released opens the desktop's overview.
void Widget::launch()
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halvane"),
                       QStringLiteral("halvmacgestures"));
    const QStringList launcher = settings.value(QStringLiteral("launcher")).toStringList();
    // A list whose first entry is empty counts as unset.
    if (!launcher.isEmpty() && !launcher.first().isEmpty())
        QProcess::startDetached(launcher.first(), launcher.mid(1));
    else
        XInputSimulator::getInstance().keyClick(KeySuper, NoFlags);
}

void Widget::onClean()
{
    ui.textEdit_show->clear();
}

void Widget::onExit()
{
    // Polling stops before the controller shuts down; clearing the id keeps a second call from
    // killing the timer again.
    if (m_timerId) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    if (!m_controller) {
        QCoreApplication::exit(0);
        return;
    }
    m_controller->waitForUSBDeviceDeleted();
}

void Widget::onUSBDeviceDeleted()
{
    // Later: the controller is still inside the signal that brought us here.
    if (m_controller)
        m_controller->deleteLater();
    QThread::msleep(10);
    // The destructor and timerEvent both look at this pointer, so it must not outlive the
    // scheduled deletion.
    m_controller = nullptr;
    QCoreApplication::exit(0);
}

void Widget::onVersion()
{
    if (m_trayIcon)
        m_trayIcon->showMessage(tr("Version"), tr("Kestrivel Ver 0.10"), QSystemTrayIcon::Information, 10000);
    update();
}

// main invokes this slot by name, so a rename would still compile but break the call at run time.
void Widget::messageReceived(QString message)
{
    if (message == QLatin1String("0"))
        onExit();
}

void Widget::closeEvent(QCloseEvent* event)
{
    // Closing the window only hides it; the program ends through onExit.
    event->ignore();
    if (m_shown) {
        m_shown = false;
        hide();
    }
    update();
}

void Widget::setAutoRun()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart";
    const QString path = dir + "/halvmacgestures.desktop";
    const QString program = QCoreApplication::applicationFilePath();
    // Exec's quoting: inside double quotes, these four take a backslash.
    QString quoted = program;
    // The backslash must come first: a$b becomes a\$b, and a later backslash pass would double the
    // one just added.
    for (const char* c : {"\\", "\"", "`", "$"})
        quoted.replace(QLatin1String(c), QLatin1String("\\") + QLatin1String(c));
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll().contains(program.toUtf8()))
        return;
    QDir().mkpath(dir);
    // QSaveFile replaces the target only on commit, so a failed write leaves an existing entry
    // intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write("[Desktop Entry]\nType=Application\nName=halvmacgestures\nExec=\"" + quoted.toUtf8() +
               "\"\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
    file.commit();
}
