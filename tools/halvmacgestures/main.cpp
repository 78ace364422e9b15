// halvmacgestures: turns multi-finger gestures on a touch board into system
// input. "1" or none runs it (once per user), "0" ends the running one, "-D"
// adds debug lines on standard output.
#include "AsCommandLineArguments.h"
#include "QtSingleApplication.h"
#include "Widget.h"
#include "printDebug.h"

int main(int argc, char** argv)
{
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
