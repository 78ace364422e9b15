// The update run of the firmware dialog: the start and its confirmation, the
// save for an external program, the wired path through the transfer engine,
// progress, the power-cycle prompt and the completion.
#include "NuvraWrapper.h"

#include "QFlashWidget.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "Backend.h"
#include "FittedMessageBox.h"
#include "QB3_5xxFirmwareUpdate.h"
#include "QBTouchFirmwareUpdate.h"
#include "RFBackend.h"
#include "TsanThreadEnd.h"
#include "mgrwidget.h"
#include "sennicfirmwareupdate.h"

namespace {

// Starts an update for the selected device and brings the dialog back to rest when it ends.
// on_Start_clicked picks the path: wired and radio runs hand a Backend thread to startEngine and
// end in onUpdateFinished, while the other engines are called directly and report through their
// own completion slots. updateRunning marks a run under way and is cleared at the end of each
// completion. Attempts and outcomes go to the history on the way.
const char* const kTitle = "NuvraManager";

QMessageBox::StandardButton inform(QWidget* parent, const QString& text)
{
    return nuvra::showFittedBox(parent, QMessageBox::Information, QLatin1String(kTitle), text);
}

QMessageBox::StandardButton failure(QWidget* parent, const QString& text)
{
    return nuvra::showFittedBox(parent, QMessageBox::Critical, QLatin1String(kTitle), text);
}

// The wait gives up after this many attempts past the first.
constexpr int kDfuRetries = 40;
// 40 retries at 500 ms make about 20 s of waiting, besides the time the attempts take.
constexpr int kDfuRetryMs = 500;

} // namespace

// Lives outside dfuAttempt because that method returns between two attempts.
int retryCount = 0;

// The board flags are tested before the version number, so a flagged board takes its own path
// whatever its number. The radio path comes last and without the common question: during a
// broadcast the same button means Stop or Next, and rfUpdate shows its own warning before a start.
void QFlashWidget::on_Start_clicked()
{
    if (twoTouchBoard) {
        saveForExternalProgram();
        return;
    }
    if (isQBTouch) {
        if (askYesNo(tr("Do you want to change the firmware on the selected device ?")))
            touchBoardStart();
        return;
    }
    if (isSennic) {
        if (askYesNo(tr("Do you want to change the firmware on the selected device ?")))
            startSennicFirmwareUpdate();
        return;
    }
    if (isCorvel) {
        if (askYesNo(tr("Do you want to change the firmware on the selected device ?")))
            corvelUpdate();
        return;
    }
    if (isQB3_5xx) {
        if (askYesNo(tr("Do you want to change the firmware on the selected device ?")))
            touchBoardStart();
        return;
    }
    if (deviceInfo.versionNumber > 99) {
        if (askYesNo(tr("Do you want to change the firmware on the selected device ?")))
            wiredUpdate();
        return;
    }
    rfUpdate();
}

void QFlashWidget::saveForExternalProgram()
{
    const QString target = QFileDialog::getSaveFileName(
        this, tr("Save firmware file for upgrade via external application"), chosenFile.fileName(),
        tr("Firmware files (*.*)"), nullptr, QFileDialog::DontUseNativeDialog);
    if (target.isEmpty())
        return;
    const QString source = chosenFile.absoluteFilePath();
    // Choosing the source itself must end here, because the removal below would delete the
    // firmware file before it is copied. The removal is needed since QFile::copy does not
    // overwrite.
    if (QFileInfo(target).absoluteFilePath() == source)
        return;
    // The file dialog has asked before replacing an existing file.
    if (QFileInfo::exists(target) && !QFile::remove(target)) {
        warn(tr("The file %1 could not be replaced.").arg(target));
        return;
    }
    if (!QFile::copy(source, target))
        warn(tr("The firmware file could not be saved as %1.").arg(target));
}

// chosenFile still holds the values cached when the file was chosen, while the new QFileInfo reads
// the disk. The birth time can tell a replaced file even if size and modification time agree.
bool QFlashWidget::chosenFileUnchanged() const
{
    const QFileInfo fresh(chosenFile.absoluteFilePath());
    return fresh.exists() && fresh.size() == chosenFile.size() && fresh.birthTime() == chosenFile.birthTime()
           && fresh.lastModified() == chosenFile.lastModified();
}

void QFlashWidget::wiredUpdate()
{
    // The hundreds give the family: 508 is family 5 with remainder 8, which asks about registering
    // again, while 200 to 299 are turned away.
    const unsigned int family = deviceInfo.versionNumber / 100;
    if (family == 2) {
        inform(this, tr("This type of device is not upgradeable.\nPlease contact technical support."));
        return;
    }
    if (family == 5 && deviceInfo.versionNumber % 100 == 8
        && !askYesNo(tr("Following the upgrade, NuvraVotes and NuvraExpressions will need to be re-registered.\n"
                        "Do you want to continue ?")))
        return;
    if (deviceInfo.deviceSubClass == 1) {
        inform(this, tr("Serial devices are not upgradeable in NuvraManager.\n"
                        "Please contact technical support for an alternative."));
        return;
    }
    // Tested after the questions, since the file may change while a box is open.
    if (!chosenFileUnchanged()) {
        warn(tr("The selected file has changed since you selected it.\nPlease select another file."));
        return;
    }
    // Taken after the questions: an enumeration while one was open replaced the binding.
    NuvraWrapper* wrapper = mainWindow ? mainWindow->getWrapper() : nullptr;
    if (updateRunning || !wrapper)
        return;

    auto* engine = new Backend(this, wrapper, deviceInfo, chosenFile.absoluteFilePath());
    if (mainWindow)
        mainWindow->clearPnpCallback();
    // The slot opens a box and so has to run on the GUI thread. A queued call does not hold up the
    // engine, which is why the answer goes back through powerCycled.
    connect(engine, &Backend::powerCycleDevice, this, &QFlashWidget::onPowerCycleDevice, Qt::QueuedConnection);
    recordAttempt();
    startEngine(engine);
}

// Also the way back in for a retry from onSennicUpdateComplete, so each retry writes an attempt of
// its own to the history.
void QFlashWidget::startSennicFirmwareUpdate()
{
    if (!sennicUpdater)
        return;
    recordAttempt();
    statusLabel->setText(tr("Initialising firmware update mode..."));
    setRunControlsEnabled(false);
    updateRunning = true;
    sennicUpdater->startUpgrade();
}

void QFlashWidget::onSennicUpdateComplete(bool success)
{
    if (!isSennic)
        return;
    setRunControlsEnabled(true);
    bool retry = false;
    if (success) {
        statusLabel->clear();
        addToHistory(QStringLiteral("Success."), QString());
        displayHistory();
        inform(this, tr("The upgrade was successful."));
    } else if (sennicFailures++ >= 3) {
        sennicFailures = 0;
        addToHistory(QStringLiteral("Failed."), QString());
        displayHistory();
        retry = nuvra::showFittedBox(this, QMessageBox::Warning, QLatin1String(kTitle),
                                     QStringLiteral("The firmware update was not successful. Please reset the board "
                                                    "and try again."),
                                     QMessageBox::Ok | QMessageBox::Abort, QMessageBox::Abort)
                == QMessageBox::Ok;
    } else {
        retry = true;
    }
    progressBar->setValue(0);
    statusLabel->clear();
    // Cleared before the retry below, which sets it again.
    updateRunning = false;
    if (success) {
        emit flashFinished();
        accept();
    } else if (retry) {
        startSennicFirmwareUpdate();
    }
}

void QFlashWidget::rfUpdate()
{
    if (updateRunning) {
        // Stop or Next: the broadcast ends and the whole queue is kept for the next run.
        if (backend)
            backend->stopUpdate();
        fileQueue = savedFileQueue;
        savedFileQueue.clear();
        return;
    }
    if (fileQueue.isEmpty())
        return;
    if (deviceInfo.versionNumber >= 100) {
        inform(this, tr("Please select a valid device."));
        return;
    }
    // The whole queue is checked before anything is sent, so a bad second file shows up now and
    // not after the first broadcast.
    for (const QFileInfo& file : qAsConst(fileQueue)) {
        QString message;
        if (!validate_RF_File(file.absoluteFilePath(), static_cast<int>(deviceInfo.versionNumber), message)) {
            warn(message);
            return;
        }
    }
    if (nuvra::showFittedBox(
            this, QMessageBox::Information, QLatin1String(kTitle),
            tr("Please make sure that no other RF upgrade is taking place at the same time.\n\n"
               "Once the upgrade starts, prepare your devices as described in the documentation where applicable.\n\n"
               "The RF upgrade never stops. You can stop the upgrade at any time by pressing the Stop button, for "
               "instance when all your devices have been upgraded."),
            QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    // Taken after the warning: an enumeration while it was open replaced the binding.
    NuvraWrapper* wrapper = mainWindow ? mainWindow->getWrapper() : nullptr;
    if (!wrapper)
        return;
    // Copied before takeFirst, so the saved queue includes the file about to be sent. With files A
    // and B, A is broadcast, B stays in fileQueue and the button reads Next; with A alone it reads
    // Stop.
    savedFileQueue = fileQueue;
    const QFileInfo file = fileQueue.takeFirst();
    auto* engine = new RFBackend(this, wrapper, deviceInfo, file.absoluteFilePath());
    addToHistory(QStringLiteral("RF Upgrade: "));
    displayHistory();
    startEngine(engine);
    // The Upgrade button stays the broadcast's Stop or Next button.
    if (auto* start = findChild<QPushButton*>(QStringLiteral("Start"))) {
        start->setText(fileQueue.isEmpty() ? tr("Stop") : tr("Next..."));
        // startEngine has just disabled this button along with the other controls.
        start->setEnabled(true);
    }
}

// Only asks the device to change its mode. The transfer begins in dfuAttempt, and updateRunning
// stays false until then.
void QFlashWidget::touchBoardStart()
{
    statusLabel->setText(tr("Please wait for the device to enter firmware update mode..."));
    if (DfuFirmwareUpdate* engine = dfuEngine())
        engine->setDfuMode();
    recordAttempt();
}

// Tries once and returns; the wait between attempts is a timer, so the GUI thread goes on serving
// events. Without an engine or a requested mode change it does nothing.
void QFlashWidget::dfuAttempt()
{
    DfuFirmwareUpdate* engine = dfuEngine();
    if (updateRunning || !engine || !engine->dfuRequested)
        return;
    statusLabel->setText(tr("Initialising firmware update mode..."));
    if (engine->initialiseDfuMode()) {
        // Reset before the transfer, so that the next run has its full number of retries.
        retryCount = 0;
        statusLabel->setText(tr("Updating Device Firmware..."));
        enterRunningState();
        engine->upgrade();
        return;
    }
    // Attempts 1 to 40 find 0 to 39 and set the timer; attempt 41 finds 40 and reports the error.
    if (retryCount++ < kDfuRetries) {
        QTimer::singleShot(kDfuRetryMs, this, &QFlashWidget::onHardwareChange);
        return;
    }
    retryCount = 0;
    statusLabel->clear();
    failure(this, tr("Error connecting to the device in firmware update mode."));
}

DfuFirmwareUpdate* QFlashWidget::dfuEngine() const
{
    if (isQBTouch)
        return qbTouchUpdater;
    if (isQB3_5xx)
        return qb3_5xxUpdater;
    return nullptr;
}

void QFlashWidget::enterRunningState()
{
    updateRunning = true;
    setRunControlsEnabled(false);
}

void QFlashWidget::onQBTouchUpdateComplete(bool success)
{
    if (!isQBTouch)
        return;
    // Cleared before the message box, whose event loop could deliver a second completion; that one
    // then stops at the test above.
    isQBTouch = false;
    completeHidRun(success, true);
}

// Common end of the runs without a Backend thread. The caller clears its board flag first;
// closeDialog decides whether the dialog is accepted or stays open for another file.
void QFlashWidget::completeHidRun(bool success, bool closeDialog)
{
    setRunControlsEnabled(true);
    if (success) {
        addToHistory(QStringLiteral("Success."), QString());
        inform(this, tr("The upgrade was successful."));
    } else {
        addToHistory(QStringLiteral("Failed."), QString());
        failure(this, tr("The firmware update was not successful."));
    }
    displayHistory();
    progressBar->setValue(0);
    statusLabel->clear();
    updateRunning = false;
    if (auto* start = findChild<QPushButton*>(QStringLiteral("Start"))) {
        start->setText(tr("Upgrade"));
        // Takes back for this button what setRunControlsEnabled(true) did; load and the button box
        // stay usable.
        start->setEnabled(false);
    }
    if (!closeDialog)
        return;
    emit flashFinished();
    // The engine still sends its reset report once this returns.
    QTimer::singleShot(0, this, &QDialog::accept);
}

// The text ends in "Upgrade from" because the one-argument addToHistory puts the device's present
// version behind it. The outcome entries pass an empty second part instead.
void QFlashWidget::recordAttempt()
{
    QString text = QStringLiteral("Upgrade Attempt: ");
    if (QLabel* version = findChild<QLabel*>(QStringLiteral("FileVersion")))
        text += version->text() + QStringLiteral(" Upgrade from ");
    addToHistory(text);
    displayHistory();
}

// Finds the controls by object name and skips a missing one, so renaming them in the form would
// silently leave them enabled during a run.
void QFlashWidget::setRunControlsEnabled(bool enabled)
{
    for (const char* name : {"Start", "load"})
        if (auto* button = findChild<QPushButton*>(QLatin1String(name)))
            button->setEnabled(enabled);
    if (auto* box = findChild<QDialogButtonBox*>(QStringLiteral("btnbox")))
        box->setEnabled(enabled);
}

void QFlashWidget::startEngine(Backend* engine)
{
    // The engine of the previous run goes now; its thread has ended.
    delete backend;
    backend = engine;
    setRunControlsEnabled(false);
    // finished is emitted on the engine's thread, so the default connection queues the slot to the
    // GUI thread, where it may open boxes.
    connect(engine, &QThread::finished, this, &QFlashWidget::onUpdateFinished);
    nuvra::handOffAtFinish(engine);
    connect(engine, &Backend::progress, this, &QFlashWidget::onUpdateProgress, Qt::QueuedConnection);
    updateRunning = true;
    progressBar->setValue(0);
    engine->start(QThread::InheritPriority);
}

bool QFlashWidget::engineRunning() const
{
    // backend stays set after its run until the next start, so the pointer alone does not tell.
    return updateRunning && backend;
}

void QFlashWidget::onUpdateProgress(int percentage, int state)
{
    // At 100 the device restarts, except for a Sennic board, which reports its restart as state 1
    // at a lower percentage.
    if (percentage != 100) {
        if (state == 1 && isSennic)
            statusLabel->setText(tr("Restarting, please wait..."));
        else
            statusLabel->clear();
    } else if (!isSennic) {
        statusLabel->setText(tr("Restarting, please wait..."));
    }
    progressBar->setValue(percentage);
    repaint();
    // An engine that transfers on this thread keeps the event loop from running, so the dialog
    // would not redraw without this. Clicks get through as well, which is why the controls are off
    // during a run.
    QApplication::processEvents();
}

void QFlashWidget::onPowerCycleDevice(int kind)
{
    QString title, text;
    // Kinds 2 to 4 repeat their box as long as the answer is No. Another kind has no title, shows
    // nothing and is confirmed at once.
    if (kind == 2 || kind == 3) {
        title = tr("Board Upgrade Completed");
        text = tr("Please turn the board off, then on again.\n\nPress Yes when you have done it.");
    } else if (kind == 4) {
        title = tr("Hub Upgrade Completed");
        text = tr("Please unplug the hub and plug it again.\n\nPress Yes when you have done it.");
    }
    if (!title.isEmpty())
        while (nuvra::showFittedBox(this, QMessageBox::Information, title, text, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No)
               == QMessageBox::No) {
        }
    if (backend)
        backend->powerCycled = true;
}

// Runs for a stopped broadcast as well as for a finished or failed run. The engine object is kept
// here, because its result is read below; startEngine deletes it at the next start.
void QFlashWidget::onUpdateFinished()
{
    // The engine's outcome, written on its thread.
    nuvra::handOffAcquire(backend);
    setRunControlsEnabled(true);
    if (backend) {
        if (backend->upgradeSucceeded) {
            addToHistory(QStringLiteral("Success."), QString());
            inform(this, deviceInfo.versionNumber >= 100 ? tr("The upgrade was successful.") : tr("Upgrade complete."));
            backend->postUpgrade();
        } else {
            addToHistory(QStringLiteral("Failed."), QString());
            // The reason on a line of its own: the message says what went wrong, not only that it did.
            const QString failed = tr("The upgrade failed.");
            failure(this, backend->errorText.isEmpty() ? failed : failed + QLatin1Char('\n') + backend->errorText);
        }
    }
    displayHistory();
    progressBar->setValue(0);
    statusLabel->clear();
    // Cleared after the boxes: while one is open, wiredUpdate and rfUpdate still return before
    // they reach startEngine, which would delete the engine used above.
    updateRunning = false;
    if (auto* start = findChild<QPushButton*>(QStringLiteral("Start")))
        start->setText(tr("Upgrade"));
    const unsigned int v = deviceInfo.versionNumber;
    // Emitted after a failure too. Of the radio numbers only 8 and 14 get it.
    if (v > 99 || v == 8 || v == 14)
        emit flashFinished();
}
