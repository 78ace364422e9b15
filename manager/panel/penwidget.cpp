#include "penwidget.h"

#include "mgrwidget.h"

penwidget::penwidget(mgrwidget* window)
    : QWidget(window)
    , mainWindow(window)
{
}

void penwidget::onHardwareChange() {}
