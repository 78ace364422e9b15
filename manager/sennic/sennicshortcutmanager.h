// The board hotkey manager of Sennic controllers: a window of its own,
// hidden until launched. The table and the board exchange come later; for now
// launch only shows the window.
#pragma once

#include <QString>
#include <QWidget>

class sennicshortcutmanager : public QWidget {
    Q_OBJECT

public:
    explicit sennicshortcutmanager(QWidget* parent = nullptr);
    ~sennicshortcutmanager() override;

    // Opens the manager for a board size.
    void launch(int boardSize);
    // On a hardware change: uploads the hotkeys for the board size.
    void validateShortcutKeys(int boardSize, QString name);

    int boardSize = 0;
};
