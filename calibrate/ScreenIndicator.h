// One full-screen window of the screen selector: the calibration instructions
// (board-tap mode) or the screen's number and a button (mouse mode).
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;

class ScreenIndicator : public QWidget {
    Q_OBJECT
public:
    ScreenIndicator(QWidget* parent, int screen, const QRect& screenRect, bool boardTap, int family);

    // The instructions on the current screen; the tap-again texts, in turn, elsewhere.
    void setCurrentScreen(bool current);
    // Greyed out: the screen has left the selection.
    void invalidateScreen();

    int screen() const { return m_screen; }
    const QString& screenName() const { return m_screenName; }
    QString text() const;

public slots:
    void on_calibrate_clicked();
    void quit();

signals:
    void selectScreen(int screen, const QString& name);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    int m_screen;
    int m_family;
    QString m_screenName;
    QLabel* m_textLabel = nullptr;
    QLabel* m_pictureLabel = nullptr;
    QRect m_screenRect;
    QList<QString> m_tapAgainTexts;
    bool m_bBoardTap;
    QString m_instructionsText;
    QString m_tapText;
    QString m_cancelText;
};
