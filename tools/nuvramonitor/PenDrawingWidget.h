// The pane below the packet list: strokes of pens and touch contacts, one
// colour per pen slot, kept in an image until a clear.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

class PenDrawingWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSlots = 16;
    static constexpr int kRange = 32767;
    static constexpr QRgb kBackground = 0xFF404040;

    explicit PenDrawingWidget(QWidget* parent = nullptr);

    const QImage& image() const { return image_; }
    static QColor slotColour(int slot);

public Q_SLOTS:
    // x and y in the device range, z the stroke weight, pen the slot
    // (negative: slot 0, else modulo 16).
    void on_penEvent(int x, int y, int z, bool click, int pen);
    void clear();

protected:
    void drawLineTo(int slot, int z, const QPoint& end);
    void resizeImage(QImage* image, const QSize& size);
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QImage image_;
    QPoint last_[kSlots];
    quint16 down_ = 0;
};
