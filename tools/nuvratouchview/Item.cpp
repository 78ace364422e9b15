/*
 * Keeps an item's picture in an image cache and updates it by flags. update_impl takes rebuild,
 * rebuffer, redraw and placing in that order, since the later steps use what the earlier ones
 * left; update_begin starts it, on another thread unless only Place is set, and update_end waits
 * for it. The item must not be changed or painted between those two calls.
 */
#include "Item.h"

#include "ItemView.h"

#include <QPainter>

#include <cmath>

Item::Item(QPointF position, float rotation, float scale, int key)
    : x(position.x())
    , y(position.y())
    , rotation(rotation)
    , scale(scale)
    , key_(key)
{
    set_transforms();
}

Item::~Item()
{
    if (pending.valid())
        pending.wait();
    delete image;
}

void Item::set_transforms()
{
    // Points are scaled first, then rotated, then moved; inverse undoes this for hit tests.
    transform = QTransform();
    transform.translate(x, y);
    transform.rotate(rotation);
    transform.scale(scale, scale);
    inverse = transform.inverted();
}

void Item::set_outline(const QPainterPath& path)
{
    outline = path;
    outlineRect = path.boundingRect();
}

bool Item::hit(QPointF point) const
{
    return outlineRect.contains(point) && outline.contains(point);
}

QPointF Item::map_to(QPointF point) const
{
    return inverse.map(point);
}

QPointF Item::map_from(QPointF point) const
{
    return transform.map(point);
}

void Item::rebuffer()
{
    QTransform t;
    t.rotate(drawnRotation);
    t.scale(drawnScale, drawnScale);
    const QRectF box = t.map(outline).boundingRect();
    // Leaves one pixel of margin at the left and top, three at the right and bottom: an outline
    // from -10 to 10 gets a left of -11 and a width of 24.
    bounds[0] = box.left() - 1;
    bounds[1] = box.top() - 1;
    bounds[2] = box.width() + 4;
    bounds[3] = box.height() + 4;
    if (!image || bounds[2] > image->width() || bounds[3] > image->height()) {
        delete image;
        image = new QImage(int(bounds[2]), int(bounds[3]), QImage::Format_ARGB32_Premultiplied);
    }
    imageOffset[0] = std::floor(bounds[0]);
    imageOffset[1] = std::floor(bounds[1]);
}

void Item::redraw()
{
    if (!image || image->isNull())
        return;
    image->fill(Qt::transparent);
    QPainter painter(image);
    // Draws the position's fraction into the image, as paint copies to whole pixels: x 100.25 with
    // offset -11 puts the origin at 11.25, and the image lands at 89.
    painter.translate(drawnX - std::floor(drawnX) - imageOffset[0], drawnY - std::floor(drawnY) - imageOffset[1]);
    painter.rotate(drawnRotation);
    painter.scale(drawnScale, drawnScale);
    painter.setRenderHint(QPainter::Antialiasing, true);
    redraw(painter);
}

void Item::paint(QPainter& painter) const
{
    if (!image)
        return;
    painter.drawImage(QPoint(int(std::floor(drawnX) + imageOffset[0]), int(std::floor(drawnY) + imageOffset[1])), *image,
                      QRect(0, 0, int(bounds[2]), int(bounds[3])));
}

void Item::update_impl()
{
    // Without a view the flags stay set, so the work is still due once the item has one.
    if (!view_)
        return;
    drawnX = x;
    drawnY = y;
    drawnRotation = rotation;
    drawnScale = scale;
    if (flags & Rebuild)
        rebuild();
    if (flags & Rebuffer)
        rebuffer();
    if (flags & Redraw)
        redraw();
    if (flags & Place) {
        // Both the old and the new place are marked, so the ground the item uncovers is dirty too.
        const QRect placed(int(bounds[0] + x - 1), int(bounds[1] + y - 1), int(bounds[2] + 1), int(bounds[3] + 1));
        view_->add_dirty_region(screenRect);
        view_->add_dirty_region(placed);
        screenRect = placed;
    }
    flags = 0;
}

void Item::update_begin()
{
    if (flags == Place) {
        update_impl();
        return;
    }
    pending = std::async(std::launch::async, [this] { update_impl(); });
}

void Item::update_end()
{
    // get also passes on an exception from the worker, and empties the future so that a second
    // call does nothing.
    if (pending.valid())
        pending.get();
}

void Item::clear_image_cache()
{
    delete image;
    image = nullptr;
}

void Item::to_front()
{
    if (view_)
        view_->to_front(this);
}

void Item::to_back()
{
    if (view_)
        view_->to_back(this);
}

void Item::lock(int)
{
    ++lockCount;
}

void Item::unlock(int)
{
    --lockCount;
}
