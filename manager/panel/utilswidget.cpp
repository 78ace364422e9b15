#include "utilswidget.h"

#include "mgrwidget.h"

utilswidget::utilswidget(mgrwidget* window)
    : QWidget(window)
    , mainWindow(window)
{
}

void utilswidget::drawUI(bool needsUpdate)
{
    ++drawCount;
    lastNeedsUpdate = needsUpdate;
}

void utilswidget::on_launch_firmware_recovery() {}
