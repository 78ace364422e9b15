// nuvracalibrate: finds the board or hub to calibrate, takes it through the
// device service's calibration modes and hands it to its family's calibrator.
// Before any Qt header: the library header has a member named slots.
#include "NuvraWrapper.h"

#include "CalibrationOptions.h"
#include "CalibrationProgram.h"
#include "Calibrators.h"
#include "DeviceChoice.h"
#include "HeuristicsLocale.h"
#include "InfoOptions.h"
#include "NuvraBoardInfo.h"
#include "QCalibration.h"
#include "QtCalibrationApp.h"
#include "TerminationSignals.h"

#include <QMessageBox>
#include <QSettings>
#include <QTranslator>

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

// Exit statuses keep only the low eight bits, so the shell sees -1 as 255, the value given in the
// usage text.
constexpr int kStatusFailed = -1;

const char kUsage[] = R"(Usage: nuvracalibrate [--instance HEX] [--points N] [--touch]

Calibrates a board or hub of the Halvane device service: the only board, the
board of the given instance, the first board, or the one chosen from a list.
The manager starts it for the board it names. Each option may begin with --,
- or /.

  --instance HEX  the instance of the board to take when several qualify
  --points N      the number of calibration points (otherwise the manager's
                  setting "calibration points", 5 when unset)
  --touch         calibrate the touch layer
  --help          show this help and exit
  --version       show the version and exit

Exit status: 0 after a calibration or when there was nothing to calibrate,
255 when the service lists no device or a choice was cancelled.
)";

const char* const kLanguageDirs[] = {"/usr/local/share/halvane/languages", "/usr/share/halvane/languages"};

// The first directory that holds the file wins, so a translation under /usr/local hides the one
// under /usr/share.
bool loadTranslation(QTranslator& translator, const QString& file)
{
    for (const char* dir : kLanguageDirs)
        if (translator.load(file, QString::fromLatin1(dir)))
            return true;
    return false;
}

void loadTranslations(QtCalibrationApp& app, QTranslator& own, QTranslator& qt)
{
    const QLocale locale;
    const QString name = heuristicsLocale(locale);
    if (!loadTranslation(own, "nuvralang_" + name))
        calibLog("Could not load language file\n");
    if (!loadTranslation(qt, "qt." + name))
        calibLog("Could not load QT language file\n");
    // Qt searches the translator installed last first, so the Qt texts are asked before the
    // program's own. A missing file is only logged, and untranslated texts then show as they stand
    // in the source.
    app.installTranslator(&own);
    app.installTranslator(&qt);
    if (locale.language() == QLocale::Arabic || locale.language() == QLocale::Hebrew)
        app.setLayoutDirection(Qt::RightToLeft);
}

// SIGINT, SIGTERM or SIGHUP: no board may stay in a calibration mode (its pen
// would not move the pointer until the next calibration); then the signal
// ends the program as it would have without the handler.
[[noreturn]] void endOnSignal(int signalNumber)
{
    calibLog(QString("Signal %1: ending\n").arg(signalNumber));
    leaveCalibrationModes();
    // With the default action back in place, raise() ends the process by the signal itself, so the
    // parent sees a death by signal and not a normal exit.
    std::signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    // Reached only if the raised signal did not end the process; the status follows the shell's
    // convention, 143 for SIGTERM (15).
    _exit(128 + signalNumber);
}

void boardNotFound()
{
    QString text = QCoreApplication::translate("main", "Board not found !");
    // Without the service every board looks absent: say which of the two it is.
    if (!deviceServiceRunning(nuvra::kPidPath))
        text += QLatin1Char('\n') + QCoreApplication::translate("main", "The device service (nuvrahardwareservice) is "
                                                                        "not running: start it, then calibrate again.");
    calibLog("Shown: " + text + "\n");
    QMessageBox::warning(nullptr, QCoreApplication::translate("main", "Error"), text);
}

// "V2.10" -> 2, 10; "7" -> 1, 7.
void boardVersion(const QString& text, int* major, int* minor)
{
    // Parts after the second are ignored, and a part that is not a number counts as 0: an empty
    // text gives 1, 0.
    const QStringList pieces = text.split('.');
    if (pieces.size() < 2) {
        *major = 1;
        *minor = pieces.value(0).toInt();
        return;
    }
    *major = QString(pieces[0]).remove('V').toInt();
    *minor = pieces[1].toInt();
}

int calibrateHubs(const QList<_NUVRA_DEVICE_INFO>& hubs)
{
    // The flag stays set across the whole loop and is cleared before the single CloseBoard(),
    // which closes once for all hubs.
    QCalibration::s_keepBinding = true;
    for (const _NUVRA_DEVICE_INFO& hub : hubs) {
        setChosenDevice(hub);
        if (calibrators().calibrateHub)
            calibrators().calibrateHub();
        else
            calibLog("No slate calibration available\n");
    }
    QCalibration::s_keepBinding = false;
    QCalibration::CloseBoard();
    return 0;
}

// The run of the chosen board, from calibration mode to the end step.
int calibrateBoard(const CalibrationOptions& options)
{
    // This is a copy for the decisions made here; the targets below point at the global s_devInfo
    // instead, which must therefore stay unchanged while a calibrator runs.
    const _NUVRA_DEVICE_INFO info = s_devInfo;
    const bool selectionMode = info.deviceSubClass != 1;
    int screens = desktopScreenCount();
    if (!QCalibration::OpenBoard(selectionMode))
        return kStatusFailed;

    const int family = knownBoardFamily(info);
    int screen = 0;
    QString screenName;
    // These two families get one target and no screen choice; screen stays 0, so that target is
    // also the chosen one.
    if (family == BOARD_QB3_5XX || family == BOARD_SENNIC)
        screens = 1;
    else
        screen = selectScreen(screenName, selectionMode, int(info.versionNumber / 100));
    // The command goes out even when the screen choice came back negative; that case is handled
    // next and leaves through CloseBoard().
    if (family != BOARD_SENNIC) {
        s_wrapper->SendCommand(int(info.instance), "\\CALIBMODE1");
        noteCalibrationMode(int(info.instance), 1);
    }
    if (screen < 0) {
        QCalibration::CloseBoard();
        return 0;
    }

    // Zero means that the command line gave no count, so the manager's setting decides.
    int points = options.points;
    if (points == 0) {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Halvane", "Nuvramanager");
        points = settings.value("calibration points", 5).toInt();
    }

    const QString text = deviceText(info);
    unsigned int vid = 0, pid = 0;
    NuvraBoardInfo::getVendorAndProductId(text, vid, pid);
    QList<CalibrationTarget> targets;
    // Every screen gets a target, but only one is marked as chosen: with three screens and screen
    // 1 picked, targets 0, 1 and 2 are built and k == 1 carries the mark. The name of the picked
    // screen goes into all of them.
    for (int k = 0; k < screens; ++k) {
        CalibrationTarget t;
        t.screen = k;
        t.chosenScreen = k == screen;
        t.screenName = screenName;
        t.points = points;
        t.info = &s_devInfo;
        t.vendorId = vid;
        t.productId = pid;
        targets.append(t);
    }

    // One dispatch by family; each calibrator's point-count check first.
    Calibrators& c = calibrators();
    BOARD_TYPE checked = BOARD_OTHER;
    int checkedPoints = points;
    // The branches only prepare the call; it starts after the point count has been checked. The
    // lambdas hold references to locals of this function, which is fine because run is called
    // before it returns.
    std::function<void()> run;
    const char* missing = nullptr;
    if (s_boardInfo.isBoard(BOARD_CORVEL, text)) {
        checked = BOARD_CORVEL;
        int major = 1, minor = 0;
        boardVersion(NuvraBoardInfo::getVersion(text), &major, &minor);
        // major and minor are captured by value because they go out of scope with this branch,
        // before run is called.
        if (c.corvel)
            run = [&, major, minor] { for (const CalibrationTarget& t : targets) c.corvel(t, major, minor); };
        missing = "optical board calibration";
    } else if (s_boardInfo.isBoard(BOARD_SENNIC, text)) {
        checked = BOARD_SENNIC;
        // The count is fixed for this family, so the option and the manager's setting play no part
        // in the check.
        checkedPoints = 9;
        if (c.sennic)
            run = [&] { c.sennic(targets.first()); };
        missing = "Sennic calibration";
    } else if (s_boardInfo.isBoard(BOARD_QBTOUCH, text) || s_boardInfo.isBoard(BOARD_QBTOUCH_SECOND, text)) {
        checked = BOARD_QBTOUCH;
        if (c.qbTouch)
            run = [&] { for (const CalibrationTarget& t : targets) c.qbTouch(t); };
        missing = "touch-layer calibration";
    } else if (s_boardInfo.isBoard(BOARD_QB3_5XX, text)) {
        checked = BOARD_QB3_5XX;
        if (c.qb3_5xx)
            run = [&] { for (const CalibrationTarget& t : targets) c.qb3_5xx(t); };
        missing = "touch-layer calibration";
    } else {
        // The pen calibrator takes the whole list in one call, where the optical and touch-layer
        // ones are called once for each target.
        if (c.penWindows)
            run = [&] { c.penWindows(targets); };
        missing = "pen calibration screens";
    }

    // The optical board skips this check and takes any count. Boards that matched no family are
    // checked too, as BOARD_OTHER.
    if (checked != BOARD_CORVEL && !s_boardInfo.isSupportedPoints(checked, checkedPoints)) {
        const QString text = QCoreApplication::translate(
                                 "main", "This board does not support the selected calibration type.",
                                 "Inform the user that the board does not support the number of calibration points "
                                 "selected.")
                             + QLatin1Char('\n') + supportedPointsText(checked);
        calibLog("Shown: " + text + "\n");
        QMessageBox::warning(nullptr, QCoreApplication::translate("main", "Error"), text);
        QCalibration::CloseBoard();
        return 0;
    }
    if (checked != BOARD_OTHER)
        setHidDeviceDestination(0);
    // An empty function means that no calibrator is registered for the family; the board is still
    // closed and the status is 0.
    if (run)
        run();
    else
        calibLog(QString("No %1 available for this board\n").arg(missing));
    QCalibration::CloseBoard();
    return 0;
}

// Settles on one device, then hands it to the hub or the board path. The wrapper must be attached
// before devices are counted, and the test for a running instance comes before any dialog or
// calibration command.
int run(QtCalibrationApp& app)
{
    s_wrapper = new NuvraWrapper();
    s_wrapper->Attach();
    const int count = s_wrapper->GetDeviceCount();
    const CalibrationOptions options = parseCommandLine(app.arguments().mid(1));
    QCalibration::s_bTouchCalibration = options.touch;

    calibLog("check if running\n");
    if (app.sendMessage("?running", 5000))
        return 0;

    if (count == 0) {
        QCalibration::CloseBoard();
        boardNotFound();
        return kStatusFailed;
    }

    DeviceChoice choice;
    choice.enumerate(*s_wrapper, s_boardInfo);
    int index = 0;
    switch (choice.choose(options.instance, &index)) {
    case DeviceChoice::Outcome::Take:
        break;
    case DeviceChoice::Outcome::Select: {
        if (!calibrators().boardSelector) {
            calibLog("No board selector available\n");
            QCalibration::CloseBoard();
            return kStatusFailed;
        }
        // The index is used unchecked on choice.boards below, so a selector result outside the
        // list is treated like a cancelled choice: with two boards, index 2 ends here.
        if (calibrators().boardSelector(choice.boards, &index) != 1 || index < 0 || index >= choice.boards.size()) {
            QCalibration::CloseBoard();
            return kStatusFailed;
        }
        calibLog(QString("Selected board %1\n").arg(index));
        break;
    }
    // The service does list devices here, but none that fits; the status is 0, unlike the empty
    // list above, which gives 255.
    case DeviceChoice::Outcome::NotFound:
        QCalibration::CloseBoard();
        boardNotFound();
        return 0;
    case DeviceChoice::Outcome::HubsOnly: {
        QMessageBox question(QMessageBox::Question, QCoreApplication::translate("main", "Calibrate"),
                             QCoreApplication::translate(
                                 "main", "You are connected to a hub.\nDo you want to calibrate the system for use with a slate?",
                                 "When the system has no board connected, but only an nuvrahub, you can choose to "
                                 "calibrate slates that are connected to the nuvrahub wirelessly."),
                             QMessageBox::Yes | QMessageBox::No);
        question.setDefaultButton(QMessageBox::NoButton);
        // Closing the box in any way other than Yes counts as a cancelled choice.
        if (question.exec() != QMessageBox::Yes) {
            QCalibration::CloseBoard();
            return kStatusFailed;
        }
        return calibrateHubs(choice.hubs);
    }
    }

    // Only Take and Select get this far, both with a valid index. The choice must be set before
    // s_devInfo is read below and in calibrateBoard().
    setChosenDevice(choice.boards[index]);
    // For subclass 3 the hub with the same instance supplies the serial number; without a match
    // s_wirelessHub stays as it was.
    if (s_devInfo.deviceSubClass == 3) {
        for (const _NUVRA_DEVICE_INFO& hub : choice.hubs)
            if (hub.instance == s_devInfo.instance)
                s_wirelessHub = {true, hub.serialHigh, hub.serialLow};
    }
    // Classes 2 and 3 go to the hub calibrator, except with subclass 3, which continues to
    // calibrateBoard() like an ordinary board.
    if ((s_devInfo.deviceClass == 2 || s_devInfo.deviceClass == 3) && s_devInfo.deviceSubClass != 3) {
        if (calibrators().calibrateHub)
            calibrators().calibrateHub();
        else
            calibLog("No slate calibration available\n");
        QCalibration::CloseBoard();
        return 0;
    }
    return calibrateBoard(options);
}

} // namespace

int main(int argc, char** argv)
{
    // Help and version are answered before the application object exists, so they need no display.
    if (nuvra::answerInfoOption(argc, argv, "nuvracalibrate", kUsage))
        return 0;
    std::memset(&s_devInfo, 0, sizeof s_devInfo);
    QtCalibrationApp app(argc, argv);
    // The handlers are in place before run() can put a board into calibration mode, so an early
    // signal also passes through endOnSignal().
    TerminationSignals terminationSignals;
    terminationSignals.install();
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &endOnSignal);
    // Installing a translator does not transfer ownership, so both live here until run() has
    // returned.
    QTranslator own, qt;
    loadTranslations(app, own, qt);
    return run(app);
}
