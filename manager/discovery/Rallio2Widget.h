// The control panel's response-server tab (an empty page for now).
#pragma once

#include <QWidget>

class mgrwidget;

class Rallio2Widget : public QWidget {
    Q_OBJECT

public:
    explicit Rallio2Widget(mgrwidget* mainWindow);

    mgrwidget* mainWindow = nullptr;
};
