/*
 * Shows the strokes view full screen and routes the adapter's records into it. Positions arrive as
 * fractions of the screen; the caller's record is marked as claimed, and a copy in widget pixels
 * goes to the widget that took the contact, which keeps it until a record with state 0. A
 * repeating tick lets the items update and then asks the views to repaint their dirty areas. The
 * adapter is deleted before the rest of the window is torn down.
 */
#include "NuvratouchviewDialog.h"

#include "StrokesView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStackedLayout>
#include <QWindow>

NuvratouchviewDialog::NuvratouchviewDialog(QWidget* parent, NuvraHardware::WrapperFactory factory)
    : QDialog(parent)
{
    setAttribute(Qt::WA_TranslucentBackground, true);
    auto* layout = new QStackedLayout(this);
    layout->setStackingMode(QStackedLayout::StackAll);
    layout->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; adding it to the layout makes it a child of this dialog, which
    // then owns it.
    strokes_view = new StrokesView;
    layout->addWidget(strokes_view);
    views.append(strokes_view);

    hardware = new Halvane(this, std::move(factory));
    // The handlers take non-const references, so with a direct call their accepted marks land in
    // the emitter's own records.
    connect(hardware, &Halvane::out_halvane_pen_event, this, &NuvratouchviewDialog::in_halvane_pen);
    connect(hardware, &Halvane::out_halvane_touch_event, this, &NuvratouchviewDialog::in_halvane_touch);
    connect(hardware, &Halvane::out_halvane_erase_event, this, &NuvratouchviewDialog::in_halvane_erase);

    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &NuvratouchviewDialog::in_timer_update);
    timer.start(kTickMs);
    enter_full_screen();
}

// Before the native window exists there is no window handle, so the primary screen is used.
// Without any screen the result is a null rectangle.
QRect NuvratouchviewDialog::screen_geometry() const
{
    QScreen* s = windowHandle() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect();
}

void NuvratouchviewDialog::enter_full_screen()
{
    // Without a window manager the full-screen state alone leaves the size.
    setGeometry(screen_geometry());
    showFullScreen();
}

// On a 1920 x 1080 screen at the origin this gives a 1280 x 720 window with its corner at 319,
// 179. showNormal() comes first, so that the geometry is set on the normal window.
void NuvratouchviewDialog::leave_full_screen()
{
    showNormal();
    // The normal window: two thirds of the screen, centred, so the desktop shows.
    const QRect g = screen_geometry();
    const QSize size = g.size() * 2 / 3;
    setGeometry(QRect(g.center() - QPoint(size.width() / 2, size.height() / 2), size));
}

// Deleted here by hand: QObject's own clean-up of children would run only after this class's
// members are gone.
NuvratouchviewDialog::~NuvratouchviewDialog()
{
    // The boards go back to the system before the window goes.
    delete hardware;
    hardware = nullptr;
}

// Goes from a screen fraction to a global pixel to a dialog position. On a screen 1920 wide whose
// left edge is at 1920, x 0.5 becomes global 2880.
QPointF NuvratouchviewDialog::local_point(const Halvane::Controls& c, const QRect& g) const
{
    const QPoint global(g.left() + int(c.x * g.width()), g.top() + int(c.y * g.height()));
    return mapFromGlobal(global);
}

// Returns the widget already holding this contact, even when the point has since left it.
// Otherwise it looks one up, provided this window is active and the point is inside it. A null
// result stays in the map, so the lookup is tried again at the contact's next record.
QWidget* NuvratouchviewDialog::take_widget(Widgets& widgets, int id, const QPointF& local)
{
    QWidget*& w = widgets[id];
    if (!w && QApplication::activeWindow() == window() && rect().contains(local.toPoint()))
        w = childAt(local.toPoint());
    return w;
}

// The caller's record keeps its fractions and receives the claimed mark alone; position and size
// in pixels go into the copy d.
void NuvratouchviewDialog::in_halvane_pen(Halvane::Controls& c)
{
    const QRect g = screen_geometry();
    const QPointF local = local_point(c, g);
    Halvane::Controls d = c;
    d.width = g.width() * c.width;
    d.height = g.height() * c.height;
    QWidget* w = take_widget(pen_widgets, c.id, local);
    if (!w)
        return;
    c.accepted |= Halvane::kClaimed;
    const QPointF p = w->mapFrom(this, local.toPoint());
    d.x = d.track_x = p.x();
    d.y = d.track_y = p.y();
    if (w == strokes_view)
        strokes_view->in_pen_event(d);
    // Released after delivery, so the lifting record still reaches the widget that held the pen.
    if (d.state == 0)
        pen_widgets[c.id] = nullptr;
}

// Works in three passes: claim the records and sort their pixel copies by widget, hand over one
// batch per widget, then release the lifted contacts. The view thus gets all its contacts of one
// report in a single call.
void NuvratouchviewDialog::deliver_contacts(std::vector<Halvane::Controls>& v, Widgets& widgets, Batches& batches,
                                            bool touch)
{
    const QRect g = screen_geometry();
    for (Halvane::Controls& c : v) {
        const QPointF local = local_point(c, g);
        QWidget* w = take_widget(widgets, c.id, local);
        if (!w)
            continue;
        c.accepted |= Halvane::kClaimed;
        Halvane::Controls d = c;
        const QPointF p = w->mapFrom(this, local.toPoint());
        d.x = d.track_x = p.x();
        d.y = d.track_y = p.y();
        d.width *= g.width();
        d.height *= g.height();
        batches[w].push_back(d);
    }
    for (auto& batch : batches) {
        if (!batch.second.empty() && batch.first == strokes_view) {
            if (touch)
                strokes_view->in_touch_event(batch.second);
            else
                strokes_view->in_erase_event(batch.second);
        }
        // The batches live on between calls, so they must be emptied here or the next report would
        // deliver these records again.
        batch.second.clear();
    }
    for (const Halvane::Controls& c : v)
        if (c.state == 0)
            widgets[c.id] = nullptr;
}

void NuvratouchviewDialog::in_halvane_touch(std::vector<Halvane::Controls>& v)
{
    deliver_contacts(v, touch_widgets, touch_batches, true);
}

void NuvratouchviewDialog::in_halvane_erase(std::vector<Halvane::Controls>& v)
{
    deliver_contacts(v, erase_widgets, erase_batches, false);
}

void NuvratouchviewDialog::in_timer_update()
{
    // The timer is single-shot and is started again before the work, so the time spent below is
    // not added to the period.
    timer.start(kTickMs);
    // Every item in all views finishes update_begin() before the first update_end() runs.
    for (ItemView* view : views)
        for (const auto& item : view->item_list())
            item->update_begin();
    for (ItemView* view : views)
        for (const auto& item : view->item_list())
            item->update_end();
    for (ItemView* view : views)
        view->update(view->get_dirty_region());
}

// A digit key sets the width to its own value, so 7 gives 7. The base class is not called, so
// QDialog's own handling of Escape and Return does not run.
void NuvratouchviewDialog::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        strokes_view->set_stroke_width(float(key - Qt::Key_0));
        return;
    }
    switch (key) {
    case Qt::Key_Escape:
        close();
        break;
    case Qt::Key_Return:
        // The flag still holds the state before the key press here and is flipped after the
        // switch.
        if (full_screen)
            leave_full_screen();
        else
            enter_full_screen();
        full_screen = !full_screen;
        break;
    case Qt::Key_Backspace:
        strokes_view->clear_strokes();
        break;
    case Qt::Key_Space:
        strokes_view->flip_show_tags();
        break;
    case Qt::Key_G:
        strokes_view->toggle_grid();
        break;
    case Qt::Key_S:
        strokes_view->toggle_shapes();
        break;
    case Qt::Key_C:
        strokes_view->toggle_colors();
        break;
    case Qt::Key_B:
        strokes_view->toggle_black();
        break;
    case Qt::Key_H:
        strokes_view->toggle_help();
        break;
    case Qt::Key_Left:
        strokes_view->toggle_vcalib();
        break;
    case Qt::Key_Right:
        strokes_view->toggle_hcalib();
        break;
    default:
        break;
    }
}
