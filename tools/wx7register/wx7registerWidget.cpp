/*
 * Runs a pairing wizard for a wireless board as a chain of queued Qt signals and a one-second
 * countdown. In the window that creates the shared wrapper, a delayed scan lists the devices,
 * picks a hub, draws the PIN and starts the timers; later windows skip the scan and start their
 * timers at once. The step timer then drives pairingState from the introduction through the PIN
 * letters to the wait for a reply. A reply from the hub, a timeout and a right click all end in
 * onReceivedRegistration, which settles the outcome. Wrapper and PIN are static, so all windows
 * share one binding and show the same letters.
 */
#include "wx7registerWidget.h"

#include "HubPackets.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

// Null means that no window owns the binding yet; the constructor uses this to decide which window
// talks to the hardware.
NuvraWrapper* wx7registerWidget::wrapper = nullptr;
// Holds zeros until onHardwareChange draws the letters, so code that turns a letter into a cell
// index must check the range.
char wx7registerWidget::PIN[4] = {0, 0, 0, 0};

namespace {

constexpr int kMaxIntroductionPictures = 8;
// Both ends are accepted: 500 and 600 pass, 499 and 601 do not.
constexpr unsigned kVersionLow = 500, kVersionHigh = 600;

} // namespace

QString wx7registerWidget::title()
{
    return QStringLiteral("WX7 Registration");
}

wx7registerWidget::wx7registerWidget(int screen, QWidget* parent) : QWidget(parent)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    QPalette p = palette();
    p.setColor(QPalette::All, backgroundRole(), QColor(246, 144, 30));
    setPalette(p);
    setAutoFillBackground(true);

    auto* box = new QVBoxLayout(this);
    messageLabel = new QLabel(this);
    messageLabel->setWordWrap(true);
    messageLabel->setFont(QFont(QStringLiteral("Arial"), 20));
    messageLabel->setAlignment(Qt::AlignVCenter);
    box->addWidget(messageLabel);

    // Pictures are numbered from 0 without gaps, since the first one that fails to load ends the
    // search.
    for (int i = 0; i < kMaxIntroductionPictures; ++i) {
        QPixmap picture(QStringLiteral(":/images/registration/screen %1.png").arg(i));
        if (picture.isNull()) {
            qDebug("no more pics");
            break;
        }
        screenFrames.append(picture);
    }
    // The count is fixed before appending, so the last two original pictures are repeated twice.
    // With four pictures the order becomes 0 1 2 3 2 3 2 3.
    const int found = screenFrames.size();
    if (found >= 2)
        for (int i = 0; i < 2; ++i) {
            screenFrames.append(screenFrames[found - 2]);
            screenFrames.append(screenFrames[found - 1]);
        }
    for (const char* name : {"pen0", "pen1"})
        penFrames.append(QPixmap(QStringLiteral(":/images/registration/%1.png").arg(QLatin1String(name))));
    if (!screenFrames.isEmpty())
        messageLabel->setPixmap(screenFrames.first());

    // Queued, because the signal may be emitted a few lines below, inside the constructor; the
    // slot then runs only once the event loop does.
    connect(this, &wx7registerWidget::startAnimation, this, &wx7registerWidget::onStartAnimation,
            Qt::QueuedConnection);
    if (wrapper) {
        emit startAnimation();
    } else {
        wrapper = new NuvraWrapper;
        wrapper->Attach();
        ownsWrapper = true;
        connect(this, &wx7registerWidget::connectHardware, this, &wx7registerWidget::onConnectHardware,
                Qt::QueuedConnection);
        connect(this, &wx7registerWidget::hardwareConnected, this, &wx7registerWidget::onHardwareChange,
                Qt::QueuedConnection);
        connect(this, &wx7registerWidget::receivedRegistration, this, &wx7registerWidget::onReceivedRegistration,
                Qt::QueuedConnection);
        // With this window as context, the shot is dropped if the window is destroyed first. The
        // scan it triggers replaces the wrapper attached above with a new one.
        QTimer::singleShot(1000, this, [this] { emit connectHardware(); });
    }

    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screen >= 0 && screen < screens.size()) {
        move(screens[screen]->geometry().topLeft());
        setGeometry(screens[screen]->geometry());
    }
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    show();
    showFullScreen();
}

wx7registerWidget::~wx7registerWidget()
{
    // Other windows only borrow the pointer. Resetting it to null lets a window created later
    // become the owner.
    if (ownsWrapper) {
        delete wrapper;
        wrapper = nullptr;
    }
}

void wx7registerWidget::externalMessage(QString)
{
}

// Runs for the first scan and again after each plug-and-play callback. It rebuilds the binding and
// the device list from scratch, then passes on to onHardwareChange through a queued signal.
void wx7registerWidget::onConnectHardware()
{
    // Cleared first, so dataCallback ignores packets until onHardwareChange has chosen a hub
    // again.
    hubChosen = false;
    delete wrapper;
    wrapper = new NuvraWrapper;
    wrapper->Attach();
    wrapper->SetPnpCallback(&wx7registerWidget::PnpCallback, this);
    deviceList.clear();
    const int count = wrapper->GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        _NUVRA_DEVICE_INFO info{};
        info.recordVersion = 9;
        if (wrapper->EnumDeviceInfo(i, &info)) {
            deviceList.append(info);
            // Registered for each listed device, whatever its version; dataCallback does the
            // filtering by instance.
            wrapper->SetCallback(int(info.instance), &wx7registerWidget::dataCallback, this);
        }
    }
    emit hardwareConnected();
}

// Only emits a queued signal. The slot deletes the wrapper, which must not happen while the
// wrapper is still inside this callback.
void wx7registerWidget::PnpCallback(void* context)
{
    emit static_cast<wx7registerWidget*>(context)->connectHardware();
}

// Called by the library, so it touches only the atomic members and emits a queued signal; widgets
// and pairingState are left to the window's own thread.
void wx7registerWidget::dataCallback(int instance, const unsigned char* data, unsigned int length, void* context)
{
    if (!data || !length)
        return;
    auto* window = static_cast<wx7registerWidget*>(context);
    if (!hubpackets::isRegistrationReply(data, length))
        return;
    // Only the hub the wizard handed the PIN to registers a board.
    if (window->hubChosen && uint32_t(instance) == window->hubInstance)
        emit window->receivedRegistration(true);
}

// Blocks the calling thread, so the window's timers stand still meanwhile. It needs a wrapper and
// a filled hubInfo. Nothing is returned: if the channel can't be opened the handler never runs,
// and callers learn the result only from variables their handler sets.
void wx7registerWidget::exchange(const char* command, unsigned timeoutMs,
                                 const std::function<bool(const uint8_t*, size_t)>& handler)
{
    const int instance = int(hubInfo.instance);
    const int channel = wrapper->OpenSynchronousChannel(instance, nullptr, nullptr);
    if (channel < 0)
        return;
    // Sent after the channel is open, so that a quick reply finds it waiting.
    wrapper->SendCommand(instance, command);
    uint8_t buffer[255];
    for (;;) {
        const int n = wrapper->ReadSynchronousPacket(instance, channel, buffer, sizeof buffer, timeoutMs);
        if (n <= 0)
            break;
        // The length is capped at the buffer size, so the handler never reads past the buffer even
        // if a larger count is reported.
        if (handler(buffer, std::min<size_t>(size_t(n), sizeof buffer)))
            break;
    }
    wrapper->CloseSynchronousChannel(instance, channel);
}

void wx7registerWidget::onHardwareChange()
{
    int registered = 0;
    bool hubFound = false;
    for (const _NUVRA_DEVICE_INFO& device : deviceList) {
        // The loop does not stop at a match, so with several suitable hubs the last one listed is
        // kept.
        if (device.versionNumber < kVersionLow || device.versionNumber > kVersionHigh)
            continue;
        hubFound = true;
        hubInfo = device;
        // The instance is stored before the flag, so a callback that sees the first choice also
        // sees a valid instance.
        hubInstance = device.instance;
        hubChosen = true;
        // The count that decides is the one of the hub kept.
        registered = 0;
        char query[16];
        // The board number is padded to two digits, so a one-digit number gets a leading zero.
        std::snprintf(query, sizeof query, ":GD%02d\r", hubpackets::kWirelessBoard);
        exchange(query, 500, [&](const uint8_t* p, size_t n) { return hubpackets::readCount(p, n, &registered); });
    }

    bool quit = false;
    if (registered != 0) {
        QMessageBox box(QMessageBox::Question, title(),
                        tr("There is already a registered WX7 on this hub.\nDo you want to clear it first ?"),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::Yes);
        if (box.exec() == QMessageBox::Yes) {
            char clear[16];
            std::snprintf(clear, sizeof clear, ":CS%02d\r", hubpackets::kWirelessBoard);
            exchange(clear, 500, hubpackets::isClearDone);
        } else {
            quit = true;
        }
    } else if (!hubFound) {
        QMessageBox box(QMessageBox::Information, title(),
                        tr("You must connect a Halvane NuvraHub to register a wireless WX7 whiteboard."),
                        QMessageBox::Ok, this);
        box.exec();
        quit = true;
    }

    if (wrapper) {
        GeneratePin(PIN);
        // Set only when none is active: a rescan would otherwise stack a second cursor, and the
        // single restore in onReceivedRegistration would not bring the pointer back.
        if (!QApplication::overrideCursor())
            QApplication::setOverrideCursor(Qt::BlankCursor);
        emit startAnimation();
    }
    if (quit)
        QCoreApplication::quit();
}

// Redraws a letter until it differs from the earlier ones. They must differ because each letter
// has its own cell in the display, and a repeat would light the same cell twice. The buffer needs
// room for four characters.
void wx7registerWidget::GeneratePin(char* pin)
{
    QRandomGenerator* random = QRandomGenerator::system();
    pin[0] = char('A' + random->bounded(6));
    do
        pin[1] = char('A' + random->bounded(6));
    while (pin[1] == pin[0]);
    do
        pin[2] = char('A' + random->bounded(6));
    while (pin[2] == pin[0] || pin[2] == pin[1]);
    pin[3] = 0;
}

// Leaves the three outputs untouched when it returns false. As the handler never ends the
// exchange, a call lasts until one full second passes without a packet.
bool wx7registerWidget::getDeviceInformation(int& byte7, int& byte9, int& value)
{
    bool got = false;
    hubpackets::HubInformation info;
    exchange(":GI\r", 1000, [&](const uint8_t* p, size_t n) {
        hubpackets::HubInformation reply;
        if (hubpackets::readInformation(p, n, &reply)) {
            info = reply;
            got = true;
        }
        return false;   // the last reply counts
    });
    if (got) {
        byte7 = info.byte7;
        byte9 = info.byte9;
        value = info.value;
    }
    return got;
}

void wx7registerWidget::onStartAnimation()
{
    // A rescan restarts the window's two timers; it never adds more.
    if (!animationTimer) {
        animationTimer = new QTimer(this);
        connect(animationTimer, &QTimer::timeout, this, &wx7registerWidget::animation);
    }
    animationTimer->start(750);
    if (!stepTimer) {
        stepTimer = new QTimer(this);
        connect(stepTimer, &QTimer::timeout, this, &wx7registerWidget::advanceState);
    }
    // Seconds for two passes at 750 ms a frame. Eight frames give 8 * 1500 / 1000 = 12 seconds,
    // and one pass takes 6.
    stepCountdown = screenFrames.size() * 1500 / 1000;
    stepTimer->start(1000);
}

void wx7registerWidget::animation()
{
    if (pairingState == Introduction && !screenFrames.isEmpty()) {
        // One index serves both picture lists, so it is brought into the range of the current list
        // before use.
        frameIndex %= screenFrames.size();
        messageLabel->setPixmap(screenFrames[frameIndex]);
        frameIndex = (frameIndex + 1) % screenFrames.size();
    } else if (pairingState == PinDisplay && !penFrames.isEmpty() && letterIndex < 3) {
        // Maps A to F onto cells 0 to 5. An undrawn PIN gives 0 - 65 = -65, which the check below
        // rejects.
        const int cell = PIN[letterIndex] - 'A';
        if (cell < 0 || cell >= letterLabels.size())
            return;
        frameIndex %= penFrames.size();
        letterLabels[cell]->setPixmap(penFrames[frameIndex]);
        frameIndex = (frameIndex + 1) % penFrames.size();
    }
}

void wx7registerWidget::clearCells()
{
    for (QLabel* cell : letterLabels)
        cell->clear();
}

void wx7registerWidget::advanceState()
{
    // Acts only on the tick that reaches zero. While a dialog opened below keeps the event loop
    // running, the count goes negative, so the step is not entered a second time.
    if (--stepCountdown != 0)
        return;
    switch (pairingState) {
    case Introduction: {
        // Only the owner exchanges data with the hub; the other windows just move on to the
        // letters.
        if (ownsWrapper) {
            int byte7 = 0, byte9 = 0, value = 0;
            if (!getDeviceInformation(byte7, byte9, value)) {
                qDebug("Error receiving device count.");
                QMessageBox box(QMessageBox::Information, title(),
                                tr("An error happened while retrieving the list devices.\nPlease try again."),
                                QMessageBox::Ok | QMessageBox::Cancel, this);
                box.exec();
                QCoreApplication::quit();
                return;
            }
            hubpackets::HubInformation info;
            info.value = value;
            info.byte7 = byte7;
            info.byte9 = byte9;
            const auto write = hubpackets::registrationWrite(info, PIN);
            wrapper->WritePacket(int(hubInfo.instance), write.data(), int(write.size()));
        }
        animationTimer->stop();
        messageLabel->clear();
        // A widget holds one layout at a time, so the old one must go before the grid can be
        // installed. The message label survives as a child of the window and is used again later.
        delete layout();
        auto* grid = new QGridLayout(this);
        letterLabels.clear();
        for (int k = 0; k < 6; ++k) {
            auto* cell = new QLabel(this);
            letterLabels.append(cell);
            // Two rows of three, A B C above D E F; E is k = 4 and lands in row 1, column 1.
            grid->addWidget(cell, k / 3, k % 3, 1, 1, Qt::AlignRight | Qt::AlignBottom);
            cell->show();
        }
        animationTimer->start(750);
        stepCountdown = 6;
        frameIndex = 0;
        pairingState = PinDisplay;
        break;
    }
    case PinDisplay: {
        const int cell = PIN[letterIndex] - 'A';
        if (cell >= 0 && cell < letterLabels.size())
            letterLabels[cell]->clear();
        // The index stops at 2, which keeps it on the last letter. Three letters of 6 seconds take
        // 18 seconds, followed by 10 of waiting.
        if (letterIndex >= 2) {
            clearCells();
            stepCountdown = 10;
            pairingState = AwaitingRegistration;
            // The letters are gone: say what the wizard waits for.
            messageLabel->setAlignment(Qt::AlignCenter);
            messageLabel->setText(tr("Waiting for the board to confirm the pairing..."));
        } else {
            frameIndex = 0;
            ++letterIndex;
            stepCountdown = 6;
        }
        break;
    }
    case AwaitingRegistration:
        // A timeout is reported as a failed registration and so takes the same path as a right
        // click.
        emit receivedRegistration(false);
        break;
    default:
        clearCells();
        break;
    }
}

// The first outcome after the introduction decides. It sets Registered or Failed, and later
// signals fall through to the default branch.
void wx7registerWidget::onReceivedRegistration(bool success)
{
    QApplication::restoreOverrideCursor();
    if (success)
        qDebug("Received registration\n");
    else
        qDebug("No registration received\n");
    stepCountdown = 1;
    messageLabel->setAlignment(Qt::AlignVCenter);
    switch (pairingState) {
    case Introduction:
        if (!success) {
            pairingState = Failed;
            messageLabel->setPixmap(QPixmap(QStringLiteral(":/images/registration/fail.png")));
            QTimer::singleShot(2500, qApp, &QCoreApplication::quit);
        }
        break;
    case PinDisplay:
    case AwaitingRegistration:
        // The handler accepts no packet as final, so this returns after 500 ms of silence, on
        // success and failure alike.
        exchange(":VE\r", 500, [](const uint8_t*, size_t) { return false; });
        if (success) {
            // Set before the dialog opens, because its event loop can deliver another registration
            // signal, which must then be ignored.
            pairingState = Registered;
            messageLabel->setPixmap(QPixmap(QStringLiteral(":/images/registration/success.png")));
            QMessageBox box(QMessageBox::Question, title(), tr("Do you want to calibrate your board ?"),
                            QMessageBox::Yes | QMessageBox::No, this);
            if (box.exec() == QMessageBox::Yes)
                calibrate();
            QCoreApplication::quit();
        } else {
            pairingState = Failed;
            messageLabel->setPixmap(QPixmap(QStringLiteral(":/images/registration/fail.png")));
            // The delay keeps the failure picture visible for 2.5 seconds before the program ends.
            QTimer::singleShot(2500, qApp, &QCoreApplication::quit);
        }
        break;
    default:
        break;
    }
}

// A right click gives up the pairing. The signal is connected only in the window that owns the
// wrapper.
void wx7registerWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
        emit receivedRegistration(false);
}

// Started detached, so the program keeps running when the wizard quits right afterwards.
void wx7registerWidget::calibrate()
{
    // The calibration program beside this one, without arguments or a shell.
    QProcess::startDetached(QCoreApplication::applicationDirPath() + QStringLiteral("/nuvracalibrate"), {});
}
