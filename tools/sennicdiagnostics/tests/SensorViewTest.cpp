// The three views drawn on QImages.
#include "SensorReportBuilder.h"
#include "SensorView.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

using sensortest::frame;
using sensortest::side;

namespace {

const QRect kScreen(0, 0, 800, 600);

QImage draw(const sensors::SensorReport& r, bool received, int dots = 0)
{
    QImage image(kScreen.size(), QImage::Format_RGB32);
    image.fill(Qt::green);
    QPainter p(&image);
    sensorview::paint(p, kScreen, r, received, dots);
    return image;
}

sensors::SensorReport report(const std::vector<uint8_t>& f)
{
    sensors::SensorReport r;
    std::copy(f.begin(), f.end(), r.bytes.begin());
    return r;
}

int count(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& match)
{
    int n = 0;
    const QRect a = area.intersected(image.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x)
            n += match(image.pixel(x, y));
    return n;
}

bool red(QRgb c)
{
    return c == sensorview::kDamaged.rgb();
}
bool dark(QRgb c)
{
    return qGray(c) < 100 && !red(c);
}
bool isRed(const QImage& image, int x, int y)
{
    return red(image.pixel(x, y));
}

class SensorView : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 3;
        static char a0[] = "test", a1[] = "-platform", a2[] = "offscreen";
        static char* argv[] = {a0, a1, a2, nullptr};
        if (!QGuiApplication::instance())
            new QGuiApplication(argc, argv);
    }
};

} // namespace

TEST_F(SensorView, DamagedSensorsOfEachSideInLandscape)
{
    // Left 40 and up 60: landscape. One counted entry per side, plus edge entries.
    const auto r = report(frame(side(100, 40, {120, 101, 138}), side(0, 40, {10}), side(0, 60, {30, 1, 58}),
                                side(0, 60, {5})));
    ASSERT_TRUE(r.landscape());
    const QImage image = draw(r, true);
    EXPECT_EQ(image.pixel(0, 0), QColor(Qt::white).rgb()) << "a corner of the background";
    // left k=20 of 40: y = 600 * 20 / 41, left half only
    EXPECT_TRUE(isRed(image, 100, 292));
    EXPECT_FALSE(isRed(image, 600, 292));
    // right k=10 of 40: y = 600 * 30 / 41, right half only
    EXPECT_TRUE(isRed(image, 600, 439));
    EXPECT_FALSE(isRed(image, 100, 439));
    // up k=30 of 60: x = 800 * 31 / 61, top half only
    EXPECT_TRUE(isRed(image, 406, 100));
    EXPECT_FALSE(isRed(image, 406, 500));
    // down k=5 of 60: x = 800 * 6 / 61, bottom half only
    EXPECT_TRUE(isRed(image, 78, 500));
    EXPECT_FALSE(isRed(image, 78, 100));
    // edge entries (k = 1, k = count - 2) are not drawn: exactly four red lines
    EXPECT_EQ(count(image, QRect(50, 0, 1, 600), red), 1) << "one horizontal red line crosses x=50";
    EXPECT_EQ(count(image, QRect(0, 150, 800, 1), red), 1) << "one vertical red line crosses y=150";

    // Grid: the tenth up line is darker than its neighbours.
    const int x10 = 800 * 11 / 61, x11 = 800 * 12 / 61;
    EXPECT_EQ(image.pixel(x10, 400), sensorview::kGridTenth.rgb());
    EXPECT_EQ(image.pixel(x11, 400), sensorview::kGridLine.rgb());

    // Up numbers 10 to 50 end at their line at the top; none at 60.
    for (int i = 10; i <= 50; i += 10) {
        const int x = 800 * (i + 1) / 61;
        EXPECT_GT(count(image, QRect(x - 30, 0, 30, 28), dark), 0) << i;
    }
    // Left numbers 10 to 30 at the left edge, none at 40.
    EXPECT_GT(count(image, QRect(10, 600 - 600 * 11 / 41 - 5, 30, 30), dark), 0);
    EXPECT_GT(count(image, QRect(10, 600 - 600 * 31 / 41 - 5, 30, 30), dark), 0);
    // The count in the middle, on white.
    EXPECT_GT(count(image, QRect(250, 285, 300, 30), dark), 20);
    // Between the numbers 30 and 40 at the bottom, where the hint would be: nothing.
    EXPECT_EQ(count(image, QRect(412, 560, 90, 40), dark), 0) << "no Escape hint in the map";
    EXPECT_GT(count(draw(report(frame(side(0, 40, {}), side(0, 40, {}), side(0, 60, {}), side(0, 60, {}))), true),
                    QRect(412, 560, 90, 40), dark), 0) << "where the all-clear view has its hint";
}

TEST_F(SensorView, DamagedSensorsOfEachSideInPortrait)
{
    const auto r = report(frame(side(0, 60, {20}), side(0, 60, {10}), side(0, 60, {30}), side(0, 60, {5})));
    ASSERT_FALSE(r.landscape());
    const QImage image = draw(r, true);
    EXPECT_TRUE(isRed(image, 524, 500));   // left k=20: x = 800 * 40 / 61, bottom half
    EXPECT_FALSE(isRed(image, 524, 100));
    EXPECT_TRUE(isRed(image, 655, 100));   // right k=10: x = 800 * 50 / 61, top half
    EXPECT_FALSE(isRed(image, 655, 500));
    EXPECT_TRUE(isRed(image, 100, 295));   // up k=30: y = 600 * 30 / 61, left half
    EXPECT_FALSE(isRed(image, 700, 295));
    EXPECT_TRUE(isRed(image, 700, 540));   // down k=5: y = 600 * 55 / 61, right half
    EXPECT_FALSE(isRed(image, 100, 540));
}

TEST_F(SensorView, AllClearAndConnecting)
{
    const auto clear = report(frame(side(0, 40, {0, 1, 38, 39}), side(0, 4, {2}), side(0, 60, {}), side(0, 60, {})));
    const QImage ok = draw(clear, true);
    EXPECT_EQ(count(ok, kScreen, red), 0);
    EXPECT_GT(count(ok, QRect(200, 280, 400, 40), dark), 20) << "the all-clear text in the middle";
    EXPECT_GT(count(ok, QRect(0, 560, 800, 40), dark), 20) << "the Escape hint at the bottom";

    // The word stays where it is while the dots grow; the dots add ink to its right.
    const QImage none = draw(clear, false, 0), three = draw(clear, false, 3), six = draw(clear, false, 9);
    auto leftmost = [](const QImage& image) {
        for (int x = 0; x < image.width(); ++x)
            if (count(image, QRect(x, 250, 1, 100), dark))
                return x;
        return -1;
    };
    EXPECT_GT(leftmost(none), 0);
    EXPECT_EQ(leftmost(none), leftmost(three));
    EXPECT_GT(count(three, QRect(0, 250, 800, 100), dark), count(none, QRect(0, 250, 800, 100), dark));
    EXPECT_EQ(count(six, kScreen, dark), count(draw(clear, false, 5), kScreen, dark)) << "never more than five dots";
    EXPECT_GT(count(none, QRect(0, 560, 800, 40), dark), 20) << "the Escape hint";
}

TEST_F(SensorView, CountLineSpeaksOfOneOrOfMany)
{
    const std::pair<int, const char*> cases[] = {
        {1, "There is 1 damaged sensor!"},
        {2, "There are 2 damaged sensors!"},
        {137, "There are 137 damaged sensors!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sensorview::countText(c.first).toStdString(), c.second);
}

// A notice stands on a white band of its own below the middle, over any view.
TEST_F(SensorView, NoticeBelowTheMiddle)
{
    const auto damaged = report(frame(side(0, 60, {20}), side(0, 60, {10}), side(0, 60, {30}), side(0, 60, {5})));
    const auto clear = report(frame(side(0, 40, {}), side(0, 40, {}), side(0, 60, {}), side(0, 60, {})));
    const QRect band(100, 330, 600, 80);
    struct Case {
        const char* name;
        sensors::SensorReport r;
        bool received;
    } cases[] = {{"connecting", clear, false}, {"all clear", clear, true}, {"map", damaged, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QImage plain(kScreen.size(), QImage::Format_RGB32), noted(kScreen.size(), QImage::Format_RGB32);
        {
            QPainter p(&plain);
            sensorview::paint(p, kScreen, k.r, k.received, 0);
        }
        {
            QPainter p(&noted);
            sensorview::paint(p, kScreen, k.r, k.received, 0, "The touch controller was unplugged.");
        }
        EXPECT_GT(count(noted, band, dark), count(plain, band, dark) + 20);
        EXPECT_EQ(count(noted, QRect(0, 0, 800, 320), dark), count(plain, QRect(0, 0, 800, 320), dark))
            << "the view above it is unchanged";
    }
}

TEST_F(SensorView, OverFiveHundredDamagedDrawsTheBlocksList)
{
    std::vector<uint16_t> many;
    for (int i = 0; i < 500; ++i)
        many.push_back(uint16_t(2 + i % 36));
    const QImage image = draw(report(frame(side(0, 40, many, 9999), side(0, 40, {}), side(0, 60, {}), side(0, 60, {}))), true);
    EXPECT_TRUE(isRed(image, 100, 600 * 20 / 41));
}
