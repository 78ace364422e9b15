/*
 * Gives the calibration screens their shared device access and drawing. A derived screen starts
 * reading, gets the matching input reports through its onDataReceived on the interface thread,
 * answers with writeFrame and shows its new state with redraw. The connection to the handle and
 * the m_reading flag together record what this screen still owes the shared handle. releaseDevice
 * gives both up, and has to run before another screen reads from that handle. The drawing helpers
 * keep no state and place text and pictures from the current widget size.
 */
#include "CorvelCalibrationWidget.h"

#include "HidWrapper.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTextDocument>
#include <QThread>

// The handle is kept but neither opened nor owned here. It may be null, in which case reading does
// nothing and writeFrame returns false.
CorvelCalibrationWidget::CorvelCalibrationWidget(QWidget* parent, int screen, bool boardScreen,
                                                 const QString& screenName, HidWrapper* hid)
    : QWidget(parent), m_screenName(screenName), m_screen(screen), m_boardScreen(boardScreen), m_hid(hid)
{
}

// stopReading goes through m_hid, so the handle must still exist when a screen that is reading is
// destroyed.
CorvelCalibrationWidget::~CorvelCalibrationWidget()
{
    stopReading();
}

void CorvelCalibrationWidget::resetCalibrationReminder() const
{
    if (!m_boardScreen)
        return;
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Halvane", "Nuvramanager");
    settings.setValue("calibration.points.reminder", 0);
}

void CorvelCalibrationWidget::startReading(unsigned int inputReportId, unsigned int inputReportSize)
{
    if (!m_hid)
        return;
    // Narrowed to one byte because it is compared with the first byte of each packet.
    m_inputReportId = static_cast<unsigned char>(inputReportId);
    // Connected before the read thread starts, so an early report is not missed. Stopping alone
    // leaves this connection in place: a second startReading without releaseDevice would deliver
    // each report twice.
    connect(m_hid, &HidWrapper::dataReceived, this,
            [this](QByteArray packet, unsigned long bytesRead) {
                if (!packet.isEmpty() && static_cast<unsigned char>(packet[0]) == m_inputReportId)
                    onDataReceived(packet, bytesRead);
            },
            Qt::QueuedConnection);
    m_hid->setTimeout(1000);
    m_hid->startAsyncRead(m_inputReportId, inputReportSize);
    m_reading = true;
}

void CorvelCalibrationWidget::releaseDevice()
{
    // Cuts this screen's connections first, so reports that arrive while the reader stops cause no
    // new calls. Other receivers of the handle stay connected.
    if (m_hid)
        disconnect(m_hid, nullptr, this, nullptr);
    stopReading();
}

void CorvelCalibrationWidget::stopReading()
{
    // The flag makes a second stop harmless. After releaseDevice the next screen may already be
    // reading from the same handle, and this screen's destructor must not stop that reader.
    if (!m_hid || !m_reading)
        return;
    m_hid->stopAsyncRead();
    m_reading = false;
}

bool CorvelCalibrationWidget::writeFrame(const QByteArray& frame)
{
    if (!m_hid)
        return false;
    unsigned long written = 0;
    // The length is fixed at 63, whatever the size of the frame, so the frame must hold at least
    // that many bytes; calibrationFrame gives 64.
    return m_hid->write(m_outputReportId, frame.constData(), corvel::kCalibrationOutReportSize, written) &&
           written == corvel::kCalibrationOutReportSize;
}

// repaint draws at once, where update would wait for the event loop that the sleep blocks.
// processEvents can run queued report handlers, so onDataReceived may be entered again before this
// returns. Callers should have their state settled first. A pause of 0 or less skips the sleep.
void CorvelCalibrationWidget::redraw(int pauseMs)
{
    repaint();
    QCoreApplication::processEvents();
    if (pauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(pauseMs));
}

void CorvelCalibrationWidget::fill(QPainter& painter, const QColor& colour) const
{
    painter.fillRect(rect(), colour);
}

void CorvelCalibrationWidget::drawCentred(QPainter& painter, const QString& image, const QPointF& centre)
{
    // A picture 31 pixels wide centred on x = 100 starts at 84.5. A picture that fails to load has
    // size 0 and draws nothing.
    const QImage picture(image);
    painter.drawImage(QPointF(centre.x() - picture.width() / 2.0, centre.y() - picture.height() / 2.0), picture);
}

void CorvelCalibrationWidget::drawWrappedMessage(QPainter& painter, const QString& text) const
{
    fill(painter, Qt::white);
    const QImage logo(":/logo");
    painter.setFont(QFont("Helvetica", 18));
    painter.setPen(Qt::black);
    const int w = width(), h = height();
    const QRect block =
        painter.boundingRect(QRect(0, 0, w, h), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    // With a height of 1080 and a block 60 high the top is 981, and the block's last row is 1040,
    // which is 40 less than the height. A logo 100 high then starts at 981 - 2 - 100 = 879.
    const QRect placed((w - block.width()) / 2, h - 40 - block.height() + 1, block.width(), block.height());
    painter.drawImage(QPoint((w - logo.width()) / 2, placed.top() - 2 - logo.height()), logo);
    painter.drawText(placed, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
}

void CorvelCalibrationWidget::drawMessage(QPainter& painter, const QString& text) const
{
    fill(painter, Qt::white);
    const QImage logo(":/logo");
    painter.setFont(QFont("Helvetica", 18));
    painter.setPen(Qt::black);
    const int w = width(), h = height();
    // One line as measured; a text wider than the screen is wrapped rather than cut at both edges.
    int flags = Qt::AlignLeft | Qt::AlignTop;
    // Measured without word wrap, so the width can exceed the screen; that is what the next test
    // detects.
    QRect measured = painter.boundingRect(QRect(0, 0, w, h), Qt::AlignBottom, text);
    if (measured.width() > w) {
        flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
        measured = painter.boundingRect(QRect(0, 0, w, h), flags, text);
    }
    // The height may have grown by wrapping, so the position is worked out after the final
    // measurement. With a height of 1080 and a text 30 high the top is 1010.
    const QRect placed((w - measured.width()) / 2, h - 40 - measured.height(), measured.width(), measured.height());
    painter.drawText(placed, flags, text);
    painter.drawImage(QPoint((w - logo.width()) / 2, placed.top() - 2 - logo.height()), logo);
}

void CorvelCalibrationWidget::drawCancelHint(QPainter& painter, const QString& hint) const
{
    const QImage logo(":/logo");
    const int w = width(), h = height();
    const QRect measured = painter.boundingRect(QRect(0, 0, w, h), Qt::AlignBottom, hint);
    // Font and pen are whatever the caller has set, and the background is not cleared, so the hint
    // can go over a finished picture. With a height of 1080 and a hint 30 high the top is 969, and
    // the logo ends directly above it.
    const int top = h - 1 - measured.height() - 80;
    painter.drawText(QRect((w - measured.width()) / 2, top, measured.width(), measured.height()),
                     Qt::AlignLeft | Qt::AlignTop, hint);
    painter.drawImage(QPoint((w - logo.width()) / 2, top - logo.height()), logo);
}

void CorvelCalibrationWidget::drawInstruction(QPainter& painter, const QPoint& target, const QString& html) const
{
    const QImage inactive(":/inactive");
    const QImage arrow(":/arrow");
    // The inactive picture is loaded for its size alone and is not drawn. If it is 40 by 40 and
    // the target is at (100, 100), the arrow goes to (125, 150).
    const QPoint arrowAt(target.x() + inactive.width() / 2 + 5, target.y() + inactive.height() + 10);
    painter.drawImage(arrowAt, arrow);

    QTextDocument document;
    document.setDefaultFont(QFont("Helvetica", 16));
    document.setHtml(html);
    const QSize size = document.size().toSize();
    // An image of empty size cannot be painted on. The arrow is already drawn by then and stays.
    if (size.isEmpty())
        return;
    QImage text(size, QImage::Format_ARGB32);
    text.fill(Qt::white);
    {
        // The inner block ends this painter before the image is used as a source below.
        QPainter textPainter(&text);
        document.drawContents(&textPainter);
    }
    // The text is centred vertically on the arrow's lower edge: an arrow at y = 150 and 60 high
    // gives 210, and a text 40 high then starts at 190.
    const int bottom = arrowAt.y() + arrow.height();
    painter.drawImage(QPoint(arrowAt.x() + arrow.width() + 15, bottom - size.height() / 2), text);
}

QString CorvelCalibrationWidget::translated(const char* context, const CorvelText& text)
{
    // The comment is part of the lookup key, so both strings must match the translation entry;
    // otherwise the source text is returned.
    return QCoreApplication::translate(context, text.source, text.comment);
}

QString CorvelCalibrationWidget::tableText(const char* context, const CorvelText* table, int count, int code,
                                           const CorvelText& other)
{
    // With 10 entries, code 9 gives the last one, while 10 and -1 give the other text.
    return translated(context, code >= 0 && code < count ? table[code] : other);
}
