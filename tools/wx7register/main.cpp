// wx7register: pairs a wireless WX7 board with the hub attached through the
// device service, on every screen at once.
// The client library's header names a member "slots": it comes before Qt's.
#include "wx7registerWidget.h"

#include "CommandLine.h"
#include "HeuristicsLocale.h"
#include "InfoOptions.h"
#include "QtSingleApplication.h"

#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
QList<wx7registerWidget*> windows;

// Runs in signal context, where little more than write() is allowed, so it only puts a byte into
// the pipe and leaves the real work to the notifier on the interface thread.
void termination_handler(int)
{
    const char byte = 1;
    ssize_t ignored = write(signalPipe[1], &byte, 1);
    (void)ignored;
}

// On the interface thread, once a termination signal arrived.
void terminate()
{
    std::fputs("Exiting\n", stdout);
    std::fflush(stdout);
    for (wx7registerWidget* window : windows) {
        window->close();
        delete window;
    }
    windows.clear();
    // This only asks the event loop to return. The std::exit below ends the process first, so the
    // clean-up after app.exec() in main does not run a second time on this path.
    QCoreApplication::exit(0);
    std::fputs("Exited\n", stdout);
    std::fflush(stdout);
    std::exit(0);
}

void installTerminationHandler()
{
    // Non-blocking, so the handler cannot hang on a full pipe and the drain loop below ends once
    // it is empty; close-on-exec keeps both ends out of programs the wizard starts. If the pipe
    // cannot be made, the signals keep the action they had.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte;
        // Empties the pipe, so several signals that came close together lead to one terminate().
        while (read(signalPipe[0], &byte, 1) > 0) {
        }
        terminate();
    });
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        // A signal ignored at start stays ignored, as SIGHUP is under nohup.
        if (old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = termination_handler;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

// The first folder wins. QTranslator::load also tries shorter names, so wx7register_de_DE can be
// served by wx7register_de.qm, and such a shorter match in the first folder comes before an exact
// one in the second.
bool loadTranslation(QTranslator& translator, const QString& file)
{
    for (const char* folder : {"/usr/local/share/halvane/languages", "/usr/share/halvane/languages"})
        if (translator.load(file, QString::fromLatin1(folder)))
            return true;
    return false;
}

} // namespace

static const char kUsage[] = R"(Usage: wx7register [-close]

Pairs a wireless WX7 board with the response hub attached through the device
service: a full-screen wizard on every screen shows how to put the board into
pairing mode and which letters to touch on it. The manager's Register button
starts it; it runs once per user session and waits up to 30 s for a system
tray. With arguments it opens no window: each "close" (with any one-character
prefix, such as -close) is sent to the wizard that runs.

  --help     show this help and exit
  --version  show the version and exit
)";

int main(int argc, char** argv)
{
    if (nuvra::answerInfoOption(argc, argv, "wx7register", kUsage))
        return 0;
    QtSingleApplication app(QStringLiteral("WX7Register"), argc, argv);
    const QStringList arguments = app.arguments();
    // The list includes the program path, hence more than 1. An argument that matches nothing,
    // such as --close, sends no message but still ends here with status 0.
    if (arguments.size() > 1) {
        for (const QString& message : commandline::closeMessages(arguments))
            app.notifyInstance(message, 5000);
        return 0;
    }
    // True means a running wizard took the message, so this second start has nothing left to do.
    if (app.sendMessage(QStringLiteral("?running"), 5000))
        return 0;

    bool tray = false;
    // The first check comes before any sleep, so a tray that is already there costs no delay and
    // prints no notice. Otherwise up to 30 checks run one second apart, and tray keeps the last
    // result.
    for (int check = 0; check < 30 && !(tray = QSystemTrayIcon::isSystemTrayAvailable()); ++check) {
        if (check == 0)
            std::fputs("wx7register: waiting up to 30 s for the desktop's system tray\n", stderr);
        QThread::msleep(1000);
    }
    if (!tray) {
        std::fputs("wx7register: no system tray appeared; the wizard needs a desktop with a system tray\n", stderr);
        return 1;
    }

    // The notifier needs the application object and a running event loop. During the tray wait
    // above there is no loop, so until here the signals keep their inherited action.
    installTerminationHandler();

    const QString language = heuristicsLocale(QLocale::system());
    QLocale::setDefault(QLocale(language));
    // A default-constructed QLocale reads the default set just above, so both file names follow
    // the chosen language.
    const QString name = QLocale().name();
    QTranslator translator, qtTranslator;
    const QString file = QStringLiteral("wx7register_") + name;
    qDebug().noquote() << file;
    if (!loadTranslation(translator, file))
        qDebug("Could not load language file\n");
    if (!loadTranslation(qtTranslator, QStringLiteral("qt.") + name))
        qDebug("Could not load QT language file\n");
    // Installed even when loading failed: an empty translator finds nothing, and the source texts
    // are shown.
    app.installTranslator(&translator);
    app.installTranslator(&qtTranslator);
    const QLocale::Language lang = QLocale().language();
    if (lang == QLocale::Arabic || lang == QLocale::Hebrew)
        app.setLayoutDirection(Qt::RightToLeft);

    app.setApplicationName(QStringLiteral("WX7 Registration"));
    app.setWindowIcon(QIcon(QStringLiteral(":/images/nuvraboard.png")));

    QScreen* primary = QGuiApplication::primaryScreen();
    // The siblings include the primary screen itself. Without a primary screen the count falls
    // back to 1, so one window is still made.
    const int screens = primary && primary->virtualSiblings().size() > 1 ? primary->virtualSiblings().size() : 1;
    // A PIN before any window can show its letters; the hub check draws the one handed to the hub.
    wx7registerWidget::GeneratePin(wx7registerWidget::PIN);
    for (int s = 0; s < screens; ++s) {
        auto* window = new wx7registerWidget(s);
        // Each window receives every message. With the window as context object, the connection
        // ends when the window is deleted.
        QObject::connect(&app, &QtSingleApplication::messageReceived, window,
                         [window](const QString& message, QObject*) { window->externalMessage(message); });
        windows.append(window);
    }

    const int code = app.exec();
    // The windows have no parent, so this list owns them and they are deleted here while app still
    // exists.
    for (wx7registerWidget* window : windows) {
        window->close();
        delete window;
    }
    windows.clear();
    return code;
}
