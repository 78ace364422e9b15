// sennicdiagnostics: runs the sensor test of a Sennic touch controller and
// shows its damaged sensors until Escape.
#include "sennicdiagnostics.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    sennicdiagnostics window;
    window.launch();
    // A dialog that closes only hides: its end is the program's.
    QObject::connect(&window, &QDialog::finished, &app, &QCoreApplication::quit);
    return app.exec();
}
