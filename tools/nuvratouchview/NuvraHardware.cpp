/*
 * Binds to the board service through a wrapper object, turns board packets into Qt signals and
 * encodes events back into packets. init() creates and attaches the wrapper, registers the
 * plug-and-play callback and enumerates; a board found there gets processPacketCallback(), which
 * strips a prefix and passes the payload to processPacket() to be decoded and emitted. A
 * plug-and-play notice unregisters the known boards and enumerates again. The list of board
 * instances is shared between threads under instancesLock_, and the sending methods work on the
 * copy that boards() returns. Without a wrapper the sending methods do nothing.
 */
#include "NuvraHardware.h"

#include "BoardPacket.h"
#include "NuvraDeviceInfo.h"
#include "NuvraWrapper.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

constexpr int kBoardClass = 1;
// A system packet's length is stored in its first byte and passed as a quint8, so it may not
// exceed 255.
constexpr int kSystemBufferSize = 255;

const uint8_t* raw(const QByteArray& b)
{
    return reinterpret_cast<const uint8_t*>(b.constData());
}

} // namespace

NuvraHardware::NuvraHardware(QObject* parent, WrapperFactory factory)
    : QObject(parent)
    , factory_(std::move(factory))
{
    // With no screen the rectangle stays null, its width and height are 0, and the mapping methods
    // return 0.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screenRect = screen->geometry();
    // Registered under the qualified names the signals use, so that queued connections can copy
    // these arguments from a library thread to the interface thread.
    qRegisterMetaType<PenEvent>("NuvraHardware::PenEvent");
    qRegisterMetaType<TouchContact>("NuvraHardware::TouchContact");
    qRegisterMetaType<TouchEvent>("NuvraHardware::TouchEvent");
    qRegisterMetaType<EraseContact>("NuvraHardware::EraseContact");
    qRegisterMetaType<EraseEvent>("NuvraHardware::EraseEvent");
    qRegisterMetaType<TouchStatus>("NuvraHardware::TouchStatus");
    qRegisterMetaType<DeviceInfo>("NuvraHardware::DeviceInfo");
}

NuvraHardware::~NuvraHardware() = default;

// Creates the wrapper on the first call; later calls return the stored result. A factory's object
// counts as loaded when it is not null, while the default wrapper is judged by its library handle.
bool NuvraHardware::initialiseNuvraWrapper()
{
    if (!wrapper_) {
        if (factory_) {
            wrapper_ = factory_();
            loaded_ = wrapper_ != nullptr;
        } else {
            auto wrapper = std::make_unique<NuvraWrapper>();
            // The handle is read after Attach(), and the early return keeps the Attach() below
            // from running a second time on the same object.
            wrapper->Attach();
            loaded_ = wrapper->library() != nullptr;
            wrapper_ = std::move(wrapper);
            return loaded_;
        }
        if (wrapper_)
            wrapper_->Attach();
    }
    return loaded_;
}

bool NuvraHardware::init()
{
    if (!initialiseNuvraWrapper())
        return false;
    // The callback casts the user pointer back to this object, so the object must outlive the
    // registration. uninit() removes it with the same function and pointer pair.
    wrapper_->SetPnpCallback(&NuvraHardware::pnpCallback, this);
    enumerate();
    return true;
}

// The wrapper object is kept, so a later init() reuses it and enumerate() attaches it again.
void NuvraHardware::uninit()
{
    if (!wrapper_)
        return;
    wrapper_->ClearPnpCallback(&NuvraHardware::pnpCallback, this);
    wrapper_->Detach();
}

// Finds the first occurrence of the key, then returns what lies between the next '<' and the '>'
// after it. A missing key or bracket gives a null string, which toInt() in enumerate() turns into
// 0.
QString NuvraHardware::deviceTextValue(const QString& text, const QString& key)
{
    const int at = text.indexOf(key);
    if (at < 0)
        return QString();
    const int open = text.indexOf('<', at);
    // A missing opening bracket forces close to -1 too, so the one test below covers both
    // brackets.
    const int close = open < 0 ? -1 : text.indexOf('>', open + 1);
    if (close < 0)
        return QString();
    return text.mid(open + 1, close - open - 1);
}

// Hooks up the devices of the board class and announces them. Index is the position in the
// service's list, while callbacks and commands use the instance taken from the record. The final
// count includes skipped devices: with 3 devices of which 2 are boards, two deviceEnumerated
// signals are followed by a count of 3.
void NuvraHardware::enumerate()
{
    if (!wrapper_)
        return;
    wrapper_->Attach();
    const int n = wrapper_->GetDeviceCount();
    for (int index = 0; index < n; ++index) {
        _NUVRA_DEVICE_INFO record = {};
        record.recordVersion = 9;
        if (!wrapper_->EnumDeviceInfo(index, &record) || record.deviceClass != kBoardClass)
            continue;
        const int instance = int(record.instance);
        wrapper_->SetCallback(instance, &NuvraHardware::processPacketCallback, this);
        wrapper_->SetXferMask(instance, 0xFF);
        {
            // The lock covers the append alone. QMutex is not recursive, so a slot called directly
            // by the signal below could not call boards() if it were still held.
            QMutexLocker lock(&instancesLock_);
            instances.append(instance);
        }
        // The text is a fixed-size array that may be full without a terminating zero, so the
        // search for its end is bounded by the array size.
        const QString text = QString::fromLatin1(record.deviceText, int(qstrnlen(record.deviceText, sizeof record.deviceText)));
        DeviceInfo info;
        info.hid = deviceTextValue(text, "hid");
        // vid and pid are read as hexadecimal and the three values after them as decimal: "10"
        // gives 16 here but 10 for xp.
        info.vid = deviceTextValue(text, "vid").toInt(nullptr, 16);
        info.pid = deviceTextValue(text, "pid").toInt(nullptr, 16);
        info.xp = deviceTextValue(text, "xp").toInt();
        info.xt = deviceTextValue(text, "xt").toInt();
        info.xl = deviceTextValue(text, "xl").toInt();
        Q_EMIT deviceEnumerated(index, info);
    }
    Q_EMIT deviceEnumCount(n);
}

void NuvraHardware::pnpCallback(void* user)
{
    static_cast<NuvraHardware*>(user)->pnp();
}

// Swapping the list out under the lock leaves instances empty, so enumerate() refills it without
// duplicates, and the wrapper is called with the lock released. pnpEvent goes out before the
// boards are announced again, so a listener can drop its old state first.
void NuvraHardware::pnp()
{
    QList<int> old;
    {
        QMutexLocker lock(&instancesLock_);
        old.swap(instances);
    }
    for (int instance : old)
        wrapper_->ClearCallback(instance, &NuvraHardware::processPacketCallback, this);
    Q_EMIT pnpEvent();
    enumerate();
}

// Returns a copy made under the lock, so a caller can loop over it while a plug-and-play notice
// changes the list.
QList<int> NuvraHardware::boards() const
{
    QMutexLocker lock(&instancesLock_);
    return instances;
}

void NuvraHardware::processPacketCallback(int, const unsigned char* bytes, unsigned int length, void* user)
{
    if (!bytes)
        return;
    const size_t skip = nuvra::prefixLength(bytes, length);
    // This QByteArray constructor copies the bytes, so the decoded events do not depend on the
    // callback's buffer.
    static_cast<NuvraHardware*>(user)->processPacket(
        QByteArray(reinterpret_cast<const char*>(bytes + skip), int(length - skip)));
}

// Needs the exact size and a first byte of 8 besides the packet type in the second byte. The size
// is tested first, so the indexing that follows stays in range.
bool NuvraHardware::isPenPacket(const QByteArray& p)
{
    return p.size() == int(nuvra::kPenPacketSize) && quint8(p[0]) == 8 && quint8(p[1]) == nuvra::kPacketPen;
}

// Accepts any length that has a type byte; how many contacts the packet holds is left to the
// decoder in getTouchData().
bool NuvraHardware::isTouchPacket(const QByteArray& p)
{
    return p.size() > 1 && quint8(p[1]) == nuvra::kPacketTouch;
}

bool NuvraHardware::isErasePacket(const QByteArray& p)
{
    return p.size() > 1 && quint8(p[1]) == nuvra::kPacketEraser;
}

bool NuvraHardware::isTouchStatusPacket(const QByteArray& p)
{
    return p.size() == int(nuvra::kTouchStatusPacketSize) && quint8(p[1]) == nuvra::kPacketTouchStatus;
}

// A packet that fails to decode leaves out as the caller passed it.
void NuvraHardware::getPenData(const QByteArray& p, PenEvent& out)
{
    nuvra::PenSample s;
    if (!nuvra::decodeUsbPen(raw(p), size_t(p.size()), s))
        return;
    // Filled by position, so the order must match the fields of PenEvent; inRange lands in
    // proximity.
    out = {s.pen, s.x, s.y, s.tip, s.barrel, s.inRange};
}

// Asks the decoder for contact 0, 1, 2 and so on until it returns false. The list is cleared
// first, so a packet without contacts yields an empty list.
void NuvraHardware::getTouchData(const QByteArray& p, TouchEvent& out)
{
    out.clear();
    nuvra::TouchContact c;
    for (size_t i = 0; nuvra::touchContact(raw(p), size_t(p.size()), i, c); ++i)
        out.append({c.id, c.x, c.y, c.radius, c.down});
}

void NuvraHardware::getEraseData(const QByteArray& p, EraseEvent& out)
{
    out.clear();
    nuvra::EraserContact c;
    for (size_t i = 0; nuvra::eraserContact(raw(p), size_t(p.size()), i, c); ++i)
        out.append({c.id, c.x, c.y, c.width, c.height, c.down});
}

// The values start at byte 2 and are read as signed. A short packet fills the front entries and
// leaves the others unchanged: 5 bytes set values[0] to values[2].
void NuvraHardware::getTouchStatusData(const QByteArray& p, TouchStatus& out)
{
    for (int i = 0; i < 6 && i + 2 < p.size(); ++i)
        out.values[i] = qint8(p[i + 2]);
}

// Runs on the thread that delivers the packet, so the signals are emitted there. The first
// matching test decides, and a packet that matches none is dropped without a signal.
void NuvraHardware::processPacket(const QByteArray& packet)
{
    if (isPenPacket(packet)) {
        PenEvent ev;
        getPenData(packet, ev);
        Q_EMIT penEvent(ev);
    } else if (isErasePacket(packet)) {
        EraseEvent ev;
        getEraseData(packet, ev);
        Q_EMIT eraseEvent(ev);
    } else if (isTouchPacket(packet)) {
        TouchEvent ev;
        getTouchData(packet, ev);
        Q_EMIT touchEvent(ev);
    } else if (isTouchStatusPacket(packet)) {
        TouchStatus status;
        getTouchStatusData(packet, status);
        Q_EMIT touchStatus(statusInstance, status);
    }
}

// Puts the tip in the top bit of byte 2, the pen number in the low seven bits, and the coordinates
// low byte first. Pen 1 with the tip down at x 0x1234 gives bytes 0x81, 0x34, 0x12. Barrel and
// proximity are not sent, and the last two bytes stay 0.
QByteArray NuvraHardware::systemPenPacket(const PenEvent& e)
{
    QByteArray p(9, '\0');
    p[0] = 9;
    p[1] = char(nuvra::kPacketPen);
    p[2] = char((e.pen & 0x7F) | (e.tip ? 0x80 : 0));
    p[3] = char(e.x & 0xFF);
    p[4] = char((e.x >> 8) & 0xFF);
    p[5] = char(e.y & 0xFF);
    p[6] = char((e.y >> 8) & 0xFF);
    return p;
}

// Splits the list in order: 80 contacts give packets of 36, 36 and 8, which are 254, 254 and 58
// bytes long. An empty list gives no packet. The contact size is not sent, so the record bytes
// after y stay 0.
QList<QByteArray> NuvraHardware::systemTouchPackets(const QList<TouchContact>& contacts)
{
    // n x 7 + 2 bytes must fit the 255-byte buffer: a longer list goes in
    // packets of at most 36 contacts.
    QList<QByteArray> packets;
    for (int first = 0; first < contacts.size(); first += kMaxSystemContacts) {
        const int n = qMin(kMaxSystemContacts, contacts.size() - first);
        QByteArray p(n * int(nuvra::kTouchRecordSize) + 2, '\0');
        Q_ASSERT(p.size() <= kSystemBufferSize);
        p[0] = char(p.size());
        p[1] = char(nuvra::kPacketTouch);
        for (int k = 0; k < n; ++k) {
            const TouchContact& c = contacts[first + k];
            char* r = p.data() + 2 + k * int(nuvra::kTouchRecordSize);
            r[0] = char((c.id & 0x7F) | (c.down ? 0x80 : 0));
            r[1] = char(c.x & 0xFF);
            r[2] = char((c.x >> 8) & 0xFF);
            r[3] = char(c.y & 0xFF);
            r[4] = char((c.y >> 8) & 0xFF);
        }
        packets.append(p);
    }
    return packets;
}

// The event goes to the first board in the list, and is dropped when there is none.
void NuvraHardware::redirectPenEvent(const PenEvent& event)
{
    const QList<int> boards = this->boards();
    if (!wrapper_ || boards.isEmpty())
        return;
    const QByteArray p = systemPenPacket(event);
    wrapper_->SendTouchPacketToSystem(boards.first(), quint8(p.size()), raw(p));
}

void NuvraHardware::redirectTouchEvent(const QList<TouchContact>& contacts)
{
    const QList<int> boards = this->boards();
    if (!wrapper_ || boards.isEmpty())
        return;
    for (const QByteArray& p : systemTouchPackets(contacts))
        wrapper_->SendTouchPacketToSystem(boards.first(), quint8(p.size()), raw(p));
}

void NuvraHardware::writeToAll(const QByteArray& command)
{
    if (!wrapper_)
        return;
    for (int instance : boards())
        wrapper_->WritePacket(instance, command.constData(), command.size());
}

// Both numbers are written as decimal text: pen 3 with mode 2 sends ":PN32" and a carriage return.
void NuvraHardware::setPenHardwareMode(quint8 pen, int mode)
{
    writeToAll(":PN" + QByteArray::number(pen) + QByteArray::number(mode) + "\r");
}

// Any mode other than EraseOn switches the report off.
void NuvraHardware::setEraseReportMode(int mode)
{
    writeToAll(mode == EraseOn ? ":PL1\r" : ":PL0\r");
}

void NuvraHardware::setVisiLaser(bool on)
{
    writeToAll(on ? ":VL1\r" : ":VL0\r");
}

void NuvraHardware::setPenReportMode(quint8 pen, int mode)
{
    if (!wrapper_)
        return;
    for (int instance : boards())
        wrapper_->SetPointingDeviceDestination(instance, pen, false, quint8(mode));
}

void NuvraHardware::setTouchReportMode(int mode)
{
    if (!wrapper_)
        return;
    for (int instance : boards())
        wrapper_->SetTouchDestination(instance, quint8(mode));
}

// The instance is stored before the query is written, because the answer arrives through the
// packet callback and touchStatus is emitted with this id.
void NuvraHardware::getTouchStatus(int instance)
{
    statusInstance = instance;
    sendCommand(instance, ":QT\r");
}

// Returns false without a wrapper, or when the write reports -1.
bool NuvraHardware::sendCommand(int instance, const QByteArray& bytes)
{
    return wrapper_ && wrapper_->WritePacket(instance, bytes.constData(), bytes.size()) != -1;
}

// Scales the range 0 to 32767 to the screen size, relative to the screen's own corner. On a screen
// 1920 wide, 16384 gives 960 and 32767 gives 1920, one past the last pixel column.
QPoint NuvraHardware::mapUSBPosToDevicePos(const QPoint& p) const
{
    const int w = screenRect.right() - screenRect.left() + 1;
    const int h = screenRect.bottom() - screenRect.top() + 1;
    return QPoint(int(p.x() * w / 32767.0), int(p.y() * h / 32767.0));
}

// Scales by the screen width whichever direction the length runs in.
int NuvraHardware::mapUSBValToDeviceVal(int value) const
{
    return int(value * screenRect.width() / 32767.0);
}

// Writes the bytes in decimal, each followed by a comma and a space, so the bytes 8 and 1 end the
// text with "8, 1, ".
QString NuvraHardware::dumpPacket(const QString& name, const unsigned char* bytes, int length) const
{
    QString text = QString("Dump Packet (%1): ").arg(name);
    for (int i = 0; i < length; ++i)
        text += QString("%1, ").arg(bytes[i]);
    return text;
}
