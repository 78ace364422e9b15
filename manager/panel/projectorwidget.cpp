#include "projectorwidget.h"

#include "mgrwidget.h"

projectorwidget::projectorwidget(mgrwidget* window)
    : QWidget(window)
    , mainWindow(window)
{
}

