/*
 * Turns the board's light-sheet reports into a picture the user can follow with a finger.
 * stateMessage stores either a single target or a line with two ends, touchMessage records what
 * the finger did there, and drawTargets paints from those fields. m_lineMode links the three: it
 * decides how a touch value is read and whether the line is drawn. The other methods supply the
 * wording for messages, error codes and the cancel hint.
 */
#include "CorvelLightSheetCalibration.h"

#include <QPainter>
#include <QPen>

namespace {

// Must equal the context in the marked texts below, or the lookup finds no translation and shows
// the source text.
const char kContext[] = "CorvelLightSheetCalibration";

// The position in the table is the error code, so the order must not change and a new entry
// belongs at the end. The macro just marks the strings for extraction; translation happens at each
// lookup, in the language then in use.
const CorvelText kErrors[] = {
    QT_TRANSLATE_NOOP3("CorvelLightSheetCalibration", "None.",
                       "Auto-calibration error message detail for no error detail."),
    QT_TRANSLATE_NOOP3("CorvelLightSheetCalibration",
                       "Error code 01: Communications failure. Check USB cable and repeat calibration.",
                       "Auto-calibration error message detail for keep alive failure."),
    QT_TRANSLATE_NOOP3("CorvelLightSheetCalibration", "Error code 02: Communications error.",
                       "Auto-calibration error message detail for a protocol failure."),
    QT_TRANSLATE_NOOP3("CorvelLightSheetCalibration",
                       "Error code 03: Invalid Error. Please make sure you have the latest version of NuvraDriver.",
                       "Auto-calibration error message detail for an image processing failure."),
    QT_TRANSLATE_NOOP3("CorvelLightSheetCalibration",
                       "Error code 04: The board failed to calculate a calibration. Ensure that camera view is not "
                       "being blocked and repeat calibration step. Check System Details screen for possible fault "
                       "information.",
                       "Auto-calibration error message detail for a computation failure."),
    QT_TRANSLATE_NOOP3("CorvelLightSheetCalibration",
                       "Error code 05: Calibration steps carried out in the wrong order. Restart calibration. Order "
                       "must be; 1 - Setup, 2 - Light Sheet, 3 - Accuracy.",
                       "Auto-calibration error message detail for a computation failure."),
    QT_TRANSLATE_NOOP3("CorvelLightSheetCalibration",
                       "Error code 06: The finger swipe could not be seen by the camera across the whole width of "
                       "the board. Check light curtain alignment height, and ensure not reflecting off board "
                       "surface. Ensure that camera view is not being blocked and repeat calibration step.",
                       "Auto-calibration error message detail for an invalid error code."),
    QT_TRANSLATE_NOOP3("CorvelLightSheetCalibration",
                       "Error code 07: Protocol error. Check latest version of NuvraDriver and repeat calibration.",
                       "Auto-calibration error message detail for a computation failure."),
    QT_TRANSLATE_NOOP3("CorvelLightSheetCalibration",
                       "Error code 08: A calibration session is already in progress. Unplug and replug the board "
                       "USB cable then restart calibration.",
                       "Auto-calibration error message detail for a computation failure."),
    QT_TRANSLATE_NOOP3("CorvelLightSheetCalibration",
                       "Error code 09: Unknown error. Check System Details screen for possible fault information.",
                       "Auto-calibration error message detail for a computation failure."),
};
// Shown for codes below 0 or above 9, the last index of the table.
const CorvelText kOtherError = QT_TRANSLATE_NOOP3(
    "CorvelLightSheetCalibration", "Invalid Error. Please make sure you have the latest version of NuvraDriver.",
    "Auto-calibration error message detail for an invalid error code.");

} // namespace

// tr is static, so it can be called here before the base is built. These two texts are translated
// at construction and keep that language for the life of the screen, unlike the error table.
CorvelLightSheetCalibration::CorvelLightSheetCalibration(QWidget* parent, bool installation, int screen,
                                                         bool boardScreen, const QString& screenName,
                                                         HidWrapper* hid)
    : CorvelTargetCalibration(
          parent, installation, screen, boardScreen, screenName, hid,
          Variant{"CorvelLightSheetCalibration", corvel::kModeLightSheet, 0, true,
                  tr("Unable to initialise the device.",
                     "Auto-calibration error message when the device cannot be initialised."),
                  tr("Invalid calibration data detected.",
                     "Auto-calibration error message detail for invalid calibration data packets.")})
{
}

QString CorvelLightSheetCalibration::errorDetailText(int code) const
{
    // The count comes from the array itself, so an added entry is reachable without another
    // change.
    return tableText(kContext, kErrors, int(sizeof kErrors / sizeof kErrors[0]), code, kOtherError);
}

QString CorvelLightSheetCalibration::messageText(int state) const
{
    switch (state) {
    case kFailed:
        // m_errorDetail is inserted as it stands, so it must be filled in before the failed state
        // is shown.
        return tr("Lightsheet-calibration was not successful. There was a problem calibrating the board.",
                  "Message informing that the setup-calibration was unsuccessful.") +
               " " + m_errorDetail + " " +
               tr("Please press the escape key to continue.", "Asking the user to press ESC.");
    case kSucceeded:
        // As a step of the installation the user is told to wait, while a single calibration asks
        // for the escape key.
        return m_installation ? tr("Calibration step successful. Please Wait.",
                                   "Corvel light sheet calibration success message when part of extended setup.")
                              : tr("Calibration successful. Please press the escape key to continue.",
                                   "Corvel light sheet calibration success message.");
    // Every state other than failed and succeeded shows the computing text.
    default:
        return tr("Computing light sheet calibration.", "Computing the Corvel light sheet calibration.");
    }
}

QString CorvelLightSheetCalibration::cancelHint() const
{
    return tr("To cancel calibration, please press the escape key.",
              "Instruct the user to press the escape key to cancel calibration.");
}

// Byte 6 chooses between a target (0) and a line (1), and other values change nothing. It is read
// ahead of the size checks, so the caller must pass at least 7 bytes. A packet too short for its
// kind is logged and leaves the previous state on the screen.
void CorvelLightSheetCalibration::stateMessage(const QByteArray& packet, int size)
{
    auto at = [&](int k) { return static_cast<unsigned char>(packet[k]); };
    switch (at(6)) {
    case 0:
        // The target's point starts at byte 9. A line has a second point starting at byte 13,
        // hence its larger minimum of 17.
        if (size < 13) {
            logShort("Swipe Target Update");
            return;
        }
        m_lineMode = false;
        m_stepState = at(4);
        // Byte 5 is the action: 1 places a new target, 2 marks it reached and 3 hides it. Other
        // values leave the target as it was.
        switch (at(5)) {
        case 1:
            m_target = scaled(packet, 9);
            // A new target must not inherit the marks of the one before, or it would be drawn as
            // already touched.
            m_targetReached = m_targetTouched = false;
            m_targetShown = true;
            break;
        case 2: m_targetReached = true; break;
        case 3: m_targetShown = false; break;
        default: break;
        }
        break;
    case 1:
        if (size < 17) {
            logShort("Swipe and Touch Target Update");
            return;
        }
        // m_targetShown is left alone, so a target still shown is drawn together with the line.
        m_lineMode = true;
        m_lineStart = scaled(packet, 9);
        m_lineEnd = scaled(packet, 13);
        m_stepState = at(5);
        break;
    default:
        break;
    }
}

void CorvelLightSheetCalibration::touchMessage(const QByteArray& packet, int size)
{
    // The value is in byte 5, so six bytes are the least that can be used.
    if (size < 6) {
        logShort("Action Touch Target");
        return;
    }
    const unsigned char value = static_cast<unsigned char>(packet[5]);
    // The same byte has two meanings. On a line it is the progress from 0 to 255, and it may go
    // down again. On a target any value but 0 marks the touch, and a later 0 does not take it
    // back; the next new target does.
    if (m_lineMode)
        m_lineProgress = value;
    else if (value != 0)
        m_targetTouched = true;
}

void CorvelLightSheetCalibration::drawTargets(QPainter& painter)
{
    if (m_lineMode) {
        painter.setPen(QPen(QColor(211, 211, 211)));
        painter.drawLine(m_lineStart, m_lineEnd);
        painter.setPen(QPen(QColor(255, 121, 0), 3));
        // Maps 0 to 255 onto the distance between the ends. From x = 100 to 1120, a progress of 51
        // is a fifth of 1020, so the orange line reaches 304. With the ends swapped the difference
        // is negative and it reaches 916. Dividing by 255.0 matters: whole-number division would
        // give 0 for every value below 255.
        const int reached = int(m_lineStart.x() + m_lineProgress / 255.0 * (m_lineEnd.x() - m_lineStart.x()));
        painter.drawLine(m_lineStart, QPoint(reached, m_lineEnd.y()));
        // 255 is the full length, and the end marker changes just then.
        drawCentred(painter, m_lineProgress == 255 ? ":/active_and_detected" : ":/active", m_lineEnd);
    }
    if (m_targetShown) {
        // Touched is tested first, so it wins over reached when both are set.
        const char* image = m_targetTouched   ? ":/active_and_complete"
                            : m_targetReached ? ":/active"
                                              : ":/active_and_detected";
        drawCentred(painter, image, m_target);
        // The instruction goes with step state 0 alone; later steps show the target without it.
        if (m_stepState == 0)
            drawInstruction(painter, m_target,
                            tr("<font color=\"#404040\">Press the <b>centre of the highlighted cross</b> with your "
                               "finger and track the orange line.</font>",
                               "Instruct the user to track the line from point to point for light sheet "
                               "calibration."));
    }
}
