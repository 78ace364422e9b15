#include "settingswidget.h"

#include "mgrwidget.h"

settingswidget::settingswidget(mgrwidget* window)
    : QWidget(window)
    , mainWindow(window)
{
}

