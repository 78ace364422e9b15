// The control panel's Pens tab (an empty page for now).
#pragma once

#include <QWidget>

class mgrwidget;

class penwidget : public QWidget {
    Q_OBJECT

public:
    explicit penwidget(mgrwidget* mainWindow);

    mgrwidget* mainWindow = nullptr;

public slots:
    void onHardwareChange();
};
