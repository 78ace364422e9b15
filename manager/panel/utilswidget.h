// The control panel's Utilities tab (an empty page for now).
#pragma once

#include <QWidget>

class mgrwidget;

class utilswidget : public QWidget {
    Q_OBJECT

public:
    explicit utilswidget(mgrwidget* mainWindow);

    mgrwidget* mainWindow = nullptr;

    // Redraws the page; needsUpdate shows the firmware recovery group.
    void drawUI(bool needsUpdate);
    // How often the page was redrawn, and with what.
    int drawCount = 0;
    bool lastNeedsUpdate = false;

public slots:
    void on_launch_firmware_recovery();
};
