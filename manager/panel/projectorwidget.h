// The control panel's Projector tab (an empty page for now).
#pragma once

#include <QWidget>

class mgrwidget;

class projectorwidget : public QWidget {
    Q_OBJECT

public:
    explicit projectorwidget(mgrwidget* mainWindow);

    mgrwidget* mainWindow = nullptr;
};
