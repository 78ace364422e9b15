#include "hardwarewidget.h"

#include "mgrwidget.h"

hardwarewidget::hardwarewidget(mgrwidget* window)
    : QWidget(window)
    , mainWindow(window)
{
}

void hardwarewidget::onHardwareChange() {}
