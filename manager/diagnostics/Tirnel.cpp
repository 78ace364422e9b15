// The window shell: construction, the content folder, navigation, the
// connection check, status insertion and closing.
#include "Tirnel.h"

#include "CameraView.h"
#include "CorvelServices.h"
#include "Diagnostics.h"
#include "DosGuide.h"
#include "HeuristicsLocale.h"
#include "TirnelPage.h"
#include "aboutwidget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineView>

#include <unistd.h>

namespace {

constexpr int kConnectionPeriodMs = 5000;
constexpr int kRetryMs = 5000;
constexpr int kMenuCheckMs = 400;
constexpr int kPleaseWaitMs = 2000;

const QString kStatusProbe = QStringLiteral("cat /usr/lbo/status/ssr.xml");

bool checkSuspendedFlag = false;   // shared by every window of the process

// The folder of installed content beside the program's bin folder.
QString contentBase()
{
    // cleanPath resolves the "..": a program in /opt/a/bin gets /opt/a/share/halvane.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/halvane"));
}

}  // namespace

static void initialiseResources()
{
    // The macro declares an external function and cannot be used inside a namespace, which is why
    // this function stands outside the unnamed one.
    Q_INIT_RESOURCE(diagnostics);
}

// Must run before the first web view is created, because Chromium reads its environment when it
// starts, and as root it refuses to start with the sandbox on.
void Tirnel::prepareWebEngine()
{
    // Root by its real or its effective id.
    if (getuid() != 0 && geteuid() != 0)
        return;
    // A variable that is already set is left alone, whatever its value.
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qInfo("Tirnel: running as root, the web views run without Chromium's sandbox");
}

// The base class gets a null parent, so this is a window of its own and parent does not delete it.
// parent serves only to reach the hardware tab, which stays null if it is no aboutwidget.
Tirnel::Tirnel(QWidget* parent, const QString& page, const QString& version, unsigned vendorId, unsigned productId)
    : QWidget(nullptr)
    , hardwareTab_(qobject_cast<aboutwidget*>(parent))
    , vendorId_(vendorId)
    , productId_(productId)
{
    prepareWebEngine();
    initialiseResources();
    setMinimumSize(900, 650);

    const QString folder = getContentPath();
    pageView_ = new QWebEngineView(this);
    menuView_ = new QWebEngineView(this);
    pageView_->setPage(new TirnelPage(folder, pageView_));
    menuView_->setPage(new TirnelPage(folder, menuView_));
    pageView_->setContextMenuPolicy(Qt::NoContextMenu);
    menuView_->setContextMenuPolicy(Qt::NoContextMenu);

    auto* header = new QWidget(this);
    header->setMaximumHeight(102);
    header->setStyleSheet(QStringLiteral("* {background: #212121}"));
    auto* headerLayout = new QHBoxLayout(header);
    auto* title = new QLabel(tr("NuvraBoard Settings", "Parameters for Nuvraboards"), header);
    title->setStyleSheet(QStringLiteral("font: 18pt; color: #ffffff;"));
    title->setIndent(20);
    auto* logo = new QLabel(header);
    logo->setPixmap(QPixmap(QStringLiteral(":/resources/halvlogo.png")));
    logo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    headerLayout->addWidget(title);
    headerLayout->addWidget(logo);

    connect(pageView_, &QWebEngineView::loadFinished, this, &Tirnel::pageLoaded);
    connect(menuView_, &QWebEngineView::loadFinished, this, &Tirnel::menuLoaded);
    connect(pageView_, &QWebEngineView::loadStarted, this, &Tirnel::pageChanging);

    // Both views publish this same object under the same name, each over its own channel. The
    // channels have no parent, so the destructor deletes them.
    pageChannel_ = new QWebChannel;
    pageChannel_->registerObject(QStringLiteral("tirnel"), this);
    pageView_->page()->setWebChannel(pageChannel_);
    menuChannel_ = new QWebChannel;
    menuChannel_->registerObject(QStringLiteral("tirnel"), this);
    menuView_->page()->setWebChannel(menuChannel_);

    // Queued, so that an emit of navTo returns at once and nav runs later from the event loop,
    // after the sender has finished, for example after a dialog's pointer has been reset.
    connect(this, &Tirnel::navTo, this, &Tirnel::nav, Qt::QueuedConnection);

    setWindowTitle(QStringLiteral("System Tools"));
    setStyleSheet(QStringLiteral("* { background: #D6D6D6 }"));
    menuView_->setFixedWidth(200);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    auto* body = new QWidget(this);
    body->setStyleSheet(QStringLiteral("* { background: white }"));
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->addWidget(menuView_);
    bodyLayout->addWidget(pageView_);
    layout->addWidget(body);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(900, 650), screen->availableGeometry()));

    int major = 1, minor = 0;
    parseVersion(version, major, minor);
    // initialiseDevice creates services_ even when it returns false. The connection check below
    // therefore has an object to ask, and a board that is missing now can be found by a later
    // check.
    if (initialiseDevice()) {
        services_->setVersion(major, minor);
        connect(services_, &CorvelServices::vcdData, this, &Tirnel::vcdDataRxd);
    }

    // loadMenu reads menuUrl_, and the connection check calls loadMenu too, so the address is set
    // before both.
    menuUrl_ = QStringLiteral("file:///") + getContentPath() + QStringLiteral("/menu.html");
    startPage_ = page.isEmpty() ? QStringLiteral("systemtools") : page.toLower();
    loadMenu();
    startConnectionTimer(startPage_);
}

QWidget* Tirnel::create(QWidget* parent, const QString& page, const QString& version, unsigned vendorId,
                        unsigned productId)
{
    return new Tirnel(parent, page, version, vendorId, productId);
}

Tirnel::~Tirnel()
{
    // The stream is stopped first, while services_ is still there to pass the command on.
    if (streamRunning_ && services_)
        services_->stopContinuousDiagCommand();
    // The views go before their channels, which they still refer to.
    delete pageView_;
    delete menuView_;
    delete pageChannel_;
    delete menuChannel_;
    delete services_;
    delete pleaseWait_;
}

// "V2.7" gives 2 and 7, and "2.7.1" the same, since further parts are ignored. Without a dot the
// text is the minor number: "5" gives 1 and 5. An empty string or one that is no number gives 1
// and 0.
void Tirnel::parseVersion(const QString& version, int& major, int& minor)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() >= 2) {
        major = QString(parts.at(0)).remove(QLatin1Char('V')).toInt();
        minor = parts.at(1).toInt();
    } else {
        major = 1;
        minor = parts.value(0).toInt();
    }
}

bool Tirnel::initialiseDevice()
{
    // The image signal is connected whatever the result, unlike the version and the trace data,
    // which the constructor sets up on success.
    services_ = new CorvelServices;
    const bool ok = services_->initialise(vendorId_, productId_);
    connect(services_, &CorvelServices::cameraImage, this, &Tirnel::refreshCamera);
    return ok;
}

QString Tirnel::getContentPath()
{
    // A QDir that was not given a path has ".", which serves here as the mark for "not chosen
    // yet". The folder is thus picked on the first call and kept for the window's life.
    if (contentFolder_.path() == QLatin1String(".")) {
        const QString base = contentBase() + QStringLiteral("/content/");
        const QString locale = heuristicsLocale(QLocale::system());
        QString suffix = QStringLiteral("/content/");
        // The full locale is tried first, then its language, then English: "de_AT" looks for the
        // folder de_AT, then de, and settles for en without testing that it exists.
        if (!locale.isEmpty() && QDir(base + locale).exists())
            contentFolder_.setPath(base + locale);
        else if (locale.size() >= 2 && QDir(base + locale.left(2)).exists())
            contentFolder_.setPath(base + locale.left(2));
        else {
            contentFolder_.setPath(base + QStringLiteral("en"));
            suffix = QStringLiteral("/content/en");
        }
        qDebug().noquote() << "Setting base path:" << contentBase() + suffix;
    }
    return contentFolder_.path();
}

// Neither a dot nor a slash can be part of a name, so "../a" is refused and a page cannot be taken
// from outside the content folder. An empty name is refused as well.
bool Tirnel::isValidPageName(const QString& page)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return name.match(page).hasMatch();
}

QString Tirnel::pageUrl(const QString& page)
{
    return QStringLiteral("file:///") + getContentPath() + QLatin1Char('/') + page + QStringLiteral(".html");
}

void Tirnel::loadMenu()
{
    menuView_->load(QUrl(menuUrl_));
}

void Tirnel::startConnectionTimer(QString page)
{
    // Remembered because checkConnected opens this page again whenever the board comes back.
    startPage_ = page;
    // The timer and its connection are made once; a further call merely restarts the period.
    // Connecting again would run the check twice per tick.
    if (!connectionTimer_) {
        connectionTimer_ = new QTimer(this);
        connect(connectionTimer_, &QTimer::timeout, this, qOverload<>(&Tirnel::checkConnected));
    }
    // Checks at once and loads a page whatever the outcome, since the first tick comes a full
    // period later.
    checkConnected(true);
    connectionTimer_->start(kConnectionPeriodMs);
}

bool Tirnel::checkSuspended()
{
    return checkSuspendedFlag;
}

void Tirnel::checkConnected()
{
    checkConnected(false);
}

// Probes the board and changes page when the connection comes or goes. While a stream or a special
// page is active the board is not probed. With ticks at 5, 10, 15 and 20 s and a dialog that ends
// at 12 s, the first tick sets the flag, the second returns, the third clears it and the fourth
// probes again.
void Tirnel::checkConnected(bool loadAnyway)
{
    const bool busy = streamRunning_ || specialPage_;
    if (checkSuspendedFlag) {
        if (!busy)
            checkSuspendedFlag = false;
        return;
    }
    if (busy) {
        checkSuspendedFlag = true;
        return;
    }
    const bool wasConnected = connected_;
    QString reply;
    const int result = services_->executeDiagCommand(kStatusProbe, reply);
    // This one result counts as disconnected. Any other, even for a command that failed on the
    // board, counts as connected.
    if (result == CorvelServices::DIAG_NOT_SENT) {
        connected_ = false;
        // Pages are loaded on a change of state, or when asked for; otherwise each tick would
        // reload the page the user is reading.
        if (wasConnected || loadAnyway) {
            nav(QStringLiteral("disconnected"));
            loadMenu();
        }
    } else {
        connected_ = true;
        // The menu is reloaded along with the page because menuLoaded then leads to checkMenu,
        // which tells the menu the new state.
        if (!wasConnected || loadAnyway) {
            nav(startPage_);
            loadMenu();
        }
    }
}

// Loads the page and, for three of the names, also opens a dialog. Each dialog ends by asking for
// "systemtools", which is not special and so clears specialPage_ and lets the connection check
// resume.
void Tirnel::nav(QString url)
{
    if (!isValidPageName(url)) {
        qWarning() << "Tirnel: page name refused:" << url;
        return;
    }
    pageView_->load(QUrl(pageUrl(url)));
    // Any name containing "cal" counts as special, but it opens no dialog here; it just holds off
    // the connection check.
    const bool special = url.contains(QLatin1String("cal")) || url == QLatin1String("camera")
                         || url == QLatin1String("diagnostics") || url == QLatin1String("beamorainstall");
    specialPage_ = special;
    if (!special)
        return;
    // The dialogs run from the event loop, not inside the page's channel
    // call: a modal run there would stall the web engine until it ends.
    if (url == QLatin1String("camera")) {
        // The pointer is set before the dialog runs, so asking for the page again while it is
        // pending or open does not create a second one.
        if (!cameraView_) {
            cameraView_ = new CameraView(this, Qt::FramelessWindowHint);
            // With the dialog as context the call is dropped if the dialog is deleted first.
            QTimer::singleShot(0, cameraView_, [this] {
                cameraView_->exec();
                cameraView_->deleteLater();
                cameraView_ = nullptr;
                emit navTo(QStringLiteral("systemtools"));
            });
        }
    } else if (url == QLatin1String("diagnostics")) {
        if (!captureDialog_) {
            captureDialog_ = new Diagnostics(this, Qt::Window | Qt::FramelessWindowHint);
            QTimer::singleShot(0, captureDialog_, [this] {
                hide();
                captureDialog_->exec();
                show();
                delete captureDialog_;
                captureDialog_ = nullptr;
                emit navTo(QStringLiteral("systemtools"));
            });
        }
    } else if (url == QLatin1String("beamorainstall")) {
        if (!guide_) {
            // The unique flag prevents a second connection if the page is asked for again before
            // the guide exists; two connections would run the slot twice for one emit.
            connect(this, &Tirnel::launchDOSGuide, this, &Tirnel::createDOSGuideDlg,
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
            emit launchDOSGuide();
        }
    }
}

void Tirnel::createDOSGuideDlg()
{
    // Two requests can be queued before the first is handled. The second then arrives while exec()
    // runs its own event loop, and stops here.
    if (guide_)
        return;
    guide_ = new DosGuide(contentFolder_, this, Qt::Window | Qt::FramelessWindowHint);
    hide();
    guide_->exec();
    show();
    // nav connects anew for each guide, so the connection is taken down again here.
    disconnect(this, &Tirnel::launchDOSGuide, nullptr, nullptr);
    guide_->deleteLater();
    // Reset before navTo is handled, so that the next request for the guide finds the pointer null
    // and is accepted.
    guide_ = nullptr;
    emit navTo(QStringLiteral("systemtools"));
}

void Tirnel::pageChanging()
{
    // A dialog's own page may start loading only after its stream began.
    if (streamRunning_ && pageStream_)
        services_->stopContinuousDiagCommand();
}

void Tirnel::menuLoaded(bool ok)
{
    // The menu gets checkMenu's signals only once its script has connected to them through the
    // channel, so they are sent a little after the load and not at once.
    if (ok)
        QTimer::singleShot(kMenuCheckMs, this, &Tirnel::checkMenu);
}

void Tirnel::checkMenu()
{
    emit connectedNotify(connected_);
    emit beamOraPresent(services_->getBoardType() == 2);
}

// Probes the board once and hands both result and reply to statusFragment, which builds the HTML
// and names a follow-up. The HTML is returned straight away; a retry comes later through the
// timer.
QString Tirnel::statusFor(FragmentKind kind)
{
    QString reply;
    const int result = services_->executeDiagCommand(kStatusProbe, reply);
    FragmentFollowUp followUp = FragmentFollowUp::None;
    const QString html = statusFragment(kind, result, reply, getContentPath() + QStringLiteral("/templates/status.tmpl"),
                                        &followUp);
    if (followUp == FragmentFollowUp::Retry)
        QTimer::singleShot(kRetryMs, this, &Tirnel::retrySSRPage);
    else if (followUp == FragmentFollowUp::EmergencyStop)
        emergencyStopTrace();
    return html;
}

QString Tirnel::getStatusSummary()
{
    return statusFor(FragmentKind::Summary);
}

QString Tirnel::getDetailedStatus()
{
    return statusFor(FragmentKind::Detailed);
}

QString Tirnel::parseStatusTemplate(QList<ObservDetail>& observations)
{
    return renderStatusTemplate(getContentPath() + QStringLiteral("/templates/status.tmpl"), observations);
}

void Tirnel::pageLoaded(bool ok)
{
    if (!ok)
        return;
    // The page's title says what it wants inserted. Matching is by substring, so a title that
    // holds both "statussummary" and "vislaserbutton" gets both pieces, and each status piece
    // costs a probe of its own.
    const QString title = pageView_->page()->title();
    struct Insertion {
        const char* id;
        const char* log;
    };
    for (const Insertion& insertion : {Insertion{"detailedstatus", "Tirnel: Inserting Detailed Status"},
                                       Insertion{"statussummary", "Tirnel: Inserting Status Summary"},
                                       Insertion{"vislaserbutton", "Tirnel: Inserting Visible Laser Button"}}) {
        const QString id = QString::fromLatin1(insertion.id);
        if (!title.contains(id))
            continue;
        qDebug() << insertion.log;
        QString html;
        if (id == QLatin1String("detailedstatus"))
            html = getDetailedStatus();
        else if (id == QLatin1String("statussummary"))
            html = getStatusSummary();
        else
            html = laserButton(laserOn_);
        pageView_->page()->runJavaScript(insertionScript(id, html));
    }
}

// Opening "systemtools" leads through pageLoaded back to statusFor, which may ask for another
// retry, so this repeats for as long as the status calls for it. A running stream is not
// interrupted; the retry is put off by another period.
void Tirnel::retrySSRPage()
{
    if (streamRunning_)
        QTimer::singleShot(kRetryMs, this, &Tirnel::retrySSRPage);
    else
        emit navTo(QStringLiteral("systemtools"));
}

// Null without a hardware tab, so callers must check the result.
NuvraWrapper* Tirnel::getMgrWrapper()
{
    return hardwareTab_ ? hardwareTab_->getMgrWrapper() : nullptr;
}

void Tirnel::showPleaseWait()
{
    // Removes a notice that is still up, so at most one is shown; deleting null does nothing.
    delete pleaseWait_;
    pleaseWait_ = new QDialog(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    auto* layout = new QHBoxLayout(pleaseWait_);
    auto* label = new QLabel(tr("Please Wait...", "Operation in progress"), pleaseWait_);
    label->setStyleSheet(QStringLiteral("font-size: 18pt; border: 1px solid black"));
    layout->addWidget(label);
    pleaseWait_->show();
    QTimer::singleShot(kPleaseWaitMs, this, &Tirnel::pleaseWaitTimeout);
}

void Tirnel::pleaseWaitTimeout()
{
    delete pleaseWait_;
    // Must be reset, because showPleaseWait and the destructor delete this pointer too.
    pleaseWait_ = nullptr;
}

void Tirnel::closeEvent(QCloseEvent* event)
{
    // Switched off regardless of laserOn_, so that the laser does not stay lit once the window
    // with its button is closed.
    if (services_)
        services_->setVisibleLaser(false);
    if (hardwareTab_)
        hardwareTab_->onTirnelClosing();
    event->accept();
}
