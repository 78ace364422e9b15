// nuvramonitor: lists, decodes and draws the packets of every attached board
// and sends typed commands to the boards and the device service.
#include "InfoOptions.h"
#include "MonitorWidget.h"

#include <QApplication>
#include <QBitmap>
#include <QIcon>
#include <QSplashScreen>
#include <QStyleFactory>

static const char kUsage[] = R"(Usage: nuvramonitor

The board packet monitor of the Halvane board suite: lists, decodes and draws
the packets of every board of the device service, and sends typed commands to
the boards and to the service. It takes no arguments.

  --help     show this help and exit
  --version  show the version and exit
)";

int main(int argc, char** argv)
{
    if (nuvra::answerInfoOption(argc, argv, "nuvramonitor", kUsage))
        return 0;
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("fusion"));
    QApplication::setWindowIcon(QIcon(":/images/nuvramonitor.png"));

    QSplashScreen splash(QPixmap(":/images/splash.png"));
    splash.clearMask();
    // Pure red in the splash image is see-through.
    splash.setMask(splash.grab().createMaskFromColor(QColor(Qt::red), Qt::MaskInColor));
    splash.show();
    app.processEvents();

    MonitorWidget window;
    splash.finish(&window);
    return app.exec();
}
