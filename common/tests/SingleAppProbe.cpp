// A program that runs once per user through QtSingleApplication, for the
// tests: "probe <id> primary <file>" holds the instance and appends each
// message to file (ending at "quit"), reporting "primary" or "running" on
// descriptor 3; "probe <id> send <text>" delivers text and exits 0 when it
// was acknowledged; "probe <id> dir" prints the runtime folder.
#include "QtSingleApplication.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <unistd.h>

static void report(const char* text)
{
    if (write(3, text, strlen(text)) < 0)
        std::fputs(text, stdout);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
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
