/*
 * Paints one of three full-screen pictures from a sensor report: a waiting text until a report has
 * arrived, a message when no entry counts, or the sensor grid with the damaged lines. paint()
 * draws that picture first and lays an optional notice over it. Nothing is kept between calls, so
 * the caller passes the whole state each time. The grid uses coordinates from 0, so the screen
 * rectangle must start at (0, 0).
 */
#include "SensorView.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QString>

namespace sensorview {

namespace {

using sensors::SensorReport;
using sensors::Side;

QString tr(const char* text, const char* comment = nullptr)
{
    return QCoreApplication::translate("sennicdiagnostics", text, comment);
}

// Only the size of box matters; the offset that a text's bounding rectangle has from its baseline
// is dropped.
QRect centred(const QRect& box, const QRect& in)
{
    QRect r = box;
    r.moveCenter(in.center());
    return r;
}

void drawHint(QPainter& p, const QRect& screen)
{
    const QString hint = tr("To cancel, please press the escape key.",
                            "Instruct the user to press the escape key to exit.");
    const QRect text = centred(p.fontMetrics().boundingRect(hint), screen);
    const int y2 = screen.bottom();
    // A strip at the bottom edge, as wide as the text and a fifteenth of the screen high, for
    // example 72 pixels of 1080.
    const QRect box(QPoint(text.left(), y2 - screen.height() / 15), QPoint(text.right(), y2));
    p.drawText(box, Qt::AlignCenter, hint);
}

void drawDamaged(QPainter& p, const QRect& screen, const SensorReport& report)
{
    const int W = screen.width(), H = screen.height(), x2 = screen.right(), y2 = screen.bottom();
    const bool landscape = report.landscape();
    const sensors::SideBlock left = report.side(sensors::Left), up = report.side(sensors::Up);
    const long upCount = up.count, leftCount = left.count;

    // Each tenth line gets its own colour, matching the numbers drawn later; index 0 is left out
    // although it divides by 10.
    auto gridColour = [](long i) { return i > 0 && i % 10 == 0 ? kGridTenth : kGridLine; };
    for (long i = 0; i < upCount; ++i) {
        p.setPen(gridColour(i));
        if (landscape) {
            // n lines cut the width into n + 1 equal gaps, so none falls on an edge: with W = 1000
            // and 99 sensors, index 0 is at 10 and index 98 at 990.
            const int x = int(W * (i + 1) / (upCount + 1));
            p.drawLine(x, 0, x, y2);
        } else {
            // In portrait the up sensors run from the bottom to the top, hence the subtraction
            // from H.
            const int y = int(H - H * (i + 1) / (upCount + 1));
            p.drawLine(0, y, x2, y);
        }
    }
    for (long i = 0; i < leftCount; ++i) {
        p.setPen(gridColour(i));
        if (landscape) {
            const int y = int(H - H * (i + 1) / (leftCount + 1));
            p.drawLine(0, y, x2, y);
        } else {
            const int x = int(W - W * (i + 1) / (leftCount + 1));
            p.drawLine(x, 0, x, y2);
        }
    }

    p.setPen(kDamaged);
    // Each damaged sensor marks half a line, on the half of its own side. In portrait the picture
    // is turned: left takes the lower half, right the upper, up the left and down the right. H *
    // (n - k) / (n + 1) is the grid's position counted from the far edge: with H = 100, n = 9 and
    // k = 2 both give 70.
    for (Side s : {sensors::Left, sensors::Right, sensors::Up, sensors::Down}) {
        const sensors::SideBlock b = report.side(s);
        const long n = b.count;
        for (int k : b.countedIndices()) {
            const bool leftOrRight = s == sensors::Left || s == sensors::Right;
            const bool firstHalf = s == sensors::Left || s == sensors::Up;
            if (landscape) {
                if (leftOrRight) {
                    const int y = int(H * (n - k) / (n + 1));
                    firstHalf ? p.drawLine(0, y, W / 2, y) : p.drawLine(W / 2, y, x2, y);
                } else {
                    const int x = int(W * (k + 1) / (n + 1));
                    firstHalf ? p.drawLine(x, 0, x, H / 2) : p.drawLine(x, H / 2, x, y2);
                }
            } else {
                if (leftOrRight) {
                    const int x = int(W * (n - k) / (n + 1));
                    firstHalf ? p.drawLine(x, H / 2, x, y2) : p.drawLine(x, 0, x, H / 2);
                } else {
                    const int y = int(H * (n - k) / (n + 1));
                    firstHalf ? p.drawLine(0, y, W / 2, y) : p.drawLine(W / 2, y, x2, y);
                }
            }
        }
    }

    // Drawn after the lines, on a white box that keeps them from running through the text.
    const QString count = countText(report.total());
    const QRect countBox = centred(p.fontMetrics().boundingRect(count), screen);
    p.fillRect(countBox, Qt::white);
    p.setPen(Qt::black);
    p.drawText(countBox, Qt::AlignCenter, count);

    QFont numberFont(QStringLiteral("Helvetica"), 14, QFont::Bold);
    p.setFont(numberFont);
    const QFontMetrics fm = p.fontMetrics();
    // The width of a three-digit sample keeps the numbers at the right edge in one column,
    // whatever their own length.
    const QRect widest = fm.boundingRect(QStringLiteral("199"));
    // Up numbers.
    for (long i = 10; i < upCount; i += 10) {
        const QString text = QString::number(i);
        const int w = fm.horizontalAdvance(text), h = fm.height();
        if (landscape) {
            const int x = int(W * (i + 1) / (upCount + 1));
            p.drawText(x - w, h, text);
            p.drawText(x - w, y2 - h / 2, text);
        } else {
            const int y = int(H - H * (i + 1) / (upCount + 1)) + widest.height();
            p.drawText(10, y, text);
            p.drawText(x2 - widest.width(), y, text);
        }
    }
    // Left numbers.
    for (long i = 10; i < leftCount; i += 10) {
        const QString text = QString::number(i);
        const int h = fm.height();
        if (landscape) {
            const int y = int(H - H * (i + 1) / (leftCount + 1)) + widest.height();
            p.drawText(10, y, text);
            p.drawText(x2 - widest.width(), y, text);
        } else {
            const int x = int(W - W * (i + 1) / (leftCount + 1));
            p.drawText(x, h, text);
            p.drawText(x, y2 - h / 2, text);
        }
    }
}

void drawNotice(QPainter& p, const QRect& screen, const QString& notice)
{
    p.setFont(QFont(QStringLiteral("Helvetica"), 18, QFont::Normal));
    QRect box = p.fontMetrics().boundingRect(notice).adjusted(-8, -4, 8, 4);
    // Three text heights below the centre, clear of the message that stands in the middle.
    box.moveCenter(QPoint(screen.center().x(), screen.center().y() + 3 * p.fontMetrics().height()));
    p.fillRect(box, Qt::white);
    p.setPen(Qt::black);
    p.drawText(box, Qt::AlignCenter, notice);
}

void paintView(QPainter& p, const QRect& screen, const SensorReport& report, bool reportReceived, int dotCount)
{
    p.fillRect(screen, Qt::white);
    p.setFont(QFont(QStringLiteral("Helvetica"), 18, QFont::Normal));
    p.setPen(Qt::black);
    if (!reportReceived) {
        const QString word = tr("Connecting");
        // Measured with all five dots and aligned left, so the word stays in place while the dots
        // come and go.
        const QRect box = centred(p.fontMetrics().boundingRect(word + QStringLiteral(".....")), screen);
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, word + QString(qBound(0, dotCount, 5), QLatin1Char('.')));
        drawHint(p, screen);
        return;
    }
    if (report.total() == 0) {
        const QString ok = tr("All sensors are OK.");
        p.drawText(centred(p.fontMetrics().boundingRect(ok), screen), Qt::AlignCenter, ok);
        drawHint(p, screen);
        return;
    }
    drawDamaged(p, screen, report);
}

} // namespace

QString countText(int total)
{
    if (total == 1)
        return tr("There is 1 damaged sensor!");
    // The number stands between two separately translated parts. paintView handles a total of 0
    // before this text is needed.
    return tr("There are ") + QString::number(total) + tr(" damaged sensors!");
}

void paint(QPainter& p, const QRect& screen, const SensorReport& report, bool reportReceived, int dotCount,
           const QString& notice)
{
    paintView(p, screen, report, reportReceived, dotCount);
    if (!notice.isEmpty())
        drawNotice(p, screen, notice);
}

} // namespace sensorview
