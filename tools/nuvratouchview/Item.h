// A shape in an item view, painted once into its own image cache; the view
// only copies that image. Updated once per tick, on a thread of its own when
// more than a move changed.
#pragma once

#include "Halvane.h"

#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QRect>
#include <QRectF>
#include <QTransform>

#include <future>
#include <vector>

class ItemView;
class QPainter;

class Item : public QObject {
    Q_OBJECT
public:
    // The bits are tested one by one and none implies another: a changed outline needs Rebuild,
    // Rebuffer and Redraw together.
    enum UpdateFlag { Place = 1, Redraw = 2, Rebuffer = 4, Rebuild = 8, All = 15 };

    Item(QPointF position, float rotation, float scale, int key);
    ~Item() override;

    // Coordinates arrive in the item's own system, as ItemView maps them with map_to.
    virtual void pen_event(const Halvane::Controls& event) = 0;
    virtual void touch_event(const std::vector<Halvane::Controls>& event) = 0;
    virtual void erase_event(const std::vector<Halvane::Controls>& event) = 0;
    // May run on a worker thread. The outline it passes to set_outline decides the image's size
    // and what counts as a hit.
    virtual void rebuild() = 0;
    // The painter is already moved, rotated and scaled to the item, so the shape is drawn around
    // its own origin.
    virtual void redraw(QPainter& painter) = 0;
    virtual void rebuffer();

    void set_transforms();
    void set_outline(const QPainterPath& outline);
    bool hit(QPointF point) const;
    QPointF map_to(QPointF point) const;
    QPointF map_from(QPointF point) const;
    void paint(QPainter& painter) const;
    void redraw();
    void update_impl();
    void update_begin();
    void update_end();
    void clear_image_cache();
    void to_front();
    void to_back();
    void lock(int);
    void unlock(int);

    int key() const { return key_; }
    int update_flags() const { return flags; }
    void set_update_flags(int f) { flags = f; }
    void add_update_flags(int f) { flags |= f; }
    bool hittable() const { return hittable_; }
    QRect screen_rect() const { return screenRect; }
    QRectF bounds_rect() const { return QRectF(bounds[0], bounds[1], bounds[2], bounds[3]); }
    const QImage* image_cache() const { return image; }
    ItemView* view() const { return view_; }
    void set_view(ItemView* view) { view_ = view; }
    QPointF position() const { return QPointF(x, y); }

protected:
    std::future<void> pending;
    double x = 0;
    double y = 0;
    float rotation = 0;
    float scale = 1;
    int key_ = 0;
    // Owned here, and null until the first rebuffer and after clear_image_cache.
    QImage* image = nullptr;
    double imageOffset[2] = {0, 0};
    // Left, top, width and height of the rotated, scaled outline with its margin, relative to the
    // position.
    double bounds[4] = {0, 0, 0, 0};
    // Values copied at the last update, so paint does not follow x and y until the next one.
    double drawnX = 0;
    double drawnY = 0;
    float drawnRotation = 0;
    float drawnScale = 1;
    QPainterPath outline;
    QRectF outlineRect;
    QTransform transform;
    QTransform inverse;
    QRect screenRect;
    // Not owned; the view clears it when it lets the item go.
    ItemView* view_ = nullptr;
    int flags = All;
    bool hittable_ = true;
    int lockCount = 0;
};
