// A widget that holds items in paint order, turns mouse and touch input into
// records, routes each contact to the item under it until it lifts (or
// re-emits it when none takes it), and gathers the items' dirty rectangles.
#pragma once

#include "Item.h"

#include <QList>
#include <QMutex>
#include <QRegion>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class ItemView : public QWidget {
    Q_OBJECT
public:
    explicit ItemView(int transparent, QWidget* parent = nullptr);
    ~ItemView() override;

    Item* add_item(std::shared_ptr<Item> item);
    void sub_item(Item* item);
    void sub_all();
    void to_back(const Item* item);
    void to_front(const Item* item);
    std::shared_ptr<Item> find_item(int key) const;
    std::shared_ptr<Item> find_item(const Item* item) const;
    const QList<std::shared_ptr<Item>>& item_list() const { return items; }
    void add_dirty_region(const QRect& rect);
    QRegion get_dirty_region();

    virtual std::shared_ptr<Item> hit_item(const Halvane::Controls& event);

Q_SIGNALS:
    void out_pen_event(const Halvane::Controls& event);
    void out_touch_event(const std::vector<Halvane::Controls>& event);
    void out_erase_event(const std::vector<Halvane::Controls>& event);

public Q_SLOTS:
    virtual void in_pen_event(const Halvane::Controls& event);
    virtual void in_touch_event(const std::vector<Halvane::Controls>& event);
    virtual void in_erase_event(const std::vector<Halvane::Controls>& event);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    using Grabs = std::map<int, std::shared_ptr<Item>>;
    using Groups = std::map<std::shared_ptr<Item>, std::vector<Halvane::Controls>>;
    void route_contacts(const std::vector<Halvane::Controls>& event, Grabs& grabs, Groups& groups, bool touch);

    bool transparent;
    QRegion dirty;
    QMutex dirtyLock;
    Grabs pen_grabs;
    Grabs pen_hovers;
    Grabs touch_grabs;
    Grabs erase_grabs;
    Groups touch_groups;
    Groups erase_groups;
    QList<std::shared_ptr<Item>> items;
};
