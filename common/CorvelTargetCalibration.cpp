/*
 * Carries a calibration session from its delayed start to the board's verdict and paints the state
 * it has reached. Packets enter through onDataReceived(), which decodes or dispatches them and
 * copies m_stepState to m_pictureState; paintEvent() then chooses a message page or the target
 * page. Derived classes supply the texts, the drawing of targets and the decoding of state and
 * touch messages. Keep-alives start only after the start command was sent, and stop at a verdict,
 * on Escape or on destruction.
 */
#include "CorvelTargetCalibration.h"

#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

CorvelTargetCalibration::CorvelTargetCalibration(QWidget* parent, bool installation, int screen, bool boardScreen,
                                                 const QString& screenName, HidWrapper* hid, const Variant& variant)
    : CorvelCalibrationWidget(parent, screen, boardScreen, screenName, hid), m_installation(installation),
      m_variant(variant)
{
    // Without a parent m_geometry stays a null rectangle, so the screen gets no size and scaled()
    // maps each target to (0, 0).
    if (parent)
        m_geometry = parent->geometry();
    // Only m_pictureState is set here; m_stepState stays kNothingYet. calibrate() returns at once
    // without a device, so it does not replace the failure page.
    if (!hid) {
        m_errorDetail = m_variant.noDeviceText;
        m_pictureState = kFailed;
    }
    resetCalibrationReminder();
    setGeometry(QRect(QPoint(0, 0), m_geometry.size()));
    show();
    // The failure page once the screen is complete (its texts are the derived class's).
    if (!hid)
        QTimer::singleShot(0, this, [this] { redraw(m_variant.redrawPauseMs); });
}

CorvelTargetCalibration::~CorvelTargetCalibration()
{
    if (m_keepAliveTimer)
        m_keepAliveTimer->stop();
}

void CorvelTargetCalibration::initialise(unsigned int inputReportId, unsigned int inputReportSize,
                                         unsigned int outputReportId)
{
    m_outputReportId = static_cast<unsigned char>(outputReportId);
    startReading(inputReportId, inputReportSize);
}

void CorvelTargetCalibration::calibrate()
{
    if (!m_hid)
        return;
    // Having this object as the timer's context cancels the call if the screen is destroyed during
    // the delay.
    QTimer::singleShot(kStartDelayMs, this, &CorvelTargetCalibration::startCalibration);
}

void CorvelTargetCalibration::startCalibration()
{
    // Shows the calibration page, but m_stepState still says kNothingYet, so showCalibration()
    // draws no targets before a message has set a step.
    m_pictureState = 0;
    redraw(m_variant.redrawPauseMs);
    if (sendCommand(CALIBRATION_START)) {
        m_keepAliveTimer = new QTimer(this);
        connect(m_keepAliveTimer, &QTimer::timeout, this, &CorvelTargetCalibration::keepAlive);
        m_keepAliveTimer->start(kKeepAliveMs);
    } else {
        m_errorDetail = m_variant.invalidDataText;
        updateCalibrationGui(kFailed);
    }
}

void CorvelTargetCalibration::keepAlive()
{
    sendCommand(CALIBRATION_KEEP_ALIVE);
}

bool CorvelTargetCalibration::sendCommand(CALIBRATION_COMMAND command)
{
    if (m_variant.logTraffic)
        qDebug("CLSC-sendCommand: %d", int(command));
    if (command == CALIBRATION_STEP_SHOWN)
        return false;
    return writeFrame(corvel::calibrationFrame(command, m_variant.mode, 50));
}

void CorvelTargetCalibration::updateCalibrationGui(int state)
{
    m_pictureState = state;
    redraw(m_variant.redrawPauseMs);
}

void CorvelTargetCalibration::logShort(const char* what) const
{
    qDebug("[%s]: onDataReceived: %s too short", m_variant.tag, what);
}

int CorvelTargetCalibration::coordinate(const QByteArray& packet, int at)
{
    // The top bit of the second byte is not part of the coordinate: bytes 0x34 0x92 give 0x12 << 8
    // | 0x34 = 4660. The caller has to make sure that both bytes exist.
    return static_cast<unsigned char>(packet[at]) | (static_cast<unsigned char>(packet[at + 1]) & 0x7F) << 8;
}

QPoint CorvelTargetCalibration::scaled(const QByteArray& packet, int at) const
{
    // Reads four bytes, x then y. On a 1920-pixel width 16384 gives 960, the fraction being cut
    // off.
    return QPoint(int(m_geometry.width() * coordinate(packet, at) / kFullScale),
                  int(m_geometry.height() * coordinate(packet, at + 2) / kFullScale));
}

void CorvelTargetCalibration::onDataReceived(QByteArray packet, unsigned long bytesRead)
{
    if (m_variant.logTraffic)
        qDebug("CLSC-onDataReceived: packet3=%x", packet.size() > 3 ? static_cast<unsigned char>(packet[3]) : 0);
    // A verdict is final: later packets neither change the page nor emit a second completion from
    // here.
    if (m_stepState == kSucceeded || m_stepState == kFailed)
        return;
    // The checks below compare against bytesRead alone, so a packet holding fewer bytes must not
    // reach the indexing.
    if (static_cast<unsigned long>(packet.size()) < bytesRead) {
        qDebug("[%s]: onDataReceived: ByteArray too short", m_variant.tag);
    } else {
        const int size = int(bytesRead);
        auto at = [&](int k) { return static_cast<unsigned char>(packet[k]); };
        if (size >= 8 && at(3) == corvel::kMessageState)
            stateMessage(packet, size);
        if (size >= 5) {
            switch (at(3)) {
            case corvel::kMessageTouch:
                if (at(4) == 0)
                    touchMessage(packet, size);
                break;
            case corvel::kMessageComputing:
                m_stepState = kComputing;
                break;
            case corvel::kMessageSuccess:
                // The state is set and the keep-alives are stopped before the signal goes out.
                // This method still uses the object afterwards, so a receiver must not delete the
                // screen directly.
                m_stepState = kSucceeded;
                sendCommand(CALIBRATION_STOP);
                if (m_keepAliveTimer)
                    m_keepAliveTimer->stop();
                emit calibrationComplete(true);
                break;
            case corvel::kMessageFailure:
                // No signal here: the failure page stays up until a press or Escape reports false.
                m_stepState = kFailed;
                sendCommand(CALIBRATION_STOP);
                if (m_keepAliveTimer)
                    m_keepAliveTimer->stop();
                m_errorDetail = errorDetailText(static_cast<signed char>(at(4)));
                qDebug().noquote() << "Calibration State Message: Calibration Failed." << m_errorDetail;
                break;
            default:
                break;
            }
        }
    }
    m_pictureState = m_stepState;
    redraw(m_variant.redrawPauseMs);
}

void CorvelTargetCalibration::keyPressEventHandler(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    sendCommand(CALIBRATION_STOP);
    if (m_keepAliveTimer)
        m_keepAliveTimer->stop();
    emit calibrationComplete(false);
}

void CorvelTargetCalibration::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::RightButton)
        calibrationClicked(event->button());
}

void CorvelTargetCalibration::calibrationClicked(int)
{
    // Presses during the target and computing pages do nothing, so touching a target cannot end
    // the session.
    if (m_pictureState == kSucceeded || m_pictureState == kFailed)
        emit calibrationComplete(false);
}

void CorvelTargetCalibration::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    switch (m_pictureState) {
    case kFailed:
    case kSucceeded:
    case kComputing:
        showMessage(painter, messageText(m_pictureState));
        break;
    default:
        showCalibration(painter);
        break;
    }
}

void CorvelTargetCalibration::showMessage(QPainter& painter, const QString& text)
{
    drawMessage(painter, text);
}

void CorvelTargetCalibration::showCalibration(QPainter& painter)
{
    fill(painter, QColor(255, 255, 255));
    painter.setPen(Qt::black);
    painter.setFont(QFont("Helvetica", 18));
    if (!m_boardScreen)
        return;
    drawCancelHint(painter, cancelHint());
    if (m_stepState == kNothingYet)
        return;
    drawTargets(painter);
}
