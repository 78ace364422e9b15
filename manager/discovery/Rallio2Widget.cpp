#include "Rallio2Widget.h"

#include "mgrwidget.h"

Rallio2Widget::Rallio2Widget(mgrwidget* window)
    : QWidget(window)
    , mainWindow(window)
{
}

