/*
 * Captures four keyboard shortcuts and moves them between tables, XML files and a HID controller.
 * The parts meet in m_data and m_mode: a caller fills a table, sets the mode and asks the board
 * for its identity, and onDataReceived carries on, one command per reply, until stopUSB returns
 * the mode to Idle. The mode must be set before the request, as it decides both the next packet
 * and the text in the fields. Each complete write restarts a one-shot timer, so a silent board
 * ends the exchange too. Key and mouse events come through eventFilter and edit only the selected
 * hotkey.
 */
#include "sennicshortcutmanager.h"

#include "HidWrapper.h"
#include "SennicCommandReport.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const QString kPresetFile = QStringLiteral("/etc/xdg/Halvane/nuvraboardshortcuts.xml");
const QString kUserFile = QStringLiteral("/var/lib/halvane/nuvraboardusershortcuts.xml");

// HID keyboard modifier bits of the keys the capture takes: Super is the
// system's Command.
unsigned char modifierBit(int key)
{
    // The results are single bits, so updateKey can add one with OR and take one away with AND
    // NOT; 0 tells it that the key is no modifier.
    switch (key) {
    case Qt::Key_Shift: return 2;
    case Qt::Key_Control: return 1;
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Meta: return 8;
    case Qt::Key_Alt: return 4;
    default: return 0;
    }
}

// The same keys that convertKeyToCode can map and keyName can print. A key added here alone would
// be captured, but shown without a name and sent as code 0.
bool isMainKey(int key)
{
    return (key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z) ||
           (key >= Qt::Key_F1 && key <= Qt::Key_F12) || key == Qt::Key_Delete || key == Qt::Key_Home ||
           key == Qt::Key_PageUp || key == Qt::Key_PageDown;
}

// Qt's codes for digits and letters equal their characters; F keys count from Key_F1, so Key_F12
// gives 11 + 1 = 12. Key 0 of an empty entry gives an empty string.
QString keyName(int key)
{
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return QString(QChar(key));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return QStringLiteral("F") + QString::number(key - Qt::Key_F1 + 1);
    switch (key) {
    case Qt::Key_Delete: return QStringLiteral("Delete");
    case Qt::Key_Home: return QStringLiteral("Home");
    case Qt::Key_PageUp: return QStringLiteral("Page Up");
    case Qt::Key_PageDown: return QStringLiteral("Page Down");
    default: return QString();
    }
}

QFont helvetica(int pointSize, bool bold)
{
    QFont f(QStringLiteral("Helvetica"), pointSize);
    f.setBold(bold);
    return f;
}

} // namespace

sennicshortcutmanager::sennicshortcutmanager(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sennicshortcutmanager"));
    hide();
    setupUI();
}

sennicshortcutmanager::~sennicshortcutmanager()
{
    removeEventFilter(this);
    killTimeoutTimer();
    // The children are still alive here, as QWidget deletes them after this body, so the reset can
    // write to fields and buttons.
    stopUSB(true);
}

void sennicshortcutmanager::setupUI()
{
    setWindowTitle(tr("Halvane Shortcut Manager"));
    setMinimumWidth(500);
    auto* rows = new QVBoxLayout(this);
    const QFont labelFont = helvetica(16, false);
    auto label = [&](const QString& text) {
        auto* l = new QLabel(text, this);
        l->setFont(labelFont);
        rows->addWidget(l);
    };
    label(tr("Click on hotkey 1-4 and enter a shortcut sequence using your keyboard."));
    label(tr("Accepted keys are Shift, Ctrl, Alt, Win, A-Z, F1-F12."));
    for (int n = 0; n < kHotkeys; ++n) {
        rows->addSpacing(10);
        auto* row = new QHBoxLayout;
        row->addSpacing(50);
        auto* field = new QLineEdit(QStringLiteral("0"), this);
        field->setObjectName(QStringLiteral("hotkey%1").arg(n + 1));
        field->setAlignment(Qt::AlignLeft);
        field->setMinimumWidth(200);
        field->setFont(helvetica(18, true));
        field->setFrame(false);
        // Read-only, because fieldText makes the text; key strokes reach updateKey through the
        // filter installed next.
        field->setReadOnly(true);
        field->installEventFilter(this);
        row->addWidget(field);
        rows->addLayout(row);
        m_fields[n] = field;
    }
    rows->addSpacing(20);
    label(tr("Press Send to send shortcuts to the board."));
    label(tr("Press Receive to receive shortcuts from the board."));
    label(tr("Press Restore to restore the factory default shortcut configuration."));
    rows->addSpacing(10);
    auto* buttons = new QHBoxLayout;
    auto button = [&](const QString& text, void (sennicshortcutmanager::*slot)()) {
        auto* b = new QPushButton(text, this);
        b->setMaximumWidth(80);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b, 0, Qt::AlignLeft);
        return b;
    };
    m_send = button(tr("Send"), &sennicshortcutmanager::onClickedSend);
    m_receive = button(tr("Receive"), &sennicshortcutmanager::onClickedReceive);
    m_restore = button(tr("Restore"), &sennicshortcutmanager::onClickedRestore);
    m_exit = button(tr("Exit"), &sennicshortcutmanager::onClickedExit);
    buttons->addStretch(1);
    rows->addLayout(buttons);
}

// Puts the size before the last four characters, so the path must end in an extension like .xml.
// Size 75 turns nuvraboardshortcuts.xml into nuvraboardshortcuts_75.xml; size 0 counts as 82.
QString sennicshortcutmanager::withSize(const QString& path, int size)
{
    QString p = path;
    return p.insert(p.size() - 4, QStringLiteral("_") + QString::number(size == 0 ? 82 : size));
}

QString sennicshortcutmanager::getPresetShortcutPath() const
{
    return withSize(kPresetFile, boardSize);
}

QString sennicshortcutmanager::getUserShortcutPath() const
{
    return withSize(kUserFile, boardSize);
}

void sennicshortcutmanager::launch(int size)
{
    boardSize = size;
    std::fill(std::begin(m_data.currentTable), std::end(m_data.currentTable), ShortcutInfo());
    fillTable();
    select(-1);
    show();
    raise();
    activateWindow();
    if (connectToBoard()) {
        m_mode = Receive;
        sendIdentityRequest();
    } else {
        boardNotFound();
    }
    // Drawn again because the mode may have changed since the first call: the fields now show the
    // receiving text, or stay empty if the request failed.
    fillTable();
    select(-1);
    // Lets clicks beside the fields and keys typed with the focus on the window reach eventFilter.
    // Installing the same filter at a later launch doesn't make it run twice.
    installEventFilter(this);
}

// Builds the expected table in referenceTable: the preset, with entries 24 to 31 from the user
// file if that opens. currentTable is scratch space here and later takes the board's answer. True
// means that the preset was loaded, not that the request went out.
bool sennicshortcutmanager::validateShortcutKeys(int size, QString)
{
    boardSize = size;
    if (!loadShortcutData(true, m_data.referenceTable, getPresetShortcutPath()))
        return false;
    if (loadShortcutData(true, m_data.currentTable, getUserShortcutPath()))
        std::copy(m_data.currentTable + kFirstUserEntry, m_data.currentTable + kLastUserEntry + 1,
                  m_data.referenceTable + kFirstUserEntry);
    m_mode = Validate;
    sendIdentityRequest();
    return true;
}

// Merges the same two files as validateShortcutKeys, but into currentTable, the table that
// onDataReceived packs in Send mode, and sends it without comparing.
bool sennicshortcutmanager::loadAndSendShortcutData(int size)
{
    boardSize = size;
    if (!loadShortcutData(true, m_data.currentTable, getPresetShortcutPath()))
        return false;
    if (loadShortcutData(true, m_data.referenceTable, getUserShortcutPath()))
        std::copy(m_data.referenceTable + kFirstUserEntry, m_data.referenceTable + kLastUserEntry + 1,
                  m_data.currentTable + kFirstUserEntry);
    m_mode = Send;
    sendIdentityRequest();
    return true;
}

bool sennicshortcutmanager::connectToBoard()
{
    if (m_device && m_connected)
        return true;
    // False keeps m_mode and the field texts: sendCommand gets here after its caller has already
    // set the mode for the coming exchange.
    stopUSB(false);
    m_device = new HidWrapper;
    bool found = false;
    for (size_t i = 0; i < sennic::SennicVendorID.size() && !found; ++i)
        found = m_device->initialise(sennic::SennicVendorID[i], sennic::SennicProductID[i], sennic::kUsagePage,
                                     sennic::kUsage);
    if (!found) {
        stopUSB(true);
        return false;
    }
    m_connected = true;
    // Queued, so the handler runs from the event loop and not inside the device's signal; it may
    // therefore delete the device through stopUSB.
    connect(m_device, &HidWrapper::dataReceived, this, &sennicshortcutmanager::onDataReceived, Qt::QueuedConnection);
    m_device->setTimeout(kTimeoutMs);
    m_device->startAsyncRead(sennic::kReportId, sennic::kReportLength);
    return true;
}

// Works on a copy of at most kRecordLength bytes, so the caller needs no checksum and its record
// stays unchanged. Both ways to fail have run stopUSB(true) by the time false is returned, so the
// mode is Idle and the buttons are enabled again.
bool sennicshortcutmanager::sendCommand(unsigned char* record, unsigned int length)
{
    if (!connectToBoard())
        return false;
    SennicCommandReport r;
    std::memcpy(r.data(), record, std::min<size_t>(length, sennic::kRecordLength));
    sennic::setChecksum(r);
    unsigned long written = 0;
    if (m_device->write(sennic::kReportId, r.data(), sennic::kReportLength, written) &&
        written == sennic::kReportLength) {
        // Each command gives the board another kTimeoutMs, so the limit applies to one step and
        // not to the whole transfer of 22 packets.
        refreshTimeoutTimer(kTimeoutMs);
        return true;
    }
    stopUSB(true);
    return false;
}

// Can be called with no device open. A running time-out timer isn't stopped, so it may fire later
// and run this again, which has no effect when nothing is under way.
void sennicshortcutmanager::stopUSB(bool resetUi)
{
    if (resetUi) {
        enableButtons(true);
        // Must come before fillTable, since fieldText shows progress text in the other modes.
        m_mode = Idle;
        fillTable();
    }
    if (m_device) {
        m_device->stopAsyncRead();
        disconnect(m_device, nullptr, this, nullptr);
        delete m_device;
        m_device = nullptr;
    }
    m_connected = false;
    m_packetIndex = 0;
}

void sennicshortcutmanager::onTimeout()
{
    if (m_timeoutTimer) {
        m_timeoutTimer->deleteLater();   // inside its own signal
        // Cleared so that the next refreshTimeoutTimer makes a new timer instead of starting one
        // that is about to be deleted.
        m_timeoutTimer = nullptr;
    }
    stopUSB(true);
    qDebug("SennicShortcutManager timeout");
}

void sennicshortcutmanager::refreshTimeoutTimer(unsigned int ms)
{
    if (!m_timeoutTimer) {
        m_timeoutTimer = new QTimer(this);
        m_timeoutTimer->setSingleShot(true);
        connect(m_timeoutTimer, &QTimer::timeout, this, &sennicshortcutmanager::onTimeout);
    }
    // Starting a running timer begins its count again, so it fires only after ms have passed
    // without another call.
    m_timeoutTimer->start(int(ms));
}

void sennicshortcutmanager::killTimeoutTimer()
{
    if (!m_timeoutTimer)
        return;
    m_timeoutTimer->stop();
    m_timeoutTimer->deleteLater();
    m_timeoutTimer = nullptr;
}

bool sennicshortcutmanager::queryShortcutCapabilities()
{
    return sendIdentityRequest();
}

void sennicshortcutmanager::enableButtons(bool enable)
{
    for (QPushButton* b : {m_send, m_receive, m_restore, m_exit})
        if (b)
            b->setEnabled(enable);
}

// The table is touched only once the file is open, so a missing file or a cancelled dialog leaves
// it as it was. After that it is rewritten whole, and the result is true even if the file held no
// hotkey.
bool sennicshortcutmanager::loadShortcutData(bool silent, ShortcutInfo* table, QString path)
{
    if (!silent && path.isEmpty())
        path = QFileDialog::getOpenFileName(this, tr("Open File"), QString(), tr("XML Files (*.xml)"));
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (!silent)
            QMessageBox::critical(this, tr("Error"), tr("Could not open file"));
        return false;
    }
    QTextStream in(&file);
    in.setCodec("UTF-8");
    shortcutdata::readShortcutXMLFile(&in, table);
    return true;
}

bool sennicshortcutmanager::saveShortcutData(bool silent, QString path)
{
    if (!silent && path.isEmpty())
        path = QFileDialog::getSaveFileName(this, tr("Save File"), QString(), tr("XML Files (*.xml)"));
    if (path.isEmpty())
        return false;
    // Replaced whole: a reader never sees half a file, a failed write keeps the old one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (!silent)
            QMessageBox::critical(this, tr("Error"), tr("Could not open file"));
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::WriteGroup | QFileDevice::ReadOther);
    QTextStream out(&file);
    m_data.writeShortcutXMLFile(&out);
    // Relies on writeShortcutXMLFile flushing the stream: text still in its buffer would be
    // missing from both the status and the committed file.
    return out.status() == QTextStream::Ok && file.commit();
}

// Ids and positions of all 64 entries come from the preset, and so do the shortcuts outside 24 to
// 31; just those eight keep what currentTable holds. currentTable stays in this merged form, which
// onClickedSend then sends. Without a preset nothing is changed or saved.
bool sennicshortcutmanager::autoSaveUserData()
{
    if (!loadShortcutData(true, m_data.referenceTable, getPresetShortcutPath()))
        return false;
    for (int i = 0; i < shortcutdata::kEntries; ++i) {
        const ShortcutInfo& r = m_data.referenceTable[i];
        ShortcutInfo& c = m_data.currentTable[i];
        c.id = r.id, c.x = r.x, c.y = r.y, c.width = r.width, c.height = r.height;
        if (i < kFirstUserEntry || i > kLastUserEntry)
            c.modifiers = r.modifiers, c.key = r.key;
    }
    return saveShortcutData(true, getUserShortcutPath());
}

// Hotkey n is read from the first entry of its pair, 24 + 2n, so n = 3 reads entry 30. Modifiers 5
// with key A give "Alt + Ctrl + A"; modifiers without a key, as during capture, end in " + ".
QString sennicshortcutmanager::fieldText(int hotkey) const
{
    if (m_mode == Receive || m_mode == Validate)
        return tr("Receiving shortcut data...");
    if (m_mode == Send)
        return tr("Sending shortcut data...");
    const ShortcutInfo& e = m_data.currentTable[kFirstUserEntry + 2 * hotkey];
    QString text;
    if (e.modifiers & 8)
        text += QStringLiteral("Cmd + ");
    if (e.modifiers & 4)
        text += QStringLiteral("Alt + ");
    if (e.modifiers & 2)
        text += QStringLiteral("Shift + ");
    if (e.modifiers & 1)
        text += QStringLiteral("Ctrl + ");
    return text + keyName(e.key);
}

void sennicshortcutmanager::fillTable()
{
    for (int n = 0; n < kHotkeys; ++n)
        if (m_fields[n])
            m_fields[n]->setText(fieldText(n));
    update();
}

// Takes 0 to 3, or -1 for none, after which updateKey ignores keys. m_freshSelection isn't
// touched, so whoever starts a capture sets it as well.
void sennicshortcutmanager::select(int hotkey)
{
    m_selectedHotkey = hotkey;
    for (int n = 0; n < kHotkeys; ++n) {
        const bool selected = n == hotkey;
        m_fields[n]->setFont(helvetica(selected ? 18 : 16, false));
        QPalette p = m_fields[n]->palette();
        p.setColor(QPalette::Text, selected ? Qt::blue : Qt::black);
        m_fields[n]->setPalette(p);
    }
    update();
}

bool sennicshortcutmanager::sendIdentityRequest()
{
    SennicCommandReport r = sennic::command(sennic::GetIdentity);
    return sendCommand(r.data(), sennic::kRecordLength);
}

bool sennicshortcutmanager::sendBlockRead(int offset)
{
    SennicCommandReport r = sennic::areaCommand(sennic::ReadConfigurationArea, sennic::AreaHotkeys, uint16_t(offset),
                                                shortcutdata::kPacketLength);
    return sendCommand(r.data(), sennic::kRecordLength);
}

bool sennicshortcutmanager::sendBlockPacket(int index)
{
    unsigned char record[sennic::kRecordLength];
    m_data.constructShortcutPacket(static_cast<unsigned char>(index), record);
    return sendCommand(record, sennic::kRecordLength);
}

void sennicshortcutmanager::boardNotFound()
{
    QMessageBox::information(this, tr("Error"), tr("Board not found !"));
}

// The merge comes first because the table is packed when the identity reply arrives. If the
// request fails, sendCommand has already enabled the buttons again, and only the message is left
// to show.
void sennicshortcutmanager::onClickedSend()
{
    enableButtons(false);
    autoSaveUserData();
    m_mode = Send;
    if (!sendIdentityRequest())
        boardNotFound();
    else
        fillTable();
}

void sennicshortcutmanager::onClickedReceive()
{
    enableButtons(false);
    m_mode = Receive;
    if (!sendIdentityRequest())
        boardNotFound();
    else
        fillTable();
}

// Saves the preset as the user file too, so that a later validateShortcutKeys or
// loadAndSendShortcutData doesn't bring the replaced shortcuts back. Without a preset file it
// changes nothing.
void sennicshortcutmanager::onClickedRestore()
{
    if (!loadShortcutData(true, m_data.currentTable, getPresetShortcutPath()))
        return;
    saveShortcutData(true, getUserShortcutPath());
    fillTable();
    select(-1);
    enableButtons(false);
    m_mode = Send;
    if (!sendIdentityRequest())
        boardNotFound();
    else
        fillTable();
}

void sennicshortcutmanager::onClickedExit()
{
    // Takes back only the filter that launch put on the window; those on the fields stay for the
    // next launch.
    removeEventFilter(this);
    killTimeoutTimer();
    stopUSB(true);
    hide();
}

void sennicshortcutmanager::onClickedNew()
{
    std::fill(std::begin(m_data.currentTable), std::end(m_data.currentTable), ShortcutInfo());
    fillTable();
    select(-1);
}

void sennicshortcutmanager::onClickedLoad()
{
    loadShortcutData(false, m_data.currentTable, QString());
    fillTable();
    select(-1);
}

void sennicshortcutmanager::onClickedSave()
{
    saveShortcutData(false, QString());
}

void sennicshortcutmanager::onCellClicked(int row, int)
{
    if (row >= 0 && row < kHotkeys) {
        select(row);
        m_freshSelection = true;
    }
}

void sennicshortcutmanager::onCellChanged() {}

// The reply code and m_mode choose the next command. Reads advance by the offset in the reply,
// writes by m_packetIndex.
void sennicshortcutmanager::onDataReceived(QByteArray packet, unsigned long bytesRead)
{
    const size_t length = std::min<size_t>(size_t(packet.size()), bytesRead);
    const auto* r = reinterpret_cast<const uint8_t*>(packet.constData());
    if (bytesRead == 0 || !sennic::replyValidStrict(r, length))
        return;
    switch (r[sennic::kReplyCode]) {
    case sennic::GetIdentity:
        // queryShortcutCapabilities sets no mode, so when nothing else is under way the reply to
        // it also ends here and closes the connection.
        if (r[6] < kMinimumVersion || m_mode == Idle) {
            stopUSB(true);
        } else if (m_mode == Receive || m_mode == Validate) {
            sendBlockRead(0);
        } else {
            m_packetIndex = 0;
            m_data.constructShortcutData(m_data.currentTable);
            sendBlockPacket(0);
        }
        break;
    case sennic::ReadConfigurationArea: {
        if (m_mode != Receive && m_mode != Validate)
            break;
        const int offset = sennic::replyOffset(r);
        if (offset > shortcutdata::kLastPacketOffset) {   // past the block: nothing written
            stopUSB(true);
            break;
        }
        // The largest offset let through is 1113, and 1113 + 53 = 1166, the size of block.
        std::memcpy(m_data.block + offset, r + sennic::kReplyData, shortcutdata::kPacketLength);
        if (offset != shortcutdata::kLastPacketOffset) {
            // Rounds down to a packet start and moves one on: 106 gives 2 * 53 + 53 = 159. From an
            // offset below 1113 this yields at most 1113, so the last packet can't be skipped.
            sendBlockRead(offset / shortcutdata::kPacketLength * shortcutdata::kPacketLength +
                          shortcutdata::kPacketLength);
            fillTable();
            select(-1);
            break;
        }
        // False means that a too high id left the table partly filled. Receive shows what came;
        // Validate counts it as a difference.
        const bool filled = m_data.blockToTable(m_data.currentTable);
        if (m_mode == Receive) {
            stopUSB(true);
            fillTable();
            select(-1);
            break;
        }
        // Reference entries for which isZero holds aren't compared, so they alone never cause a
        // write.
        bool same = filled;
        for (int i = 0; i < shortcutdata::kEntries && same; ++i)
            same = m_data.referenceTable[i].isZero() || m_data.referenceTable[i] == m_data.currentTable[i];
        if (same)
            break;   // the exchange ends with the time-out
        // A difference turns the exchange into a write of the whole reference table over the open
        // connection, with no second identity request.
        m_mode = Send;
        m_packetIndex = 0;
        m_data.constructShortcutData(m_data.referenceTable);
        sendBlockPacket(0);
        break;
    }
    case sennic::WriteConfigurationArea:
        // Only a reply with 1 in byte 5 counts. Those to packets 0 to 20 send the next packet; the
        // one to packet 21 makes the index 22 and ends the exchange.
        if (m_mode == Send && r[5] == 1 && ++m_packetIndex < shortcutdata::kPackets)
            sendBlockPacket(m_packetIndex);
        else
            stopUSB(true);
        break;
    default: break;
    }
}

// Edits the selected hotkey as keys go down and up. After a click, Ctrl sets modifiers to 1 and
// clears the key, Shift makes them 3, and A completes "Shift + Ctrl + A". Completing it deselects
// the hotkey, so the releases that follow are ignored and can't clear the modifiers.
void sennicshortcutmanager::updateKey(QKeyEvent* event, bool press)
{
    // Between a click and the first accepted press, releases are ignored: they belong to keys
    // already held down.
    if (event->isAutoRepeat() || m_selectedHotkey < 0 || (!press && m_freshSelection))
        return;
    // A hotkey is two entries that always carry the same shortcut.
    ShortcutInfo* e = m_data.currentTable + kFirstUserEntry + 2 * m_selectedHotkey;
    const int key = event->key();
    if (isMainKey(key)) {
        if (!press)
            return;
        // A main key pressed first means a shortcut without modifiers, so those of the old
        // shortcut go.
        if (m_freshSelection)
            e->modifiers = 0;
        e->key = key;
        select(-1);
    } else if (const unsigned char bit = modifierBit(key)) {
        if (press && m_freshSelection) {
            m_freshSelection = false;
            e->key = 0;
            e->modifiers = bit;
        } else if (press) {
            e->modifiers |= bit;
        } else {
            e->modifiers &= static_cast<unsigned char>(~bit);
        }
    } else {
        return;
    }
    e[1].modifiers = e->modifiers;
    e[1].key = e->key;
    fillTable();
}

void sennicshortcutmanager::keyPressEvent(QKeyEvent* event)
{
    updateKey(event, true);
}

void sennicshortcutmanager::keyReleaseEvent(QKeyEvent* event)
{
    updateKey(event, false);
}

// One stroke can arrive as ShortcutOverride and again as KeyPress. The second changes nothing: a
// main key has already ended the capture, and a modifier sets the same bit again. Returning true
// keeps the event from the watched widget.
bool sennicshortcutmanager::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
        updateKey(static_cast<QKeyEvent*>(event), true);
        return true;
    case QEvent::KeyRelease:
        updateKey(static_cast<QKeyEvent*>(event), false);
        return true;
    case QEvent::MouseButtonPress: {
        if (watched != this && std::find(std::begin(m_fields), std::end(m_fields), watched) == std::end(m_fields))
            break;
        const int p = int(std::lround(static_cast<QMouseEvent*>(event)->localPos().y()));
        for (int n = 0; n < kHotkeys; ++n) {
            const QRect g = m_fields[n]->geometry();
            // On the window only the height of the click counts, and the first matching row wins,
            // so boxes and gaps select too. With 30-pixel fields at 100 and 150, a click at 140
            // misses the first, which ends at 130, and picks the second.
            if (watched == m_fields[n] || (g.height() <= p && p <= g.top() + g.height())) {
                select(n);
                m_freshSelection = true;
                return true;
            }
        }
        break;
    }
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void sennicshortcutmanager::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    for (int n = 0; n < kHotkeys; ++n) {
        const QRect f = m_fields[n]->geometry();
        const bool selected = n == m_selectedHotkey;
        // A square 22 pixels higher than the field, starting 56 to its left: for a height of 30 it
        // is 52 wide and ends 4 pixels before the field.
        QRect box(f.left() - 56, f.top() - 11, f.height() + 22, f.height() + 22);
        if (!selected)
            box.adjust(1, 1, -1, -1);
        p.setPen(QPen(Qt::blue, selected ? 3 : 2));
        if (selected)
            p.fillRect(box, QColor(220, 240, 255));
        // Without a brush the box and circle are outlines only and leave the selection's light
        // fill visible.
        p.setBrush(Qt::NoBrush);
        p.drawRect(box);
        const int d = selected ? 40 : 32;
        p.drawEllipse(QRect(box.center().x() - d / 2 + 1, box.center().y() - d / 2 + 1, d, d));
        p.setFont(helvetica(18, true));
        p.drawText(box, Qt::AlignCenter, QString::number(n + 1));
    }
}
