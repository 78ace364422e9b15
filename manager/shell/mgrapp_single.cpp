/*
 * Saves the settings and marks the window as closing with the session when the session manager
 * asks, provided that pwindow is set.
 */
#include "mgrapp_single.h"

#include <QSessionManager>

#include "mgrwidget.h"

mgrwidget* pwindow = nullptr;

mgrapp_single::mgrapp_single(const QString& id, int& argc, char** argv)
    : QtSingleApplication(id, argc, argv)
{
    connect(this, &QGuiApplication::commitDataRequest, this, &mgrapp_single::onCommitData);
}

void mgrapp_single::onCommitData(QSessionManager&)
{
    if (!pwindow)
        return;
    pwindow->settings.save();
    pwindow->setSessionClosing(true);
}
