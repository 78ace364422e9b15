// The control panel's Connections tab (an empty page for now).
#pragma once

#include <QWidget>

class mgrwidget;

class hardwarewidget : public QWidget {
    Q_OBJECT

public:
    explicit hardwarewidget(mgrwidget* mainWindow);

    mgrwidget* mainWindow = nullptr;

public slots:
    void onHardwareChange();
};
