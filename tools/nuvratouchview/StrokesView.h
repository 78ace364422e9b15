// The strokes view: the test screen layer, the strokes layer and the info
// tags of the contacts as items.
#pragma once

#include "EventItem.h"
#include "ItemView.h"

#include <QColor>
#include <QList>

#include <map>
#include <memory>

class StrokesView : public ItemView {
    Q_OBJECT
public:
    struct segment {
        double x1 = 0;
        double y1 = 0;
        double x2 = 0;
        double y2 = 0;
        float h = 0;
    };
    struct stroke {
        QList<segment> segments;
        QColor colour;
    };
    struct draw_state {
        int state = 0;
        double last_x = 0;
        double last_y = 0;
        QList<segment> segments;
        QColor colour;
    };
    enum TestMode { Plain = 0, Grid, Colours, Shapes, Black, VerticalBars, HorizontalBars, Help };

    explicit StrokesView(QWidget* parent = nullptr);
    ~StrokesView() override;

    void toggle_grid() { toggle(Grid); }
    void toggle_colors() { toggle(Colours); }
    void toggle_shapes() { toggle(Shapes); }
    void toggle_black() { toggle(Black); }
    void toggle_vcalib() { toggle(VerticalBars); }
    void toggle_hcalib() { toggle(HorizontalBars); }
    void toggle_help() { toggle(Help); }
    void clear_strokes();
    void redraw_strokes();
    void redraw_test();
    void statistics(int& strokes, int& segments, int& fewest, int& most, int& average) const;

    void set_stroke_width(float width) { stroke_width = width; }
    float get_stroke_width() const { return stroke_width; }
    void flip_show_tags() { show_tags = !show_tags; }
    bool tags_shown() const { return show_tags; }
    unsigned mode() const { return test_mode; }
    const QImage* test_layer() const { return test_image; }
    const QImage* strokes_layer() const { return strokes_image; }
    std::shared_ptr<EventItem> tag(int id) const;
    static QStringList help_lines();
    static void target(QPainter& painter, float x, float y, float size);

public Q_SLOTS:
    void my_pen_event(const Halvane::Controls& event);
    void my_touch_event(const std::vector<Halvane::Controls>& event);
    void my_erase_event(const std::vector<Halvane::Controls>& event);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum Kind { PenKind, TouchKind, EraseKind };
    void toggle(TestMode mode);
    void tag_event(const Halvane::Controls& c, Kind kind);
    void draw_stroke(const Halvane::Controls& c, const QColor& colour);
    void render_segment(const segment& s, const QColor& colour);
    void draw_shapes(QPainter& painter);

    QList<stroke> strokes;
    std::map<int, std::shared_ptr<EventItem>> tags;
    QImage* strokes_image = nullptr;
    std::map<int, draw_state> draw_states;
    float stroke_width = 3;
    bool show_tags = true;
    unsigned test_mode = Help;
    QImage* test_image = nullptr;
};
