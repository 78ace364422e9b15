// A test's firmware dialog made the window's open dialog for its life, as the
// window's menu opens it: an enumeration of the window (its first one comes
// 2.5 s after it is made) then waits for the dialog's run to end instead of
// replacing the library binding the run writes through.
#pragma once

#include "QFlashWidget.h"
#include "mgrwidget.h"

class OpenFlashDialog {
public:
    OpenFlashDialog(mgrwidget& window, QFlashWidget& dialog) : window_(window)
    {
        __atomic_store_n(&window_.flashWidget, &dialog, __ATOMIC_RELEASE);
    }
    ~OpenFlashDialog() { __atomic_store_n(&window_.flashWidget, static_cast<QFlashWidget*>(nullptr), __ATOMIC_RELEASE); }
    OpenFlashDialog(const OpenFlashDialog&) = delete;
    OpenFlashDialog& operator=(const OpenFlashDialog&) = delete;

private:
    mgrwidget& window_;
};
