/*
 * Draws pen strokes into an off-screen image and copies the exposed part to the screen on each
 * repaint. A pen event is scaled from the device range to the widget, then joined to the last
 * point of its slot while that slot's down bit is set. The image only grows, so resizing the pane
 * loses no strokes, but those already drawn are not rescaled.
 */
#include "PenDrawingWidget.h"

#include <QCloseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>

PenDrawingWidget::PenDrawingWidget(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StaticContents);
}

QColor PenDrawingWidget::slotColour(int slot)
{
    static const Qt::GlobalColor colours[] = {Qt::blue, Qt::red, Qt::green, Qt::yellow};
    return QColor(colours[slot % 4]);
}

void PenDrawingWidget::on_penEvent(int x, int y, int z, bool click, int pen)
{
    // The product is taken in 64 bits because x times the width can exceed an int. In a pane 800
    // wide, x = 16384 gives 16384 * 800 / 32767 = 400.
    const QPoint point(int(qint64(x) * width() / kRange), int(qint64(y) * height() / kRange));
    const int slot = pen < 0 ? 0 : pen % kSlots;
    const quint16 bit = quint16(1u << slot);
    if (click) {
        // A new contact starts at its own point; otherwise a line would join it to the end of the
        // slot's previous stroke.
        if (!(down_ & bit)) {
            down_ |= bit;
            last_[slot] = point;
        }
    } else {
        down_ &= quint16(~bit);
    }
    if (down_ & bit)
        drawLineTo(slot, z, point);
}

void PenDrawingWidget::clear()
{
    image_.fill(kBackground);
    update();
}

void PenDrawingWidget::drawLineTo(int slot, int z, const QPoint& end)
{
    const int width = z + 3;
    if (!image_.isNull()) {
        QPainter painter(&image_);
        painter.setPen(QPen(slotColour(slot), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // A line of no length draws nothing: the first point of a stroke is a dot.
        if (last_[slot] == end)
            painter.drawPoint(end);
        else
            painter.drawLine(last_[slot], end);
    }
    // The pen reaches past the end points by half its width, so the repainted area is widened: z =
    // 0 gives width 3 and a margin of 3.
    const int grow = width / 2 + 2;
    update(QRect(last_[slot], end).normalized().adjusted(-grow, -grow, grow, grow));
    last_[slot] = end;
}

void PenDrawingWidget::resizeImage(QImage* image, const QSize& size)
{
    if (image->size() == size)
        return;
    QImage resized(size, QImage::Format_RGB32);
    resized.fill(kBackground);
    QPainter painter(&resized);
    painter.drawImage(QPoint(0, 0), *image);
    painter.end();
    *image = resized;
}

void PenDrawingWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.drawImage(event->rect(), image_, event->rect());
}

void PenDrawingWidget::resizeEvent(QResizeEvent* event)
{
    if (width() > image_.width() || height() > image_.height()) {
        // The 128 spare pixels avoid a new image at each small step of a resize, and qMax keeps
        // either side from shrinking.
        resizeImage(&image_, QSize(qMax(width() + 128, image_.width()), qMax(height() + 128, image_.height())));
        update();
    }
    QWidget::resizeEvent(event);
}

void PenDrawingWidget::closeEvent(QCloseEvent* event)
{
    event->accept();
}
