// nuvramonitor: lists, decodes and draws the packets of every attached board
// and sends typed commands to the boards and the device service.
#include "MonitorWidget.h"

#include <QApplication>
#include <QBitmap>
#include <QIcon>
#include <QSplashScreen>
#include <QStyleFactory>

int main(int argc, char** argv)
{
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
