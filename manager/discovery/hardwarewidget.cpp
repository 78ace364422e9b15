/*
 * Compares the saved hub list with the attached devices whenever the hardware changes, and offers
 * to reconnect the first hub that is missing. With no hub listed, it may instead connect a single
 * local server by itself. Apart from that, a timer compares snapshots of the network interfaces
 * and starts a device re-scan when one differs in a way that matters. One flag, shared by the
 * question and the connections dialog, keeps a second question from opening while either runs its
 * own event loop.
 */
#include "hardwarewidget.h"

#include "DesktopConnectionDialog.h"
#include "FittedMessageBox.h"
#include "mgrwidget.h"
#include "server_connection_manager.h"

#include <QDebug>
#include <algorithm>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kSubClassNetworkHub = 4;

bool isFamily5Hub(const _NUVRA_DEVICE_INFO& d)
{
    // Both ends belong to the range: 500 and 599 count, 600 does not.
    return d.versionNumber >= 500 && d.versionNumber <= 599;
}

QString deviceName(const _NUVRA_DEVICE_INFO& d)
{
    // The length is bounded by the array, so a name that fills it without a terminator is not read
    // past its end.
    return QString::fromLatin1(d.name, int(qstrnlen(d.name, sizeof d.name)));
}

// A group box holding one button at a third of its width.
QPushButton* buttonGroup(QWidget* parent, QVBoxLayout* layout, const QString& title, const QString& text,
                         const QString& objectName, const QString& toolTip)
{
    auto* group = new QGroupBox(title, parent);
    auto* row = new QHBoxLayout(group);
    auto* button = new QPushButton(text, group);
    // connectSlotsByName pairs by this name: registerWX7 leads to on_registerWX7_clicked. Renaming
    // one side alone leaves the button without effect.
    button->setObjectName(objectName);
    button->setToolTip(toolTip);
    row->addWidget(button, 1);
    row->addStretch(2);
    layout->addWidget(group);
    return button;
}
} // namespace

QString stripIPFromDetails(const QString& details)
{
    QStringList pieces = details.split(QLatin1Char(':'));
    if (pieces.size() < 3)
        return details;
    pieces[2].clear();
    return pieces.join(QLatin1Char(':'));
}

hardwarewidget::hardwarewidget(mgrwidget* window)
    : QWidget(window)
    , mainWindow(window)
{
    auto* layout = new QVBoxLayout(this);
    registerButton_ = buttonGroup(this, layout, tr("Wireless"), tr("Register Wireless NuvraBoard"),
                                  QStringLiteral("registerWX7"), tr("Register a wireless NuvraBoard."));
    buttonGroup(this, layout, tr("NuvraRallio Server"), tr("Manage Connections"), QStringLiteral("expressionDesktop"),
                tr("Manage NuvraRallio Server connections."));
    layout->addStretch();

    timer_ = new QTimer(this);
    timer_->setInterval(kNetworkCheckMs);
    connect(timer_, &QTimer::timeout, this, &hardwarewidget::checkNetworkInterfaces);
    timer_->start();

    // Has to come after the buttons exist, since it searches the present children by object name.
    QMetaObject::connectSlotsByName(this);
}

void hardwarewidget::onHardwareChange()
{
    // Each hub's name is kept twice, as it is and without its address, for the comparison with the
    // saved list below.
    QStringList attached;
    QStringList stripped;
    bool family5 = false;
    if (mainWindow && mainWindow->getWrapper()) {
        for (const _NUVRA_DEVICE_INFO& d : qAsConst(mainWindow->devices)) {
            if (d.deviceSubClass == kSubClassNetworkHub) {
                const QString name = deviceName(d);
                attached.append(name);
                stripped.append(stripIPFromDetails(name));
            }
            if (isFamily5Hub(d))
                family5 = true;
        }
    }
    // Registering is offered only while at least one device of this version range is attached.
    registerButton_->setEnabled(family5);

    server_connection_manager manager;
    const QStringList listed = manager.lastServerList();
    for (const QString& entry : listed) {
        const QString url = QStringLiteral("ip://") + entry.mid(entry.indexOf(QLatin1Char('@')) + 1);
        // The stripped comparison still recognises a hub whose host got a new address, as long as
        // host and ports agree.
        if (attached.contains(url) || stripped.contains(stripIPFromDetails(url)))
            continue;
        // The question runs an event loop in which this slot can be called again; the flag stops a
        // second box from opening over the first.
        if (!dialogOpen_) {
            dialogOpen_ = true;
            askToReconnect(entry);
            dialogOpen_ = false;
        }
        // Stops at the first missing hub, so several missing ones lead to one question, not a row
        // of them.
        break;
    }

    // The check depends on a stored flag that setConnectToSingleLocalServer clears, so the
    // automatic connection is not repeated after a later emptying of the list.
    if (listed.isEmpty() && manager.checkSingleLocalServer()) {
        manager.setConnectToSingleLocalServer();
        DesktopConnectionDialog::forcePnp();
    }
}

static QString hubDescription(const QString& entry)
{
    // name@host:address:hub port:device port
    const int at = entry.indexOf(QLatin1Char('@'));
    const QStringList fields = entry.mid(at + 1).split(QLatin1Char(':'));
    const QString name = entry.left(qMax(at, 0));
    const QString host = fields.value(0);
    const QString address = fields.value(1);
    // The address is left out when it is empty or only repeats the host.
    const QString where = address.isEmpty() || address == host ? host : QStringLiteral("%1, %2").arg(host, address);
    return hardwarewidget::tr("The hub \"%1\" on %2 (port %3) is not connected.")
        .arg(name, where, fields.value(2));
}

void hardwarewidget::askToReconnect(const QString& entry)
{
    QMessageBox box(QMessageBox::Information, tr("NuvraManager"),
                    tr("Failed to reconnect to a virtual hub.\nDo you want to open the connections dialog now ?"),
                    QMessageBox::NoButton, mainWindow,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    box.setInformativeText(hubDescription(entry));
    QPushButton* yes = box.addButton(tr("Yes"), QMessageBox::YesRole);
    QPushButton* retry = box.addButton(tr("No, Try To Reconnect"), QMessageBox::ResetRole);
    box.addButton(tr("No, Ignore"), QMessageBox::NoRole);
    // Return opens the dialog that can mend the list, not another silent attempt.
    box.setDefaultButton(yes);
    nuvra::fitTitle(box);
    box.exec();
    // Queued, so the dialog opens after this box is gone and onHardwareChange has reset the flag.
    // A direct call would run it inside both.
    if (box.clickedButton() == yes)
        QMetaObject::invokeMethod(this, &hardwarewidget::on_expressionDesktop_clicked, Qt::QueuedConnection);
    else if (box.clickedButton() == retry)
        DesktopConnectionDialog::forcePnp();
}

void hardwarewidget::on_registerWX7_clicked()
{
    mgrwidget::wx7register();
}

void hardwarewidget::on_expressionDesktop_clicked()
{
    dialogOpen_ = true;
    {
        // The inner block destroys the dialog before the flag is cleared. While it runs, hardware
        // changes reach it through the connection made here.
        DesktopConnectionDialog dialog(mainWindow);
        connect(mainWindow, &mgrwidget::hardwareConnected, &dialog, &DesktopConnectionDialog::onHardwareChange);
        dialog.exec();
    }
    dialogOpen_ = false;
}

void hardwarewidget::onlineStateChanged()
{
    qDebug() << "Network config changed";
    DesktopConnectionDialog::forcePnp();
}

void hardwarewidget::checkNetworkInterfaces()
{
    const QList<QNetworkInterface> current = QNetworkInterface::allInterfaces();
    // The first poll only stores the state to compare with.
    if (lastInterfaces_.isEmpty()) {
        lastInterfaces_.append(current);
        return;
    }
    bool changed = false;
    for (const QNetworkInterface& now : current) {
        // Interfaces without a hardware address, such as loopback, are left out of this
        // comparison.
        if (now.hardwareAddress().isEmpty())
            continue;
        const auto before = std::find_if(lastInterfaces_.cbegin(), lastInterfaces_.cend(), [&](const QNetworkInterface& i) {
            return i.hardwareAddress() == now.hardwareAddress() && i.name() == now.name();
        });
        // A new interface is no change in itself; its later changes count from the next poll on.
        if (before == lastInterfaces_.cend())
            continue;
        if (before->flags().testFlag(QNetworkInterface::IsRunning) != now.flags().testFlag(QNetworkInterface::IsRunning)) {
            qDebug() << "NET INTERFACE: running flag changed";
            changed = true;
            break;
        }
        // Only the number of addresses is compared, so going from one to two triggers a re-scan.
        if (before->addressEntries().size() != now.addressEntries().size()) {
            qDebug() << "NET INTERFACE:  address list changed" << before->addressEntries().size()
                     << now.addressEntries().size();
            changed = true;
            break;
        }
    }
    if (!changed) {
        for (const QNetworkInterface& before : qAsConst(lastInterfaces_)) {
            // Matched by hardware address alone, so a renamed interface still counts as present.
            // The loss of one that was not running is ignored.
            const bool present = std::any_of(current.cbegin(), current.cend(), [&](const QNetworkInterface& i) {
                return i.hardwareAddress() == before.hardwareAddress();
            });
            if (present)
                continue;
            qDebug() << "An interface has disappeared";
            if (before.flags().testFlag(QNetworkInterface::IsRunning)) {
                qDebug() << "And it was running !";
                changed = true;
            }
        }
    }
    // Stored before the re-scan starts, so the next poll compares with this state and does not
    // report the same change twice.
    lastInterfaces_ = current;
    if (changed)
        onlineStateChanged();
}
