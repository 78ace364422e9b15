// The manager's application object: one per user session, with the session
// manager's commit request at logout.
#pragma once

#include "QtSingleApplication.h"

class QSessionManager;
class mgrwidget;

// The one main window, null until it has been constructed.
extern mgrwidget* pwindow;

class mgrapp_single : public QtSingleApplication {
    Q_OBJECT

public:
    mgrapp_single(const QString& id, int& argc, char** argv);

protected slots:
    // At logout: save, and let the close that follows quit the manager.
    void onCommitData(QSessionManager& manager);
};
