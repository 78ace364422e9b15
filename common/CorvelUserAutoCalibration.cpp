/*
 * Supplies the wording and settings of the automatic calibration on top of the stripe calibration
 * class. A numeric error code goes through errorDetailText() to a text from the table, and
 * messageText() puts the inherited m_errorDetail into the failure page. The constructor fixes the
 * mode and the device error texts, while enableSuccessMessage() decides whether a success gets a
 * page of its own.
 */
#include "CorvelUserAutoCalibration.h"

namespace {

// Has to equal the context literal in the macros below, because Qt finds a translation by context
// and source text together.
const char kContext[] = "CorvelUserAutoCalibration";

// The macro only marks the texts for extraction; they are stored untranslated and looked up at run
// time. The literals are repeated because the extraction tool reads the source and cannot resolve
// kContext. Position matters: the entry at index 3 is the text that says "Error code 03", so an
// entry put in the middle would shift the later ones away from their numbers.
const CorvelText kErrors[] = {
    QT_TRANSLATE_NOOP3("CorvelUserAutoCalibration", "None.", "Auto-calibration error message detail for no error detail."),
    QT_TRANSLATE_NOOP3("CorvelUserAutoCalibration",
                        "Error code 01: Communications failure. Check USB cable and repeat calibration.",
                        "Auto-calibration error message detail for keep alive failure."),
    QT_TRANSLATE_NOOP3("CorvelUserAutoCalibration", "Error code 02: Communications error.",
                        "Auto-calibration error message detail for a protocol failure."),
    QT_TRANSLATE_NOOP3("CorvelUserAutoCalibration",
                        "Error code 03: Image processing failed to detect all the edges in the picture. Check "
                        "projector alignment and focus, then restart calibration. Repeat calibration step and "
                        "ensure that camera view is not being blocked.",
                        "Auto-calibration error message detail for an image processing failure."),
    QT_TRANSLATE_NOOP3("CorvelUserAutoCalibration",
                        "Error code 04: The board failed to calculate a calibration. Ensure that camera view is not "
                        "being blocked and repeat calibration step.",
                        "Auto-calibration error message detail for a computation failure."),
    QT_TRANSLATE_NOOP3("CorvelUserAutoCalibration",
                        "Error code 05: Installation Calibrations have not been performed. Contact your system "
                        "administrator or Halvane Support.",
                        "Auto-calibration error message detail when the installation calibrations are missing."),
    QT_TRANSLATE_NOOP3("CorvelUserAutoCalibration",
                        "Error code 06: Invalid Error. Please make sure you have the latest version of NuvraDriver.",
                        "Auto-calibration error message detail for an invalid error code."),
    QT_TRANSLATE_NOOP3("CorvelUserAutoCalibration",
                        "Error code 07: Protocol error. Check latest version of NuvraDriver and repeat calibration.",
                        "Auto-calibration error message detail for a protocol error."),
    QT_TRANSLATE_NOOP3("CorvelUserAutoCalibration",
                        "Error code 08: A calibration session is already in progress. Unplug and replug the board "
                        "USB cable then restart calibration.",
                        "Auto-calibration error message detail for a session already running."),
    QT_TRANSLATE_NOOP3("CorvelUserAutoCalibration",
                        "Error code 09: Unknown error. Check System Details screen for possible fault information.",
                        "Auto-calibration error message detail for an unknown error."),
};
// The wording of entry 6 without its number. As the source text differs, it needs a translation of
// its own.
const CorvelText kOtherError = QT_TRANSLATE_NOOP3(
    "CorvelUserAutoCalibration", "Invalid Error. Please make sure you have the latest version of NuvraDriver.",
    "Auto-calibration error message detail for an invalid error code.");

} // namespace

// The Variant values are matched by position, and three equal booleans stand side by side, so a
// swap among them would compile unnoticed. The tr() calls run during construction: a translator
// installed later does not change these two texts.
CorvelUserAutoCalibration::CorvelUserAutoCalibration(QWidget* parent, bool installation, int screen,
                                                     bool boardScreen, const QString& screenName, HidWrapper* hid)
    : CorvelStripeCalibration(
          parent, installation, screen, boardScreen, screenName, hid,
          Variant{corvel::kModeAutomatic, 100, false, false, false,
                  tr("Unable to initialise the device.",
                     "Auto-calibration error message when the device cannot be initialised."),
                  tr("Invalid calibration data detected.",
                     "Auto-calibration error message detail for invalid calibration data packets.")})
{
}

void CorvelUserAutoCalibration::enableSuccessMessage(bool enable)
{
    // reportSuccessAtOnce() returns the opposite of this flag, so a change counts only if it is
    // made before that question is asked.
    m_successMessage = enable;
}

QString CorvelUserAutoCalibration::errorDetailText(int code) const
{
    // The entry count comes from the array itself, 10 at present, so an added entry is counted
    // without a change here.
    return tableText(kContext, kErrors, int(sizeof kErrors / sizeof kErrors[0]), code, kOtherError);
}

QString CorvelUserAutoCalibration::messageText(int state) const
{
    switch (state) {
    case kComputing:
        return tr("Computing Calibration.", "The board is computing the automatic calibration.");
    case kSucceeded:
        return tr("Auto-calibration was successful. Please touch to continue.",
                  "Auto-calibration success message.");
    // The detail must be stored before this page is asked for. The joining spaces stand outside
    // the translated parts, so translators need not keep them; an empty detail leaves two spaces
    // in a row.
    case kFailed:
        return tr("Auto-calibration was not successful. There was a problem calibrating the board.",
                  "Message informing that the auto-calibration was unsuccessful.") +
               " " + m_errorDetail + " " +
               tr("Please press the escape key to continue.", "Asking the user to press ESC.");
    default:
        // Reached for any state but the three above, step numbers included.
        return tr("Computing calibration of the board.", "The board is working on the automatic calibration.");
    }
}
