/*
 * Shows board packets in a list and a drawing pane and runs typed commands against the boards. The
 * library's callback filters each packet and queues a copy under queueLock_; OnDataReceived,
 * started by a signal or by displayTimer_, empties the queue and makes rows of it. Commands go
 * from TypedCommand through the parser to execute, and reach the hardware through the shared
 * wrapper that wrapperLock_ guards. A device change replaces the wrapper and the device list, so a
 * position in that list holds only until the next AttachHardware. Closing ends timers and
 * playbacks before it releases the wrapper.
 */
#include "MonitorWidget.h"

#include "DataPacket.h"
#include "ListingRules.h"
#include "MonitorCommand.h"
#include "MonitorItemModel.h"
#include "MonitorReports.h"
#include "NuvraWrapper.h"
#include "PenDrawingWidget.h"
#include "QLineUpDownEdit.h"
#include "QTouchPlaybackThread.h"
#include "SerialDecoder.h"
#include "USBDecoder.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExp>
#include <QSplitter>
#include <QStandardItem>
#include <QTreeView>
#include <QVBoxLayout>

#include <cctype>
#include <climits>

QMap<unsigned int, QString> MonitorWidget::VotingStates;

namespace {

// A longer packet shows its first 64 bytes in two rows, while the Length column keeps the full
// size.
constexpr int kShownBytes = 64;
constexpr int kBytesPerRow = 32;
constexpr int kHistoryLoaded = 30;
constexpr int kPens = 16;
constexpr int kSlatePens = 32;
// Intervals between display passes, after a pass that found packets and after an empty one.
constexpr int kBusyPeriodMs = 1050;
constexpr int kIdlePeriodMs = 3000;
constexpr int kColumnSizingInterval = 200;
constexpr unsigned char kAllTypes = 255;
constexpr int kBlockSize = 32;
// Pens and touch in the listing views: the pointer follows them and the list
// shows them.
constexpr int kListedDestination = 2;

// Column positions; the order has to match the header labels set in the constructor.
enum Column { Time, Delta, Packet, Count, Device, Length, Hex, Data };

QString deviceName(int instance)
{
    return QString("0x%1").arg(uint(instance), 0, 16);
}

// The caller owns the items until a model takes them, and must delete a row it does not use.
QList<QStandardItem*> emptyRow()
{
    QList<QStandardItem*> items;
    for (int c = 0; c < MonitorWidget::kColumns; ++c)
        items << new QStandardItem;
    return items;
}

// A byte as the Data column shows it: printable in the process locale, or ".".
QChar shown(unsigned char b)
{
    return std::isprint(b) ? QChar::fromLatin1(char(b)) : QChar('.');
}

} // namespace

// Builds the window first and attaches the hardware afterwards, because AttachHardware writes to
// deviceLabel_. An empty factory selects NuvraWrapper; a caller can pass a factory for another
// wrapper.
MonitorWidget::MonitorWidget(QWidget* parent, WrapperFactory factory)
    : QMainWindow(parent)
    , factory_(factory ? std::move(factory) : [] { return std::make_shared<NuvraWrapper>(); })
    , settings_(QSettings::IniFormat, QSettings::UserScope, "Halvane", "nuvramonitor")
    , lastPacketTime_(QTime::currentTime())
{
    autoscroll_ = settings_.value("autoscroll", true).toBool();

    model_ = new MonitorItemModel(0, kColumns, this);
    model_->setHorizontalHeaderLabels({tr("Time"), tr("Delta"), tr("Packet"), tr("Count"), tr("Device"),
                                       tr("Length"), tr("Hex"), tr("Data")});
    serialDecoder_ = std::make_unique<SerialDecoder>();
    usbDecoder_ = std::make_unique<USBDecoder>(VotingStates);
    pane_ = new PenDrawingWidget;

    CreateActions();
    CreateMenu();

    auto* central = new QWidget(this);
    auto* top = new QVBoxLayout(central);
    top->setContentsMargins(1, 1, 1, 1);

    auto* row = new QHBoxLayout;
    auto* clear = new QPushButton(tr("Clear"), central);
    clear->setObjectName("clearList");
    row->addWidget(clear);
    auto* autoscroll = new QCheckBox(tr("Autoscroll"), central);
    autoscroll->setObjectName("autoscroll");
    autoscroll->setChecked(autoscroll_);
    row->addWidget(autoscroll);
    auto* logToFile = new QCheckBox(tr("Log To File"), central);
    logToFile->setObjectName("logToFile");
    row->addWidget(logToFile);
    row->addStretch(1);
    top->addLayout(row);
    // The filter and the command line on a row of their own: beside the
    // buttons they left no room for the view names at the default width.
    auto* boxes = new QHBoxLayout;

    auto* filterBox = new QGroupBox(tr("Filter"), central);
    auto* filterRow = new QHBoxLayout(filterBox);
    filterRow->setContentsMargins(2, 2, 2, 2);
    auto* views = new QButtonGroup(this);
    views->setObjectName("views");
    views->setExclusive(true);
    const QStringList viewNames = {tr("Mask"), tr("Value"), tr("Pen"), tr("Drawing")};
    for (int id = 0; id < viewNames.size(); ++id) {
        auto* button = new QRadioButton(viewNames[id], filterBox);
        button->setChecked(id == 0);
        views->addButton(button, id);
        filterRow->addWidget(button);
    }
    filter_ = new QLineEdit("FF", filterBox);
    filter_->setObjectName("filter");
    filter_->setMinimumWidth(30);
    filterRow->addWidget(filter_);
    boxes->addWidget(filterBox);

    auto* commandBox = new QGroupBox(tr("Commands"), central);
    auto* commandRow = new QHBoxLayout(commandBox);
    commandRow->setContentsMargins(2, 2, 2, 2);
    command_ = new QLineUpDownEdit(commandBox);
    command_->setObjectName("command");
    command_->setMinimumWidth(50);
    for (int i = 0; i < kHistoryLoaded; ++i) {
        // closeEvent writes the keys from 0 without gaps, so the first missing key ends the
        // history.
        const QString key = tr("historycmd/%1").arg(i);
        if (!settings_.contains(key))
            break;
        command_->remember(settings_.value(key).toString());
    }
    commandRow->addWidget(command_);
    auto* browse = new QPushButton(tr("Browse"), commandBox);
    browse->setObjectName("browse");
    commandRow->addWidget(browse);
    boxes->addWidget(commandBox, 1);
    top->addLayout(boxes);

    deviceLabel_ = new QLabel(tr("Devices found"), central);
    deviceLabel_->setObjectName("deviceLabel");
    top->addWidget(deviceLabel_);

    auto* splitter = new QSplitter(Qt::Vertical, central);
    splitter->setObjectName("splitter");
    list_ = new QTreeView(splitter);
    list_->setObjectName("packetList");
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    splitter->addWidget(list_);
    // The pane was made without a parent; the splitter becomes its parent here.
    splitter->addWidget(pane_);
    // The list is the main area.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    top->addWidget(splitter, 1);
    setCentralWidget(central);

    setMinimumSize(640, 250);
    setWindowTitle("nuvramonitor");

    // The automatic connection queues the slot when another thread emits the signal, so rows are
    // built in the window's thread.
    connect(this, &MonitorWidget::DataReceived, this, &MonitorWidget::OnDataReceived);
    connect(this, &MonitorWidget::draw, pane_, &PenDrawingWidget::on_penEvent, Qt::QueuedConnection);
    connect(&displayTimer_, &QTimer::timeout, this, &MonitorWidget::DisplayTimeout);
    connect(&repeatTimer_, &QTimer::timeout, this, &MonitorWidget::RepeatCommandTimeout);
    // Queued, so that AttachHardware runs from the event loop and not inside the library's
    // callback, where it would drop the wrapper that is calling.
    connect(this, &MonitorWidget::PnpHappened, this, &MonitorWidget::AttachHardware, Qt::QueuedConnection);
    connect(command_, &QLineEdit::returnPressed, this, &MonitorWidget::TypedCommand);
    // Connects the on_ slots by object name, so the names set above are part of the wiring: a
    // renamed widget loses its slot. The named widgets have to exist by now.
    QMetaObject::connectSlotsByName(this);

    AttachHardware();
    for (int c = 0; c < kColumns; ++c)
        list_->resizeColumnToContents(c);
    resize(settings_.value("size", QSize(700, 400)).toSize());
    move(settings_.value("pos", QPoint(10, 10)).toPoint());
    show();
    if (!command_->history().isEmpty()) {
        command_->setText(command_->history().last());
        command_->selectAll();
    }
    VotingStates[0] = tr("NVS_Unknown");
    VotingStates[1] = tr("NVS_Idle");
    VotingStates[2] = tr("NVS_DeviceRegistration");
    VotingStates[3] = tr("NVS_DevicePinRegistration");
    VotingStates[4] = tr("NVS_Voting");
    VotingStates[5] = tr("NVS_VotingSingleResponse");
    VotingStates[6] = tr("NVS_VotingMultipleResponse");
    VotingStates[7] = tr("NVS_TestSession");
    VotingStates[8] = tr("NVS_Device3CharPinRegistration");
    VotingStates[9] = tr("NVS_Device4CharPinRegistration");
    VotingStates[100] = tr("NVS_ServerEcho");
    command_->setFocus();
}

// Covers a window destroyed without being closed; after a close, the stop and the release find
// nothing left to do. The wrapper goes before the queue, because a callback could otherwise add a
// packet after the queue was emptied.
MonitorWidget::~MonitorWidget()
{
    stopEverything();
    std::shared_ptr<AbstractHardwareWrapper> old;
    {
        QMutexLocker lock(&wrapperLock_);
        old.swap(wrapper_);
    }
    old.reset();
    QMutexLocker lock(&queueLock_);
    qDeleteAll(queue_);
    queue_.clear();
}

void MonitorWidget::CreateActions()
{
    quitAction_ = new QAction(tr("Quit"), this);
    quitAction_->setShortcut(QKeySequence(tr("Ctrl+Q")));
    connect(quitAction_, &QAction::triggered, this, &QWidget::close);
}

void MonitorWidget::CreateMenu()
{
    fileMenu_ = menuBar()->addMenu(tr("File"));
    fileMenu_->addAction(quitAction_);
}

// The returned copy keeps the wrapper alive for the caller even if AttachHardware swaps in another
// one meanwhile.
std::shared_ptr<AbstractHardwareWrapper> MonitorWidget::GetWrapper()
{
    QMutexLocker lock(&wrapperLock_);
    return wrapper_;
}

void MonitorWidget::AttachHardware()
{
    if (closed_)
        return;
    // The old object detaches and unloads the library as it goes, which ends
    // its callbacks; a playback still holding it releases it after its packet.
    std::shared_ptr<AbstractHardwareWrapper> old;
    {
        // Only the swap is done under the lock; the old wrapper is released after it, so detaching
        // does not hold up GetWrapper.
        QMutexLocker lock(&wrapperLock_);
        old.swap(wrapper_);
    }
    old.reset();

    std::shared_ptr<AbstractHardwareWrapper> wrapper = factory_();
    wrapper->Attach();
    wrapper->SetPnpCallback(&MonitorWidget::pnp, this);
    {
        // Has to be stored before the routing below, since routeForView gets its wrapper through
        // GetWrapper.
        QMutexLocker lock(&wrapperLock_);
        wrapper_ = wrapper;
    }

    _NUVRA_DEVICE_INFO info = {};
    info.recordVersion = 9;
    const int count = wrapper->GetDeviceCount();
    devices_.clear();
    for (int index = 0; index < count; ++index) {
        // A device that cannot be read is left out, so devices_ can be shorter than count, and
        // positions have to be checked against devices_ itself.
        if (!wrapper->EnumDeviceInfo(index, &info))
            continue;
        const int instance = int(info.instance);
        devices_.append(instance);
        wrapper->SetXferMask(instance, kAllTypes);
        wrapper->SetCallback(instance, &MonitorWidget::DataCallback, this);
    }
    // Boards that came in are routed as the view wants.
    routeForView(viewMode());
    if (count == 1)
        deviceLabel_->setText(tr("<b>%1 device found.</b>").arg(1));
    else if (count > 1)
        deviceLabel_->setText(tr("<b>%1 devices found.</b>").arg(count));
    else
        deviceLabel_->setText(tr("<i>No device found.</i>"));
}

void MonitorWidget::pnp(void* user)
{
    Q_EMIT static_cast<MonitorWidget*>(user)->PnpHappened();
}

// Works only on state that queueLock_ guards and passes the rest on by signals. Points are drawn
// for each packet that carries them, whether the view lists it or not.
void MonitorWidget::DataCallback(int instance, const unsigned char* bytes, unsigned int length, void* user)
{
    auto* window = static_cast<MonitorWidget*>(user);
    if (!bytes)
        return;
    bool wake = false;
    {
        QMutexLocker lock(&window->queueLock_);
        if (ListingRules::listed(bytes, length, window->viewMode_, window->filters_, window->penStates_)) {
            auto* packet = new _DataPacket(instance, bytes, length);
            window->queue_.append(packet);
            // Decided under the lock: once it is released, a display pass may take and delete the
            // packet. A packet at least 1000 ms after the last displayed one asks for a pass at
            // once; closer ones wait for the timer.
            wake = window->lastPacketTime_.msecsTo(packet->time) >= 1000;
        }
    }
    // Sent after the lock is released, as OnDataReceived takes the same lock.
    if (wake)
        Q_EMIT window->DataReceived();
    for (const ListingRules::Point& p : ListingRules::points(bytes, length))
        window->doDraw(p.x, p.y, p.z, p.click, p.pen);
}

void MonitorWidget::doDraw(int x, int y, int z, bool click, int pen)
{
    Q_EMIT draw(x, y, z, click, pen);
}

// Also forgets the last packet, so that the next one gets a row of its own even when it repeats
// the one just removed.
void MonitorWidget::clearList()
{
    packetCounter_ = 0;
    model_->removeRows(0, model_->rowCount());
    lastChecksum_ = 0;
    lastPacketRow_ = -1;
    if (pane_)
        pane_->clear();
}

// Logs after the append, because LogLineToFile reads the row back from the model, which owns the
// items from then on.
int MonitorWidget::appendRow(QList<QStandardItem*> items)
{
    const int row = model_->rowCount();
    model_->appendRow(items);
    LogLineToFile(row);
    return row;
}

// Writes one packet as rows of 32 bytes, followed by its decoded lines. Only the first row carries
// time, number and device: a 40-byte packet gives a full row of 32 bytes and a second one with
// just the other 8.
void MonitorWidget::showPacket(const _DataPacket& packet)
{
    const unsigned char* bytes = packet.bytes();
    const int length = packet.data.size();

    QList<QStandardItem*> items = emptyRow();
    items[Time]->setText(packet.time.toString("H:mm:ss"));
    {
        // The callback also reads lastPacketTime_. It still holds the previous packet's time here,
        // as OnDataReceived updates it after this call.
        QMutexLocker lock(&queueLock_);
        items[Delta]->setText(QString::number(lastPacketTime_.msecsTo(packet.time)));
    }
    items[Packet]->setText(QString::number(packetCounter_));
    items[Count]->setText("1");
    items[Device]->setText(deviceName(packet.device));
    items[Length]->setText(QString::number(packet.length));

    lastPacketRow_ = -1;
    QString hex, data;
    int inRow = 0;
    for (int i = 0; i < qMin(length, kShownBytes); ++i) {
        hex += QString("%1 ").arg(bytes[i], 2, 16, QChar('0'));
        data += shown(bytes[i]);
        if (++inRow == kBytesPerRow) {
            items[Hex]->setText(hex);
            items[Data]->setText(data);
            const int row = appendRow(items);
            // Repeats are counted in the packet's first row.
            if (lastPacketRow_ < 0)
                lastPacketRow_ = row;
            items = emptyRow();
            hex.clear();
            data.clear();
            inRow = 0;
        }
    }
    if (inRow > 0) {
        items[Hex]->setText(hex);
        items[Data]->setText(data);
        const int row = appendRow(items);
        if (lastPacketRow_ < 0)
            lastPacketRow_ = row;
    } else {
        // A length that is a multiple of 32 leaves a fresh row unused, and no model owns it.
        qDeleteAll(items);
    }

    // The high bit of the first byte selects the serial decoder; an empty packet goes to the other
    // one.
    Decoder* decoder = length > 0 && (bytes[0] & 0x80) ? static_cast<Decoder*>(serialDecoder_.get())
                                                       : static_cast<Decoder*>(usbDecoder_.get());
    if (!decoder->decode(&packet))
        return;
    // A run of tabs separates the two columns; a line without a tab, or with nothing before it, is
    // skipped.
    QRegExp split("([^\t]+)\t+(.*)");
    for (const QString& line : decoder->lines) {
        if (!split.exactMatch(line))
            continue;
        QList<QStandardItem*> decoded = emptyRow();
        decoded[Hex]->setText(split.cap(1));
        decoded[Data]->setText(split.cap(2));
        appendRow(decoded);
    }
}

// One display pass: moves the packets queued so far into the list. The number is taken once, so
// packets that arrive meanwhile wait for the next pass, and a steady stream cannot keep the window
// busy in this loop.
void MonitorWidget::OnDataReceived()
{
    if (closed_)
        return;
    int n;
    {
        QMutexLocker lock(&queueLock_);
        n = queue_.size();
    }
    displayTimer_.stop();
    // The limit is tested only at the start of a pass, so a pass can go beyond it; the next one
    // then empties the whole list.
    if (model_->rowCount() > kMaxRows)
        clearList();
    list_->setUpdatesEnabled(false);
    for (int i = 0; i < n; ++i) {
        _DataPacket* packet;
        {
            // The lock is held for the removal only, so the callback does not wait while rows are
            // built. The queue still holds the n packets counted above, since callbacks only
            // append.
            QMutexLocker lock(&queueLock_);
            packet = queue_.takeFirst();
        }
        ++packetCounter_;
        // Compared with the previous packet only: A, A, B, A is shown as three packets, the first
        // with a count of 2.
        if (packet->checksum != lastChecksum_) {
            showPacket(*packet);
        } else if (lastPacketRow_ >= 0 && lastPacketRow_ < model_->rowCount()) {
            QStandardItem* count = model_->item(lastPacketRow_, Count);
            const int repeats = count->text().toInt() + 1;
            count->setText(QString::number(repeats));
            // Italics mark a repeated packet; the font stays once set, so the second occurrence is
            // enough.
            if (repeats == 2)
                ResetItemFont(lastPacketRow_, true);
        }
        {
            QMutexLocker lock(&queueLock_);
            lastPacketTime_ = packet->time;
        }
        lastChecksum_ = packet->checksum;
        delete packet;
    }
    if (n > 0) {
        // Full sizing happens on the first pass with packets, and later when a pass ends on a
        // multiple of 200.
        if (packetCounter_ % kColumnSizingInterval == 0 || !columnsSized_) {
            for (int c = 0; c < kColumns; ++c)
                list_->resizeColumnToContents(c);
            columnsSized_ = true;
        }
    }
    list_->setUpdatesEnabled(true);
    if (n > 0) {
        // Columns first: a wider column can bring the horizontal scroll bar,
        // which would cover the last row if the list had scrolled before.
        if (autoscroll_)
            list_->scrollToBottom();
        widenToShownRows();
    }
    // Restarted after the work, so the interval counts from the end of the pass.
    displayTimer_.start(n > 0 ? kBusyPeriodMs : kIdlePeriodMs);
}

void MonitorWidget::widenToShownRows()
{
    // Decoded lines are longer than the bytes that sized the columns: a
    // column grows to what the rows in sight need, and never shrinks.
    bool widened = false;
    for (int c : {int(Hex), int(Data)}) {
        // QTreeView overrides this method as protected while the base class has it public; the
        // virtual call still reaches the tree's version.
        const int wanted = static_cast<QAbstractItemView*>(list_)->sizeHintForColumn(c);
        if (wanted > list_->columnWidth(c)) {
            list_->setColumnWidth(c, wanted);
            widened = true;
        }
    }
    if (widened && autoscroll_)
        list_->scrollToBottom();
}

void MonitorWidget::DisplayTimeout()
{
    Q_EMIT DataReceived();
}

void MonitorWidget::ResetItemFont(int row, bool italic)
{
    for (int c = 0; c < kColumns; ++c) {
        QStandardItem* item = model_->item(row, c);
        if (!item)
            continue;
        QFont font = item->font();
        font.setItalic(italic);
        item->setFont(font);
    }
}

// Writes a tab after each column and flushes, so the file is current after each row. A repeat
// count that grows later is not written again.
void MonitorWidget::LogLineToFile(int row)
{
    if (!logging_ || !logFile_.isOpen())
        return;
    QByteArray line;
    for (int c = 0; c < kColumns; ++c) {
        if (QStandardItem* item = model_->item(row, c))
            line += item->text().toLatin1();
        line += '\t';
    }
    line += '\n';
    logFile_.write(line);
    logFile_.flush();
}

void MonitorWidget::on_clearList_clicked()
{
    clearList();
}

void MonitorWidget::on_autoscroll_clicked(bool checked)
{
    autoscroll_ = checked;
}

// Checking the box asks for a file and writes the rows already listed before new ones follow.
// Unchecking it from code does not emit clicked, so the failure paths do not come back here.
void MonitorWidget::on_logToFile_clicked(bool checked)
{
    auto* box = findChild<QCheckBox*>("logToFile");
    if (!checked) {
        if (logFile_.isOpen())
            logFile_.close();
        logging_ = false;
        return;
    }
    // No overwrite question is asked, because the file is opened for appending.
    const QString name = QFileDialog::getSaveFileName(this, tr("Select a name for the file"), startFolder(),
                                                      tr("Text files (*.txt)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (name.isEmpty()) {
        box->setChecked(false);
        return;
    }
    if (logFile_.isOpen())
        logFile_.close();
    logging_ = false;
    logFile_.setFileName(name);
    if (!logFile_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        box->setChecked(false);
        QMessageBox::warning(this, "Nuvramonitor",
                             tr("Cannot save to file <b>%1</b><br><i>%2</i>").arg(name, logFile_.errorString()),
                             QMessageBox::Ok);
        return;
    }
    const QByteArray rule(73, '-');
    logFile_.write("\n" + rule + "\n");
    logFile_.write(QDateTime::currentDateTime().toString().toLatin1());
    logFile_.write("\n" + rule + "\n");
    logFile_.flush();
    logging_ = true;
    for (int row = 0; row < model_->rowCount(); ++row)
        LogLineToFile(row);
}

QString MonitorWidget::startFolder()
{
    // Started from a menu or the manager, the working folder is "/", where
    // nobody can write: the home folder is the one to offer then.
    const QFileInfo here(QDir::currentPath());
    if (!here.isRoot() && here.isWritable())
        return QStringLiteral(".");
    return QDir::homePath();
}

// Text without a hexadecimal digit leaves the previous filters in force. The lock keeps the
// callback from reading the vector during the change.
void MonitorWidget::on_filter_textEdited(const QString& text)
{
    QMutexLocker lock(&queueLock_);
    ListingRules::parseFilter(text, filters_);
}

// Gives 16 pens, 32 slate pens and touch the same destination on each device in devices_; without
// a wrapper it does nothing.
void MonitorWidget::setRouting(int destination)
{
    std::shared_ptr<AbstractHardwareWrapper> wrapper = GetWrapper();
    if (!wrapper)
        return;
    for (int instance : devices_) {
        for (int pen = 1; pen <= kPens; ++pen)
            wrapper->SetPointingDeviceDestination(instance, quint8(pen), false, quint8(destination));
        for (int pen = 1; pen <= kSlatePens; ++pen)
            wrapper->SetPointingDeviceDestination(instance, quint8(pen), true, quint8(destination));
        wrapper->SetTouchDestination(instance, quint8(destination));
    }
}

int MonitorWidget::viewMode()
{
    QMutexLocker lock(&queueLock_);
    return viewMode_;
}

// The lock ends before the routing calls, so the callback does not wait for them. The filter box
// is off in the Drawing view, whose listing rule reads no filter.
void MonitorWidget::on_views_buttonClicked(int id)
{
    {
        QMutexLocker lock(&queueLock_);
        viewMode_ = id;
    }
    filter_->setEnabled(id != ListingRules::Drawing);
    routeForView(id);
}

// Listing views use destination 2; the Drawing view uses 1 and sends each board three more
// commands. Its loop counts positions because SendCommand takes a position, not an instance.
void MonitorWidget::routeForView(int id)
{
    if (id != ListingRules::Drawing) {
        setRouting(kListedDestination);
        return;
    }
    std::shared_ptr<AbstractHardwareWrapper> wrapper = GetWrapper();
    if (!wrapper)
        return;
    for (int position = 0; position < devices_.size(); ++position) {
        const int instance = devices_[position];
        for (int pen = 1; pen <= kPens; ++pen)
            wrapper->SetPointingDeviceDestination(instance, quint8(pen), false, 1);
        for (int pen = 1; pen <= kSlatePens; ++pen)
            wrapper->SetPointingDeviceDestination(instance, quint8(pen), true, 1);
        wrapper->SetTouchDestination(instance, 1);
        SendCommand(uint(position), ":PN12\r");
        SendCommand(uint(position), ":PN22\r");
        SendCommand(uint(position), ":PN32\r");
    }
}

void MonitorWidget::SendCommand(unsigned int position, const QString& text)
{
    // Guards against a position that outlived its device, as the repeat timer keeps one across
    // AttachHardware.
    if (position >= uint(devices_.size()))
        return;
    std::shared_ptr<AbstractHardwareWrapper> wrapper = GetWrapper();
    if (wrapper)
        wrapper->SendCommand(devices_[int(position)], text.toLatin1().constData());
}

void MonitorWidget::RepeatCommandTimeout()
{
    SendCommand(uint(repeatDevice_), repeatCommand_);
}

// With no device attached nothing is run, since execute reads devices_ at the parsed position. The
// parser checks "@N" against the library's count, and the test before execute checks the position
// against devices_.
void MonitorWidget::TypedCommand()
{
    const QString text = command_->displayText();
    command_->selectAll();
    if (devices_.isEmpty())
        return;
    std::shared_ptr<AbstractHardwareWrapper> wrapper = GetWrapper();
    const MonitorCommand command = MonitorCommand::parse(text, wrapper ? wrapper->GetDeviceCount() : 0);
    if (command.kind == MonitorCommand::None || command.position >= devices_.size())
        return;
    execute(command);
}

// Reports share the list and the running number with packets; delta, count and length stay empty.
void MonitorWidget::reportRow(const QTime& started, int instance, const QString& hex, const QString& data)
{
    QList<QStandardItem*> items = emptyRow();
    items[Time]->setText(started.toString("H:mm:ss"));
    items[Packet]->setText(QString::number(packetCounter_++));
    items[Device]->setText(deviceName(instance));
    items[Hex]->setText(hex);
    items[Data]->setText(data);
    appendRow(items);
}

// Needs a position inside devices_, which TypedCommand has checked. After a close there is no
// wrapper, and the command is dropped.
void MonitorWidget::execute(const MonitorCommand& c)
{
    std::shared_ptr<AbstractHardwareWrapper> w = GetWrapper();
    if (!w)
        return;
    const QTime started = QTime::currentTime();
    const int selected = devices_[c.position];
    switch (c.kind) {
    case MonitorCommand::Pens:
        for (int instance : devices_) {
            QStringList lines = MonitorReports::routingLines(
                "Pen", kPens, [&](int pen) { return w->GetPointingDeviceDestination(instance, quint8(pen), false); });
            lines += MonitorReports::routingLines(
                "Slate", kSlatePens,
                [&](int pen) { return w->GetPointingDeviceDestination(instance, quint8(pen), true); });
            const int touch = w->GetTouchDestination(instance);
            // A touch destination of 255 adds no touch line.
            if (touch != 255)
                lines << MonitorReports::touchLine(touch, w->GetTouchEnabled(instance),
                                                   w->GetTouchSystemRedirectionEnabled(instance));
            for (const QString& line : lines)
                reportRow(started, instance, QString(), line);
            // Resets the comparison, so that a repeat of the last packet gets a row below the
            // report instead of raising a count above it.
            lastChecksum_ = 0;
        }
        break;
    case MonitorCommand::Coords:
        for (int instance : devices_) {
            w->SetPointingDeviceDestinationEx(instance, quint8(c.pen), c.slate, quint8(c.destination), true);
            w->SetTouchDestinationEx(instance, quint8(c.destination), true);
        }
        break;
    case MonitorCommand::Routing:
        setRouting(c.destination);
        break;
    case MonitorCommand::Debug:
        for (int instance : devices_)
            w->SetDriverDebugMode(instance, quint8(c.level), 0xFFFFFFFFu);
        break;
    case MonitorCommand::Late:
        for (int instance : devices_)
            w->SetLATEDetection(instance, c.on ? 1 : 0);
        break;
    case MonitorCommand::SystemTouch:
        for (int instance : devices_)
            w->SetTouchSystemRedirectionEnabled(instance, c.on);
        break;
    case MonitorCommand::Timer:
        // There is one repeat timer, so a new command replaces the running one. The first send
        // happens at once, the next after c.period.
        repeatCommand_ = c.text;
        repeatDevice_ = c.position;
        repeatTimer_.start(c.period);
        SendCommand(uint(c.position), c.text);
        break;
    case MonitorCommand::TimerOff:
        repeatTimer_.stop();
        break;
    case MonitorCommand::Repeat:
        // "repeat 3 :AB:CD" sends six commands, and the window does not respond until they are
        // done.
        for (int i = 0; i < c.count; ++i)
            for (const QString& part : c.parts)
                SendCommand(uint(c.position), ":" + part + "\r");
        break;
    case MonitorCommand::Inject:
    case MonitorCommand::File:
        sendFile(c.text, selected, c.kind == MonitorCommand::Inject);
        break;
    case MonitorCommand::Touch:
        startPlayback(c.text, selected);
        break;
    case MonitorCommand::Devices: {
        _NUVRA_DEVICE_INFO info = {};
        info.recordVersion = 9;
        const int count = w->GetDeviceCount();
        for (int index = 0; index < count; ++index) {
            if (!w->EnumDeviceInfo(index, &info))
                continue;
            reportRow(started, int(info.instance), QString("Device Index %1").arg(index + 1),
                      MonitorReports::deviceText(info));
            lastChecksum_ = 0;
        }
        break;
    }
    case MonitorCommand::Send:
        SendCommand(uint(c.position), c.text);
        break;
    case MonitorCommand::None:
        break;
    }
}

// Sends the file in blocks of 32 bytes, the last one shorter when needed: 70 bytes go as 32, 32
// and 6. An empty read ends the loop, at the end of the file or on a read error.
void MonitorWidget::sendFile(const QString& name, int instance, bool inject)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::warning(this, "Nuvramonitor", tr("Cannot open file <b>%1</b>").arg(name), QMessageBox::Ok);
        return;
    }
    std::shared_ptr<AbstractHardwareWrapper> w = GetWrapper();
    for (;;) {
        const QByteArray block = file.read(kBlockSize);
        if (block.isEmpty())
            break;
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.constData());
        if (inject)
            w->Inject(instance, quint8(block.size()), bytes);
        else
            w->WritePacket(instance, bytes, block.size());
    }
}

// The whole recording is read before the thread starts, so playback does not depend on the open
// file.
void MonitorWidget::startPlayback(const QString& name, int instance)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::warning(this, "Nuvramonitor", tr("Cannot open file <b>%1</b>").arg(name), QMessageBox::Ok);
        return;
    }
    const QByteArray recording = file.readAll();
    if (recording.isEmpty())
        return;
    auto* thread = new QTouchPlaybackThread(this, recording, instance);
    // Drops the entries whose thread object is gone; QPointer has turned those to null.
    playbacks_.removeAll(QPointer<QTouchPlaybackThread>());
    playbacks_.append(thread);
    thread->start(QThread::InheritPriority);
}

// The suffix chooses the command, in any case of letters: REC.TOUCH gives "touch:", other names
// give "file:". The text then runs through TypedCommand as if it had been typed.
void MonitorWidget::on_browse_clicked()
{
    const QString name = QFileDialog::getOpenFileName(this, tr("Select one or more files to open"), ".",
                                                      tr("All files (*.*)"));
    if (name.isEmpty())
        return;
    const QString text = QFileInfo(name).suffix().toLower() == "touch" ? QString("touch:%1").arg(name)
                                                                       : QString("file:%1").arg(name);
    command_->setText(text);
    command_->selectAll();
    command_->remember(text);
    TypedCommand();
}

// Can run twice, from closeEvent and from the destructor. closed_ is set first so that display and
// attach signals already queued do nothing. The playbacks are all asked to stop before the first
// wait, so they wind down side by side.
void MonitorWidget::stopEverything()
{
    closed_ = true;
    displayTimer_.stop();
    repeatTimer_.stop();
    for (const QPointer<QTouchPlaybackThread>& thread : playbacks_)
        if (thread)
            thread->requestStop();
    for (const QPointer<QTouchPlaybackThread>& thread : playbacks_)
        if (thread)
            thread->wait();
    playbacks_.clear();
}

void MonitorWidget::closeEvent(QCloseEvent* event)
{
    // Nothing may use what is released below: timers and playbacks end first.
    stopEverything();
    if (pane_) {
        // Points still queued for the pane are dropped with it, and clearList tests pane_ for
        // null.
        pane_->close();
        delete pane_;
        pane_ = nullptr;
    }
    settings_.setValue("autoscroll", autoscroll_);
    const QStringList& history = command_->history();
    for (int i = 0; i < history.size(); ++i)
        settings_.setValue(tr("historycmd/%1").arg(i), history[i]);
    settings_.setValue("size", size());
    settings_.setValue("pos", pos());
    settings_.sync();
    // The pointer alone takes the pens again.
    setRouting(0);
    // No display pass reaches the decoders any more, since closed_ is set.
    serialDecoder_.reset();
    usbDecoder_.reset();
    std::shared_ptr<AbstractHardwareWrapper> old;
    {
        QMutexLocker lock(&wrapperLock_);
        old.swap(wrapper_);
    }
    old.reset();
    event->accept();
}
