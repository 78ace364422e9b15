// The full-screen test window: takes the adapter's records that begin on it,
// maps them to its pixels, hands them to the strokes view, and switches the
// test screens by key.
#pragma once

#include "Halvane.h"

#include <QDialog>
#include <QList>
#include <QTimer>

#include <map>
#include <vector>

class ItemView;
class StrokesView;

class NuvratouchviewDialog : public QDialog {
    Q_OBJECT
public:
    // Milliseconds between two update ticks, about 62 ticks a second.
    static constexpr int kTickMs = 16;

    // The factory is handed on to the adapter; an empty one selects the default device access.
    explicit NuvratouchviewDialog(QWidget* parent = nullptr, NuvraHardware::WrapperFactory factory = {});
    ~NuvratouchviewDialog() override;

    StrokesView* strokes() const { return strokes_view; }
    Halvane* adapter() const { return hardware; }

public Q_SLOTS:
    // The three handlers set the claimed bit in the records they are given, hence the non-const
    // references.
    void in_halvane_pen(Halvane::Controls& event);
    void in_halvane_touch(std::vector<Halvane::Controls>& event);
    void in_halvane_erase(std::vector<Halvane::Controls>& event);
    void in_timer_update();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    using Widgets = std::map<int, QWidget*>;
    using Batches = std::map<QWidget*, std::vector<Halvane::Controls>>;
    QRect screen_geometry() const;
    void enter_full_screen();
    void leave_full_screen();
    QPointF local_point(const Halvane::Controls& c, const QRect& screen) const;
    QWidget* take_widget(Widgets& widgets, int id, const QPointF& local);
    void deliver_contacts(std::vector<Halvane::Controls>& v, Widgets& widgets, Batches& batches, bool touch);

    Halvane* hardware = nullptr;
    // These map a contact id to the widget holding it, with null for a contact not taken. Pen,
    // touch and eraser have a map each, so equal ids do not collide.
    Widgets pen_widgets;
    Widgets touch_widgets;
    Widgets erase_widgets;
    // Scratch lists per widget, filled and emptied within one deliver_contacts() call.
    Batches touch_batches;
    Batches erase_batches;
    StrokesView* strokes_view = nullptr;
    QList<ItemView*> views;
    QTimer timer;
    // Starts as true because the constructor enters full screen.
    bool full_screen = true;
};
