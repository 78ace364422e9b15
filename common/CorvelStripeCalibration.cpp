/*
 * Runs one calibration dialogue with the board and shows its progress full size. Reports from the
 * board reach onDataReceived, which turns them into m_pictureState; painting reads nothing but
 * that state and the error detail, so both must be set before a redraw. A single-shot timer
 * watches for silence from the board while pictures are being requested, and a repeating one sends
 * keep-alives where the variant wants them. initialise must come before calibrate, because it
 * starts the reading and creates both timers.
 */
#include "CorvelStripeCalibration.h"

#include "HidWrapper.h"

#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>

CorvelStripeCalibration::CorvelStripeCalibration(QWidget* parent, bool installation, int screen, bool boardScreen,
                                                 const QString& screenName, HidWrapper* hid, const Variant& variant)
    : CorvelCalibrationWidget(parent, screen, boardScreen, screenName, hid), m_installation(installation),
      m_variant(variant)
{
    if (!hid) {
        m_errorDetail = m_variant.noDeviceText;
        m_pictureState = kFailed;
    }
    resetCalibrationReminder();
    if (parent)
        m_geometry = parent->geometry();
    // Only the parent's size is used, not its position; without a parent the size is empty.
    setGeometry(QRect(QPoint(0, 0), m_geometry.size()));
    show();
    // The failure page once the screen is complete (its texts are the derived class's).
    if (!hid)
        QTimer::singleShot(0, this, [this] { redraw(kPictureSleepMs); });
}

CorvelStripeCalibration::~CorvelStripeCalibration()
{
    killCommsTimer();
    stopKeepAlive();
}

void CorvelStripeCalibration::initialise(unsigned int inputReportId, unsigned int inputReportSize,
                                         unsigned int outputReportId)
{
    m_outputReportId = static_cast<unsigned char>(outputReportId);
    if (!m_hid)
        return;   // no reader, no commands: the failure page stays
    startReading(inputReportId, inputReportSize);
    m_commsTimer = new QTimer(this);
    m_commsTimer->setSingleShot(true);
    connect(m_commsTimer, &QTimer::timeout, this, &CorvelStripeCalibration::onFailTimerExpired);
    // Without keep-alives the timer stays null, which is why its users test the pointer.
    if (m_variant.keepAlive) {
        m_keepAliveTimer = new QTimer(this);
        connect(m_keepAliveTimer, &QTimer::timeout, this, &CorvelStripeCalibration::keepAlive);
    }
}

void CorvelStripeCalibration::calibrate()
{
    if (!m_hid)
        return;
    // With this as the context object, the pending start is dropped if the screen is destroyed
    // within the 500 ms.
    QTimer::singleShot(kStartDelayMs, this, &CorvelStripeCalibration::startCalibration);
}

void CorvelStripeCalibration::startCalibration()
{
    updateCalibrationGui(0);
    if (sendCommand(CALIBRATION_START)) {
        if (m_keepAliveTimer)
            m_keepAliveTimer->start(kKeepAliveMs);
    } else {
        m_errorDetail = m_variant.invalidDataText;
        updateCalibrationGui(kFailed);
    }
    // Started after a failed write too: 2000 ms later onFailTimerExpired sends the stop, and the
    // failure page keeps the detail set above.
    if (m_commsTimer)
        m_commsTimer->start(kCommsTimeoutMs);
}

void CorvelStripeCalibration::keepAlive()
{
    sendCommand(CALIBRATION_KEEP_ALIVE);
}

bool CorvelStripeCalibration::sendCommand(CALIBRATION_COMMAND command, unsigned char step)
{
    if (command == CALIBRATION_KEEP_ALIVE && !m_variant.keepAlive)
        return false;
    return writeFrame(corvel::calibrationFrame(command, m_variant.mode, m_variant.parameter, step));
}

void CorvelStripeCalibration::updateCalibrationGui(int state)
{
    // -1 means the next picture, so 2 becomes 3; other values, the negative message states
    // included, are taken as they are.
    m_pictureState = state == -1 ? m_pictureState + 1 : state;
    redraw(kPictureSleepMs);
}

void CorvelStripeCalibration::refreshCommsTimer()
{
    // Starting a running timer restarts it, so the 2000 ms count from the latest picture request.
    // After killCommsTimer this does nothing.
    if (m_commsTimer)
        m_commsTimer->start(kCommsTimeoutMs);
}

void CorvelStripeCalibration::killCommsTimer()
{
    if (!m_commsTimer)
        return;
    m_commsTimer->stop();
    // onFailTimerExpired gets here from this timer's own timeout signal, so the timer must not be
    // deleted on the spot. The null pointer keeps later calls from touching it.
    m_commsTimer->deleteLater();
    m_commsTimer = nullptr;
}

void CorvelStripeCalibration::stopKeepAlive()
{
    if (m_keepAliveTimer)
        m_keepAliveTimer->stop();
}

void CorvelStripeCalibration::onDataReceived(QByteArray packet, unsigned long bytesRead)
{
    // The count is capped at the bytes really held, so the size checks below also guard the
    // indexing.
    const int size = int(qMin<unsigned long>(bytesRead, unsigned(packet.size())));
    auto at = [&](int k) { return static_cast<unsigned char>(packet[k]); };
    if (size > 6 && at(3) == corvel::kMessageState) {
        // Byte 4 of a state report is the step and byte 5 its kind: 4 asks for a picture, 1 ends
        // the watch for silence.
        if (at(5) == 4) {
            // Read as signed, so 0xFF is -1 and moves on from the current picture: with 1 on
            // screen, 2 follows. The acknowledgement still echoes the raw byte, 255.
            m_lastStep = static_cast<signed char>(at(4));
            updateCalibrationGui(m_lastStep == -1 ? -1 : m_lastStep);
            // Sent after the redraw, since it tells the board that the picture is shown.
            sendCommand(CALIBRATION_STEP_SHOWN, at(4));
            refreshCommsTimer();
        } else if (at(5) == 1) {
            killCommsTimer();
        }
    }
    if (size < 6)
        return;
    switch (at(3)) {
    case corvel::kMessageComputing:
        m_pictureState = kComputing;
        update();
        break;
    case corvel::kMessageSuccess:
        // The residual error comes in tenths: 12 is logged as 1.2.
        qDebug().noquote() << "Calibration State Message: Success with residual error"
                           << QString::number(at(4) * 0.1, 'f', 1);
        // The stop goes out and the keep-alives end before the signal, so its receiver finds the
        // dialogue finished.
        sendCommand(CALIBRATION_STOP);
        stopKeepAlive();
        if (reportSuccessAtOnce())
            emit calibrationComplete(true);
        else
            updateCalibrationGui(kSucceeded);
        break;
    case corvel::kMessageFailure:
        // Must precede updateCalibrationGui, as the failure page includes this text.
        m_errorDetail = errorDetailText(static_cast<signed char>(at(4)));
        qDebug().noquote() << "Calibration State Message: Calibration Failed." << m_errorDetail;
        updateCalibrationGui(kFailed);
        sendCommand(CALIBRATION_STOP);
        stopKeepAlive();
        break;
    default:
        break;
    }
}

void CorvelStripeCalibration::onFailTimerExpired()
{
    killCommsTimer();
    sendCommand(CALIBRATION_STOP);
    stopReading();
    updateCalibrationGui(kFailed);
}

void CorvelStripeCalibration::keyPressEventHandler(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Escape cancels in every state and reports no success.
    event->accept();
    sendCommand(CALIBRATION_STOP);
    stopKeepAlive();
    emit calibrationComplete(false);
}

void CorvelStripeCalibration::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (m_variant.rightButtonIgnored && event->button() == Qt::RightButton)
        return;
    // While pictures or the computing text are shown, a press is swallowed without effect.
    if (m_pictureState == kSucceeded)
        emit calibrationComplete(successPressResult());
    else if (m_pictureState == kFailed)
        emit calibrationComplete(false);
}

void CorvelStripeCalibration::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Lends the painter to drawCalibrationImage, which does nothing outside a paint event.
    m_painter = &painter;
    drawCalibrationImage(m_pictureState);
    m_painter = nullptr;
}

void CorvelStripeCalibration::drawStripes(QPainter& painter, bool horizontal) const
{
    const int extent = horizontal ? height() : width();
    fill(painter, Qt::black);
    painter.setPen(Qt::white);
    painter.setBrush(Qt::white);
    // Seventeen bands, the even ones white, so both edges of the screen are white. At a height of
    // 1080 band 0 covers rows 0 to 63 and band 2 rows 127 to 190, leaving 63 black rows between
    // them.
    for (int k = 0; k < 17; k += 2) {
        const int first = int(std::floor(k * double(extent) / 17 + 0.49));
        // The last band is tied to the screen edge, so rounding cannot leave a dark line there.
        const int last = k == 16 ? extent - 1 : int(std::floor((k + 1) * double(extent) / 17 + 0.49)) - 1;
        const QRect stripe = horizontal ? QRect(0, first, width(), last - first + 1)
                                        : QRect(first, 0, last - first + 1, height());
        painter.fillRect(stripe, Qt::white);
    }
}

void CorvelStripeCalibration::drawCalibrationImage(int state)
{
    if (!m_painter)
        return;
    QPainter& painter = *m_painter;
    // Returns before the switch, so message pages are replaced by plain white as well.
    if (!m_boardScreen && !m_variant.alwaysDraw) {
        fill(painter, Qt::white);
        return;
    }
    switch (state) {
    case 0: fill(painter, Qt::black); return;
    case 1: fill(painter, Qt::white); return;
    case 2: drawStripes(painter, true); return;
    case 3: drawStripes(painter, false); return;
    case kSucceeded:
    case kFailed:
        // Both verdicts are final, so no more reports are wanted; this runs again on each repaint
        // of the page.
        stopReading();
        break;
    default:
        break;
    }
    drawWrappedMessage(painter, messageText(state));
}
