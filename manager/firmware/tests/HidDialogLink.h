// The fake hidapi's link for a dialog test: a private folder, the harness
// listening in it and HALVANE_HIDSIM naming it, the manager settings cleared.
#pragma once

#include <QTemporaryDir>
#include <cstdlib>

#include "FlashTestSupport.h"
#include "HidSimHarness.h"

struct HidDialogLink {
    HidDialogLink() : bus(dir.filePath(QStringLiteral("hid.socket")).toStdString())
    {
        clearManagerSettings();
        setenv("HALVANE_HIDSIM", bus.path().c_str(), 1);
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    HidSimHarness bus;
};
