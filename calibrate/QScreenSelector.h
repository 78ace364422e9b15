// Asks which screen the board is calibrated for: one ScreenIndicator on every
// screen, answered on the board (tap advances, hold chooses, pen button
// cancels) or with the mouse (serial and Bluetooth boards).
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class ScreenIndicator;

class QScreenSelector : public QDialog {
    Q_OBJECT
public:
    QScreenSelector(int screens, bool boardTap, int family);

    // Any thread; nothing in mouse mode.
    void emit_advance();
    void emit_exit();
    void emit_select();

    int screen() const { return m_screen; }
    const QString& screenName() const { return m_screenName; }
    const QList<ScreenIndicator*>& indicators() const { return m_indicators; }

public slots:
    void accept() override;
    void onAdvance();
    void onExit();
    void onSelect();
    void selectScreenNumber(int buttonID, const QString& name);

signals:
    void advance();
    void exit();
    void select();

private:
    int m_screen = 0;
    QString m_screenName;
    QList<ScreenIndicator*> m_indicators;
    bool m_bBoardTap;
};
