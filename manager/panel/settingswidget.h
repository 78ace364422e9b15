// The control panel's Options tab (an empty page for now).
#pragma once

#include <QWidget>

class mgrwidget;

class settingswidget : public QWidget {
    Q_OBJECT

public:
    explicit settingswidget(mgrwidget* mainWindow);

    mgrwidget* mainWindow = nullptr;

signals:
    // After the choice has been stored and saved.
    void stayOnTopChanged(bool onTop);
};
