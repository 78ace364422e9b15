/*
 * Shows the hubs found by discovery together with the saved selection, and lets the user choose
 * which ones to connect to. A refresh starts the discovery, and on_bonjour_done() rebuilds the
 * rows from its result, the saved list and the devices currently attached. Apply stores the
 * checked rows, touches a file and then waits for onHardwareChange() or a timer before it reports
 * hubs that did not connect. The model is the working state between these steps: hidden data in
 * its cells carries what the columns do not show.
 */
#include "DesktopConnectionDialog.h"

#include "AddVirtualHubAddress.h"
#include "NuvraBoardProtocol.h"
#include "mgrwidget.h"
#include "server_connection_manager.h"
#include "server_discovery.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QCloseEvent>
#include <QDebug>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compiled once and shared. The captures are used as name, host, address, hub port and device
// port, the order in which rowDescriptor() writes them.
const QRegularExpression& descriptorFields()
{
    static const QRegularExpression pattern(QString::fromLatin1(kServerDescriptorPattern));
    return pattern;
}

// host, address (may be empty), hub port, device port, flag.
const QRegularExpression& connectedFields()
{
    static const QRegularExpression pattern(QStringLiteral("(.+):(.*):(\\d+):(\\d+):(\\d+)"));
    return pattern;
}

// The length is bounded by the array, so a name that fills it without a terminating zero is still
// read within its limits.
QString nameOf(const _NUVRA_DEVICE_INFO& d)
{
    return QString::fromLatin1(d.name, int(qstrnlen(d.name, sizeof d.name)));
}

} // namespace

// Returns the first IPv4 address in list order, or a null string when there is none, as for a host
// with IPv6 addresses only.
QString getIPV4Address(const QList<QHostAddress>& addresses)
{
    for (const QHostAddress& a : addresses)
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a.toString();
    return QString();
}

// Looks for the saved descriptor that stands for this server and takes it out of the list, so what
// remains after all servers were asked is the set of saved hubs that were not found. The host name
// decides first, together with the hub port. The hub name counts only when the hosts differ, and
// nameOnly then tells the caller that the hub has moved.
bool isSelectedVirtualHub(const _addressdata& server, QStringList& descriptors, bool& nameOnly)
{
    nameOnly = false;
    const QString host = server.hostInfo.hostName();
    for (const QString& descriptor : qAsConst(descriptors)) {
        const QRegularExpressionMatch m = descriptorFields().match(descriptor);
        if (!m.hasMatch())
            continue;
        bool matched = false;
        // With the same host but another port the name is not tried: a server Math on pc1 with
        // port 8180 does not match a saved Math on pc1 with port 8200. Saved on pc2, it would
        // match by name.
        if (host == m.captured(2)) {
            const int port = m.captured(4).toInt();
            if (server.hubPort == port) {
                qDebug() << "Found a server on this host" << server.hubPort << port << host << m.captured(2);
                matched = true;
            }
        } else if (server.name == m.captured(1)) {
            matched = true;
            nameOnly = true;
        }
        if (matched) {
            // The loop variable refers into the list that is about to change, so the text is
            // copied first. The return must follow at once, because the iteration is no longer
            // valid after the removal.
            const QString text = descriptor;
            descriptors.removeAll(text);
            return true;
        }
    }
    return false;
}

// The hub port must agree, and with it either the host or the address. The first matching entry
// decides. limited is set on each way out, so callers need not rely on its earlier value.
bool isConnected(const QString& host, const QString& address, int port, const QStringList& connected,
                 bool& limited)
{
    for (const QString& text : connected) {
        const QRegularExpressionMatch m = connectedFields().match(text);
        if (!m.hasMatch())
            continue;
        // Fields compared as plain texts: nothing of a hub's name is a pattern.
        if (m.captured(3).toInt() == port && (m.captured(1) == host || m.captured(2) == address)) {
            limited = m.captured(5).toInt() == 0;
            return true;
        }
    }
    limited = false;
    return false;
}

bool isConnected(const _addressdata& server, const QStringList& connected, bool& limited)
{
    return isConnected(server.hostInfo.hostName(), getIPV4Address(server.hostInfo.addresses()), server.hubPort,
                       connected, limited);
}

DesktopConnectionDialog::DesktopConnectionDialog(mgrwidget* mainWindow)
    : QDialog(mainWindow)
    , mainWindow_(mainWindow)
    , discovery_(new server_discovery(this))
{
    setModal(true);
    setMinimumWidth(300);
    // connectSlotsByName() binds on_bonjour_done() and on_bonjour_progress() through this name.
    // Renaming it, or a button or action below, silently cuts the connection to its slot.
    discovery_->setObjectName(QStringLiteral("bonjour"));

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(tr("This is the list of NuvraHubs on your network. You would normally only select one, "
                                "but you can select multiple ones, for instance if you want another classroom to "
                                "join in a voting session."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    view_ = new QTreeView(this);
    view_->setObjectName(QStringLiteral("addresses"));
    view_->setRootIsDecorated(false);
    view_->setSortingEnabled(true);
    view_->setUniformRowHeights(true);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    model_ = new QStandardItemModel(0, ColumnCount, this);
    model_->setHorizontalHeaderLabels({tr("Selected"), tr("Name"), tr("Host"), tr("Address"), tr("Port")});
    view_->setModel(model_);
    // Connected after setModel(), which gives the view a new selection model; a connection made
    // earlier would be to the old one.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DesktopConnectionDialog::onSelectionChanged);
    // When the stored header state is missing or refused, headerSized_ keeps its value and the
    // first filled list can size the state column.
    if (mainWindow_ && !mainWindow_->settings.desktopConnectionsHdr.isEmpty())
        headerSized_ = view_->header()->restoreState(mainWindow_->settings.desktopConnectionsHdr);
    layout->addWidget(view_);
    connectionStatus_ = new QLabel(this);
    connectionStatus_->setObjectName(QStringLiteral("connectionStatus"));
    connectionStatus_->setWordWrap(true);
    // The text contains hub names and hosts, which are to be shown literally and not read as
    // markup.
    connectionStatus_->setTextFormat(Qt::PlainText);
    connectionStatus_->hide();
    layout->addWidget(connectionStatus_);
    applyTimer_ = new QTimer(this);
    applyTimer_->setSingleShot(true);
    applyTimer_->setInterval(kApplyWaitMs);
    // Ends the wait after Apply when no hardware change has arrived in time. The rows are rebuilt
    // first, since reportConnections() judges by their state texts.
    connect(applyTimer_, &QTimer::timeout, this, [this] {
        if (!awaitingConnections_)
            return;
        on_bonjour_done();
        reportConnections();
    });

    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* manage = new QPushButton(tr("Personal Address List"), this);
    manage->setObjectName(QStringLiteral("manage_list"));
    manage->setToolTip(tr("Manage your personal address list."));
    auto* menu = new QMenu(manage);
    auto* add = menu->addAction(tr("Add New Address"));
    add->setObjectName(QStringLiteral("add_personal_address"));
    auto* remove = menu->addAction(tr("Remove Selected Address"));
    remove->setObjectName(QStringLiteral("remove_personal_address"));
    auto* edit = menu->addAction(tr("Edit Selected Address"));
    edit->setObjectName(QStringLiteral("edit_personal_address"));
    manage->setMenu(menu);
    // Both actions are in both lists. onSelectionChanged() goes through personalActions_ last, so
    // the stricter condition wins.
    selectedActions_ << remove << edit;
    personalActions_ << remove << edit;
    row->addWidget(manage);
    auto* refresh = new QPushButton(tr("Update List"), this);
    refresh->setObjectName(QStringLiteral("refresh"));
    refresh->setToolTip(tr("Update the list from a configuration file or using automatic network discovery."));
    row->addWidget(refresh);
    progress_ = new QProgressBar(this);
    progress_->hide();
    row->addWidget(progress_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* apply = buttons->addButton(tr("Apply"), QDialogButtonBox::AcceptRole);
    apply->setToolTip(tr("Try to connect to the selected virtual hubs, or disconnect from the ones you unchecked."));
    QPushButton* exit = buttons->addButton(tr("Exit"), QDialogButtonBox::RejectRole);
    exit->setToolTip(tr("Exit this dialog."));
    connect(buttons, &QDialogButtonBox::accepted, this, &DesktopConnectionDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DesktopConnectionDialog::reject);
    row->addWidget(buttons);
    layout->addLayout(row);

    setWindowTitle(tr("NuvraRallio Server Connections"));
    setMinimumSize(sizeHint());
    if (mainWindow_ && mainWindow_->settings.desktopConnectionsSize.width() != 0) {
        resize(mainWindow_->settings.desktopConnectionsSize);
        move(mainWindow_->settings.desktopConnectionsPos);
    }

    // The buttons, the actions, the view and the discovery ("bonjour").
    QMetaObject::connectSlotsByName(this);
    // Nothing is selected yet, so this call disables the remove and edit actions from the start.
    onSelectionChanged(QItemSelection(), QItemSelection());
    // Queued, so the first discovery starts from the event loop, after the constructor has
    // finished.
    QMetaObject::invokeMethod(this, &DesktopConnectionDialog::on_refresh_clicked, Qt::QueuedConnection);
}

// The override cursor belongs to the whole application and would outlast the dialog if it were not
// taken back here.
DesktopConnectionDialog::~DesktopConnectionDialog()
{
    discovery_->cancelDiscovery();
    restoreCursor();
}

// Creates the file if needed and sets its times to now, leaving any content alone. accept() and
// reject() call it after saving and then wait for onHardwareChange(). A file that cannot be opened
// is passed over without a message. O_NONBLOCK keeps the open from hanging if the name belongs to
// a pipe without a reader.
void DesktopConnectionDialog::forcePnp()
{
    // As touch does, without following a link planted at the name.
    const int fd = ::open(nuvra::kPnpTouchFile, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                        0666);
    if (fd < 0)
        return;
    futimens(fd, nullptr);
    ::close(fd);
}

// Qt keeps override cursors on a stack. The flag allows one push at a time, so a single
// restoreCursor() is enough however often this was called.
void DesktopConnectionDialog::setWaitCursor()
{
    if (waitCursor_)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    waitCursor_ = true;
}

// Does nothing unless this dialog has set the cursor, so each way out may call it without removing
// an override set elsewhere.
void DesktopConnectionDialog::restoreCursor()
{
    if (!waitCursor_)
        return;
    QApplication::restoreOverrideCursor();
    waitCursor_ = false;
}

// Only starts the discovery. The old rows stay visible until on_bonjour_done() replaces them,
// which also hides the progress bar and restores the cursor.
void DesktopConnectionDialog::on_refresh_clicked()
{
    setWaitCursor();
    progress_->show();
    setMinimumSize(sizeHint());
    discovery_->startDiscovery(kDiscoveryTimeoutMs);
}

void DesktopConnectionDialog::on_bonjour_progress(int percent)
{
    progress_->setValue(percent);
}

QStringList DesktopConnectionDialog::connectedHubs() const
{
    QStringList connected;
    if (!mainWindow_)
        return connected;
    for (const _NUVRA_DEVICE_INFO& d : qAsConst(mainWindow_->devices)) {
        const QString name = nameOf(d);
        if (name.startsWith(QLatin1String("ip:")))
            connected.append(name.mid(5) + QLatin1Char(':') + QLatin1Char(d.readOnly ? '0' : '1'));
    }
    return connected;
}

// Builds one row in the column order of the header labels. kHiddenRole means something different
// in each column: the check state at the time of building under Selected, the address type under
// Name and the device port under Port.
void DesktopConnectionDialog::appendRow(bool checked, const QString& state, const QString& name, int type,
                                        const QString& host, const QString& address, int hubPort, int devicePort)
{
    QList<QStandardItem*> items;
    auto* selected = new QStandardItem(state);
    // The item is not user-checkable, so the view does not toggle it by itself;
    // on_addresses_clicked() does that and notes the change.
    selected->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    selected->setData(checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    // This copy stays as it was when the row was built, while clicks alter the visible check mark.
    // Remove and edit go by the copy, so unchecking a hub does not yet release it.
    selected->setData(checked, kHiddenRole);
    auto* nameItem = new QStandardItem(name);
    nameItem->setData(type, kHiddenRole);
    auto* port = new QStandardItem;
    // Stored as a number so that the column sorts by value: 900 comes before 8180, which as text
    // would be the other way round.
    port->setData(hubPort, Qt::DisplayRole);
    port->setData(devicePort, kHiddenRole);
    items << selected << nameItem << new QStandardItem(host) << new QStandardItem(address) << port;
    model_->appendRow(items);
}

void DesktopConnectionDialog::colourRow(int row, const QColor& colour)
{
    model_->item(row, ColumnName)->setBackground(QBrush(colour));
}

// Rebuilds the whole list in two parts: first the servers that were found, then the saved hubs
// that none of them accounted for. Check marks come from the saved list and not from the previous
// rows. It also serves as the plain redraw after a hardware change or when the apply timer runs
// out.
void DesktopConnectionDialog::on_bonjour_done()
{
    progress_->setValue(0);
    model_->removeRows(0, model_->rowCount());

    const QStringList connected = connectedHubs();
    QList<_addressdata> servers;
    discovery_->getAddressList(servers);
    QStringList saved = server_connection_manager().lastServerList();

    for (const _addressdata& server : qAsConst(servers)) {
        appendRow(false, tr("Not connected"), server.name, server.type, server.hostInfo.hostName(),
                  getIPV4Address(server.hostInfo.addresses()), server.hubPort, server.devicePort);
        // The new row is the last one only until the model is sorted. That is why all texts and
        // colours are set before the sort at the end.
        const int row = model_->rowCount() - 1;
        bool nameOnly = false;
        if (!isSelectedVirtualHub(server, saved, nameOnly))
            continue;
        QStandardItem* state = model_->item(row, ColumnSelected);
        state->setData(Qt::Checked, Qt::CheckStateRole);
        state->setData(true, kHiddenRole);
        // Cyan marks a hub recognised by name alone, yellow one found at its saved host and port.
        // The connection check below may replace this with green, or with yellow for a limited
        // connection.
        colourRow(row, nameOnly ? Qt::cyan : Qt::yellow);
        state->setText(nameOnly ? tr("Changed network address") : tr("Not connected"));
        bool limited = false;
        if (isConnected(server, connected, limited)) {
            colourRow(row, limited ? Qt::yellow : Qt::green);
            state->setText(limited ? tr("Limited connection (Someone else was connected first)") : tr("Connected"));
        }
    }

    // isSelectedVirtualHub() has removed the matched entries, so only the hubs that were not found
    // are left. They are added as checked, so that a later save keeps them, and with TypeNone,
    // which rules out editing.
    for (const QString& descriptor : qAsConst(saved)) {
        const QRegularExpressionMatch m = descriptorFields().match(descriptor);
        if (!m.hasMatch())
            continue;
        appendRow(true, tr("Server not found"), m.captured(1), _addressdata::TypeNone, m.captured(2), m.captured(3),
                  m.captured(4).toInt(), m.captured(5).toInt());
        const int row = model_->rowCount() - 1;
        colourRow(row, Qt::red);
        bool limited = false;
        if (isConnected(m.captured(2), m.captured(3), m.captured(4).toInt(), connected, limited)) {
            colourRow(row, limited ? Qt::yellow : Qt::green);
            model_->item(row, ColumnSelected)
                ->setText(limited ? tr("Connected to unlisted server (Limited connection)")
                                  : tr("Connected to unlisted server"));
        }
    }

    // Two passes of a stable sort: ties in the sort column keep the order of the next one.
    const int column = view_->header()->sortIndicatorSection();
    const Qt::SortOrder order = view_->header()->sortIndicatorOrder();
    // The neighbour wraps round at the end: with Port, column 4, as the sort column, the first
    // pass sorts by (4 + 1) % 5 = 0, the Selected column.
    model_->sort((column + 1) % ColumnCount, order);
    model_->sort(column, order);

    // Without a stored column layout the state texts are shown whole once.
    if (!headerSized_ && model_->rowCount() > 0) {
        view_->resizeColumnToContents(ColumnSelected);
        headerSized_ = true;
    }

    progress_->hide();
    setMinimumSize(sizeHint());
    restoreCursor();
}

// Returns -1 when nothing is selected. The number holds only until the model is rebuilt or sorted,
// so it must not be kept across either.
int DesktopConnectionDialog::selectedRow() const
{
    const QModelIndexList rows = view_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

// Remove and edit are available only for a row of the personal list that is not checked. Both
// conditions are read from the model, and a row of -1 stops the test before any item is touched.
void DesktopConnectionDialog::onSelectionChanged(const QItemSelection&, const QItemSelection&)
{
    const int row = selectedRow();
    for (QAction* action : qAsConst(selectedActions_))
        action->setEnabled(row >= 0);
    const bool editable = row >= 0 && model_->item(row, ColumnName)->data(kHiddenRole).toInt() == _addressdata::TypePersonalList
                          && model_->item(row, ColumnSelected)->checkState() != Qt::Checked;
    for (QAction* action : qAsConst(personalActions_))
        action->setEnabled(editable);
}

// Only a click in the first column toggles the mark; clicks elsewhere merely select the row. The
// change stays in the model until save() writes it.
void DesktopConnectionDialog::on_addresses_clicked(const QModelIndex& index)
{
    if (index.column() != ColumnSelected)
        return;
    QStandardItem* state = model_->itemFromIndex(index);
    state->setCheckState(state->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    changed_ = true;
}

void DesktopConnectionDialog::on_addresses_doubleClicked(const QModelIndex& index)
{
    if (model_->item(index.row(), ColumnName)->data(kHiddenRole).toInt() == _addressdata::TypePersonalList) {
        // Queued, so that the modal editor opens after the view has finished handling the double
        // click.
        QMetaObject::invokeMethod(this, &DesktopConnectionDialog::on_edit_personal_address_triggered,
                                  Qt::QueuedConnection);
        return;
    }
    QMessageBox::information(this, tr("Edit hub"), tr("This hub cannot be edited."), QMessageBox::Ok);
}

QString DesktopConnectionDialog::rowDescriptor(int row) const
{
    return model_->item(row, ColumnName)->text() + QLatin1Char('@') + model_->item(row, ColumnHost)->text()
           + QLatin1Char(':') + model_->item(row, ColumnAddress)->text() + QLatin1Char(':')
           + model_->item(row, ColumnPort)->text() + QLatin1Char(':')
           + QString::number(model_->item(row, ColumnPort)->data(kHiddenRole).toInt());
}

// Stores the descriptors of the checked rows as the new server list. An empty selection needs a
// Yes first. Otherwise it returns false with nothing stored and changed_ as it was, and the
// callers leave the dialog open.
bool DesktopConnectionDialog::save()
{
    QStringList descriptors;
    for (int row = 0; row < model_->rowCount(); ++row)
        if (model_->item(row, ColumnSelected)->checkState() == Qt::Checked)
            descriptors.append(rowDescriptor(row));
    if (descriptors.isEmpty()
        && QMessageBox::question(this, tr("Empty List"), tr("You have not selected any hubs. Is this correct ?"),
                                 QMessageBox::Yes | QMessageBox::No)
               != QMessageBox::Yes)
        return false;
    server_connection_manager().setLastServerList(descriptors);
    changed_ = false;
    return true;
}

void DesktopConnectionDialog::on_add_personal_address_triggered()
{
    AddVirtualHubAddress dialog(this, mainWindow_, QString());
    if (dialog.exec() != QDialog::Accepted)
        return;
    server_connection_manager().addPersonalAddress(dialog.getAddress());
    // The row for the new address comes from the next discovery result; nothing is inserted into
    // the model here.
    QMetaObject::invokeMethod(this, &DesktopConnectionDialog::on_refresh_clicked, Qt::QueuedConnection);
    changed_ = true;
}

void DesktopConnectionDialog::on_remove_personal_address_triggered()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    if (model_->item(row, ColumnSelected)->data(kHiddenRole).toBool()) {
        QMessageBox::information(this, tr("Connected hub"), tr("This hub is currently selected. You cannot remove it."));
        return;
    }
    // Taken before the question, because the message box runs an event loop in which a finished
    // discovery can rebuild the rows and give this number to another hub.
    const QString descriptor = rowDescriptor(row);
    if (QMessageBox::question(this, tr("Remove Address"),
                              tr("Do you really want to remove %1 from your personal address list ?")
                                  .arg(model_->item(row, ColumnName)->text()),
                              QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    server_connection_manager().removePersonalAddress(descriptor);
    QMetaObject::invokeMethod(this, &DesktopConnectionDialog::on_refresh_clicked, Qt::QueuedConnection);
    changed_ = true;
}

void DesktopConnectionDialog::on_edit_personal_address_triggered()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    if (model_->item(row, ColumnSelected)->data(kHiddenRole).toBool()) {
        QMessageBox::information(this, tr("Connected hub"), tr("This hub is currently selected. You cannot edit it."));
        return;
    }
    // Captured before the editor opens, as the rows may be rebuilt meanwhile. It fills the form,
    // lets the duplicate check recognise the entry itself and names the entry to replace.
    const QString old = rowDescriptor(row);
    AddVirtualHubAddress dialog(this, mainWindow_, old);
    if (dialog.exec() != QDialog::Accepted)
        return;
    server_connection_manager().editPersonalAddress(old, dialog.getAddress());
    QMetaObject::invokeMethod(this, &DesktopConnectionDialog::on_refresh_clicked, Qt::QueuedConnection);
    changed_ = true;
}

// Saves and starts connecting but leaves the dialog open, so the outcome can be shown in it.
// QDialog::accept() is deliberately not reached; the wait ends in onHardwareChange() or with the
// timer.
void DesktopConnectionDialog::accept()
{
    restoreCursor();
    if (!save())
        return;
    connectionStatus_->hide();
    // The flag and the timer are set before the file is touched, so a change that follows quickly
    // is already awaited.
    awaitingConnections_ = true;
    applyTimer_->start();
    forcePnp();
    setWaitCursor();
}

// Turns the state texts into a report of the checked hubs that are not connected. It has to run
// right after on_bonjour_done(), whose texts it reads. Clearing the flag and stopping the timer
// first ensures one report for each Apply.
void DesktopConnectionDialog::reportConnections()
{
    awaitingConnections_ = false;
    applyTimer_->stop();
    restoreCursor();
    QStringList failed;
    for (int row = 0; row < model_->rowCount(); ++row) {
        QStandardItem* state = model_->item(row, ColumnSelected);
        if (state->data(Qt::CheckStateRole).toInt() != Qt::Checked)
            continue;
        // The texts of a checked row whose hub the library did not attach.
        const QString text = state->text();
        // These must stay the same strings that on_bonjour_done() sets. If one were reworded there
        // alone, its failed hubs would no longer be reported. A limited connection counts as
        // connected.
        if (text != tr("Not connected") && text != tr("Changed network address") && text != tr("Server not found"))
            continue;
        const QString name = model_->item(row, ColumnName)->text();
        const QString host = model_->item(row, ColumnHost)->text();
        const QString address = model_->item(row, ColumnAddress)->text();
        const int port = model_->item(row, ColumnPort)->data(Qt::DisplayRole).toInt();
        state->setText(tr("Could not connect"));
        state->setToolTip(tr("Check that the NuvraRallio Server runs on %1 and that the network lets port %2 through.")
                              .arg(address.isEmpty() ? host : address)
                              .arg(port));
        colourRow(row, Qt::red);
        failed << QStringLiteral("%1 (%2, port %3)").arg(name, address.isEmpty() ? host : address).arg(port);
    }
    if (failed.isEmpty()) {
        connectionStatus_->hide();
        return;
    }
    connectionStatus_->setText(tr("Could not connect to %1. Check that the NuvraRallio Server runs on that computer, "
                                  "that it can be reached from this one and that the network lets its ports through.")
                                   .arg(failed.join(QStringLiteral(", "))));
    connectionStatus_->show();
}

// Leaves at once if nothing has changed. Otherwise No closes without saving, Cancel returns to the
// dialog, and Yes saves but keeps the window open until the hardware change has been handled. A
// refused empty selection also keeps it open.
void DesktopConnectionDialog::reject()
{
    restoreCursor();
    if (changed_) {
        const QMessageBox::StandardButton answer =
            QMessageBox::question(this, tr("Save changes"), tr("Do you want to save your changes ?"),
                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer != QMessageBox::Yes && answer != QMessageBox::No)
            return;   // Cancel or Escape
        if (answer == QMessageBox::Yes) {
            if (save()) {
                // onHardwareChange() reads this flag and closes the dialog after redrawing the
                // list.
                closeAfterUpdate_ = true;
                forcePnp();
                setWaitCursor();
            }
            return;
        }
    }
    // close() is used because QDialog::reject() would hide the window without a close event, and
    // closeEvent() is where the layout is stored.
    setResult(QDialog::Rejected);
    close();
}

// The order matters: the rows are rebuilt from the devices now attached, then the report reads
// them, and only then may the dialog close.
void DesktopConnectionDialog::onHardwareChange()
{
    on_bonjour_done();
    restoreCursor();
    if (awaitingConnections_)
        reportConnections();
    if (closeAfterUpdate_)
        close();
}

// Stores size, position and column layout for the next constructor call, whichever path led to
// close().
void DesktopConnectionDialog::closeEvent(QCloseEvent* event)
{
    restoreCursor();
    if (mainWindow_) {
        mainWindow_->settings.desktopConnectionsSize = size();
        mainWindow_->settings.save();
        mainWindow_->settings.desktopConnectionsPos = pos();
        mainWindow_->settings.save();
        mainWindow_->settings.desktopConnectionsHdr = view_->header()->saveState();
        mainWindow_->settings.save();
    }
    // Accepted directly and not passed to QDialog::closeEvent(), which would call reject() on a
    // visible dialog and so bring up the question about changes again.
    event->accept();
}
