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

#include "Backend.h"
#include "mgrwidget.h"

namespace {

const char* const kTitle = "NuvraManager";

} // namespace

void QFlashWidget::on_Start_clicked()
{
    if (twoTouchBoard) {
        saveForExternalProgram();
        return;
    }
    // The touch-board, Sennic, optical and board-family paths start here
    // with their engines; until then their files are refused before Upgrade.
    if (isQBTouch || isSennic || isCorvel || isQB3_5xx)
        return;
    if (deviceInfo.versionNumber > 99) {
        if (askYesNo(tr("Do you want to change the firmware on the selected device ?")))
            wiredUpdate();
        return;
    }
    // The radio path starts here with its engine.
}

void QFlashWidget::saveForExternalProgram()
{
    const QString target = QFileDialog::getSaveFileName(
        this, tr("Save firmware file for upgrade via external application"), chosenFile.fileName(),
        tr("Firmware files (*.*)"), nullptr, QFileDialog::DontUseNativeDialog);
    if (target.isEmpty())
        return;
    const QString source = chosenFile.absoluteFilePath();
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

bool QFlashWidget::chosenFileUnchanged() const
{
    const QFileInfo fresh(chosenFile.absoluteFilePath());
    return fresh.exists() && fresh.size() == chosenFile.size() && fresh.birthTime() == chosenFile.birthTime()
           && fresh.lastModified() == chosenFile.lastModified();
}

void QFlashWidget::wiredUpdate()
{
    NuvraWrapper* wrapper = mainWindow ? mainWindow->getWrapper() : nullptr;
    const unsigned int family = deviceInfo.versionNumber / 100;
    if (family == 2) {
        QMessageBox::information(this, QLatin1String(kTitle),
                                 tr("This type of device is not upgradeable.\nPlease contact technical support."));
        return;
    }
    if (family == 5 && deviceInfo.versionNumber % 100 == 8
        && !askYesNo(tr("Following the upgrade, NuvraVotes and NuvraExpressions will need to be re-registered.\n"
                        "Do you want to continue ?")))
        return;
    if (deviceInfo.deviceSubClass == 1) {
        QMessageBox::information(this, QLatin1String(kTitle),
                                 tr("Serial devices are not upgradeable in NuvraManager.\n"
                                    "Please contact technical support for an alternative."));
        return;
    }
    if (!chosenFileUnchanged()) {
        warn(tr("The selected file has changed since you selected it.\nPlease select another file."));
        return;
    }
    if (updateRunning || !wrapper)
        return;

    auto* engine = new Backend(this, wrapper, deviceInfo, chosenFile.absoluteFilePath());
    if (mainWindow)
        mainWindow->clearPnpCallback();
    connect(engine, &Backend::powerCycleDevice, this, &QFlashWidget::onPowerCycleDevice, Qt::QueuedConnection);
    recordAttempt();
    startEngine(engine);
}

void QFlashWidget::recordAttempt()
{
    QString text = QStringLiteral("Upgrade Attempt: ");
    if (QLabel* version = findChild<QLabel*>(QStringLiteral("FileVersion")))
        text += version->text() + QStringLiteral(" Upgrade from ");
    addToHistory(text);
    displayHistory();
}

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
    connect(engine, &QThread::finished, this, &QFlashWidget::onUpdateFinished);
    connect(engine, &Backend::progress, this, &QFlashWidget::onUpdateProgress, Qt::QueuedConnection);
    updateRunning = true;
    progressBar->setValue(0);
    engine->start(QThread::InheritPriority);
}

bool QFlashWidget::engineRunning() const
{
    return updateRunning && backend;
}

void QFlashWidget::onUpdateProgress(int percentage, int state)
{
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
    QApplication::processEvents();
}

void QFlashWidget::onPowerCycleDevice(int kind)
{
    QString title, text;
    if (kind == 2 || kind == 3) {
        title = tr("Board Upgrade Completed");
        text = tr("Please turn the board off, then on again.\n\nPress Yes when you have done it.");
    } else if (kind == 4) {
        title = tr("Hub Upgrade Completed");
        text = tr("Please unplug the hub and plug it again.\n\nPress Yes when you have done it.");
    }
    if (!title.isEmpty())
        while (QMessageBox::information(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               == QMessageBox::No) {
        }
    if (backend)
        backend->powerCycled = true;
}

void QFlashWidget::onUpdateFinished()
{
    setRunControlsEnabled(true);
    if (backend) {
        if (backend->upgradeSucceeded) {
            addToHistory(QStringLiteral("Success."));
            QMessageBox::information(this, QLatin1String(kTitle),
                                     deviceInfo.versionNumber >= 100 ? tr("The upgrade was successful.")
                                                                     : tr("Upgrade complete."));
            backend->postUpgrade();
        } else {
            addToHistory(QStringLiteral("Failed."));
            QMessageBox::information(this, QLatin1String(kTitle), tr("The upgrade failed.") + backend->errorText);
        }
    }
    displayHistory();
    progressBar->setValue(0);
    statusLabel->clear();
    updateRunning = false;
    if (auto* start = findChild<QPushButton*>(QStringLiteral("Start")))
        start->setText(tr("Upgrade"));
    const unsigned int v = deviceInfo.versionNumber;
    if (v > 99 || v == 8 || v == 14)
        emit flashFinished();
}
