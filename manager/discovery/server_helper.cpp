/*
 * Holds one link to a response server and turns what arrives on it into stored state and signals.
 * connectToServer replaces the current link with a new client thread, whose start and end come
 * back through onConnected and onDisconnected. processData runs on the link's thread and sorts
 * payloads by their leading tag: some only update fields, others are passed on as dataReceived,
 * long ones after being joined. mutex_ guards the fields both threads use and is released before
 * signals are emitted, because a slot may call a getter that locks it.
 */
#include "server_helper.h"

#include "client.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QRegularExpression>

namespace {

bool hasTag(const unsigned char* data, int length, const char* tag)
{
    const int n = int(qstrlen(tag));
    return length >= n && memcmp(data, tag, size_t(n)) == 0;
}

// The decimal number at data[from], or 0.
int numberAt(const QByteArray& data, int from)
{
    int value = 0;
    // At most nine digits are read, so the value cannot overflow an int. A start past the end
    // gives 0.
    for (int i = from; i < data.size() && i < from + 9 && data.at(i) >= '0' && data.at(i) <= '9'; ++i)
        value = value * 10 + (data.at(i) - '0');
    return value;
}

// The three tag bytes, two digits of beacon and two of time slot.
constexpr int minBeaconSize = 7;
// The length field fills bytes 9 to 11, so the body starts at byte 12.
constexpr int aeHeaderSize = 12;

} // namespace

server_helper::server_helper(QObject* parent)
    : QObject(parent)
    , serverVersion_(tr("Unknown"))
{
    // Lets the enum travel as a signal argument over queued connections.
    qRegisterMetaType<server_helper::disconnectReason>("server_helper::disconnectReason");
}

server_helper::~server_helper()
{
    if (!link_)
        return;
    client* link = link_;
    link_ = nullptr;
    link->setDeleting(true);
    // Keeps onDisconnected from being called on a helper that is being destroyed.
    QObject::disconnect(link, nullptr, this, nullptr);
    // Lets a waiting moveIt run so that the link's thread can take the request.
    if (link->thread() == thread())
        QCoreApplication::sendPostedEvents(link, QEvent::MetaCall);
    link->disconnect();
    // The thread must have ended before its object is deleted.
    link->wait();
    delete link;
}

void server_helper::connectToServer(const QString& descriptor)
{
    static const QRegularExpression pattern(QStringLiteral(".+@(.+):(.*):(\\d+):(\\d+)"));
    const QRegularExpressionMatch m = pattern.match(descriptor);
    if (m.hasMatch())
        connectToServer(m.captured(1), m.captured(2), m.captured(4).toInt());
}

void server_helper::connectToServer(const QString& host, const QString& address, int port)
{
    qDebug() << "Attempt to connect to " << host << address << port;
    if (link_) {
        client* old = link_;
        // Set before the link is told to end, so that onDisconnected does not report a planned
        // change of server as a lost connection.
        old->setDeleting(true);
        old->disconnect();
        const QDeadlineTimer deadline(oldLinkWaitMs);
        // Events must be processed here, as it is onDisconnected that clears link_. Other slots of
        // this thread can run in the meantime too.
        while (link_ == old && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        // A link that did not end in time stays marked deleting: its end is ignored.
        link_ = nullptr;
        // Needed for a link that ends late: onDisconnected returns early for it and never gets to
        // reset this.
        connected_ = false;
    }
    link_ = new client(host, address, port, this);
    link_->setDeviceDetails(details_);
    {
        // Done before the new link starts; a half-joined message left from the old one would
        // otherwise swallow its first payloads.
        std::unique_lock<std::mutex> lock(mutex_);
        removed_ = false;
        joinBuffer_.clear();
        expectedSize_ = 0;
    }
    connect(link_, &client::connected, this, &server_helper::onConnected);
    connect(link_, &client::disconnected, this, &server_helper::onDisconnected);
    // An ended link deletes itself, so link_ must not be used after onDisconnected has cleared it.
    connect(link_, &QThread::finished, link_, &QObject::deleteLater);
    connect(link_, &QThread::started, link_, &client::moveIt);
    link_->start();
}

void server_helper::disconnectFromServer()
{
    if (link_)
        link_->disconnect();
}

void server_helper::send(const unsigned char* data, int length)
{
    if (!connected_ || !link_ || !data || length <= 0)
        return;
    // The first byte holds the packet length, or 0 for no statement. A packet of more than 255
    // bytes must use 0, as its length does not fit in one byte.
    if (data[0] != 0 && data[0] != length) {
        qDebug() << "[server_helper] ERROR: packet header != actual size";
        return;
    }
    link_->doSend(data, length);
}

// Takes effect with the next connectToServer, which hands the details to the new link.
void server_helper::setDeviceDetails(const QByteArray& serial, const QString& name)
{
    details_.serial = serial;
    details_.name = name;
    details_.beacon = 0;
    details_.timeslot = 0;
}

int server_helper::beacon() const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return link_ ? link_->beacon() : 0;
}

int server_helper::timeslot() const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return link_ ? link_->timeslot() : 0;
}

QString server_helper::serverVersion() const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return serverVersion_;
}

QString server_helper::serverName() const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return serverName_;
}

void server_helper::processData(const unsigned char* data, int length)
{
    if (!data || length <= 0)
        return;
    const QByteArray payload(reinterpret_cast<const char*>(data), length);
    std::unique_lock<std::mutex> lock(mutex_);

    // Comes before the tag checks, since the rest of a long message may begin with any bytes. With
    // 312 expected and 200 held, 112 more complete it, while 120 more make it too long and it is
    // dropped.
    if (!joinBuffer_.isEmpty()) {
        joinBuffer_ += payload;
        if (joinBuffer_.size() == expectedSize_) {
            const QByteArray whole = joinBuffer_;
            joinBuffer_.clear();
            lock.unlock();
            emitPayload(whole);
        } else if (joinBuffer_.size() > expectedSize_) {
            qDebug() << "server_helper: joined message of" << joinBuffer_.size() << "bytes passed its size"
                     << expectedSize_ << ", dropped";
            joinBuffer_.clear();
        }
        return;
    }
    if (hasTag(data, length, ":CS") || hasTag(data, length, ":RD")) {
        // Only remembered; onDisconnected later gives it as the reason.
        removed_ = true;
        return;
    }
    if (hasTag(data, length, ":NM")) {
        QByteArray name = payload.mid(3);
        const int end = name.indexOf('\0');
        if (end >= 0)
            name.truncate(end);
        serverName_ = QString::fromUtf8(name);
        return;
    }
    if (hasTag(data, length, ":AE002") || hasTag(data, length, ":AE0FF")) {
        if (length < aeHeaderSize)
            return;
        // The body length, high byte first: 0, 1, 44 is 300, which with the header makes 312 bytes
        // in all.
        const int l = (int(data[9]) << 16) | (int(data[10]) << 8) | int(data[11]);
        qDebug() << "Received :AE002 message !" << l;
        const int whole = l + aeHeaderSize;
        if (length == whole) {
            lock.unlock();
            emitPayload(payload);
        } else if (length < whole) {
            expectedSize_ = whole;
            joinBuffer_ = payload;
        } else {
            qDebug() << "server_helper: message of" << length << "bytes passed its size" << whole << ", dropped";
        }
        return;
    }
    if (hasTag(data, length, ":BT")) {
        if (length < minBeaconSize)
            return;
        const int beacon = payload.mid(3, 2).toInt();
        const int timeslot = payload.mid(5, 2).toInt();
        // The link is itself the running thread here. On another thread the cast gives null and
        // the values are not stored.
        if (client* link = qobject_cast<client*>(QThread::currentThread()))
            link->setBeaconAndTimeslot(beacon, timeslot);
        const int dot = payload.indexOf('.');
        if (length >= 8 && dot >= 0) {
            // Reads the numbers after the first and second dot: ".415.7" becomes "4.15.7", and a
            // missing second dot gives 0 as the last part.
            const int v = numberAt(payload, dot + 1);
            const int next = payload.indexOf('.', dot + 1);
            const int b = next >= 0 ? numberAt(payload, next + 1) : 0;
            serverVersion_ = QStringLiteral("%1.%2.%3").arg(v / 100).arg(v % 100).arg(b);
        }
        qDebug() << "We have been told our beacon and timeslot are:" << beacon << timeslot;
        lock.unlock();
        emitPayload(payload);
        return;
    }
    lock.unlock();
    emitPayload(payload);
}

void server_helper::onConnected()
{
    qDebug() << "Server connected";
    // A late signal from a replaced link is ignored; a direct call has no sender and passes.
    if (sender() && sender() != link_)
        return;
    if (!connected_) {
        connected_ = true;
        emit connected();
    }
}

void server_helper::onDisconnected(bool failed)
{
    client* link = qobject_cast<client*>(sender());
    qDebug() << "Server disconnected";
    if (link && link != link_)
        return;  // a link dropped by connectToServer that ended late
    connected_ = false;
    bool removed;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        removed = removed_;
    }
    // Removal by the server outranks the other reasons. Name and version are cleared only
    // afterwards, so slots can still read them.
    if (!link || !link->isDeleting())
        emit disconnected(removed ? serverRemovedDevice : failed ? connectFailed : connectionLost);
    std::unique_lock<std::mutex> lock(mutex_);
    serverVersion_ = tr("Unknown");
    serverName_.clear();
    // A slot of disconnected may have set up a new link, which must stay.
    if (!link || link_ == link)
        link_ = nullptr;
}
