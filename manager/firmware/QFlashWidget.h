// The firmware update dialog. For now only what the main window reads of it.
#pragma once

#include <QDialog>

class QFlashWidget : public QDialog {
public:
    explicit QFlashWidget(QWidget* parent = nullptr);

    // True while a transfer runs; the dialog cannot be closed then.
    bool updateRunning = false;
};
