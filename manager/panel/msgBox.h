// A small notice near the top right of the primary screen: a bold title and a
// line of text, fully visible for a given time, then fading out over 1.5 s
// and closing (hidden, not deleted).
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

class msgBox : public QWidget {
    Q_OBJECT

public:
    msgBox(QString title, QString text, int milliseconds);

    static constexpr int kFadeSteps = 30;
    static constexpr int kFadeStepMs = 50;

    int fadeStep() const { return count_; }

public slots:
    void onTimerExpired();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString text_;
    int lineHeight_ = 0;
    int margin_ = 0;
    int halfLine_ = 0;
    int count_ = 0;
    QTimer timer_;
};
