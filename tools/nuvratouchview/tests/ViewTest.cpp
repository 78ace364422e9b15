// The items, the item view and the strokes view in process on a private X
// server: touch intake and its hoop, routing and grabs, the info tag, the
// update flags, the test screens and the stroke statistics.
#include "Erase.h"
#include "Geometry.h"
#include "ItemView.h"
#include "NuvratouchviewDialog.h"
#include "Pen.h"
#include "StrokesView.h"
#include "TestPeers.h"
#include "XvfbDisplay.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QTouchDevice>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Builds the one QApplication of the process on first use. The display has to run and the
// environment has to be set before the constructor, which connects to the X server named by
// DISPLAY. HOME and XDG_CONFIG_HOME point into a temporary folder, so settings of the user are
// neither read nor changed there.
QApplication& app()
{
    static XvfbDisplay display;
    static TempDir home;
    static QApplication* instance = [] {
        EXPECT_TRUE(display.start());
        setenv("DISPLAY", display.name().c_str(), 1);
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        // Qt would otherwise send an unhandled touch again as a mouse event, or the reverse, and
        // the tests could not tell which path an event took.
        QApplication::setAttribute(Qt::AA_SynthesizeTouchForUnhandledMouseEvents, false);
        QApplication::setAttribute(Qt::AA_SynthesizeMouseForUnhandledTouchEvents, false);
        // QApplication keeps a reference to argc and the argv pointer for as long as it lives, so
        // both must be static.
        static int argc = 1;
        static char name[] = "nuvratouchview_view_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *instance;
}

QTouchDevice* touchDevice()
{
    static QTouchDevice* device = QTest::createTouchDevice();
    return device;
}

// A hittable square item that records what reaches it.
class Square : public Item {
public:
    explicit Square(QPointF at)
        : Item(at, 0, 1, 7)
    {
    }
    void pen_event(const Halvane::Controls& c) override { pens.push_back(c); }
    void touch_event(const std::vector<Halvane::Controls>& v) override { touches.push_back(v); }
    void erase_event(const std::vector<Halvane::Controls>&) override {}
    // The outline is centred on the item's own origin: a square placed at (200, 150) is hit from
    // 180 to 220 across and from 130 to 170 down.
    void rebuild() override
    {
        QPainterPath p;
        p.addRect(-20, -20, 40, 40);
        set_outline(p);
    }
    using Item::redraw;
    void redraw(QPainter& painter) override { painter.fillRect(-20, -20, 40, 40, Qt::black); }
    std::vector<Halvane::Controls> pens;
    std::vector<std::vector<Halvane::Controls>> touches;
};

// Collects what the view passes on through its signals. The lambdas hold this, so a recorder must
// not be copied or moved, and it must live until the last event has been sent.
struct Recorder {
    explicit Recorder(ItemView& view)
    {
        QObject::connect(&view, &ItemView::out_pen_event, [this](const Halvane::Controls& c) { pens.push_back(c); });
        QObject::connect(&view, &ItemView::out_touch_event,
                         [this](const std::vector<Halvane::Controls>& v) { touches.push_back(v); });
    }
    std::vector<Halvane::Controls> pens;
    std::vector<std::vector<Halvane::Controls>> touches;
};

// Sets the reported and the tracked position to the same point. Width and height keep their
// defaults, and tests that need a size set it afterwards.
Halvane::Controls record(int id, double x, double y, int state)
{
    Halvane::Controls c;
    c.id = id;
    c.x = c.track_x = x;
    c.y = c.track_y = y;
    c.state = state;
    return c;
}

TEST(ItemViewInput, TouchPointsFollowTheirHoopAndSynthesizedMouseIsIgnored)
{
    app();
    ItemView view(false);
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    Recorder seen(view);

    // Each sequence is a temporary that sends its event when it is destroyed at the end of the
    // statement, so these four lines deliver four separate events.
    QTest::touchEvent(&view, touchDevice()).press(11, QPoint(100, 100), &view);
    QTest::touchEvent(&view, touchDevice()).move(11, QPoint(102, 100), &view);
    QTest::touchEvent(&view, touchDevice()).move(11, QPoint(107, 100), &view);
    QTest::touchEvent(&view, touchDevice()).release(11, QPoint(107, 100), &view);
    ASSERT_EQ(seen.touches.size(), 4u);
    EXPECT_DOUBLE_EQ(seen.touches[0][0].x, 100) << "the hoop jumps to a new point";
    EXPECT_DOUBLE_EQ(seen.touches[1][0].x, 100) << "2 pixels stay inside the hoop";
    // The finger at 107 is 7 from the hoop's 100. The hoop moves just far enough to have it 3 away
    // again: 107 - 3 = 104.
    EXPECT_NEAR(seen.touches[2][0].x, 104, 1e-4) << "the hoop trails 3 pixels behind";
    EXPECT_EQ(seen.touches[2][0].state, 1);
    EXPECT_EQ(seen.touches[3][0].state, 0);

    // A mouse event synthesized from touch is not taken; a real one is.
    QMouseEvent synthesized(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), QPointF(10, 10), Qt::NoButton,
                            Qt::NoButton, Qt::NoModifier, Qt::MouseEventSynthesizedBySystem);
    EXPECT_FALSE(QApplication::sendEvent(&view, &synthesized));
    EXPECT_FALSE(synthesized.isAccepted());
    EXPECT_TRUE(seen.pens.empty());
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    ASSERT_EQ(seen.pens.size(), 1u);
    // The mouse arrives as a pen with id -1. Pen ids are negative, the complement of the pen
    // number: ~0 is -1.
    EXPECT_EQ(seen.pens[0].id, -1);
    EXPECT_EQ(seen.pens[0].state, 1);
    EXPECT_EQ(seen.pens[0].x, 30);
    EXPECT_EQ(seen.pens[0].y, 40);
}

TEST(ItemViewInput, ContactsKeepTheirReceiverUntilTheyLift)
{
    app();
    ItemView view(false);
    view.resize(400, 300);
    auto square = std::make_shared<Square>(QPointF(200, 150));
    view.add_item(square);
    // The square sets its outline only in rebuild(), so an update pass has to run before the
    // events below can be hit-tested against it.
    square->update_begin();
    square->update_end();
    Recorder seen(view);

    // Begun beside the item: the view keeps it, also over the item.
    view.in_pen_event(record(-1, 50, 50, 1));
    view.in_pen_event(record(-1, 200, 150, 1));
    EXPECT_EQ(seen.pens.size(), 2u);
    EXPECT_EQ(seen.pens[1].x, 200) << "unmapped";
    EXPECT_TRUE(square->pens.empty());
    // The lift still belongs to the view, which held the contact, so it is the third event there
    // although the pen is over the square.
    view.in_pen_event(record(-1, 200, 150, 0));
    EXPECT_EQ(seen.pens.size(), 3u);
    ASSERT_EQ(square->pens.size(), 1u) << "the enter notice of a hovering pen";

    // Begun on the item: it gets the contact in its own coordinates.
    view.in_touch_event({record(5, 210, 160, 1), record(6, 10, 10, 1)});
    ASSERT_EQ(square->touches.size(), 1u);
    EXPECT_DOUBLE_EQ(square->touches[0][0].x, 10);
    EXPECT_DOUBLE_EQ(square->touches[0][0].y, 10);
    ASSERT_EQ(seen.touches.size(), 1u);
    EXPECT_EQ(seen.touches[0].size(), 1u);
    // The lift is far off the square, yet the square gets it, because the grab and not the
    // position decides. It also ends the grab, so the next press with id 5 at the same point goes
    // to the view.
    view.in_touch_event({record(5, 10, 10, 0)});
    EXPECT_EQ(square->touches.size(), 2u) << "grabbed until the lift";
    view.in_touch_event({record(5, 10, 10, 1)});
    EXPECT_EQ(seen.touches.size(), 2u) << "a new contact is hit-tested afresh";
}

TEST(TouchviewItems, UpdateFlagsPlacingAndDirtyRectangles)
{
    app();
    ItemView view(false);
    view.resize(400, 300);
    auto tag = std::make_shared<Pen>(QPointF(100, 100), QColor(255, 0, 0, 32));
    // Without a view the flags are kept.
    tag->update_begin();
    tag->update_end();
    EXPECT_EQ(tag->update_flags(), Item::All);
    EXPECT_EQ(tag->image_cache(), nullptr);

    view.add_item(tag);
    EXPECT_TRUE(view.get_dirty_region().isEmpty()) << "joining marks nothing";
    tag->update_begin();
    tag->update_end();
    EXPECT_EQ(tag->update_flags(), 0);
    ASSERT_NE(tag->image_cache(), nullptr);
    const QRect first = tag->screen_rect();
    // Reading the region also empties it. The later checks rely on this: each expects only what
    // was marked since the read before, so an extra call in between would make them fail.
    EXPECT_EQ(view.get_dirty_region(), QRegion(first));
    // Circle of 25 and the box above left of it (150 by 125, wider when its
    // text needs it), with margins.
    const QRectF bounds = tag->bounds_rect();
    // The circle's square ends at -25, and the box of 125 above it reaches -150; a margin of 1
    // gives -151. Below, the circle's 25 and a margin of 3 give 28, so the height is 28 + 151 =
    // 179. On the left, -25 - 150 - 1 = -176 is the limit for the narrowest box.
    EXPECT_EQ(bounds.top(), -151);
    EXPECT_EQ(bounds.height(), 179);
    EXPECT_EQ(bounds.right(), 28);
    EXPECT_LE(bounds.left(), -176);

    // A move alone is placed at once: both rectangles dirty, same image.
    const QImage* image = tag->image_cache();
    Halvane::Controls c = record(-1, 130, 100, 1);
    tag->refresh(c);
    // With just the place to update, update_begin does the whole job itself, which is why no
    // update_end follows. The old rectangle is marked along with the new one, 30 pixels to the
    // right, or the tag would leave its picture behind.
    tag->set_update_flags(Item::Place);
    tag->update_begin();
    EXPECT_EQ(tag->update_flags(), 0) << "no thread for a move";
    EXPECT_EQ(tag->image_cache(), image);
    EXPECT_EQ(view.get_dirty_region(), QRegion(first) | QRegion(first.translated(30, 0)));

    // Removing it repaints where it was.
    view.sub_item(tag.get());
    EXPECT_EQ(view.get_dirty_region(), QRegion(first.translated(30, 0)));
    EXPECT_TRUE(view.item_list().isEmpty());
    EXPECT_EQ(tag->view(), nullptr);
}

TEST(TouchviewItems, TagTextLines)
{
    app();
    struct Case {
        Halvane::Controls c;
        QStringList lines;
    } cases[] = {
        {record(-1, 12.5, 300, 5),
         {"ID: Pen 0", "X: 12.5", "Y: 300", "X Radius: 0", "Y Radius: 0", "Buttons: 00000101"}},
        {record(~3, 1, 2, 0), {"ID: Pen 3", "X: 1", "Y: 2", "X Radius: 0", "Y Radius: 0", "Buttons: 00000000"}},
        {[] {
             Halvane::Controls c = record(0x103, 1234.56789, 2, 1);
             c.width = 7.25;
             c.height = 3;
             return c;
         }(),
         {"ID: 259", "X: 1234.57", "Y: 2", "X Radius: 7.25", "Y Radius: 3", "Buttons: 00000001"}},
    };
    for (const Case& k : cases) {
        Erase tag(QPointF(0, 0), Qt::blue);
        // The lines are available straight after refresh; neither a view nor a rebuild is needed.
        tag.refresh(k.c);
        EXPECT_EQ(tag.text_lines(), k.lines);
    }
}

// The text of a tag stays inside its box, however long its lines are.
TEST(TouchviewItems, TagBoxHoldsItsText)
{
    app();
    // Derived only to reach the text and box members, which are not open to the tests. The next
    // test does the same.
    struct Shown : Pen {
        using Pen::Pen;
        QRectF textBounds() const { return text.boundingRect(); }
        QRectF boxBounds() const { return box; }
    };
    struct Case {
        const char* name;
        Halvane::Controls c;
        QPointF corner;   // where the box meets the circle's square
    } cases[] = {
        {"pen", record(-1, 1920, 1080, 3), QPointF(-25, -25)},
        {"wide values", [] {
             Halvane::Controls c = record(0x10B, 1234.56789, 1079.99999, 1);
             c.width = 1234.5678;
             c.height = 999.999;
             return c;
         }(), QPointF(-1234.5678, -999.999)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Shown tag(QPointF(0, 0), Qt::red);
        tag.refresh(k.c);
        // Called directly because the tag has no view, and without one an update pass does no
        // work.
        tag.rebuild();
        const QRectF t = tag.textBounds(), b = tag.boxBounds();
        // The text starts at the box's left edge (a glyph may lean a hair
        // past it); the other three sides hold it.
        EXPECT_LE(t.right(), b.right()) << "text " << t.width() << " wide in a box " << b.width() << " wide";
        EXPECT_GE(t.top(), b.top());
        EXPECT_LE(t.bottom(), b.bottom()) << "text " << t.height() << " high in a box " << b.height() << " high";
        EXPECT_NEAR(t.left(), b.left(), 1);
        EXPECT_GE(b.width(), 150);
        EXPECT_GE(b.height(), 125);
        EXPECT_NEAR(b.right(), k.corner.x(), 1e-3);   // radii are taken in single precision
        EXPECT_NEAR(b.bottom(), k.corner.y(), 1e-3);
    }
}

// A stroke under the tag: hidden by the box, seen through the circle.
TEST(TouchviewItems, TheBoxHidesTheStrokesBeneathAndTheCircleShowsThem)
{
    app();
    struct Shown : Pen {
        using Pen::Pen;
        QRectF boxBounds() const { return box; }
    };
    Shown tag(QPointF(0, 0), QColor(255, 0, 0, 32));
    tag.refresh(record(-1, 1920, 1080, 3));
    tag.rebuild();
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0, 255, 0));   // a green stroke everywhere
    // The box grows up and to the left of the origin, so the origin sits towards the lower right
    // of the image to keep both box and circle inside it.
    const QPoint origin(300, 200);
    {
        QPainter painter(&image);
        painter.translate(origin);
        tag.redraw(painter);
    }
    auto near = [](QColor c, int r, int g, int b) {
        return std::abs(c.red() - r) <= 2 && std::abs(c.green() - g) <= 2 && std::abs(c.blue() - b) <= 2;
    };
    const QRectF box = tag.boxBounds();
    // Top right inside the box, clear of the text and the outline.
    const QColor inBox = image.pixelColor(origin + QPoint(int(box.right()) - 5, int(box.top()) + 5));
    // Alpha 32 of 255 over white leaves red at 255 and lowers the others to 255 - 32 = 223. Over
    // the green it gives red 32 and green 223. Two steps of rounding are allowed.
    EXPECT_TRUE(near(inBox, 255, 223, 223)) << inBox.name().toStdString() << ": the faint red over white";
    const QColor inCircle = image.pixelColor(origin + QPoint(10, 10));
    EXPECT_TRUE(near(inCircle, 32, 223, 0)) << inCircle.name().toStdString() << ": the stroke through the red";
}

TEST(TouchviewGeometry, NearestPoints)
{
    const QVector2D a(0, 0), b(10, 0);
    // The foot of the perpendicular is clamped to the segment: beyond either end the end point
    // itself is the answer.
    EXPECT_EQ(nearest_point_on_line(QVector2D(-5, 3), a, b), a);
    EXPECT_EQ(nearest_point_on_line(QVector2D(15, 3), a, b), b);
    EXPECT_EQ(nearest_point_on_line(QVector2D(4, 3), a, b), QVector2D(4, 0));
    EXPECT_FLOAT_EQ(distance_squared_to_line(QVector2D(4, 3), a, b), 9);
    // Five points with the first repeated make four segments. The index names the segment that was
    // hit: 1 is the side at x = 10, 3 the side at x = 0.
    const QPolygonF square({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    int index = -1;
    EXPECT_EQ(nearest_point_on_polygon(square, 0, QVector2D(12, 5), index), QVector2D(10, 5));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(nearest_point_on_polygon(square, 0, QVector2D(-1, 5), index), QVector2D(0, 5));
    EXPECT_EQ(index, 3);
    // Only the segments at y = 0 and x = 10 remain. From (-1, 5) the first is nearest at its start
    // (0, 0), so the index is 0.
    EXPECT_EQ(nearest_point_on_polygon(square, 2, QVector2D(-1, 5), index), QVector2D(0, 0)) << "last two left out";
    EXPECT_EQ(index, 0);
    EXPECT_EQ(nearest_point_on_polygon(QPolygonF(), 0, QVector2D(1, 1), index), QVector2D(1, 1)) << "no segment";
}

// The whole widget as it appears, test screen, strokes and tags together, whereas strokes_layer()
// has the strokes alone with their alpha. RGB32 pixels are opaque and compare directly with qRgb.
QImage shown(StrokesView& view)
{
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(TouchviewStrokes, TestScreensGeometry)
{
    app();
    StrokesView view;
    view.resize(34, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.mode(), unsigned(StrokesView::Help));

    view.toggle_vcalib();
    // The view is 34 wide, which makes 17 bands of 2 pixels: nine light ones with eight dark ones
    // between them.
    QImage img = view.test_layer()->copy(0, 0, 34, 100);
    QString row;
    for (int x = 0; x < 34; ++x)
        row += qGray(img.pixel(x, 50)) < 128 ? '#' : '.';
    EXPECT_EQ(row, "..##..##..##..##..##..##..##..##..") << "eight bars 2 pixels wide";
    view.toggle_vcalib();
    // Switching a screen off leads to the plain one, not back to the help shown at the start.
    EXPECT_EQ(view.mode(), unsigned(StrokesView::Plain));

    view.resize(320, 200);
    // Lets the resize be handled before the test layer is read at its new size.
    QTest::qWait(20);
    view.toggle_grid();
    img = view.test_layer()->copy();
    int dark = 0;
    // The line has gaps, so no single pixel of it can be relied on. Counting the dark ones in 64
    // rows of column 32 does not depend on where the dots fall.
    for (int y = 0; y < 64; ++y)
        dark += qGray(img.pixel(32, y)) < 200 ? 1 : 0;
    EXPECT_GT(dark, 10) << "a dotted grid line";
    EXPECT_EQ(img.pixel(16, 16), qRgb(255, 255, 255));
    // The screens replace one another: choosing the next one needs no switching off of the last.
    view.toggle_colors();
    img = view.test_layer()->copy();
    EXPECT_EQ(img.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(5, 37), qRgb(0, 255, 0));
    EXPECT_EQ(img.pixel(37, 5), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(37, 37), qRgb(255, 255, 255));
    view.toggle_black();
    EXPECT_EQ(view.test_layer()->pixel(100, 100), qRgb(0, 0, 0));
    view.toggle_hcalib();
    // Whole-number division gives 200 / 17 = 11, a row in the second band, which is black; row 0
    // is in the first, which is white.
    const int h = 200 / 17;
    EXPECT_EQ(view.test_layer()->pixel(10, h), qRgb(0, 0, 0));
    EXPECT_EQ(view.test_layer()->pixel(10, 0), qRgb(255, 255, 255));
    view.toggle_shapes();
    img = view.test_layer()->copy();
    // The first ring of targets of 32 around the centre (160, 100): the one at (176, 116).
    EXPECT_LT(qGray(img.pixel(176, 116)), 200) << "a target's cross";
    EXPECT_EQ(img.pixel(160, 100), qRgb(255, 255, 255));
}

TEST(TouchviewStrokes, TapsStrokesEraserAndStatistics)
{
    app();
    StrokesView view;
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.toggle_help();   // plain white
    int strokes, segments, fewest, most, average;
    view.statistics(strokes, segments, fewest, most, average);
    // Before any stroke, the fewest is a very high number and the most is -1, so the first
    // finished stroke replaces both.
    EXPECT_EQ(std::vector<int>({strokes, segments, fewest, most, average}), std::vector<int>({0, 0, 1000000, -1, 0}));

    // A pen tap leaves one dot of the stroke width.
    view.in_pen_event(record(-1, 50, 50, 1));
    ASSERT_NE(view.tag(-1), nullptr) << "a tag follows the pen";
    view.in_pen_event(record(-1, 50, 50, 0));
    EXPECT_EQ(view.tag(-1), nullptr);
    EXPECT_EQ(qAlpha(view.strokes_layer()->pixel(50, 50)), 255);
    EXPECT_EQ(qAlpha(view.strokes_layer()->pixel(55, 50)), 0) << "radius 3";
    // A touch line of three segments.
    view.in_touch_event({record(0x101, 100, 100, 1)});
    view.in_touch_event({record(0x101, 150, 100, 1)});
    view.in_touch_event({record(0x101, 150, 100, 1)});   // a dot where it stopped
    view.in_touch_event({record(0x101, 150, 100, 1)});   // the same dot again: dropped
    view.in_touch_event({record(0x101, 200, 100, 0)});
    view.statistics(strokes, segments, fewest, most, average);
    // A press counts as a dot. The tap has 1 segment, as its lift repeats that dot. The touch has
    // 4: the dot of the press, the line to 150, the dot there and the line to 200. Together that
    // is 5 in 2 strokes, and the average 5 / 2 is cut to 2.
    EXPECT_EQ(std::vector<int>({strokes, segments, fewest, most, average}), std::vector<int>({2, 5, 1, 4, 2}));
    EXPECT_EQ(shown(view).pixel(125, 100), qRgb(0, 255, 0));

    // The eraser clears down to the test screen.
    view.toggle_black();
    Halvane::Controls e = record(0x201, 100, 100, 1);
    e.width = e.height = 10;
    view.in_erase_event({e});
    // The eraser is reported only at 100 and 200, but the strip between them must be cleared too;
    // the pixel checked is at 150.
    e.x = 200;
    view.in_erase_event({e});
    e.state = 0;
    view.in_erase_event({e});
    EXPECT_EQ(qAlpha(view.strokes_layer()->pixel(150, 100)), 0);
    EXPECT_EQ(shown(view).pixel(150, 100), qRgb(0, 0, 0)) << "the test screen shows through";
    EXPECT_EQ(shown(view).pixel(50, 50), qRgb(255, 0, 0)) << "other strokes stay";

    // Digit 0: pen strokes one pixel wide; tags off: no new tag.
    view.flip_show_tags();
    view.set_stroke_width(0);
    view.in_pen_event(record(-1, 20, 150, 1));
    EXPECT_EQ(view.tag(-1), nullptr);
    view.in_pen_event(record(-1, 20, 150, 0));

    // Backspace clears finished strokes; one in progress goes on.
    view.in_touch_event({record(0x102, 10, 10, 1)});
    // The stroke is still open, so the statistics show 0. Its dot from before the clearing is not
    // lost: after the lift the stroke has 2 segments, the dot and the line to 30.
    view.clear_strokes();
    view.statistics(strokes, segments, fewest, most, average);
    EXPECT_EQ(strokes, 0);
    view.in_touch_event({record(0x102, 30, 10, 0)});
    view.statistics(strokes, segments, fewest, most, average);
    EXPECT_EQ(strokes, 1);
    EXPECT_EQ(segments, 2);
}

TEST(TouchviewStrokes, ItemUpdatesOfATickRunInParallel)
{
    app();
    StrokesView view;
    view.resize(400, 300);
    // Eight different ids keep eight contacts down at once, each with a tag of its own.
    for (int i = 0; i < 8; ++i)
        view.in_touch_event({record(0x100 + i, 200 + i * 10, 200, 1)});
    ASSERT_EQ(view.item_list().size(), 8);
    // All updates are begun before the first is waited for, and only then can they overlap.
    // Beginning and ending each item in one loop would run them one after another.
    for (const auto& item : view.item_list())
        item->update_begin();
    for (const auto& item : view.item_list())
        item->update_end();
    for (const auto& item : view.item_list()) {
        EXPECT_EQ(item->update_flags(), 0);
        EXPECT_NE(item->image_cache(), nullptr);
    }
    EXPECT_FALSE(view.get_dirty_region().isEmpty());
}

} // namespace

// Strokes replayed when the window grows look as they did when drawn: a
// later stroke's soft edge blends over an earlier one where they cross.
TEST(TouchviewStrokes, ReplayedStrokesMatchTheLiveDrawing)
{
    app();
    StrokesView view;
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.in_touch_event({record(0x101, 20, 100, 1)});
    view.in_touch_event({record(0x101, 180, 100, 0)});
    view.in_pen_event(record(-1, 100, 20, 1));
    // The pen line leans by 3 pixels, so its edges are soft and cross the touch line. Replaying
    // the two in another order would blend the crossing differently.
    view.in_pen_event(record(-1, 103, 180, 0));
    // A copy of the pixels, taken before the resize causes the strokes to be drawn again.
    const QImage live = view.strokes_layer()->copy(0, 0, 200, 200);
    view.resize(300, 300);
    QTest::qWait(50);
    const QImage replayed = view.strokes_layer()->copy(0, 0, 200, 200);
    int differing = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            differing += live.pixel(x, y) != replayed.pixel(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0);
}
