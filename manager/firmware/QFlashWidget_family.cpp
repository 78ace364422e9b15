// The board-family (QB3_5xx) part of the firmware dialog: the file check by
// the family's engine and the end of its run. The run itself goes through the
// firmware-update mode as the touch board's does.
#include "QFlashWidget.h"

#include "QB3_5xxFirmwareUpdate.h"
#include "mgrwidget.h"

bool QFlashWidget::validateQB3_5xxFile(const QString& path, unsigned int vendorId, unsigned int productId,
                                       unsigned int major, unsigned int minor, unsigned int build, QString& message,
                                       QWidget* parent)
{
    if (!qb3_5xxUpdater)
        qb3_5xxUpdater = new QB3_5xxFirmwareUpdate(this);
    // Unique connections: a file validated again ends its run once.
    connect(qb3_5xxUpdater, &QB3_5xxFirmwareUpdate::update, this, &QFlashWidget::onUpdateProgress,
            Qt::UniqueConnection);
    connect(qb3_5xxUpdater, &QB3_5xxFirmwareUpdate::updateComplete, this, &QFlashWidget::onQB3_5xxUpdateComplete,
            Qt::UniqueConnection);
    qb3_5xxUpdater->engineeringPassword = mainWindow ? mainWindow->settings.engineeringPassword : QString();
    qb3_5xxUpdater->load(path);
    return qb3_5xxUpdater->validate(vendorId, productId, major, minor, build, message, parent);
}

void QFlashWidget::onQB3_5xxUpdateComplete(bool success)
{
    if (!isQB3_5xx)
        return;
    isQB3_5xx = false;
    // The dialog stays open, Upgrade off.
    completeHidRun(success, false);
}
