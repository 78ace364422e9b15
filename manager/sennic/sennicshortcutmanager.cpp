#include "sennicshortcutmanager.h"

sennicshortcutmanager::sennicshortcutmanager(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sennicshortcutmanager"));
    setWindowTitle(tr("Manage hotkeys"));
}

sennicshortcutmanager::~sennicshortcutmanager() = default;

void sennicshortcutmanager::launch(int size)
{
    boardSize = size;
    show();
    raise();
    activateWindow();
}

void sennicshortcutmanager::validateShortcutKeys(int, QString) {}
