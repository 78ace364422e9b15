// sennicdiagnostics: runs the sensor test of a Sennic touch controller and
// shows its damaged sensors until Escape.
#include "InfoOptions.h"
#include "sennicdiagnostics.h"

#include <QApplication>

static const char kUsage[] = R"(Usage: sennicdiagnostics

Runs the sensor test of a Sennic touch controller, opened directly over HID,
and shows its damaged sensors full screen on the first screen until Escape is
pressed. The manager's Utilities page starts it. It takes no arguments.

  --help     show this help and exit
  --version  show the version and exit
)";

int main(int argc, char** argv)
{
    if (nuvra::answerInfoOption(argc, argv, "sennicdiagnostics", kUsage))
        return 0;
    QApplication app(argc, argv);
    sennicdiagnostics window;
    window.launch();
    // A dialog that closes only hides: its end is the program's.
    QObject::connect(&window, &QDialog::finished, &app, &QCoreApplication::quit);
    return app.exec();
}
