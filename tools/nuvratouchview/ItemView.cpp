/*
 * Holds the items from back to front, paints them in that order and routes input to the topmost
 * one hit. Mouse and Qt touch events are turned into the same records that the input slots take,
 * so all input follows one path. The first record of an id picks its target, which keeps receiving
 * that id until a record with state 0. Input that hits no item leaves through the view's own
 * signals. Items report their changed areas through add_dirty_region.
 */
#include "ItemView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTouchEvent>
#include <QVector2D>

#include <cmath>

namespace {

constexpr float kHoopSlack = 3;

} // namespace

ItemView::ItemView(int transparent, QWidget* parent)
    : QWidget(parent)
    , transparent(transparent != 0)
{
    setMouseTracking(true);
    if (this->transparent) {
        setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("background-color: transparent;"));
        setAttribute(Qt::WA_TranslucentBackground, true);
    } else {
        setAutoFillBackground(true);
        setStyleSheet(QStringLiteral("background-color: white;"));
        setAttribute(Qt::WA_TranslucentBackground, false);
    }
    setAttribute(Qt::WA_AcceptTouchEvents, true);
}

ItemView::~ItemView()
{
    // Items are shared and may outlive the view, so their back pointers are cleared.
    for (const auto& item : items)
        item->set_view(nullptr);
}

Item* ItemView::add_item(std::shared_ptr<Item> item)
{
    item->set_view(this);
    items.append(item);
    return item.get();
}

void ItemView::sub_item(Item* item)
{
    const std::shared_ptr<Item> held = find_item(item);
    if (!held)
        return;
    // A last update while the view is still set marks the item's area dirty; after
    // set_view(nullptr) update_impl would do nothing.
    item->add_update_flags(Item::Place);
    item->update_begin();
    item->update_end();
    item->set_view(nullptr);
    items.removeOne(held);
}

void ItemView::sub_all()
{
    for (const auto& item : items)
        item->set_view(nullptr);
    add_dirty_region(rect());
    items.clear();
}

void ItemView::to_back(const Item* item)
{
    const std::shared_ptr<Item> held = find_item(item);
    if (!held)
        return;
    items.removeOne(held);
    items.prepend(held);
}

void ItemView::to_front(const Item* item)
{
    const std::shared_ptr<Item> held = find_item(item);
    if (!held)
        return;
    items.removeOne(held);
    items.append(held);
}

std::shared_ptr<Item> ItemView::find_item(int key) const
{
    for (int i = items.size() - 1; i >= 0; --i)
        if (items[i]->key() == key)
            return items[i];
    return {};
}

std::shared_ptr<Item> ItemView::find_item(const Item* item) const
{
    for (const auto& held : items)
        if (held.get() == item)
            return held;
    return {};
}

void ItemView::add_dirty_region(const QRect& rect)
{
    // Updates of several items may add here from their own threads at once.
    QMutexLocker locker(&dirtyLock);
    dirty |= rect;
}

QRegion ItemView::get_dirty_region()
{
    QRegion region;
    region.swap(dirty);
    return region;
}

std::shared_ptr<Item> ItemView::hit_item(const Halvane::Controls& event)
{
    for (int i = items.size() - 1; i >= 0; --i) {
        const auto& item = items[i];
        if (!item->hittable())
            continue;
        if (item->hit(item->map_to(QPointF(event.x, event.y))))
            return item;
    }
    return {};
}

void ItemView::in_pen_event(const Halvane::Controls& c)
{
    Halvane::Controls r = c;
    std::shared_ptr<Item> target;
    auto grab = pen_grabs.find(c.id);
    if (grab != pen_grabs.end()) {
        target = grab->second;
    } else {
        target = hit_item(c);
        // A miss is stored as well, so a stroke begun on empty ground stays with the view when it
        // crosses an item.
        pen_grabs[c.id] = target;
    }
    if (target) {
        const QPointF p = target->map_to(QPointF(c.x, c.y));
        r.x = p.x();
        r.y = p.y();
        target->pen_event(r);
    } else {
        Q_EMIT out_pen_event(c);
    }
    if (c.state == 0) {
        pen_grabs.erase(c.id);
        // The stroke may have ended over another item than the one that held it, so the hover
        // target is looked up afresh.
        const std::shared_ptr<Item> now = hit_item(c);
        std::shared_ptr<Item>& hover = pen_hovers[c.id];
        const std::shared_ptr<Item> before = hover;
        hover = now;
        if (before != now) {
            if (now) {
                const QPointF p = now->map_to(QPointF(c.x, c.y));
                r.x = p.x();
                r.y = p.y();
                now->pen_event(r);
            }
            if (before) {
                // Set only after the entered item has had its call, so the mark reaches just the
                // item being left.
                r.accepted |= Halvane::kLeave;
                before->pen_event(r);
            }
        }
    }
}

// Sorts the records by target so that an item gets one call with all its contacts: two fingers on
// one item and a third on empty ground give one signal, then one touch_event with two records.
void ItemView::route_contacts(const std::vector<Halvane::Controls>& v, Grabs& grabs, Groups& groups, bool touch)
{
    for (const Halvane::Controls& c : v) {
        std::shared_ptr<Item> target;
        auto grab = grabs.find(c.id);
        if (grab != grabs.end()) {
            target = grab->second;
        } else {
            target = hit_item(c);
            grabs[c.id] = target;
        }
        Halvane::Controls copy = c;
        if (target) {
            const QPointF p = target->map_to(QPointF(c.x, c.y));
            copy.x = p.x();
            copy.y = p.y();
        }
        groups[target].push_back(copy);
    }
    // The view's own group (the null key) sorts first.
    for (auto& group : groups) {
        if (group.second.empty())
            continue;
        if (!group.first)
            touch ? Q_EMIT out_touch_event(group.second) : Q_EMIT out_erase_event(group.second);
        else if (touch)
            group.first->touch_event(group.second);
        else
            group.first->erase_event(group.second);
        group.second.clear();
    }
    groups.clear();
    // Grabs end only after the records are routed, so a release still goes to the target of its
    // press.
    for (const Halvane::Controls& c : v)
        if (c.state == 0)
            grabs.erase(c.id);
}

void ItemView::in_touch_event(const std::vector<Halvane::Controls>& v)
{
    route_contacts(v, touch_grabs, touch_groups, true);
}

void ItemView::in_erase_event(const std::vector<Halvane::Controls>& v)
{
    route_contacts(v, erase_grabs, erase_groups, false);
}

bool ItemView::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        // Mouse events synthesized from touches are refused, as the touch itself is handled below.
        if (m->source() != Qt::MouseEventNotSynthesized) {
            e->ignore();
            return false;
        }
        Halvane::Controls r;
        // The mouse shares the id of pen 0, whose complement is also -1.
        r.id = -1;
        // Left is 1 and right is 2, as tip and barrel are; other buttons are dropped.
        r.state = int(m->buttons()) & 3;
        r.x = r.track_x = std::floor(m->localPos().x() + 0.5);
        r.y = r.track_y = std::floor(m->localPos().y() + 0.5);
        in_pen_event(r);
        return true;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* t = static_cast<QTouchEvent*>(e);
        std::vector<Halvane::Controls> records;
        auto& hoops = Halvane::hoops();
        for (const QTouchEvent::TouchPoint& point : t->touchPoints()) {
            const bool down = point.state() != Qt::TouchPointReleased;
            Halvane::Hoop& hoop = hoops[point.id()];
            const QPointF pos = point.pos();
            // The hoop trails the finger like a ring: it stays put within the slack and is then
            // pulled along. From (0, 0) a touch at (5, 0) moves it by 2 to (2, 0).
            if (hoop.active) {
                const QVector2D d(float(pos.x() - hoop.x), float(pos.y() - hoop.y));
                const float length = d.length();
                if (length > kHoopSlack) {
                    const QVector2D step = d * ((length - kHoopSlack) / length);
                    hoop.x += step.x();
                    hoop.y += step.y();
                }
            } else {
                hoop.x = pos.x();
                hoop.y = pos.y();
            }
            // A release frees the hoop, so the next touch with this id starts exactly at its own
            // position.
            hoop.active = down;
            Halvane::Controls r;
            r.id = point.id();
            r.state = down ? 1 : 0;
            r.x = r.track_x = hoop.x;
            r.y = r.track_y = hoop.y;
            records.push_back(r);
        }
        in_touch_event(records);
        return true;
    }
    default:
        return QWidget::event(e);
    }
}

void ItemView::paintEvent(QPaintEvent* e)
{
    QWidget::paintEvent(e);
    QPainter painter(this);
    // Copies the cached images only, later items over earlier ones, so running updates must have
    // ended before.
    for (const auto& item : items)
        item->paint(painter);
}
