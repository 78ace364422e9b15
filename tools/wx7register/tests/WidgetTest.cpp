// A window that does not own the device binding, driven through its slots
// on the offscreen platform: pictures, letter cells and the end pictures.
#include "wx7registerWidget.h"

#include <QApplication>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

int inked(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - 246) + std::abs(c.green() - 144) + std::abs(c.blue() - 30) > 60;
        }
    return n;
}

class WizardWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 3;
        static char a0[] = "test", a1[] = "-platform", a2[] = "offscreen";
        static char* argv[] = {a0, a1, a2, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
        // Another window owns the binding: this one never talks to a hub.
        if (!wx7registerWidget::wrapper)
            wx7registerWidget::wrapper = new NuvraWrapper("/nonexistent/libnuvraboardex.so");
    }
};

} // namespace

TEST_F(WizardWindow, FailurePictureAfterTheLetterPhase)
{
    wx7registerWidget::GeneratePin(wx7registerWidget::PIN);
    wx7registerWidget w(0);
    w.resize(1920, 1080);
    QCoreApplication::processEvents();
    for (int i = 0; i < 13; ++i)   // the introduction of 9 pictures
        w.advanceState();
    ASSERT_EQ(w.state(), wx7registerWidget::PinDisplay);
    w.animation();
    const int cell = wx7registerWidget::PIN[0] - 'A';
    QList<QLabel*> cells = w.findChildren<QLabel*>();
    int withPicture = 0;
    for (QLabel* l : cells)
        withPicture += !l->pixmap(Qt::ReturnByValue).isNull();
    EXPECT_EQ(withPicture, 1) << "only the cell of the first letter, " << cell;

    w.onReceivedRegistration(false);
    EXPECT_EQ(w.state(), wx7registerWidget::Failed);
    QCoreApplication::processEvents();
    const QImage shot = w.grab().toImage();
    shot.save("/tmp/shots/widget-failed.png");
    EXPECT_GT(inked(shot), 1000);
}
