/*
 * Paints the strokes of pens, touches and erasers into one image and shows it over a second image
 * holding a test pattern. Records that no item takes come back through the view's own out signals
 * to the my_ slots; tag_event() creates, moves or removes the contact's info tag, and
 * draw_stroke() extends its stroke by a segment that is painted at once. A lifted contact's stroke
 * moves to the list of finished strokes, from which redraw_strokes() rebuilds the image after it
 * grows. paintEvent() stacks the pattern, the strokes and the base class's painting, in that
 * order.
 */
#include "StrokesView.h"

#include "Erase.h"
#include "Pen.h"
#include "Touch.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {

// Coordinates closer than this count as equal.
constexpr double kSame = 1e-12;
constexpr int kCell = 32;
// The bar patterns cut the view into 17 strips, of which the 8 with odd index are black.
constexpr int kBars = 17;

// Largest view size seen so far, shared by all StrokesView objects. The values never fall, so the
// images never shrink.
int maxWidth = 0;
int maxHeight = 0;

// The coordinates are compared with a tolerance but h exactly, so a change of thickness at the
// same place makes a different segment.
bool sameSegment(const StrokesView::segment& a, const StrokesView::segment& b)
{
    return std::fabs(a.x1 - b.x1) <= kSame && std::fabs(a.y1 - b.y1) <= kSame && std::fabs(a.x2 - b.x2) <= kSame
        && std::fabs(a.y2 - b.y2) <= kSame && a.h == b.h;
}

// h is a radius: with h 3 a line is 6 pixels thick and a segment without length becomes a filled
// circle 6 pixels across, since a contact that has not moved must still leave a dot. With h 0, Qt
// draws the line one pixel wide.
void paintSegment(QPainter& painter, const StrokesView::segment& s, const QColor& colour)
{
    if (std::fabs(s.x1 - s.x2) <= kSame && std::fabs(s.y1 - s.y2) <= kSame) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(colour, Qt::SolidPattern));
        painter.drawEllipse(QRectF(s.x1 - s.h, s.y1 - s.h, 2 * s.h, 2 * s.h));
    } else {
        painter.setPen(QPen(QBrush(colour, Qt::SolidPattern), 2 * s.h, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(s.x1, s.y1), QPointF(s.x2, s.y2));
    }
}

// Tag colours with an alpha of 32 out of 255, so the strokes below show through.
const QColor kPenTag(255, 0, 0, 32);
const QColor kTouchTag(0, 255, 0, 32);
const QColor kEraseTag(0, 0, 255, 32);

} // namespace

StrokesView::StrokesView(QWidget* parent)
    : ItemView(false, parent)
{
    // The view listens to its own signals, so strokes are drawn from what the base class hands
    // back.
    connect(this, &ItemView::out_pen_event, this, &StrokesView::my_pen_event);
    connect(this, &ItemView::out_touch_event, this, &StrokesView::my_touch_event);
    connect(this, &ItemView::out_erase_event, this, &StrokesView::my_erase_event);
}

// Both images are owned here and may still be null if no resize came, which delete accepts.
StrokesView::~StrokesView()
{
    delete strokes_image;
    delete test_image;
}

// Written by hand to match NuvratouchviewDialog::keyPressEvent(); a key changed there must be
// changed here too.
QStringList StrokesView::help_lines()
{
    return {"Keyboard controls",
            "H to toggle this help screen",
            "ESC to exit",
            "ENTER to toggle full screen",
            "BACKSPACE to clear strokes",
            "SPACE to toggle info tag boxes",
            "G to toggle grid",
            "S to toggle shape field",
            "C to toggle colour field",
            "B to toggle all black",
            "<- to toggle vertical bars",
            "-> to toggle horizontal bars",
            "0-9 to select stroke width"};
}

// Returns null when the contact has no tag.
std::shared_ptr<EventItem> StrokesView::tag(int id) const
{
    auto it = tags.find(id);
    return it == tags.end() ? nullptr : it->second;
}

// Choosing the current mode again returns to Plain, and another mode replaces the current one, so
// one pattern at most is shown.
void StrokesView::toggle(TestMode mode)
{
    test_mode = test_mode == unsigned(mode) ? unsigned(Plain) : unsigned(mode);
    redraw_test();
    update();
}

void StrokesView::my_pen_event(const Halvane::Controls& c)
{
    tag_event(c, PenKind);
}

void StrokesView::my_touch_event(const std::vector<Halvane::Controls>& v)
{
    for (const auto& c : v)
        tag_event(c, TouchKind);
}

void StrokesView::my_erase_event(const std::vector<Halvane::Controls>& v)
{
    for (const auto& c : v)
        tag_event(c, EraseKind);
}

// show_tags governs the creation of tags alone: an existing tag is still moved and still removed
// on lift. The stroke is drawn whether or not there is a tag.
void StrokesView::tag_event(const Halvane::Controls& c, Kind kind)
{
    auto it = tags.find(c.id);
    if (it != tags.end()) {
        if (c.state != 0) {
            it->second->refresh(c);
        } else {
            // Taken out of the view before the map entry goes, because erasing the entry may free
            // the item that the raw pointer names.
            sub_item(it->second.get());
            tags.erase(it);
        }
    } else if (show_tags && c.state != 0) {
        const QPointF at(c.x, c.y);
        std::shared_ptr<EventItem> item;
        switch (kind) {
        case PenKind: item = std::make_shared<Pen>(at, kPenTag); break;
        case TouchKind: item = std::make_shared<Touch>(at, kTouchTag); break;
        case EraseKind: item = std::make_shared<Erase>(at, kEraseTag); break;
        }
        item->refresh(c);
        add_item(item);
        tags[c.id] = item;
    }
    // White marks an eraser stroke: render_segment() and redraw_strokes() clear pixels for it
    // instead of painting.
    const QColor stroke = kind == PenKind ? QColor(Qt::red) : kind == TouchKind ? QColor(Qt::green) : QColor(Qt::white);
    draw_stroke(c, stroke);
}

// Keeps one open stroke per contact id. Down at 10,10 stores a segment without length, a move to
// 20,10 stores the line, and a lift at 20,10 adds another segment without length and closes the
// stroke with 3 segments.
void StrokesView::draw_stroke(const Halvane::Controls& c, const QColor& colour)
{
    draw_state& s = draw_states[c.id];
    if (s.state == 0) {
        // A lift without an open stroke has nothing to close.
        if (c.state == 0)
            return;
        s.state = 1;
        s.last_x = c.x;
        s.last_y = c.y;
        s.segments.clear();
        s.colour = colour;
    }
    // The larger side of the contact becomes the radius, so a width of 4 and a height of 6 draw 12
    // pixels thick. A contact without a size uses the width chosen by key.
    float h = std::max(float(c.height), float(c.width));
    if (h == 0)
        h = stroke_width;
    const segment next{s.last_x, s.last_y, c.x, c.y, h};
    if (c.state != 0) {
        // A contact held still repeats the same segment; storing it once keeps the stroke from
        // growing.
        if (!s.segments.isEmpty() && sameSegment(s.segments.last(), next))
            return;
        s.segments.append(next);
        render_segment(next, s.colour);
        s.last_x = c.x;
        s.last_y = c.y;
        return;
    }
    s.state = 0;
    if (s.segments.isEmpty() || !sameSegment(s.segments.last(), next)) {
        s.segments.append(next);
        render_segment(next, s.colour);
    }
    // The segments are copied into the finished stroke before being cleared, and the state entry
    // stays for the next contact with this id.
    strokes.append(stroke{s.segments, s.colour});
    s.segments.clear();
}

void StrokesView::render_segment(const segment& s, const QColor& colour)
{
    if (!strokes_image)
        return;
    {
        QPainter painter(strokes_image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // Clearing makes the pixels transparent, so the test pattern shows again where the eraser
        // passed.
        if (colour == QColor(Qt::white))
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
        paintSegment(painter, s, colour);
    }
    // The radius plus one pixel, to take in the line's thickness and its smoothed edge. The
    // rectangle is normalized before it is widened, because a segment may run left or up.
    const int grow = int(s.h + 1);
    add_dirty_region(QRect(QPoint(int(s.x1), int(s.y1)), QPoint(int(s.x2), int(s.y2)))
                         .normalized()
                         .adjusted(-grow, -grow, grow, grow));
}

void StrokesView::redraw_strokes()
{
    if (!strokes_image)
        return;
    strokes_image->fill(Qt::transparent);
    QPainter painter(strokes_image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Replayed in the order the strokes ended, which matters because an eraser stroke must clear
    // just what was drawn before it.
    for (const stroke& st : strokes) {
        for (const segment& s : st.segments) {
            if (st.colour == QColor(Qt::white))
                painter.setCompositionMode(QPainter::CompositionMode_Clear);
            paintSegment(painter, s, st.colour);
            // Leaves the clearing mode again, or the next coloured stroke would erase as well.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
        }
    }
}

// With the list empty, redraw_strokes() merely wipes the image; the dirty region makes the whole
// view repaint at the next tick.
void StrokesView::clear_strokes()
{
    strokes.clear();
    redraw_strokes();
    add_dirty_region(rect());
}

// Counts finished strokes alone. Without any, fewest stays 1000000, most stays -1 and average is
// 0. The average is cut to an integer: 7 segments in 3 strokes give 2.
void StrokesView::statistics(int& count, int& segments, int& fewest, int& most, int& average) const
{
    count = strokes.size();
    segments = 0;
    fewest = 1000000;
    most = -1;
    for (const stroke& s : strokes) {
        const int n = s.segments.size();
        segments += n;
        fewest = std::min(fewest, n);
        most = std::max(most, n);
    }
    average = count ? segments / count : 0;
}

void StrokesView::paintEvent(QPaintEvent* event)
{
    {
        // The block ends this painter before the base class paints, since a widget can have one
        // active painter at a time.
        QPainter painter(this);
        if (test_image)
            painter.drawImage(0, 0, *test_image);
        if (strokes_image)
            painter.drawImage(0, 0, *strokes_image);
    }
    ItemView::paintEvent(event);
}

// Images are replaced only when the largest size seen exceeds them. Going from 1920 x 1080 to 1280
// x 720 keeps the large ones, so strokes outside the smaller view are not lost. A new strokes
// image starts transparent and is refilled from the stored strokes.
void StrokesView::resizeEvent(QResizeEvent* event)
{
    ItemView::resizeEvent(event);
    maxWidth = std::max(maxWidth, event->size().width());
    maxHeight = std::max(maxHeight, event->size().height());
    if (!strokes_image || strokes_image->width() < maxWidth || strokes_image->height() < maxHeight) {
        delete strokes_image;
        strokes_image = new QImage(maxWidth, maxHeight, QImage::Format_ARGB32_Premultiplied);
        strokes_image->fill(Qt::transparent);
        redraw_strokes();
    }
    if (!test_image || test_image->width() < maxWidth || test_image->height() < maxHeight) {
        delete test_image;
        test_image = new QImage(maxWidth, maxHeight, QImage::Format_RGB32);
    }
    // Redrawn on every resize, because the bars, the black field and the shapes are laid out from
    // the current view size, not the image size.
    redraw_test();
}

// A circle of the given diameter with a cross whose arms reach a quarter of it from the centre:
// size 32 gives arms of 8 pixels.
void StrokesView::target(QPainter& painter, float x, float y, float size)
{
    const float q = size / 4;
    painter.drawEllipse(QRect(int(x - size / 2), int(y - size / 2), int(size), int(size)));
    painter.drawLine(int(x - q), int(y), int(q + x), int(y));
    painter.drawLine(int(x), int(y - q), int(x), int(q + y));
}

// Lays square rings of targets around the centre, growing outwards. d is a ring's inner distance
// and s its target size: the rings start at 0, 32 and 80 with sizes 32, 48 and 72, so their
// targets are centred 16, 56 and 116 pixels out.
void StrokesView::draw_shapes(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QBrush(Qt::black), 0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    if (width() < 2)
        return;
    const int cx = width() / 2;
    const int cy = height() / 2;
    const int m = std::max(cx, cy);
    int s = 32;
    // d advances by the old size before s grows, so a ring begins where the last one ended.
    for (int d = 0; d < cx; d += s, s = int(s * 1.5)) {
        const int half = s / 2;
        const int D = d + half;
        // k runs along the ring's side from its corner outwards, and the eight calls mirror that
        // target into the rows above and below and the columns left and right.
        for (int k = D; k < half + m; k += s) {
            target(painter, cx + k, cy + D, s);
            target(painter, cx + k, cy - D, s);
            target(painter, cx - k, cy + D, s);
            target(painter, cx - k, cy - D, s);
            target(painter, cx + D, cy + k, s);
            target(painter, cx - D, cy + k, s);
            target(painter, cx + D, cy - k, s);
            target(painter, cx - D, cy - k, s);
        }
    }
}

// Repaints the pattern image alone; the caller must see to the widget's repaint, as toggle() does
// with update(). The white fill comes first and is all that Plain needs.
void StrokesView::redraw_test()
{
    if (!test_image)
        return;
    test_image->fill(0xffffff);
    if (test_mode == Plain)
        return;
    QPainter painter(test_image);
    const int iw = test_image->width();
    const int ih = test_image->height();
    switch (test_mode) {
    case Grid:
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(QBrush(Qt::black), 0, Qt::DotLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        for (int x = 0; x < iw; x += kCell)
            painter.drawLine(x, 0, x, ih);
        for (int y = 0; y < ih; y += kCell)
            painter.drawLine(0, y, iw, y);
        break;
    case Colours: {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        for (int r = 0; r * kCell < ih; ++r)
            for (int c = 0; c * kCell < iw; ++c) {
                // Repeats a block of two by two cells: red and blue in even rows, green and white
                // in odd rows.
                const QColor colour = c % 2 == 0 ? (r % 2 == 0 ? Qt::red : Qt::green) : (r % 2 == 0 ? Qt::blue : Qt::white);
                painter.fillRect(QRect(c * kCell, r * kCell, kCell, kCell), colour);
            }
        break;
    }
    case Shapes:
        draw_shapes(painter);
        break;
    case Black:
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.fillRect(rect(), Qt::black);
        break;
    case VerticalBars: {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.fillRect(rect(), Qt::white);
        // At a width of 1920 a strip is 112 pixels: the first black bar covers 112 to 223 and the
        // last 1680 to 1791. The corner points are inclusive, hence the -1, and the remainder of
        // the division stays white at the right edge.
        const int w = width() / kBars;
        for (int i = 1; i <= 15; i += 2)
            painter.fillRect(QRect(QPoint(i * w, 0), QPoint((i + 1) * w - 1, height() - 1)), Qt::black);
        break;
    }
    case HorizontalBars: {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.fillRect(rect(), Qt::white);
        // At a height of 1080 a strip is 63 pixels, so the first black bar covers rows 63 to 126.
        const int h = height() / kBars;
        for (int j = 1; j <= 15; j += 2)
            painter.fillRect(QRect(QPoint(0, j * h), QPoint(width() - 1, (j + 1) * h - 1)), Qt::black);
        break;
    }
    case Help: {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(Qt::black, Qt::SolidPattern));
        QFont font;
        font.setStyleHint(QFont::Serif, QFont::PreferAntialias);
        font.setFamily(font.defaultFamily());
        font.setPixelSize(32);
        const double h = QFontMetricsF(font).height();
        QPainterPath path;
        const QStringList lines = help_lines();
        for (int k = 1; k <= lines.size(); ++k)
            path.addText(QPointF(0, k * h), font, lines[k - 1]);
        painter.drawPath(path);
        break;
    }
    default:
        break;
    }
}
