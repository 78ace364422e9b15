// halvmacgestures: turns multi-finger gestures on a touch board into system
// input. "1" or none runs it (once per user), "0" ends the running one, "-D"
// adds debug lines on standard output.
#include "AsCommandLineArguments.h"
#include "InfoOptions.h"
#include "QtSingleApplication.h"
#include "Widget.h"
#include "printDebug.h"

static const char kUsage[] = R"(Usage: halvmacgestures [1 | 0 | -D]

Turns gestures of two to five fingers on a touch board into system input
(scrolling, arrow keys, shortcuts, a right click). It has no window and runs
once per user; the manager starts it with 1 and ends it with 0. The first
argument decides:

  1 (or none)  run, or leave the one that runs as it is
  0            end the gesture translator that runs
  -D           run with debug lines on standard output
  --help       show this help and exit
  --version    show the version and exit
)";

int main(int argc, char** argv)
{
    if (nuvra::answerInfoOption(argc, argv, "halvmacgestures", kUsage))
        return 0;
    AsCommandLineArguments arguments(argc, argv);
    QtSingleApplication app(QStringLiteral("halvmacgestures"), argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const QString first = arguments.asArgs().value(0);
    // "0" only tells a running translator to end; it never becomes one.
    if (first == QLatin1String("0")) {
        app.notifyInstance(arguments.asArguments(), 5000);
        return 0;
    }
    if (app.sendMessage(arguments.asArguments(), 5000) || app.isRunning())
        return 0;
    if (first == QLatin1String("-D"))
        PRINT_DEBUG = true;

    Widget widget;
    widget.initialize();
    widget.start();
    widget.hide();
    QObject::connect(&app, &QtSingleApplication::messageReceived, &widget,
                     [&widget](const QString& message, QObject*) {
                         QMetaObject::invokeMethod(&widget, "messageReceived", Q_ARG(QString, message));
                     });
    return app.exec();
}
