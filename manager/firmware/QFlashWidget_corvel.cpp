// The firmware dialog's optical board path: the file check through the
// engine, the run on the GUI thread inside the Upgrade slot, and its end.
#include "QFlashWidget.h"

#include "CorvelFirmwareUpdate.h"

bool QFlashWidget::validateCorvelFile(const QString& path, unsigned int vendorId, unsigned int productId,
                                      QString& message)
{
    // A refusal comes without a message.
    Q_UNUSED(message);
    if (!corvelUpdater)
        return false;
    // Unique connections: a file validated again does not end the run twice.
    connect(corvelUpdater, &CorvelFirmwareUpdate::update, this, &QFlashWidget::onUpdateProgress,
            Qt::UniqueConnection);
    connect(corvelUpdater, &CorvelFirmwareUpdate::updateComplete, this, &QFlashWidget::onCorvelUpdateComplete,
            Qt::UniqueConnection);
    return corvelUpdater->load(path) && corvelUpdater->validate(vendorId, productId);
}

void QFlashWidget::corvelUpdate()
{
    if (!corvelUpdater || updateRunning)
        return;
    recordAttempt();
    enterRunningState();
    // The transfer runs here; the engine's completion ends the run.
    corvelUpdater->upgrade();
}

void QFlashWidget::onCorvelUpdateComplete(bool success)
{
    if (!isCorvel)
        return;
    isCorvel = false;
    completeHidRun(success, true);
}
