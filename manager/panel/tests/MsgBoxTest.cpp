// The self-closing notice window on the test's X server.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "msgBox.h"

namespace {

// Writes a picture only when the environment names a directory, so ordinary runs leave no files.
void saveShotOf(QWidget& window)
{
    const QByteArray dir = qgetenv("NUVRA_SCREENSHOTS");
    if (!dir.isEmpty())
        window.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/notice.png"));
}

// The fade step of every paint, in order.
class PaintSteps : public QObject {
public:
    explicit PaintSteps(msgBox* box) : box_(box) { box->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter runs before the box handles the event, so the step recorded is the one about
        // to be painted.
        if (watched == box_ && event->type() == QEvent::Paint)
            steps.append(box_->fadeStep());
        // Returning false passes the event on; true would keep the box from painting at all.
        return false;
    }
    QList<int> steps;

private:
    msgBox* box_;
};

// The largest alpha of all pixels: 0 means fully transparent everywhere, and one opaque pixel is
// enough for 255.
int highestAlpha(const QImage& image)
{
    int alpha = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            alpha = qMax(alpha, qAlpha(image.pixel(x, y)));
    return alpha;
}

TEST(MessageBox, ShownForItsTimeThenFadesAndCloses)
{
    // The constructor shows the box by itself; the test never calls show().
    msgBox box(QStringLiteral("Calibration"), QStringLiteral("The board was calibrated."), 2000);
    PaintSteps paints(&box);
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.parentWidget(), nullptr);
    const Qt::WindowFlags flags = box.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::X11BypassWindowManagerHint);
    EXPECT_TRUE(box.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(box.autoFillBackground());

    // Near the top right of the primary screen's available area.
    QFont bold = box.font();
    bold.setWeight(75);
    const QFontMetrics metrics(bold);
    const int h = metrics.height();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int width = qMax(metrics.horizontalAdvance(QStringLiteral("Calibration")),
                           metrics.horizontalAdvance(QStringLiteral("The board was calibrated.")))
                      + 4 * h;
    // Two text lines and four gaps of half a line, halved as integers: a line height of 15 gives
    // 30 + 28 = 58.
    EXPECT_EQ(box.size(), QSize(width, 2 * h + 4 * (h / 2)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(box.pos(), QPoint(area.width() - width, area.height() / 20));
    saveShotOf(box);
    EXPECT_GE(highestAlpha(box.grab().toImage()), 240);

    // Well within its time it has not begun to fade.
    QTest::qWait(1500);
    EXPECT_EQ(box.fadeStep(), 0);
    EXPECT_TRUE(box.isVisible());

    ASSERT_TRUE(QTest::qWaitFor([&] { return !box.isVisible(); }, 10000));
    EXPECT_EQ(box.fadeStep(), msgBox::kFadeSteps);
    // Every step painted once, in order, the last one fully transparent.
    QList<int> fading;
    // Step 0 is left out because the box may be painted any number of times before fading, the
    // grabs above included.
    for (int step : paints.steps)
        if (step > 0)
            fading.append(step);
    QList<int> expected;
    for (int step = 1; step <= msgBox::kFadeSteps; ++step)
        expected.append(step);
    EXPECT_EQ(fading, expected);
    // This grab paints the box once more, so it has to come after the recorded steps are compared.
    EXPECT_EQ(highestAlpha(box.grab().toImage()), 0);
}

} // namespace
