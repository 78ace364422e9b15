/*
 * Shows the stored proxy and upgrade addresses and writes each change back to the main window's
 * settings, saving at once. The constructor fills the fields first and connects the slots last, so
 * loading doesn't count as a change. A proxy address passes through withoutUserInfo before it is
 * stored, and an emptied upgrade address is replaced by the default.
 */
#include "settingswidget.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "mgrwidget.h"

settingswidget::settingswidget(mgrwidget* window)
    : QWidget(window)
    , mainWindow(window)
{
    auto* layout = new QVBoxLayout(this);

    auto* proxy = new QGroupBox(tr("Use Network Proxy"), this);
    proxy->setObjectName(QStringLiteral("useproxy"));
    proxy->setCheckable(true);
    auto* grid = new QGridLayout(proxy);
    grid->addWidget(new QLabel(tr("Enter the proxy address in the form http://server:port."), proxy), 0, 0, 1, 2);
    grid->addWidget(new QLabel(tr("URL"), proxy), 1, 0);
    auto* url = new QLineEdit(proxy);
    url->setObjectName(QStringLiteral("url"));
    grid->addWidget(url, 1, 1);
    layout->addWidget(proxy);

    auto* upgrades = new QGroupBox(tr("Internet Upgrades"), this);
    auto* row = new QHBoxLayout(upgrades);
    row->addWidget(new QLabel(tr("URL"), upgrades));
    auto* upgradeUrl = new QLineEdit(upgrades);
    upgradeUrl->setObjectName(QStringLiteral("upgradeurl"));
    row->addWidget(upgradeUrl);
    layout->addWidget(upgrades);
    layout->addStretch();

    if (mainWindow) {
        proxy->setChecked(mainWindow->settings.proxyUse);
        url->setText(mainWindow->settings.proxyUrl);
        upgradeUrl->setText(mainWindow->settings.upgradeURLEx);
    }
    // url's slot listens to textChanged, which setText also emits; connecting earlier would save
    // the settings while they are being shown.
    QMetaObject::connectSlotsByName(this);
}

// Looks for the @ only between the scheme and the next slash, so one in the path stays:
// "u:p@server:80/a@b" becomes "server:80/a@b".
QString settingswidget::withoutUserInfo(const QString& address)
{
    // Without a scheme the authority is everything up to the first slash.
    const int schemeEnd = address.indexOf(QStringLiteral("://"));
    const int authorityStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    int authorityEnd = address.indexOf(QLatin1Char('/'), authorityStart);
    if (authorityEnd < 0)
        authorityEnd = address.size();
    // An empty authority must stop here. For "/a@b" the search below would start at -1, which
    // lastIndexOf takes as the last character, and would find the @ in the path.
    if (authorityEnd <= authorityStart)
        return address;
    // The last @ ends the user part, so a password containing one is removed whole: "u:p@q@server"
    // leaves "server".
    const int at = address.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    if (at < authorityStart)
        return address;
    return address.left(authorityStart) + address.mid(at + 1);
}

void settingswidget::on_url_textChanged(const QString& text)
{
    if (!mainWindow)
        return;
    // Only the stored copy is stripped; the field keeps the text as typed.
    mainWindow->settings.proxyUrl = withoutUserInfo(text);
    mainWindow->settings.save();
}

void settingswidget::on_upgradeurl_textEdited(const QString& text)
{
    if (!mainWindow)
        return;
    QString address = text;
    if (address.isEmpty()) {
        address = mgrsettings::defaultUpgradeUrl();
        // setText doesn't emit textEdited, so filling in the default doesn't run this slot again.
        if (auto* field = findChild<QLineEdit*>(QStringLiteral("upgradeurl")))
            field->setText(address);
    }
    mainWindow->settings.upgradeURLEx = address;
    mainWindow->settings.save();
}

void settingswidget::on_useproxy_clicked(bool checked)
{
    if (!mainWindow)
        return;
    mainWindow->settings.proxyUse = checked;
    mainWindow->settings.save();
}

void settingswidget::on_stayOnTop_clicked(bool checked)
{
    if (mainWindow) {
        mainWindow->settings.stayOnTop = checked;
        mainWindow->settings.save();
    }
    // Sent after saving, so a receiver that reads the settings finds the new value. It is also
    // sent when there is no main window.
    emit stayOnTopChanged(checked);
}
