// The manager: one per user session, living in the system tray.
#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QLocale>
#include <QProcess>
#include <QStringList>
#include <QTranslator>

#include <cstdio>

#include "AsanGlDispatch.h"
#include "InfoOptions.h"
#include "ManagerStartup.h"
#include "TerminationSignals.h"
#include "mgrapp_single.h"
#include "mgrwidget.h"

static const char kUsage[] = R"(Usage: NuvraManager [WORD...]

The manager of the Halvane board suite. Without words it waits up to 30 s for
a system tray and then lives in it until it is quit; it runs once per user
session, and a second start ends at once. Words (a leading --, - or / and
upper case make no difference) are handled in turn, and the program then ends:

  close, quit     make the running manager save its settings and quit
  controlpanel    make the running manager open its control panel
  userswitching   show the notice that other users are using the boards
  nuvrasupport, nuvradevice, nuvrahardware
                  name helper applications that this system does not have

  --help          show this help and exit
  --version       show the version and exit
)";

int main(int argc, char** argv)
{
    // Answered before the application object exists, so these options need no display.
    if (nuvra::answerInfoOption(argc, argv, "NuvraManager", kUsage))
        return 0;
    // The diagnostics window's web pages share the GL context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    nuvra::keepGlDispatchLoaded();
    mgrapp_single app(QString::fromLatin1(ManagerStartup::kApplicationId), argc, argv);

    // Declared here rather than inside a helper because the application refers to both translators
    // until main() ends.
    QTranslator managerTranslator;
    QTranslator qtTranslator;
    ManagerStartup::installTranslations(app, managerTranslator, qtTranslator, QLocale::system());

    const QStringList arguments = QCoreApplication::arguments();
    // The first argument is the program itself, so more than one means that words were given. They
    // are handled without the tray wait or a window.
    if (arguments.size() > 1) {
        ManagerStartup::handleArguments(arguments);
        return 0;
    }

    if (ManagerStartup::serviceRunningAsSomeoneElse()) {
        // Starts this program again with a word and waits until the notice is closed. The child
        // takes the argument branch above and so never reaches this check itself.
        QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("-userswitching")});
        return 0;
    }

    ManagerStartup::extendPath();
    if (!ManagerStartup::waitForSystemTray())
        return 1;

    // Lives outside the window's block, so that received() can still be asked after the window is
    // gone.
    TerminationSignals terminationSignals;
    terminationSignals.install();

    // If another instance takes the message within 5 seconds, this one ends before it builds a
    // window.
    if (app.sendMessage(QStringLiteral("?running"), 5000))
        return 0;

    QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false);
    QCoreApplication::setApplicationName(QStringLiteral("Nuvramanager"));
    // The manager lives in the tray with its windows closed, so closing the last one must not end
    // the event loop.
    QApplication::setQuitOnLastWindowClosed(false);

    int result = 0;
    {
        mgrwidget window;
        const QIcon icon(QStringLiteral(":/images/nuvraboard.png"));
        window.setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
        // Set only once the window is complete, and cleared before the block destroys it, so a
        // commit request outside that time finds null and does nothing.
        pwindow = &window;
        QObject::connect(&app, &QtSingleApplication::messageReceived, &window, &mgrwidget::externalMessage);
        QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &window, [&window](int) {
            std::fputs("Exiting\n", stdout);
            std::fflush(stdout);
            // Settings are saved first, then the window is told that the session is closing before
            // close() is called. The explicit exit is needed because closing the last window does
            // not quit. With the window as context object, the connection ends when it is
            // destroyed.
            window.settings.save();
            window.setSessionClosing(true);
            window.close();
            QCoreApplication::exit(0);
        });
        result = QCoreApplication::exec();
        pwindow = nullptr;
    }
    // An end by signal counts as success, whatever the event loop returned.
    if (terminationSignals.received()) {
        std::fputs("Exited from signal\n", stderr);
        return 0;
    }
    return result;
}
