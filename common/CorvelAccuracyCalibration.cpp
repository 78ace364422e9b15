#include "CorvelAccuracyCalibration.h"

#include <QDebug>
#include <QPainter>

namespace {

const char kContext[] = "CorvelAccuracyCalibration";

const CorvelText kErrors[] = {
    QT_TRANSLATE_NOOP3("CorvelAccuracyCalibration", "None.",
                       "Auto-calibration error message detail for no error detail."),
    QT_TRANSLATE_NOOP3("CorvelAccuracyCalibration",
                       "Error code 01: Communications failure. Check USB cable and repeat calibration.",
                       "Auto-calibration error message detail for keep alive failure."),
    QT_TRANSLATE_NOOP3("CorvelAccuracyCalibration", "Error code 02: Communications error.",
                       "Auto-calibration error message detail for a protocol failure."),
    QT_TRANSLATE_NOOP3("CorvelAccuracyCalibration",
                       "Error code 03: Invalid Error. Please make sure you have the latest version of NuvraDriver.",
                       "Auto-calibration error message detail for an image processing failure."),
    QT_TRANSLATE_NOOP3("CorvelAccuracyCalibration",
                       "Error code 04: The board failed to calculate a calibration. Ensure that camera view is not "
                       "being blocked and repeat calibration step. Check System Details screen for possible fault "
                       "information.",
                       "Auto-calibration error message detail for a computation failure."),
    QT_TRANSLATE_NOOP3("CorvelAccuracyCalibration",
                       "Error code 05: Calibration steps carried out in the wrong order. Restart calibration. Order "
                       "must be; 1 - Setup, 2 - Light Sheet, 3 - Accuracy.",
                       "Auto-calibration error message detail for a computation failure."),
    QT_TRANSLATE_NOOP3("CorvelAccuracyCalibration",
                       "Error code 06: One or more pen touches were not detected. Check pen battery and repeat "
                       "calibration step. Check light curtain alignment height, and ensure not reflecting off board "
                       "surface. Ensure that camera view is not being blocked and repeat calibration step.",
                       "Auto-calibration error message detail for an invalid error code."),
    QT_TRANSLATE_NOOP3("CorvelAccuracyCalibration",
                       "Error code 07: Protocol error. Check latest version of NuvraDriver and repeat calibration.",
                       "Auto-calibration error message detail for a computation failure."),
    QT_TRANSLATE_NOOP3("CorvelAccuracyCalibration",
                       "Error code 08: A calibration session is already in progress. Unplug and replug the board "
                       "USB cable then restart calibration.",
                       "Auto-calibration error message detail for a computation failure."),
    QT_TRANSLATE_NOOP3("CorvelAccuracyCalibration",
                       "Error code 09: Unknown error. Check System Details screen for possible fault information.",
                       "Auto-calibration error message detail for a computation failure."),
};
const CorvelText kOtherError = QT_TRANSLATE_NOOP3(
    "CorvelAccuracyCalibration", "Invalid Error. Please make sure you have the latest version of NuvraDriver.",
    "Auto-calibration error message detail for an invalid error code.");

} // namespace

CorvelAccuracyCalibration::CorvelAccuracyCalibration(QWidget* parent, bool installation, int screen,
                                                     bool boardScreen, const QString& screenName, HidWrapper* hid,
                                                     int finger)
    : CorvelTargetCalibration(
          parent, installation, screen, boardScreen, screenName, hid,
          Variant{"CorvelAccuracyCalibration", finger ? corvel::kModeFingerAccuracy : corvel::kModePenAccuracy,
                  kPictureSleepMs, false,
                  tr("Unable to initialise the device.",
                     "Auto-calibration error message when the device cannot be initialised."),
                  tr("Invalid calibration data detected.",
                     "Auto-calibration error message detail for invalid calibration data packets.")}),
      m_finger(finger)
{
}

QString CorvelAccuracyCalibration::errorDetailText(int code) const
{
    return tableText(kContext, kErrors, int(sizeof kErrors / sizeof kErrors[0]), code, kOtherError);
}

QString CorvelAccuracyCalibration::messageText(int state) const
{
    switch (state) {
    case kFailed:
        return tr("Accuracy-calibration was not successful. There was a problem calibrating the board.",
                  "Message informing that the setup-calibration was unsuccessful.") +
               " " + m_errorDetail + " " +
               tr("Please press the escape key to continue.", "Asking the user to press ESC.");
    case kSucceeded:
        return m_installation ? tr("Calibration step successful. Please Wait.",
                                   "Corvel accuracy calibration success message as part of extended setup.")
                              : tr("Calibration successful. Please press the escape key to continue.",
                                   "Corvel accuracy calibration success message.");
    default:
        return tr("Computing accuracy calibration.", "Computing the Corvel accuracy calibration.");
    }
}

QString CorvelAccuracyCalibration::cancelHint() const
{
    return tr("To cancel, please press the escape key.",
              "Instruct the user to press the escape key to cancel calibration.");
}

void CorvelAccuracyCalibration::stateMessage(const QByteArray& packet, int size)
{
    auto at = [&](int k) { return static_cast<unsigned char>(packet[k]); };
    if (at(6) != 0)
        return;
    if (size < 13) {
        logShort("Touch Target Update");
        return;
    }
    m_stepState = at(4);
    const double x = m_geometry.width() * coordinate(packet, 9) / kFullScale;
    const double y = m_geometry.height() * coordinate(packet, 11) / kFullScale;
    qDebug() << "Step:" << m_stepState << "(" << x << ", " << y << ")";
    switch (at(5)) {
    case 1:
        m_target = QPoint(int(x), int(y));
        m_targetReached = m_targetDone = false;
        break;
    case 2: m_targetReached = true; break;
    case 3:
        m_targetDone = true;
        m_doneTargets.append(m_target);
        break;
    default: break;
    }
}

void CorvelAccuracyCalibration::touchMessage(const QByteArray& packet, int size)
{
    // A five-byte report carries no byte 5: no touch.
    if (size >= 6 && static_cast<unsigned char>(packet[5]) != 0)
        m_targetDone = true;
}

void CorvelAccuracyCalibration::drawTargets(QPainter& painter)
{
    for (const QPoint& done : m_doneTargets)
        drawCentred(painter, ":/inactive", done);
    const char* image = m_targetDone      ? ":/active_and_complete"
                        : m_targetReached ? ":/active"
                                          : ":/active_and_detected";
    drawCentred(painter, image, m_target);
    if (m_stepState != 0)
        return;
    const QString instruction =
        m_finger ? tr("<font color=\"#404040\">Press the <b>centre of each highlighted cross</b> with your finger, "
                      "remove your finger and move on when the circle turns green.</font>",
                      "each cross is highlighted with a darker color and an orange circle around it.")
                 : tr("<font color=\"#404040\">Press the <b>centre of each highlighted cross</b> with your pen, "
                      "remove your pen and move on when the circle turns green.</font>",
                      "each cross is highlighted with a darker color and an orange circle around it.");
    drawInstruction(painter, m_target, instruction);
}
