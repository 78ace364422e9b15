/*
 * Shows itself from the constructor and then runs on one timer that serves two phases. The first
 * timeout ends the fully visible period; later ones advance the fade counter, from which painting
 * derives its opacity, until the window closes.
 */
#include "msgBox.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

msgBox::msgBox(QString title, QString text, int milliseconds)
    : QWidget(nullptr)
    , title_(std::move(title))
    , text_(std::move(text))
{
    QFont bold = font();
    bold.setWeight(75);
    const QFontMetrics metrics(bold);
    lineHeight_ = metrics.height();
    margin_ = 2 * lineHeight_;
    halfLine_ = lineHeight_ / 2;
    // Both strings are measured in bold, although the text is drawn in normal weight.
    const int width = qMax(metrics.horizontalAdvance(title_), metrics.horizontalAdvance(text_)) + 2 * margin_;
    const int height = 2 * lineHeight_ + 4 * halfLine_;
    resize(width, height);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.width() - width, area.height() / 20);
    }

    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint
                   | Qt::NoDropShadowWindowHint);
    show();
    connect(&timer_, &QTimer::timeout, this, &msgBox::onTimerExpired);
    timer_.start(milliseconds);
}

void msgBox::onTimerExpired()
{
    timer_.stop();
    // Step 30 is painted fully transparent and the timeout after it closes the window, so the fade
    // lasts 30 * 50 ms.
    if (count_ > kFadeSteps - 1) {
        close();
        return;
    }
    ++count_;
    timer_.start(kFadeStepMs);
    repaint();
}

void msgBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Falls from 1 to 0: at step 15 it is 0.5, giving the outline an alpha of 127.
    const double f = 1.0 - double(count_) / kFadeSteps;
    painter.setPen(QColor(100, 100, 100, int(255 * f)));
    painter.setBrush(QColor(255, 255, 255, int(240 * f)));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));

    painter.setPen(QColor(0, 0, 0, int(240 * f)));
    QFont bold = font();
    bold.setWeight(75);
    painter.setFont(bold);
    painter.drawText(margin_, lineHeight_ + halfLine_, title_);
    QFont normal = font();
    normal.setWeight(50);
    painter.setFont(normal);
    // The y value is a baseline: with a line height of 16 the title sits at 24 and the text at 48,
    // in a window 64 high.
    painter.drawText(margin_, 2 * (lineHeight_ + halfLine_), text_);
}
