/*
 * Supplies the wording and settings of the setup calibration to the picture exchange that the base
 * class runs. The constructor hands over one settings record; after that the base class calls back
 * for text, errorDetailText when the board reports a failure and messageText when a page without a
 * picture is painted. The two meet in m_errorDetail, which holds the result of the first and is
 * built into the failure page by the second.
 */
#include "CorvelSetupCalibration.h"

namespace {

// QT_TRANSLATE_NOOP3 only marks a text for extraction and drops its context argument, so the
// lookup needs the context again at run time. It must stay equal to the first argument of the
// entries below, or their translations are not found.
const char kContext[] = "CorvelSetupCalibration";

// The position is the code: entry 3 is the text that says "Error code 03". An entry inserted in
// the middle would shift the later texts away from their codes.
const CorvelText kErrors[] = {
    QT_TRANSLATE_NOOP3("CorvelSetupCalibration", "None.", "Setup-calibration error message detail for no error detail."),
    QT_TRANSLATE_NOOP3("CorvelSetupCalibration",
                        "Error code 01: Communications failure. Check USB cable and repeat calibration.",
                        "Setup-calibration error message detail for keep alive failure."),
    QT_TRANSLATE_NOOP3("CorvelSetupCalibration", "Error code 02: Communications error.",
                        "Setup-calibration error message detail for a protocol failure."),
    QT_TRANSLATE_NOOP3("CorvelSetupCalibration",
                        "Error code 03: Calibration image edge detection and processing failed. Check projector "
                        "alignment and focus, then restart calibration. Ensure that camera view is not being "
                        "blocked and repeat calibration step.",
                        "Setup-calibration error message detail for an image processing failure."),
    QT_TRANSLATE_NOOP3("CorvelSetupCalibration",
                        "Error code 04: The board failed to calculate a calibration. Ensure that camera view is not "
                        "being blocked and repeat calibration step. Check System Details screen for possible fault "
                        "information.",
                        "Setup-calibration error message detail for a computation failure."),
    QT_TRANSLATE_NOOP3("CorvelSetupCalibration",
                        "Error code 05: Calibration steps carried out in the wrong order. Restart calibration. Order "
                        "must be; 1 - Setup, 2 - Light Sheet, 3 - Accuracy.",
                        "Setup-calibration error message detail for steps in the wrong order."),
    QT_TRANSLATE_NOOP3("CorvelSetupCalibration",
                        "Error code 06: Invalid Error. Please make sure you have the latest version of NuvraDriver.",
                        "Setup-calibration error message detail for an invalid error code."),
    QT_TRANSLATE_NOOP3("CorvelSetupCalibration",
                        "Error code 07: Protocol error. Check latest version of NuvraDriver and repeat calibration.",
                        "Setup-calibration error message detail for a protocol error."),
    QT_TRANSLATE_NOOP3("CorvelSetupCalibration",
                        "Error code 08: A calibration session is already in progress. Unplug and replug the board "
                        "USB cable then restart calibration.",
                        "Setup-calibration error message detail for a session already running."),
    QT_TRANSLATE_NOOP3("CorvelSetupCalibration",
                        "Error code 09: Unknown error. Check System Details screen for possible fault information.",
                        "Setup-calibration error message detail for an unknown error."),
};
// Has no number in it, unlike the similar entry 6, because it belongs to no single code.
const CorvelText kOtherError = QT_TRANSLATE_NOOP3(
    "CorvelSetupCalibration", "Invalid Error. Please make sure you have the latest version of NuvraDriver.",
    "Setup-calibration error message detail for an invalid error code.");

} // namespace

// The settings are filled by position, so swapped flags would still compile: here keep-alives are
// sent, pictures are drawn on any screen and right presses are ignored. The first text becomes the
// error detail when hid is null, the second when the start command cannot be written. tr is
// static, so it can be called before the base class is constructed.
CorvelSetupCalibration::CorvelSetupCalibration(QWidget* parent, bool installation, int screen, bool boardScreen,
                                               const QString& screenName, HidWrapper* hid)
    : CorvelStripeCalibration(
          parent, installation, screen, boardScreen, screenName, hid,
          Variant{corvel::kModeSetup, 100, true, true, true,
                  tr("Unable to initialise the device.",
                     "Setup-calibration error message when the device cannot be initialised."),
                  tr("Invalid calibration data detected.",
                     "Setup-calibration error message detail for invalid calibration data packets.")})
{
}

QString CorvelSetupCalibration::errorDetailText(int code) const
{
    // The code comes from a signed byte and can be negative: 0xFF arrives as -1.
    return tableText(kContext, kErrors, int(sizeof kErrors / sizeof kErrors[0]), code, kOtherError);
}

QString CorvelSetupCalibration::messageText(int state) const
{
    switch (state) {
    case kComputing:
        return tr("Computing Initial Calibration.", "The board is computing the setup calibration.");
    case kSucceeded:
        return m_installation
                   ? tr("Calibration step successful. Please Wait.",
                        "Setup-calibration success message as part of extended setup.")
                   : tr("Setup-calibration was successful. Please press the escape key to continue.",
                        "Setup-calibration success message.");
    // Three separately translated parts joined by spaces; for code 4 the middle one is the text
    // that begins "Error code 04".
    case kFailed:
        return tr("Setup-calibration was not successful. There was a problem calibrating the board.",
                  "Message informing that the setup-calibration was unsuccessful.") +
               " " + m_errorDetail + " " +
               tr("Please press the escape key to continue.", "Asking the user to press ESC.");
    // Takes the steps that have no picture, such as 4; the base class draws 0 to 3 itself.
    default:
        return tr("Computing initial calibration of the board.", "The board is working on the setup calibration.");
    }
}
