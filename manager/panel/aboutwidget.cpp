// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include "aboutwidget.h"

#include "Tirnel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstring>

#include "PenPairingWidget.h"
#include "SynchronousExchange.h"
#include "mgrwidget.h"

namespace {

// These waits apply to each packet read, not to a whole exchange; readUntil() adds its own budget
// for packets it skips.
constexpr int kReplyWaitMs = 500;
constexpr int kBluetoothNameWaitMs = 750;
constexpr int kVerifyWaitMs = 2500;
constexpr int kMessageMs = 3000;
constexpr int kBatteryMessageQuietMs = 60000;
constexpr int kStopRefusedMs = 1000;
constexpr int kRenameRoom = 20;

// The Bluetooth name reply is recognised by byte 2 of the packet, the other types here by byte 1.
constexpr unsigned char kBluetoothNameReply = 0x1F;
constexpr unsigned char kNetworkNameReply = 0xA3;
constexpr unsigned char kTextReply = 0x32;
constexpr unsigned char kListedBoardReply = 0x90;
constexpr unsigned char kVerifyReply = 0x56;

constexpr unsigned char kPenBatteryLow = 0x3E;
constexpr unsigned char kPenCount = 0x3D;
constexpr unsigned char kPairingMode = 0x3C;

constexpr int kConnectionSerial = 1;
constexpr int kConnectionWireless = 3;
constexpr int kConnectionNetwork = 4;

// The order is that of the header labels, and kColumns doubles as the column count. insertData()
// and onSelectionChanged() use these values as positions, so a new column has to go before
// kColumns and into the labels too.
enum Column { kDescription, kFirmware, kConnection, kDriverVersion, kId, kSerial, kColumns };

// The kinds of wireless devices a hub is asked for, in the order shown.
constexpr int kHubKinds[] = {6, 12, 9, 14, 7, 8, 11};
constexpr int kWirelessBoardKind = 8;
constexpr int kNetworkHubKind = 9;

QString fieldText(const char* field, size_t size)
{
    // The length is bounded by the array size because a field filled to its last byte has no
    // terminating zero.
    return QString::fromLatin1(field, static_cast<int>(strnlen(field, size)));
}

QString deviceText(const _NUVRA_DEVICE_INFO& record)
{
    return fieldText(record.deviceText, sizeof record.deviceText);
}

bool hasDriverVersion(const _NUVRA_DEVICE_INFO& record)
{
    return strnlen(record.driverVersion, sizeof record.driverVersion) > 0;
}

bool isHub(unsigned int version)
{
    return version >= 500 && version <= 599;
}

bool isOkReply(const unsigned char* packet, int length)
{
    // The length test comes first so that the bytes compared belong to the packet received.
    return length >= 4 && packet[1] == kTextReply && packet[2] == 'O' && packet[3] == 'K';
}

// The text of a ":Q0" reply: the bytes after the type, as many as the length
// byte gives, or up to a zero byte when it gives none.
QString replyText(const unsigned char* packet, int length)
{
    const char* text = reinterpret_cast<const char*>(packet + 2);
    // readUntil() has already cut the length to the length byte: a packet announcing 6 bytes has 4
    // of text after the length and type bytes. A packet shorter than 2 bytes gives 0, not a
    // negative size.
    const int room = std::max(0, length - 2);
    if (packet[0] < 2)
        return QString::fromLatin1(text, static_cast<int>(strnlen(text, static_cast<size_t>(room))));
    return QString::fromLatin1(text, room);
}

// Asks a Bluetooth board for the name it was given; empty when it does not
// answer in time.
QString bluetoothName(NuvraWrapper* wrapper, int instance)
{
    // The channel is opened before the command goes out, so the reply arrives on a channel that is
    // already there. The destructor closes it on each return path.
    SynchronousExchange exchange(wrapper, instance);
    QString name;
    if (!exchange.send(":WR\r"))
        return name;
    exchange.readUntil(kBluetoothNameWaitMs, [&](const unsigned char* packet, int length) {
        // Six bytes are the least that leave one character of name at byte 5.
        if (length < 6 || packet[2] != kBluetoothNameReply)
            return false;
        const char* text = reinterpret_cast<const char*>(packet + 5);
        name = QString::fromLatin1(text, static_cast<int>(strnlen(text, static_cast<size_t>(length - 5))));
        return true;
    });
    return name;
}

// A name as a board may store it: printable Latin-1 characters only.
QString printableLatin1(const QString& text)
{
    // Characters beyond Latin-1 would become question marks in toLatin1(), and a carriage return
    // would end the rename command early.
    QString kept;
    for (const QChar c : text)
        if (c.unicode() <= 0xFF && c.isPrint())
            kept.append(c);
    return kept;
}

} // namespace

// Outside any namespace: the resource initialiser is a global function.
static void initialiseResources()
{
    Q_INIT_RESOURCE(panel);
}

// launchTirnel() creates its window through this pointer, which can be set to another factory.
// Neither a null pointer nor a null result opens a window.
QWidget* (*aboutwidget::createTirnel)(QWidget*, const QString&, const QString&, unsigned int, unsigned int) = &Tirnel::create;

aboutwidget::aboutwidget(mgrwidget* window)
    : QWidget(window)
    , mainWindow(window)
{
    initialiseResources();
    // Both timers repeat by default; their slots stop them at the first time-out. Until then
    // isActive() is the state that the handlers test.
    connect(&penBatteryMessageTimer, &QTimer::timeout, this, &aboutwidget::onPenBatteryMessageTimer);
    connect(&penPairingTimer, &QTimer::timeout, this, &aboutwidget::onPenPairingTimer);

    // Tight margins: the page fits the window's default 700 x 400.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(2);

    model = new QStandardItemModel(0, kColumns, this);
    model->setHorizontalHeaderLabels({tr("Description"), tr("Firmware"), tr("Connection"), tr("Driver Version"),
                                      tr("ID"), tr("Serial Number")});
    deviceTree = new QTreeView(this);
    deviceTree->setObjectName(QStringLiteral("deviceTree"));
    deviceTree->setModel(model);
    deviceTree->setRootIsDecorated(false);
    deviceTree->setSortingEnabled(false);
    deviceTree->setUniformRowHeights(true);
    deviceTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    deviceTree->setSelectionMode(QAbstractItemView::SingleSelection);
    deviceTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The window's default height decides the tree's, not the tree's hint.
    deviceTree->setMinimumHeight(48);
    deviceTree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // Fetched only after setModel(), because setting a model gives the view a new selection model
    // and a connection to the earlier one would be lost.
    selectionModel = deviceTree->selectionModel();
    connect(deviceTree, &QTreeView::doubleClicked, this, &aboutwidget::onDoubleClicked);
    connect(selectionModel, &QItemSelectionModel::selectionChanged, this, &aboutwidget::onSelectionChanged);
    layout->addWidget(deviceTree);

    duplicateWarning = new QLabel(this);
    duplicateWarning->setObjectName(QStringLiteral("duplicateWarning"));
    duplicateWarning->setWordWrap(true);
    duplicateWarning->hide();   // shown while it has a warning
    layout->addWidget(duplicateWarning);

    auto* checkRow = new QHBoxLayout;
    checkRow->setSizeConstraint(QLayout::SetFixedSize);
    showAllWireless = new QCheckBox(tr("Show all 2.4 GHz wireless device types."), this);
    showAllWireless->setToolTip(tr("Show all wireless devices on NuvraHubs, even when there are none registered.\n"
                                   "Tick this to upgrade devices of a type that is not registred on your hub."));
    showAllWireless->setObjectName(QStringLiteral("showAllWireless"));
    showAllWireless->setChecked(mainWindow && mainWindow->settings.showAllWirelessDevices);
    checkRow->addWidget(showAllWireless);
    checkRow->addStretch();
    layout->addLayout(checkRow);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(5);
    const auto button = [&](const QString& text, const char* name, const QString& tip) {
        auto* b = new QPushButton(text, this);
        // connectSlotsByName() goes by this name: "upgrade" is tied to on_upgrade_clicked().
        // Renaming one without the other still compiles but disconnects the button.
        b->setObjectName(QLatin1String(name));
        b->setToolTip(tip);
        b->setEnabled(false);
        buttonRow->addWidget(b);
        return b;
    };
    upgrade = button(tr("Upgrade"), "upgrade",
                     tr("Upgrade firmware on selected device.\nThis is for administrators only."));
    unregisterWX7 = button(tr("Unregister"), "unregisterWX7", tr("Unregister wireless NuvraBoard."));
    resetHub = button(tr("Reset Hub"), "resetHub", tr("Clear all registered devices on this hub."));
    systemTools = button(tr("System Tools"), "systemTools", tr("Access system tools on selected device."));
    unbindPens = button(tr("Clear Pens"), "unbindPens", tr("Clear Bound pens from the selected board."));
    bindPens = button(tr("Add Pens"), "bindPens", tr("Add pens to the selected board."));
    bindPens->setCheckable(true);
    // onHardwareChange() shows these three only while a board that can use them is connected.
    for (QPushButton* hidden : {systemTools, unbindPens, bindPens})
        hidden->setVisible(false);

    // Created without a parent; it gets this page as its parent when the button row is added to
    // the page's layout below.
    pairingIndicator = new PenPairingWidget;
    pairingIndicator->setFixedHeight(48);
    connect(pairingIndicator, &PenPairingWidget::penPairingComplete, this, &aboutwidget::onPenPairingComplete);
    buttonRow->addWidget(pairingIndicator);
    // Keeps the row 48 pixels high while the pairing indicator is hidden, so the page does not
    // jump when it appears.
    auto* spacer = new QLabel(this);
    spacer->setFixedHeight(48);
    buttonRow->addWidget(spacer);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);

    // This has to come after the buttons and the check box have their names, since it looks
    // through the children that exist now.
    QMetaObject::connectSlotsByName(this);
    if (mainWindow)
        connect(mainWindow, &mgrwidget::dataReceived, this, &aboutwidget::onDataReceived, Qt::QueuedConnection);
}

// Splits a version number in place: value comes in whole and leaves as the major part, and digits
// is the width the minor part is padded to. 350 gives 3 and 50 with 2 digits. Numbers up to 100
// stay whole as the major part, with 100 as the minor.
void aboutwidget::getMajorMinor(int& value, int& minor, int& digits)
{
    if (value <= 100) {
        minor = 100;
        digits = 2;
        return;
    }
    const int number = value;
    int divisor = 100;
    digits = 2;
    value = number / divisor;
    // From 7000 on the minor part takes more digits, until the major part is below 70. 7012 starts
    // as 70, becomes 7 with divisor 1000, and gives minor 12 with 3 digits, shown as 7.012. 6999
    // stays 69 and 99.
    if (number >= 7000)
        while (value >= 70) {
            value /= 10;
            divisor *= 10;
            ++digits;
        }
    minor = number % divisor;
}

int aboutwidget::deviceFamily(unsigned int versionNumber)
{
    // Capped at the largest int so that a huge unsigned number does not turn negative.
    int value = static_cast<int>(std::min(versionNumber, 0x7FFFFFFFu));
    int minor = 0;
    int digits = 0;
    getMajorMinor(value, minor, digits);
    return value;
}

// Can talk to the device: for a V board on a Bluetooth port it opens an exchange and blocks until
// the name arrives or the wait ends. Without a window or wrapper it does not ask and returns the
// generic text. An unknown family gives an empty string.
QString aboutwidget::getDeviceDescription(const _NUVRA_DEVICE_INFO& record, mgrwidget* window)
{
    switch (deviceFamily(record.versionNumber)) {
    case 0:
        return tr("Serial or Bluetooth NuvraBoard");
    case 1:
    case 7:
        return tr("NuvraSlate");
    case 2:
    case 3: {
        if (record.versionLetter == 'T')
            return tr("QRM NuvraBoard");
        if (record.versionLetter != 'V')
            return QString();
        QString description = hasDriverVersion(record) ? tr("NuvraBoard") : tr("NuvraBoard Compatible Device");
        if (window && window->getWrapper()
            && fieldText(record.name, sizeof record.name).contains(QLatin1String("bluetooth"))) {
            const QString name = bluetoothName(window->getWrapper(), static_cast<int>(record.instance));
            if (!name.isEmpty())
                description = name;
        }
        return description;
    }
    case 4:
    case 5:
        return tr("NuvraHub");
    case 6:
        return tr("NuvraVote");
    case 8:
        return tr("NuvraBoard");
    case 9:
        return tr("NuvraExpression");
    case 11:
        return tr("NuvraRemote");
    case 12:
        return tr("NuvraExpression 2");
    case 13:
        return tr("NuvraFolio");
    case 14:
        return tr("NuvraSlate 60");
    case 20:
        return tr("NuvraRallio Server");
    default:
        return QString();
    }
}

QString aboutwidget::getDeviceConnectionType(const _NUVRA_DEVICE_INFO& record)
{
    // Serial and Bluetooth devices share one subclass; only the port name tells them apart, and
    // the comparison is case-sensitive.
    switch (record.deviceSubClass) {
    case kConnectionSerial:
        return fieldText(record.name, sizeof record.name).contains(QLatin1String("bluetooth")) ? tr("Bluetooth")
                                                                                               : tr("Serial");
    case 2:
        return tr("USB");
    case kConnectionWireless:
        return tr("Wireless");
    case kConnectionNetwork:
        return tr("Network");
    default:
        return QString();
    }
}

// Appends one row and stores in hidden roles what the handlers need later, so that they can work
// from the tree alone. The index returned is that of the Description cell, which listHubDevices()
// and onHardwareChange() pass back as the parent of child rows.
QModelIndex aboutwidget::insertData(const _NUVRA_DEVICE_INFO& record, const QModelIndex& parent)
{
    QList<QStandardItem*> items;
    for (int column = 0; column < kColumns; ++column)
        items.append(new QStandardItem);
    // An invalid parent index means a top-level row.
    QStandardItem* parentItem = parent.isValid() ? model->itemFromIndex(parent) : model->invisibleRootItem();
    parentItem->appendRow(items);

    int major = static_cast<int>(std::min(record.versionNumber, 0x7FFFFFFFu));
    int minor = 0;
    int digits = 0;
    getMajorMinor(major, minor, digits);
    const int version = static_cast<int>(record.versionNumber);

    items[kDescription]->setData(getDeviceDescription(record, mainWindow), Qt::EditRole);
    // The Description cell carries the instance, the subclass and the port name. Resetting a hub
    // and unregistering read the first; renaming a Bluetooth board reads all three.
    items[kDescription]->setData(static_cast<int>(record.instance), Qt::UserRole);
    items[kDescription]->setData(record.deviceSubClass, Qt::UserRole + 1);
    items[kDescription]->setData(fieldText(record.name, sizeof record.name), Qt::UserRole + 2);

    // A version letter of zero marks a count row, which shows no firmware. For letter V, version
    // 305 and revision 7 the text is "V3.05 Build 7"; the padding keeps 3.05 apart from 3.5.
    if (record.versionLetter != 0)
        items[kFirmware]->setData(tr("%1%2.%3 Build %4")
                                      .arg(QChar::fromLatin1(record.versionLetter))
                                      .arg(major)
                                      .arg(minor, digits, 10, QLatin1Char('0'))
                                      .arg(record.revisionNumber),
                                  Qt::EditRole);
    items[kFirmware]->setData(version, Qt::UserRole);

    items[kConnection]->setData(getDeviceConnectionType(record), Qt::EditRole);
    items[kDriverVersion]->setData(fieldText(record.driverVersion, sizeof record.driverVersion), Qt::EditRole);

    // The board ID shown comes from penType; zero leaves the cell empty.
    if (record.penType != 0)
        items[kId]->setData(QStringLiteral("%1").arg(record.penType), Qt::EditRole);
    // The ID cell carries the values for upgrading, registering and renumbering.
    // onSelectionChanged(), on_upgrade_clicked(), on_unregisterWX7_clicked() and onDoubleClicked()
    // read them at these same offsets, so a change of order has to be made there too.
    items[kId]->setData(version, Qt::UserRole);
    items[kId]->setData(static_cast<int>(record.instance), Qt::UserRole + 1);
    items[kId]->setData(static_cast<int>(record.versionLetter), Qt::UserRole + 2);
    items[kId]->setData(record.deviceSubClass, Qt::UserRole + 3);
    items[kId]->setData(record.serialHigh, Qt::UserRole + 4);
    items[kId]->setData(record.serialLow, Qt::UserRole + 5);
    items[kId]->setData(record.deviceClass, Qt::UserRole + 6);

    // Count rows set serialHigh to 1, so that a count of zero passes this test and reads "0
    // Registered". For a real device the serial number is hexadecimal: 8 digits, or 16 when the
    // high part is not zero.
    if (record.serialLow + record.serialHigh != 0) {
        QString serial;
        if (record.versionLetter == 0)
            serial = tr("%1 Registered").arg(record.serialLow);
        else if (record.serialHigh == 0)
            serial = QStringLiteral("%1").arg(record.serialLow, 8, 16, QLatin1Char('0'));
        else
            serial = QStringLiteral("%1%2")
                         .arg(record.serialHigh, 8, 16, QLatin1Char('0'))
                         .arg(record.serialLow, 8, 16, QLatin1Char('0'));
        items[kSerial]->setData(serial, Qt::EditRole);
    }

    // A device's own text names its firmware and serial number; a count row
    // (made here, without a text) keeps its count.
    if (!hasDriverVersion(record) && record.deviceText[0] != '\0') {
        QHash<QString, QString> pairs;
        NuvraBoardInfo::parseAdditionalDeviceInfo(deviceText(record), pairs);
        // A key absent from the device's text gives an empty string here, which replaces what was
        // built above.
        items[kSerial]->setData(pairs.value(QStringLiteral("hwsn")), Qt::EditRole);
        items[kFirmware]->setData(pairs.value(QStringLiteral("hwv")), Qt::EditRole);
    }
    return items[kDescription]->index();
}

// Asks the device for its description and files the record under its row number. It returns false
// when the command cannot be sent or no text reply comes; the row then keeps its first
// description.
bool aboutwidget::queryHidDescription(const _NUVRA_DEVICE_INFO& record, const QModelIndex& row, int rowNumber)
{
    SynchronousExchange exchange(getMgrWrapper(), static_cast<int>(record.instance));
    if (!exchange.send(":Q0\r"))
        return false;
    QString text;
    const bool answered = exchange.readUntil(kReplyWaitMs, [&](const unsigned char* packet, int length) {
        if (length < 2 || packet[1] != kTextReply)
            return false;
        text = replyText(packet, length);
        return true;
    });
    if (!answered)
        return false;
    model->setData(row, text, Qt::EditRole);
    // Both hashes are filled only after an answer. recordOf() thus finds nothing for a silent
    // device, and the buttons that depend on the board type stay disabled for it.
    deviceRecords.insert(rowNumber, record);
    deviceDescriptions.insert(rowNumber, text);
    return true;
}

// Adds the child rows of one hub: a count for each kind of device, except that registered devices
// of kind 8 are listed one by one as the hub reports them.
void aboutwidget::listHubDevices(const _NUVRA_DEVICE_INFO& hub, const QModelIndex& row)
{
    const int instance = static_cast<int>(hub.instance);
    const bool showAll = mainWindow->settings.showAllWirelessDevices;
    // Hubs up to version 511 get no row for kind 12, even when all types are to be shown.
    const bool olderHub = hub.versionNumber <= 511;
    SynchronousExchange exchange(getMgrWrapper(), instance);
    const auto countRow = [&](int connection, int kind, int count) {
        _NUVRA_DEVICE_INFO child{};
        child.deviceSubClass = connection;
        // Multiplying by 100 lets the usual version split find the kind again: 1200 gives family
        // 12. The version letter stays zero, which makes insertData() treat the record as a count.
        child.versionNumber = static_cast<unsigned int>(kind * 100);
        child.instance = hub.instance;
        child.serialLow = static_cast<unsigned int>(count);
        child.serialHigh = 1;
        // The hub's driver version is handed down because onSelectionChanged() enables the upgrade
        // of a row only if that cell is filled.
        std::memcpy(child.driverVersion, hub.driverVersion, sizeof child.driverVersion);
        insertData(child, row);
    };
    for (const int kind : kHubKinds) {
        int count = mainWindow->wirelessDeviceCount(instance, kind);
        // The count for kind 9 is taken to include kind 12, and that for 7 to include 14, so the
        // newer kind is subtracted: 5 and 2 leave 3. The floor of 0 covers counts that do not
        // match each other.
        if (kind == 9)
            count = std::max(0, count - mainWindow->wirelessDeviceCount(instance, 12));
        else if (kind == 7)
            count = std::max(0, count - mainWindow->wirelessDeviceCount(instance, 14));
        if (kind == kWirelessBoardKind && count > 0) {
            // With no registered device of this kind the code goes on to the count row below
            // instead.
            if (!exchange.send(":GR08\r"))
                continue;
            bool listing = true;
            while (listing) {
                // Each readUntil() takes one packet that matters: a board, which adds a row, or
                // the OK that ends the list. A time-out returns false and ends the loop as well.
                // The "&& listing" has to stay on the right: it is read after the call and so sees
                // the false set by the callback, though the call itself returned true.
                listing = exchange.readUntil(kReplyWaitMs, [&](const unsigned char* packet, int length) {
                    if (isOkReply(packet, length)) {
                        listing = false;
                        return true;
                    }
                    // The serial number takes bytes 2 to 7, so a shorter packet is skipped.
                    if (length < 8 || packet[1] != kListedBoardReply)
                        return false;
                    _NUVRA_DEVICE_INFO board{};
                    board.deviceSubClass = kConnectionWireless;
                    // Byte 20 is added to this base: 12 gives 812, shown as V8.12.
                    // onSelectionChanged() offers to unregister rows from 800 to 899.
                    board.versionNumber = 800;
                    board.versionLetter = 'V';
                    board.instance = hub.instance;
                    // The high byte comes first: 00 01 02 03 reads as 0x00010203. The two bytes
                    // after it make serialHigh, and the unregister command sends both parts back
                    // in this order.
                    board.serialLow = (unsigned(packet[2]) << 24) | (unsigned(packet[3]) << 16)
                                      | (unsigned(packet[4]) << 8) | packet[5];
                    board.serialHigh = (unsigned(packet[6]) << 8) | packet[7];
                    // Bytes 20 and 21 only where the reply holds them.
                    if (length > 20)
                        board.versionNumber += packet[20];
                    if (length > 21)
                        board.revisionNumber = packet[21];
                    std::memcpy(board.driverVersion, hub.driverVersion, sizeof board.driverVersion);
                    insertData(board, row);
                    return true;
                }) && listing;
            }
            continue;
        }
        // Kinds without a registered device are left out unless the user asked to see all types.
        if (count == 0 && !showAll)
            continue;
        if (kind == 12 && olderHub)
            continue;
        countRow(kConnectionWireless, kind, count);
    }
}

// Ends pairing on this side and tells the board to stop, but only if it is still among the
// devices; for a board that was unplugged no channel is opened.
void aboutwidget::endPairingBeforeRebuild()
{
    if (!bindingPens)
        return;
    // Cleared before the window is tested, so the page leaves pairing mode even when no command
    // can be sent.
    bindingPens = false;
    pairingCompleted = false;
    if (!mainWindow)
        return;
    for (const _NUVRA_DEVICE_INFO& record : mainWindow->devices)
        if (static_cast<int>(record.instance) == pairingInstance) {
            sendWithoutReply(pairingInstance, ":BT0\r");
            break;
        }
}

// Rebuilds the whole tree from the window's device list, asking devices for names and descriptions
// on the way, so it can block for several reply waits. Buttons, pairing state and the warning
// about shared IDs are set anew with it.
void aboutwidget::onHardwareChange()
{
    // Pairing cannot outlive the rows that started it: the board stops too.
    endPairingBeforeRebuild();

    NuvraWrapper* wrapper = getMgrWrapper();
    // Held until Unlock() near the end. No guard object releases it, so a return added in between
    // would leave the wrapper locked.
    if (wrapper)
        wrapper->Lock();

    model->removeRows(0, model->rowCount());
    // The hashes are keyed by row number and have to be emptied together with the rows, or a new
    // row would find the record of an old one.
    deviceRecords.clear();
    deviceDescriptions.clear();
    resetHub->setEnabled(false);
    upgrade->setEnabled(false);
    unregisterWX7->setEnabled(false);
    for (QPushButton* b : {systemTools, unbindPens, bindPens}) {
        b->setEnabled(false);
        b->setVisible(false);
    }
    // setChecked() does not emit clicked(), so this sends no pairing command.
    bindPens->setChecked(false);
    bindPens->setText(QStringLiteral("Add Pens"));
    // A count of -1 stops the flash, hides the strip and makes isPairing() false.
    pairingIndicator->setCount(-1);
    bool showSystemTools = false;
    bool showPenButtons = false;
    // Board ID -> whether a board of that ID can be renumbered here (V3.xx, version 300 to 399).
    QMap<unsigned int, QList<bool>> boardsById;

    if (wrapper) {
        const bool showAll = mainWindow->settings.showAllWirelessDevices;
        for (const _NUVRA_DEVICE_INFO& record : mainWindow->devices) {
            // Taken before the row is appended, so it is the position the row will have.
            const int rowNumber = model->rowCount();
            const QModelIndex row = insertData(record, QModelIndex());
            const QString info = deviceText(record);
            if (record.deviceSubClass == kConnectionNetwork) {
                // A read-only network device keeps its plain row: it is neither asked for its name
                // nor given a child row.
                if (record.readOnly)
                    continue;
                SynchronousExchange exchange(wrapper, static_cast<int>(record.instance));
                if (exchange.send(":GL\r"))
                    exchange.readUntil(kReplyWaitMs, [&](const unsigned char* packet, int length) {
                        // A length byte below 3 would leave no name; this also rejects packets
                        // whose length byte is zero.
                        if (length < 3 || packet[1] != kNetworkNameReply || packet[0] < 3)
                            return false;
                        // The network name is decoded as UTF-8, unlike the other device texts on
                        // this page, which are Latin-1.
                        const QByteArray name(reinterpret_cast<const char*>(packet + 2), length - 2);
                        model->setData(row, QString::fromUtf8(name), Qt::EditRole);
                        return true;
                    });
                const int count = mainWindow->wirelessDeviceCount(static_cast<int>(record.instance), kNetworkHubKind);
                if (count != 0 || showAll) {
                    // Built like the count rows of a hub: no version letter, and 1 as the high
                    // part so that a zero count is shown.
                    _NUVRA_DEVICE_INFO child{};
                    child.deviceSubClass = kConnectionNetwork;
                    child.versionNumber = kNetworkHubKind * 100;
                    child.instance = record.instance;
                    child.serialLow = static_cast<unsigned int>(count);
                    child.serialHigh = 1;
                    std::memcpy(child.driverVersion, record.driverVersion, sizeof child.driverVersion);
                    insertData(child, row);
                }
            } else if (NuvraBoardInfo::isHID(info)) {
                if (!queryHidDescription(record, row, rowNumber))
                    continue;
                // These flags decide only whether the buttons are visible, and one matching board
                // is enough. Which of them can be clicked depends on the selected row, in
                // onSelectionChanged().
                if (boardInfo_.isBoard(BOARD_CORVEL, info))
                    showSystemTools = true;
                else if (boardInfo_.isBoard(BOARD_QBTOUCH_SECOND, info) || boardInfo_.isBoard(BOARD_IDS_ONLY, info))
                    showPenButtons = true;
                else if (boardInfo_.isBoard(BOARD_SENNIC, info) && NuvraBoardInfo::isBluetoothSupported(info))
                    showPenButtons = true;
            } else if (isHub(record.versionNumber)) {
                listHubDevices(record, row);
            } else if (!hasDriverVersion(record)) {
                // The result is not needed here: without an answer the row stays as insertData()
                // filled it.
                queryHidDescription(record, row, rowNumber);
            } else {
                // Only boards that reach this branch are compared for shared IDs; network devices,
                // HID boards, hubs and devices without a driver version are not.
                boardsById[record.penType].append(record.versionNumber >= 300 && record.versionNumber <= 399);
            }
        }
    }

    // Expanded first so that the child rows count towards the column widths.
    deviceTree->expandAll();
    for (int column = 0; column < kColumns; ++column)
        deviceTree->resizeColumnToContents(column);
    // A pair of boards is mended by renumbering one of them; only V3.xx boards take a new ID here.
    bool duplicateId = false, renumberable = false, othersShare = false;
    for (const QList<bool>& boards : qAsConst(boardsById)) {
        if (boards.size() < 2)
            continue;
        duplicateId = true;
        // Two boards with ID 2, version 350 and 210, give true and false: both flags are set and
        // the last of the three texts appears. Two V3 boards set only the first flag, two others
        // only the second.
        renumberable |= boards.contains(true);
        othersShare |= boards.contains(false);
    }
    if (!duplicateId)
        duplicateWarning->clear();
    else if (!othersShare)
        duplicateWarning->setText(tr("Some of your boards share the same ID. This may cause problems. Double click "
                                     "on the ID of the board you want to renumber."));
    else if (!renumberable)
        duplicateWarning->setText(tr("Some of your boards share the same ID. This may cause problems. Only NuvraBoard "
                                     "V3 boards (firmware V3.xx) can be renumbered here: connect only one of the boards "
                                     "that share an ID at a time."));
    else
        duplicateWarning->setText(tr("Some of your boards share the same ID. This may cause problems. Double click on "
                                     "the ID of a NuvraBoard V3 (firmware V3.xx) to renumber it; other boards cannot be "
                                     "renumbered here: connect only one of those that share an ID at a time."));
    duplicateWarning->setVisible(duplicateId);
    systemTools->setVisible(showSystemTools);
    bindPens->setVisible(showPenButtons);
    unbindPens->setVisible(showPenButtons);

    if (wrapper) {
        wrapper->Unlock();
        // Called after Unlock(), so the check runs without the lock taken above.
        mainWindow->checkSennicFirmwareValidity();
    }
}

void aboutwidget::on_showAllWireless_clicked(bool checked)
{
    if (mainWindow) {
        mainWindow->settings.showAllWirelessDevices = checked;
        mainWindow->settings.save();
    }
    onHardwareChange();
}

// Finds the stored record of the selected row, or null if there is none. The pointer leads into
// deviceRecords and must not be kept across a rebuild.
const _NUVRA_DEVICE_INFO* aboutwidget::recordOf(const QList<QModelIndex>& indexes) const
{
    // Child rows are refused because their row numbers start again at 0 under each parent and
    // would pick up the record of an unrelated top-level row.
    if (indexes.isEmpty() || indexes.first().parent().isValid())
        return nullptr;
    const auto it = deviceRecords.constFind(indexes.first().row());
    return it == deviceRecords.constEnd() ? nullptr : &it.value();
}

bool aboutwidget::isBoard(BOARD_TYPE type, QList<QModelIndex> indexes)
{
    const _NUVRA_DEVICE_INFO* record = recordOf(indexes);
    return record && boardInfo_.isBoard(type, deviceText(*record));
}

bool aboutwidget::isBoardWithTouches(BOARD_TYPE type, QList<QModelIndex> indexes, int touches)
{
    const _NUVRA_DEVICE_INFO* record = recordOf(indexes);
    return record && boardInfo_.isBoardWithTouches(type, deviceText(*record), touches);
}

void aboutwidget::enableButtonForBoard(BOARD_TYPE type, QPushButton* button, QList<QModelIndex> indexes)
{
    // This can enable but not disable, so calls for several types can follow one another. The
    // buttons have to be reset before the first of them.
    if (isBoard(type, indexes))
        button->setEnabled(true);
}

void aboutwidget::disableButtonForBoardWithTouches(BOARD_TYPE type, QPushButton* button, QList<QModelIndex> indexes,
                                                   int touches)
{
    if (isBoardWithTouches(type, indexes, touches))
        button->setEnabled(false);
}

// A row without a record leaves currentInstance at the device chosen before.
void aboutwidget::setDeviceInstance(QList<QModelIndex> indexes)
{
    if (const _NUVRA_DEVICE_INFO* record = recordOf(indexes))
        currentInstance = static_cast<int>(record->instance);
}

void aboutwidget::resetButtons()
{
    for (QPushButton* b : {systemTools, upgrade, bindPens, unbindPens})
        b->setEnabled(false);
}

void aboutwidget::onSelectionChanged(const QItemSelection& selected, const QItemSelection&)
{
    QList<QModelIndex> indexes = selected.indexes();
    // Sorted by column because cell() uses the column number as a position in this list.
    std::sort(indexes.begin(), indexes.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.column() < b.column(); });
    // A cleared selection gives no indexes. cell() then returns empty values, which read as 0 or
    // an empty string, and the buttons come out disabled.
    const bool row = indexes.size() >= kColumns;
    const auto cell = [&](int column, int role) {
        return row ? indexes.at(column).data(role) : QVariant();
    };
    resetButtons();

    const int version = cell(kFirmware, Qt::UserRole).toInt();
    const bool driverShown = row && !cell(kDriverVersion, Qt::EditRole).toString().isEmpty();
    // The hub versions, 500 to 599, and the server versions, 2000 to 2099, can be reset, provided
    // the driver version is known.
    resetHub->setEnabled(driverShown && ((version >= 500 && version <= 599) || (version >= 2000 && version <= 2099)));

    const int connection = cell(kId, Qt::UserRole + 3).toInt();
    if (!row) {
        unregisterWX7->setEnabled(false);
    } else if (connection == kConnectionWireless) {
        // A row with a zero low serial part, such as "0 Registered", turns the button into
        // Register; on_unregisterWX7_clicked() makes the same test to choose its action.
        const bool registered = cell(kId, Qt::UserRole + 5).toUInt() != 0;
        unregisterWX7->setText(registered ? tr("Unregister") : tr("Register"));
        unregisterWX7->setToolTip(registered ? tr("Unregister wireless NuvraBoard.")
                                             : tr("Register wireless NuvraBoard."));
        const int idVersion = cell(kId, Qt::UserRole).toInt();
        unregisterWX7->setEnabled(idVersion >= 800 && idVersion <= 899);
    } else {
        unregisterWX7->setEnabled(false);
    }

    // The general rule comes first and the board types below may add to it. The two-touch
    // exceptions have to come last, or a later call would enable the button again.
    upgrade->setEnabled(row && connection != kConnectionSerial && connection != kConnectionNetwork && driverShown);
    enableButtonForBoard(BOARD_CORVEL, upgrade, indexes);
    enableButtonForBoard(BOARD_CORVEL, systemTools, indexes);
    for (BOARD_TYPE type : {BOARD_QBTOUCH, BOARD_QBTOUCH_SECOND, BOARD_QB3_5XX, BOARD_SENNIC})
        enableButtonForBoard(type, upgrade, indexes);
    disableButtonForBoardWithTouches(BOARD_QBTOUCH, upgrade, indexes, 2);
    disableButtonForBoardWithTouches(BOARD_QBTOUCH_SECOND, upgrade, indexes, 2);

    if (indexes.size() >= 5 && !indexes.first().parent().isValid()) {
        QString description = deviceDescriptions.value(indexes.first().row());
        // Pairing on this board type depends on the Bluetooth module version in the description.
        // "(BT v2.1)" is cut to "v2.1)", then to "2.1", and split into 2 and 1; the first part has
        // to be at least 2. "1.9" fails, and so does "2", which has no second part.
        const int at = description.indexOf(QLatin1String("(BT "));
        if (at >= 0) {
            QString module = description.mid(at + 4).remove(QLatin1Char(')'));
            if (module.startsWith(QLatin1Char('v'), Qt::CaseInsensitive))
                module.remove(QLatin1Char('v'), Qt::CaseInsensitive);
            const QStringList parts = module.split(QLatin1Char('.'), Qt::KeepEmptyParts);
            bool numeric = false;
            // toInt() sets numeric before the last operand reads it, so the order of these tests
            // matters.
            if (parts.size() == 2 && parts.first().toInt(&numeric) >= 2 && numeric) {
                enableButtonForBoard(BOARD_QBTOUCH_SECOND, bindPens, indexes);
                enableButtonForBoard(BOARD_QBTOUCH_SECOND, unbindPens, indexes);
            }
        }
    }
    // These types get the pen buttons whatever their description says.
    for (BOARD_TYPE type : {BOARD_SENNIC, BOARD_IDS_ONLY}) {
        enableButtonForBoard(type, bindPens, indexes);
        enableButtonForBoard(type, unbindPens, indexes);
    }
    setDeviceInstance(indexes);
}

void aboutwidget::on_upgrade_clicked()
{
    QList<QModelIndex> indexes = selectionModel->selectedIndexes();
    if (indexes.isEmpty())
        return;
    // The selection covers whole rows, so any of its indexes leads to the ID cell of that row.
    const QModelIndex id = indexes.first().siblingAtColumn(kId);
    const int connection = id.data(Qt::UserRole + 3).toInt();
    const int instance = id.data(Qt::UserRole + 1).toInt();
    const int version = id.data(Qt::UserRole).toInt();
    // For wireless devices the receiver gets the kind, 1200 becoming 12; for others the full
    // version number. This method only announces the request.
    if (getMgrWrapper())
        emit upgradeDevice(instance, connection == kConnectionWireless ? version / 100 : version);
}

void aboutwidget::on_resetHub_clicked()
{
    if (QMessageBox::question(this, tr("NuvraManager"),
                              tr("This Will Remove All Registered Devices And Reset The Hub To Its Default State.\n"
                                 "Do You Really Want To Continue ?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // Read after the question, because the dialog runs an event loop in which a hardware change
    // can rebuild the rows.
    const QModelIndexList indexes = selectionModel->selectedIndexes();
    if (indexes.isEmpty() || !getMgrWrapper())
        return;
    const int instance = indexes.first().siblingAtColumn(kDescription).data(Qt::UserRole).toInt();
    {
        // The inner block closes this channel before onHardwareChange() opens channels of its own.
        // The list is rebuilt whether or not the hub confirmed.
        SynchronousExchange exchange(getMgrWrapper(), instance);
        if (exchange.send(":CS99\r"))
            exchange.readUntil(kReplyWaitMs, isOkReply);
    }
    onHardwareChange();
}

void aboutwidget::on_unregisterWX7_clicked()
{
    const QModelIndexList indexes = selectionModel->selectedIndexes();
    if (indexes.isEmpty())
        return;
    // Copied as plain numbers before the question, so the removal concerns the row chosen at the
    // click even if the tree is rebuilt while the dialog is open.
    const int instance = indexes.first().siblingAtColumn(kDescription).data(Qt::UserRole).toInt();
    const unsigned int serialHigh = indexes.first().siblingAtColumn(kId).data(Qt::UserRole + 4).toUInt();
    const unsigned int serialLow = indexes.first().siblingAtColumn(kId).data(Qt::UserRole + 5).toUInt();
    if (!getMgrWrapper())
        return;
    if (serialLow == 0) {
        mgrwidget::wx7register();
        return;
    }
    if (QMessageBox::question(this, tr("NuvraManager"),
                              tr("This Will Remove The Selected Device.\nDo You Really Want To Continue ?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    {
        SynchronousExchange exchange(getMgrWrapper(), instance);
        // A low part of 0x00010203 and a high part of 0x0405 give ":RD000102030405". The mask
        // keeps the last field at four digits.
        const QByteArray command = QStringLiteral(":RD%1%2\r")
                                       .arg(serialLow, 8, 16, QLatin1Char('0'))
                                       .arg(serialHigh & 0xFFFF, 4, 16, QLatin1Char('0'))
                                       .toLatin1();
        if (exchange.send(command.constData())) {
            // The hub first has to send a verify packet with 9 in byte 3; after the second command
            // one with 0 is awaited. A time-out in either wait is no error here, as the rebuilt
            // list shows the outcome.
            exchange.readUntil(kReplyWaitMs, [](const unsigned char* packet, int length) {
                return length >= 4 && packet[1] == kVerifyReply && packet[3] == 9;
            });
            if (exchange.send(":VE\r"))
                exchange.readUntil(kVerifyWaitMs, [](const unsigned char* packet, int length) {
                    return length >= 4 && packet[1] == kVerifyReply && packet[3] == 0;
                });
        }
    }
    onHardwareChange();
}

void aboutwidget::on_systemTools_clicked()
{
    launchTirnel(QStringLiteral("systemtools"));
}

void aboutwidget::launchTirnel(const QString& page)
{
    // An existing window is only brought forward. The page, version and device IDs passed in are
    // those of the call that created it.
    if (!tirnelWindow) {
        QString version = QStringLiteral("V1.0");
        unsigned int vendorId = 0;
        unsigned int productId = 0;
        if (const _NUVRA_DEVICE_INFO* record = recordOf(selectionModel->selectedIndexes())) {
            version = NuvraBoardInfo::getVersion(deviceText(*record));
            NuvraBoardInfo::getVendorAndProductId(deviceText(*record), vendorId, productId);
        }
        if (!createTirnel)
            return;
        tirnelWindow = createTirnel(this, page, version, vendorId, productId);
        if (!tirnelWindow)
            return;
        // Makes the child a window of its own. Changing the flags hides a widget, so show() has to
        // follow.
        tirnelWindow->setWindowFlags(Qt::Dialog);
    }
    tirnelWindow->show();
    tirnelWindow->raise();
    tirnelWindow->setFocus();
}

void aboutwidget::onTirnelClosing()
{
    // Deleted later so that handlers of the window that are still running can finish; the pointer
    // is cleared at once, so the next launch makes a new window.
    if (tirnelWindow)
        tirnelWindow->deleteLater();
    tirnelWindow = nullptr;
    if (mainWindow)
        mainWindow->show();
}

NuvraWrapper* aboutwidget::getMgrWrapper() const
{
    return mainWindow ? mainWindow->getWrapper() : nullptr;
}

void aboutwidget::sendWithoutReply(int instance, const char* command)
{
    // The channel is needed only because send() refuses without one; it closes again on return
    // with no reply read. A null wrapper makes the call do nothing.
    SynchronousExchange exchange(getMgrWrapper(), instance);
    exchange.send(command);
}

void aboutwidget::on_bindPens_clicked()
{
    pairingInstance = currentInstance;
    // The button is checkable and has already changed when clicked() arrives, so this is the new
    // state.
    const bool checked = bindPens->isChecked();
    // Finishing within a second of the last accepted click is refused: the button is set back to
    // checked, which emits no further click, and nothing is sent.
    if (penPairingTimer.isActive() && !checked) {
        bindPens->setChecked(true);
        return;
    }
    doBindPens(checked);
    bindingPens = checked;
    bindPens->setText(checked ? QStringLiteral("Finish") : QStringLiteral("Add Pens"));
    // Has to follow the assignment of bindingPens, which it reads to choose between locking the
    // buttons and restoring them.
    updateButtonsForBinding();
    penPairingTimer.start(kStopRefusedMs);
}

void aboutwidget::doBindPens(bool on)
{
    pairingCompleted = false;
    // isPairing() follows the counts given to the indicator, not the button, so a stop command
    // goes out only after a count other than -1.
    if (!on && !pairingIndicator->isPairing())
        return;
    sendWithoutReply(pairingInstance, on ? ":BT1\r" : ":BT0\r");
}

void aboutwidget::updateButtonsForBinding()
{
    // While pens are being added, the selected board can be neither upgraded nor cleared.
    if (bindingPens) {
        upgrade->setEnabled(false);
        unbindPens->setEnabled(false);
        return;
    }
    const QItemSelection current = selectionModel->selection();
    // Runs the selection rules again for the unchanged selection; the second argument is not used
    // there.
    onSelectionChanged(current, current);
}

void aboutwidget::clearPens()
{
    // The notice appears at once, without waiting for the board to confirm.
    pairingIndicator->pensCleared();
    sendWithoutReply(pairingInstance, ":BC\r");
}

void aboutwidget::on_unbindPens_clicked()
{
    pairingInstance = currentInstance;
    clearPens();
}

void aboutwidget::showMessage(const QString& text)
{
    if (!mainWindow)
        return;
    mainWindow->showMessage(text, false);
    mainWindow->statusBar()->showMessage(text, kMessageMs);
}

void aboutwidget::onDataReceived(const int, QByteArray packet, const unsigned int size)
{
    // Only three-byte packets carry the pen messages: the type is in byte 1 and the value in byte
    // 2.
    if (size != 3 || packet.size() < 3)
        return;
    const auto type = static_cast<unsigned char>(packet.at(1));
    const auto value = static_cast<unsigned char>(packet.at(2));
    if (type == kPenBatteryLow) {
        // After one message further low-battery packets are ignored for a minute, so the user is
        // not told again and again.
        if (penBatteryMessageTimer.isActive())
            return;
        //: Message displayed when the pen battery volts low message is received.
        showMessage(tr("One of the pen batteries is low."));
        penBatteryMessageTimer.start(kBatteryMessageQuietMs);
    } else if (type == kPenCount) {
        // The count comes as a character: '1' (0x31) gives 1, and 0x2F gives -1, which ends the
        // display.
        pairingIndicator->setCount(value - 0x30);
    } else if (type == kPairingMode) {
        // Off and on are accepted both as plain numbers and as the characters '0' and '1'.
        if (value == 0x00 || value == 0x30) {
            bindPens->setChecked(false);
            bindPens->setText(QStringLiteral("Add Pens"));
            // After a complete pairing the strip keeps its final text; hiding it here would remove
            // that text as soon as the board leaves pairing mode.
            if (!pairingCompleted)
                pairingIndicator->setCount(-1);
            bindingPens = false;
            updateButtonsForBinding();
        } else if (value == 0x01 || value == 0x31) {
            // The flash and the instruction start on the board's own report, not on the button
            // click.
            pairingIndicator->setCount(0);
        }
    }
}

void aboutwidget::onPenPairingComplete()
{
    pairingCompleted = false;
    // setCount() emits the signal before it stores the new state, so this tells whether pairing
    // was running before the final count. A final count out of the blank sends no stop.
    if (pairingIndicator->isPairing())
        sendWithoutReply(pairingInstance, ":BT0\r");
    // Set after the stop command so that the "off" packet handled later finds it and leaves the
    // text in place.
    pairingCompleted = true;
    bindingPens = false;
    bindPens->setText(QStringLiteral("Add Pens"));
}

void aboutwidget::onPenBatteryMessageTimer()
{
    penBatteryMessageTimer.stop();
}

void aboutwidget::onPenPairingTimer()
{
    penPairingTimer.stop();
}

void aboutwidget::onDoubleClicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    if (index.column() == kId) {
        const int version = index.data(Qt::UserRole).toInt();
        // Only versions 300 to 399 take a new ID, the same range that onHardwareChange() counts as
        // able to be renumbered.
        if (version < 300 || version > 399)
            return;
        bool ok = false;
        const int id = QInputDialog::getInt(mainWindow, tr("NuvraManager"), tr("Select a new board ID (from1 to 4)"),
                                            index.data(Qt::EditRole).toString().toInt(), 1, 4, 1, &ok);
        if (!ok || !getMgrWrapper())
            return;
        // An ID of 3 is sent as ":UR03". No reply is awaited, and the cell is not changed here.
        const QByteArray command = QStringLiteral(":UR%1\r").arg(id, 2, 10, QLatin1Char('0')).toLatin1();
        getMgrWrapper()->SendCommand(index.data(Qt::UserRole + 1).toInt(), command.constData());
    } else if (index.column() == kDescription) {
        // Only Bluetooth boards can be renamed; the subclass and port name were stored in this
        // cell by insertData().
        if (index.data(Qt::UserRole + 1).toInt() != kConnectionSerial
            || !index.data(Qt::UserRole + 2).toString().contains(QLatin1String("bluetooth")))
            return;
        const QString current = index.data(Qt::EditRole).toString();
        bool ok = false;
        const QString answer = QInputDialog::getText(mainWindow, tr("NuvraManager"), tr("Select a new board name"),
                                                     QLineEdit::Normal, current, &ok);
        if (!ok)
            return;
        // simplified() also trims the ends and joins runs of spaces, so a name of spaces alone
        // counts as empty.
        QString name = printableLatin1(answer).simplified();
        if (name.isEmpty() || name == current)
            return;
        // Trimmed again because the cut to 20 characters can leave a space at the end. Each
        // Latin-1 character becomes one byte, so the name takes at most 20 bytes of the command.
        name = name.left(kRenameRoom).trimmed();
        NuvraWrapper* wrapper = getMgrWrapper();
        if (!wrapper)
            return;
        const QByteArray command = ":WN" + name.toLatin1() + "\r";
        // The tree shows the new name only if the command was sent.
        if (wrapper->SendCommand(index.data(Qt::UserRole).toInt(), command.constData()) > 0)
            model->setData(index, name, Qt::EditRole);
    }
}
