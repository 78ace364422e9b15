// The manager: one per user session, living in the system tray.
#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QLocale>
#include <QProcess>
#include <QStringList>
#include <QTranslator>

#include <cstdio>

#include "ManagerStartup.h"
#include "TerminationSignals.h"
#include "mgrapp_single.h"
#include "mgrwidget.h"

int main(int argc, char** argv)
{
    // The diagnostics window's web pages share the GL context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    mgrapp_single app(QString::fromLatin1(ManagerStartup::kApplicationId), argc, argv);

    QTranslator managerTranslator;
    QTranslator qtTranslator;
    ManagerStartup::installTranslations(app, managerTranslator, qtTranslator, QLocale::system());

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1) {
        ManagerStartup::handleArguments(arguments);
        return 0;
    }

    if (ManagerStartup::serviceRunningAsSomeoneElse()) {
        QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("-userswitching")});
        return 0;
    }

    ManagerStartup::extendPath();
    if (!ManagerStartup::waitForSystemTray())
        return 1;

    TerminationSignals terminationSignals;
    terminationSignals.install();

    if (app.sendMessage(QStringLiteral("?running"), 5000))
        return 0;

    QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false);
    QCoreApplication::setApplicationName(QStringLiteral("Nuvramanager"));
    QApplication::setQuitOnLastWindowClosed(false);

    int result = 0;
    {
        mgrwidget window;
        const QIcon icon(QStringLiteral(":/images/nuvraboard.png"));
        window.setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
        pwindow = &window;
        QObject::connect(&app, &QtSingleApplication::messageReceived, &window, &mgrwidget::externalMessage);
        QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &window, [&window](int) {
            std::fputs("Exiting\n", stdout);
            std::fflush(stdout);
            window.settings.save();
            window.setSessionClosing(true);
            window.close();
            QCoreApplication::exit(0);
        });
        result = QCoreApplication::exec();
        pwindow = nullptr;
    }
    if (terminationSignals.received()) {
        std::fputs("Exited from signal\n", stderr);
        return 0;
    }
    return result;
}
