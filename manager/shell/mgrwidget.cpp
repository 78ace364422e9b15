// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include "mgrwidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "ManagerStartup.h"
#include "QFlashWidget.h"
#include "Rallio2Widget.h"
#include "aboutwidget.h"
#include "hardwarewidget.h"
#include "penwidget.h"
#include "projectorwidget.h"
#include "settingswidget.h"
#include "utilswidget.h"

// Builds the control panel window, keeps its size and position between runs, and decides whether a
// close request hides the window or ends the program. The constructor creates the pages and the
// tray menu, connects the window's signals and arms a one-shot timer whose slot runs the first
// device enumeration; hardwareConnected then tells the pages. Screen changes go through
// DisplayChanged, which waits and then emits desktopChanged. The sessionClosing flag steers
// closeEvent: while it is false, closing at most hides the window. The wrapper pointer is shared
// state, deleted in closeEvent or in the destructor and set to null after each deletion.
static void initManagerResources()
{
    // The macro declares an external function, so it has to stay in a function outside any
    // namespace.
    Q_INIT_RESOURCE(nuvramanager);
}

namespace {
constexpr int kFirstEnumerationDelayMs = 2500;
constexpr int kDesktopChangeDelayMs = 1000;
}

mgrwidget::mgrwidget()
    : QMainWindow(nullptr)
    , hotkeyManager(nullptr)
{
    initManagerResources();
    boardIcon = QIcon(QStringLiteral(":/images/nuvraboard.png"));
    noBoardIcon = QIcon(QStringLiteral(":/images/nonuvraboard.png"));

    ManagerStartup::ensureBoardDirectory();

    createWidgets();
    createTrayIconMenu();

    setWindowTitle(tr("NuvraManager"));

    // Queued because library callbacks emit some of these signals from their own thread: the slots
    // then run on the window's thread, where widgets and reenumerateTimer may be touched.
    connect(this, &mgrwidget::showSystemTrayMessage, this, &mgrwidget::showMessage, Qt::QueuedConnection);
    connect(this, &mgrwidget::connectHardware, this, &mgrwidget::onConnectHardware, Qt::QueuedConnection);
    // The pages are connected to the same signal without a queue, so they handle a new device list
    // before onHardwareChange runs from the event loop.
    connect(this, &mgrwidget::hardwareConnected, this, &mgrwidget::onHardwareChange, Qt::QueuedConnection);
    connect(this, &mgrwidget::reenumerateAfterTimeout, this, &mgrwidget::onReenumerateAfterTimeout,
            Qt::QueuedConnection);

    reenumerateTimer = new QTimer;
    reenumerateTimer->setSingleShot(true);
    connect(reenumerateTimer, &QTimer::timeout, this, &mgrwidget::onConnectHardware);
    // Separate from reenumerateTimer, so a request that stops that timer does not cancel the first
    // enumeration.
    QTimer::singleShot(kFirstEnumerationDelayMs, this, &mgrwidget::onConnectHardware);

    // Tab 0 is already current and the slot is connected by name only at the end, so the first
    // caption is set by hand.
    on_maintab_currentChanged(0);

    resize(settings.value(QStringLiteral("size"), QSize(700, 400)).toSize());
    QPoint position = settings.value(QStringLiteral("pos"), QPoint(20, 20)).toPoint();
    desktopGeometry = getDesktopGeometry();
    qDebug() << "Desktop" << desktopGeometry << "window position" << position;
    // With one 1920x1080 screen a stored position of (2500, 100) is outside and becomes (0, 0),
    // which keeps the window reachable after a screen is gone.
    if (!desktopGeometry.contains(position))
        position = desktopGeometry.topLeft();
    move(position);

    // Screens present at the start give no screenAdded signal, so they are connected here.
    for (QScreen* screen : QGuiApplication::screens())
        connectScreen(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        connectScreen(screen);
        DisplayChanged(0, 0, this);
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this](QScreen*) { DisplayChanged(0, 0, this); });
    connect(this, &mgrwidget::desktopChanged, this, &mgrwidget::onDesktopResized);
    // Matches slots named on_object_signal with child objects by name, so it has to come after the
    // widgets exist; it links maintab to on_maintab_currentChanged.
    QMetaObject::connectSlotsByName(this);
}

mgrwidget::~mgrwidget()
{
    // A binding still attached would call back into a window that is gone.
    delete wrapper;
    wrapper = nullptr;
    // The timer was created without a parent, so nothing else deletes it.
    delete reenumerateTimer;
}

void mgrwidget::connectScreen(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, [this](const QRect&) { DisplayChanged(0, 0, this); });
}

// The tab order matters to other methods: on_maintab_currentChanged chooses its caption by index,
// and checkSennicFirmwareValidity opens Utilities as index 6.
void mgrwidget::createWidgets()
{
    auto* central = new QWidget(this);
    // The information line is 700 wide at least and the window is 700 wide
    // by default: the margins are inside the rows, not around them.
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 9, 0, 0);

    infoLabel = new QLabel(tr("<b>Info</b><br>Information"), central);
    infoLabel->setTextFormat(Qt::RichText);
    infoLabel->setObjectName(QStringLiteral("info"));
    infoLabel->setMinimumWidth(700);
    infoLabel->setContentsMargins(9, 0, 9, 0);
    outer->addWidget(infoLabel);
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(9, 0, 9, 0);
    outer->addLayout(layout);

    mainTab = new QTabWidget(central);
    mainTab->setObjectName(QStringLiteral("maintab"));

    hardwarePage = new aboutwidget(this);
    mainTab->addTab(hardwarePage, tr("Hardware"));
    connect(this, &mgrwidget::hardwareConnected, hardwarePage, &aboutwidget::onHardwareChange);
    connect(hardwarePage, &aboutwidget::upgradeDevice, this, &mgrwidget::on_upgradeDevice_clicked);

    auto* connectionsPage = new hardwarewidget(this);
    mainTab->addTab(connectionsPage, tr("Connections"));
    connect(this, &mgrwidget::hardwareConnected, connectionsPage, &hardwarewidget::onHardwareChange);

    mainTab->addTab(new Rallio2Widget(this), QStringLiteral("NuvraRallio2"));

    auto* pensPage = new penwidget(this);
    mainTab->addTab(pensPage, tr("Pens"));
    connect(this, &mgrwidget::hardwareConnected, pensPage, &penwidget::onHardwareChange);

    auto* optionsPage = new settingswidget(this);
    mainTab->addTab(optionsPage, tr("Options"));
    connect(optionsPage, &settingswidget::stayOnTopChanged, this, &mgrwidget::onStayOnTopChanged);

    mainTab->addTab(new projectorwidget(this), tr("Projector"));

    utilitiesPage = new utilswidget(this);
    mainTab->addTab(utilitiesPage, tr("Utilities"));

    connect(mainTab, &QTabWidget::currentChanged, this, &mgrwidget::onTabChanged);
    layout->addWidget(mainTab);

    auto* bottom = new QHBoxLayout;
    auto* version = new QLabel(tr("NuvraManager %1<br>Copyright &copy; 2010 Halvane. All rights reserved.")
                                   .arg(QStringLiteral(NUVRA_VERSION)),
                               central);
    version->setObjectName(QStringLiteral("version"));
    bottom->addWidget(version);
    bottom->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, central);
    buttons->button(QDialogButtonBox::Close)->setToolTip(tr("Hide this window."));
    connect(buttons, &QDialogButtonBox::accepted, this, &QWidget::hide);
    connect(buttons, &QDialogButtonBox::accepted, this, &mgrwidget::doHideTasks);
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::hide);
    connect(buttons, &QDialogButtonBox::rejected, this, &mgrwidget::doHideTasks);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);

    statusBar();
    setCentralWidget(central);
    setMinimumSize(sizeHint());
}

void mgrwidget::setSessionClosing(bool closing)
{
    sessionClosing = closing;
}

void mgrwidget::on_maintab_currentChanged(int ndx)
{
    QString text;
    switch (ndx) {
    case 0:
        text = tr("<b>Halvane Hardware</b><br>Halvane hardware currently connected to your computer.");
        break;
    case 1:
        text = tr("<b>Halvane Hardware Settings</b><br>Manage devices that need registering or connecting to.");
        break;
    case 2:
        text = tr("<b>Halvane NuvraRallio2</b><br>Setup your NuvraRallio2 Server URL.",
                  "This is the caption of a tab to setup the url of a server runnng a Halvane product called "
                  "NuvraRallio2.");
        break;
    case 3:
        text = tr("<b>Halvane Pens</b><br>Customise your pens.");
        break;
    case 4:
        text = tr("<b>General Settings</b><br>Setup online upgrades and other general settings.");
        break;
    case 5:
        text = tr("<b>Projector Reminders</b><br>Setup projector maintenance reminders.");
        break;
    default:
        text = tr("<b>Info</b><br>Halvane NuvraManager.");
        break;
    }
    infoLabel->setText(text);
}

// Compares the translated tab text, so the string here has to stay the same as the one given to
// addTab.
void mgrwidget::onTabChanged(int index)
{
    if (mainTab->tabText(index) == tr("Utilities"))
        utilitiesPage->drawUI(false);
}

void mgrwidget::on_menuShow_triggered()
{
    show();
    raise();
    activateWindow();
    if (QWidget* diagnostics = hardwarePage ? hardwarePage->tirnelWindow : nullptr) {
        diagnostics->show();
        diagnostics->raise();
        diagnostics->activateWindow();
    }
}

void mgrwidget::doHideTasks()
{
    if (hardwarePage)
        hardwarePage->doBindPens(false);
}

// Ends in one of three ways: refused during a firmware update, turned into hiding, or accepted
// with the program quitting.
void mgrwidget::closeEvent(QCloseEvent* event)
{
    // Tested before sessionClosing, so even a session end does not close the window while an
    // update runs.
    if (flashWidget && flashWidget->updateRunning) {
        event->ignore();
        return;
    }
    if (!sessionClosing) {
        if (isVisible()) {
            doHideTasks();
            hide();
        }
        event->ignore();
        return;
    }
    qDebug() << "Closing nuvramanager\n";
    settings.setValue(QStringLiteral("size"), size());
    settings.setValue(QStringLiteral("pos"), pos());
    settings.save();
    settings.sync();
    delete wrapper;
    // The destructor deletes wrapper too; null makes that second delete do nothing.
    wrapper = nullptr;
    event->accept();
    QCoreApplication::quit();
}

bool mgrwidget::nativeEventFilter(const QByteArray&, void*, long*)
{
    return false;
}

void mgrwidget::externalMessage(const QString& message)
{
    qDebug() << "received message" << message;
    if (message == QLatin1String("!close")) {
        // Set before quitting, so a close event that arrives during shutdown is not turned into
        // hiding the window.
        sessionClosing = true;
        settings.sync();
        settings.save();
        QCoreApplication::quit();
    } else if (message == QLatin1String("!controlpanel")) {
        emit showControlPanel();
    }
}

void mgrwidget::onStayOnTopChanged(bool onTop)
{
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    if (flags == windowFlags())
        return;
    // setWindowFlags hides a visible window, so its state is read first and the window is shown
    // again afterwards.
    const bool visible = isVisible();
    setWindowFlags(flags);
    if (visible)
        on_menuShow_triggered();
}

QRect mgrwidget::getDesktopGeometry()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return QRect();
    QRect box = screens.first()->geometry();
    for (QScreen* screen : screens)
        box = box.united(screen->geometry());
    // Screens of 1920x1080 at x = -1920 and x = 0 give a box 3840 wide, returned as (0, 0, 3840,
    // 1080); onDesktopResized therefore compares only the total size.
    return QRect(0, 0, box.width(), box.height());
}

void mgrwidget::DisplayChanged(unsigned int, unsigned int flags, void* userData)
{
    constexpr unsigned int kBeginConfiguration = 1;
    // Flags 1 and 3 are dropped, 0 and 2 pass; the connections made in this class pass 0.
    if (flags & kBeginConfiguration)
        return;
    // The window may be destroyed during the delay; the QPointer is then null and nothing is
    // emitted.
    QPointer<mgrwidget> window = static_cast<mgrwidget*>(userData);
    QTimer::singleShot(kDesktopChangeDelayMs, window, [window] {
        if (window)
            emit window->desktopChanged();
    });
}

void mgrwidget::registerSennicCalibrationHotkey()
{
    // The global hot key is registered with the calibration launch.
}
