// A program that runs once per user through QtSingleApplication, for the
// tests: "probe <id> primary <file>" holds the instance and appends each
// message to file (ending at "quit"), reporting "primary" or "running" on
// descriptor 3; "probe <id> send <text>" delivers text and exits 0 when it
// was acknowledged; "probe <id> notify <text>" does so without ever taking
// the instance; "probe <id> hold <ms>" holds the instance's lock for ms
// without listening, as a process passing words on does for a moment,
// reporting "held" on descriptor 3; "probe <id> dir" prints the runtime folder.
#include "QtSingleApplication.h"

#include <QFile>
#include <QLockFile>
#include <QThread>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static void report(const char* text)
{
    if (write(3, text, strlen(text)) < 0)
        std::fputs(text, stdout);
}

int main(int argc, char** argv)
{
    // No window: the minimal platform, as Qt's offscreen one never frees the
    // screen it adds (a leak at every exit under LeakSanitizer).
    qputenv("QT_QPA_PLATFORM", "minimal");
    if (argc < 3)
        return 2;
    const QString id = QString::fromLocal8Bit(argv[1]);
    const QByteArray mode = argv[2];
    QtSingleApplication app(id, argc, argv);
    if (mode == "dir") {
        std::printf("%s\n", qPrintable(QtSingleApplication::runtimeDirectory()));
        return 0;
    }
    if (mode == "send" && argc > 3)
        return app.sendMessage(QString::fromUtf8(argv[3]), 5000) ? 0 : 1;
    if (mode == "notify" && argc > 3)
        return app.notifyInstance(QString::fromUtf8(argv[3]), 5000) ? 0 : 1;
    if (mode == "hold" && argc > 3) {
        QLockFile lock(app.serverPath() + ".lock");
        if (!lock.tryLock(0))
            return 2;
        report("held\n");
        QThread::msleep(std::strtoul(argv[3], nullptr, 10));
        return 0;
    }
    if (mode != "primary" || argc < 4)
        return 2;
    if (app.isRunning()) {
        report("running\n");
        return 3;
    }
    QFile out(QString::fromLocal8Bit(argv[3]));
    if (!out.open(QIODevice::Append | QIODevice::Text))
        return 2;
    QObject::connect(&app, &QtSingleApplication::messageReceived, [&](const QString& message, QObject*) {
        out.write(message.toUtf8() + "\n");
        out.flush();
        if (message == "quit")
            app.quit();
    });
    report("primary\n");
    return app.exec();
}
