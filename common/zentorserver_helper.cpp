/*
 * Talks to a Zentor server over one TCP connection and finds that server first, by a UDP
 * announcement, a configured address or a default name. Commands are a colon, a two-character
 * code, an optional argument and a carriage return; replies are a four-byte little-endian length
 * followed by that many bytes. Nothing in a reply says which command it answers, so a request must
 * read its reply before the next command is sent. The calls block on the socket with time limits,
 * and on_disconnected resets the shared socket and connected state when the connection ends.
 */
#include "zentorserver_helper.h"

#include "QNuvraLog.h"

#include <QDebug>
#include <QHostInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>

#include <algorithm>

namespace {

constexpr int kAnnouncementWaitMs = 3000;
constexpr int kConnectWaitMs = 1500;
constexpr int kReplyWaitMs = 3000;
constexpr int kDisconnectWaitMs = 30000;
// Bounds the connection phase: 16 addresses at 1.5 seconds each take at most about 24 seconds.
constexpr int kMaximumAnnouncedAddresses = 16;

// The binding keeps its raw-data and close entry points to itself; a member
// pointer formed here reaches them on any binding.
struct LogAccess : QNuvraLog {
    static void binary(QNuvraLog* log, const QByteArray& bytes)
    {
        if (LogBinaryFn fn = log->*(&LogAccess::log_logBinary))
            fn(log->logHandle(), bytes.constData(), bytes.size(), CLog::LOG_LEVEL_NORMAL);
    }
    static void close(QNuvraLog* log)
    {
        // A zero handle means that no log was created, so there is nothing to close.
        CloseFn fn = log->*(&LogAccess::log_close);
        if (fn && log->logHandle() != 0)
            fn(log->logHandle());
    }
};

// Bytes without a NUL come back unchanged.
QByteArray upToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

// The first decimal number of a reply text, 0 without one.
int firstNumber(const QString& text)
{
    // "12 of 30" gives 12. A run of digits too long for an int gives 0, because toInt does on
    // overflow.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(\\d+)")).match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

} // namespace

zentorserver_helper::zentorserver_helper(QObject* parent) : QObject(parent)
{
    QSettings settings(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Halvane"),
                       QStringLiteral("zentorserver"));
    settings.beginGroup(QStringLiteral("Server"));
    const QString configured = settings.value(QStringLiteral("address")).toString();
    // An empty address in the file counts as not configured, which leaves the search by
    // announcement switched on.
    addressConfigured_ = !configured.isEmpty();
    serverAddress_ = addressConfigured_ ? configured : QString::fromLatin1(kDefaultServer);
    tcpPort_ = settings.value(QStringLiteral("use_tcp_port"), kDefaultPort).toInt();
    udpPort_ = settings.value(QStringLiteral("use_udp_port"), kDefaultPort).toInt();

    // Two pointers are kept on purpose: log_ is the log written to, ownLog_ the one this object
    // must close and delete. They are the same until setNuvralogObject puts another log in place.
    ownLog_ = new QNuvraLog;
    ownLog_->Load();
    ownLog_->create(CLog::LOG_LEVEL_NORMAL);
    log_ = ownLog_;
}

zentorserver_helper::~zentorserver_helper()
{
    if (QTcpSocket* socket = socket_) {
        // The member is cleared and the signal cut before abort(), which would otherwise run
        // on_disconnected during destruction and schedule a second deletion of the socket deleted
        // here.
        socket_ = nullptr;
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
    if (ownLog_) {
        LogAccess::close(ownLog_);
        delete ownLog_;
    }
}

// The log passed in stays the caller's: it is neither closed nor deleted here, so it must live as
// long as this object may write to it. A null pointer leaves the present log in use.
void zentorserver_helper::setNuvralogObject(QNuvraLog* log)
{
    if (!log)
        return;
    if (ownLog_) {
        LogAccess::close(ownLog_);
        delete ownLog_;
        ownLog_ = nullptr;
    }
    log_ = log;
}

void zentorserver_helper::log(const QString& text)
{
    if (log_)
        log_->log(text, CLog::LOG_LEVEL_NORMAL);
}

void zentorserver_helper::logBinary(const QByteArray& bytes)
{
    if (log_)
        LogAccess::binary(log_, bytes);
}

// Tries IPv4 candidates one after another until one accepts. The lock is held through all the
// waiting, so a second thread blocks until the attempt is over and then finds either a connection
// or the "too early" limit.
bool zentorserver_helper::connectToController(const QString& host, int port)
{
    QMutexLocker locker(&lock_);
    if (connected_) {
        log(QStringLiteral("Zentor: Already connected.\n"));
        return true;
    }
    // The division drops the fraction: 9999 ms counts as 9 and is refused, 10000 ms is let
    // through. A refused call returns before the host and port are stored, so it changes nothing.
    if (lastAttempt_.isValid() && lastAttempt_.elapsed() / 1000 <= 9) {
        log(QStringLiteral("Zentor: too early.\n"));
        return false;
    }
    // Host and port are remembered for later attempts. A later call without a host still looks for
    // an announcement first if no address was configured, and uses the remembered host only when
    // none is found.
    if (!host.isEmpty())
        serverAddress_ = host;
    if (port > 0)
        tcpPort_ = port;
    // Started before the search, so the time spent searching and connecting counts towards the ten
    // seconds.
    lastAttempt_.start();
    int attemptPort = tcpPort_;

    QList<QHostAddress> candidates;
    bool announced = false;
    if (host.isEmpty() && !addressConfigured_) {
        int announcedPort = 0;
        announced = checkBroadcast(candidates, announcedPort);
        if (announced) {
            // The announced port holds for this attempt only; tcpPort_ keeps its value.
            attemptPort = announcedPort;
            log(QStringLiteral("Zentor: using the announced server, port %1:\n").arg(announcedPort));
            if (log_)
                log_->log(candidates, CLog::LOG_LEVEL_NORMAL);
            log(QStringLiteral("\n"));
        }
    } else if (host.isEmpty()) {
        log(QStringLiteral("Zentor: using the server set in zentorserver.ini: %1\n").arg(serverAddress_));
    }
    if (!announced) {
        // Blocks while the name is looked up. A failed lookup gives no addresses, so the loop
        // below is skipped and the attempt ends as not found.
        const QHostInfo info = QHostInfo::fromName(serverAddress_);
        candidates = info.addresses();
        log(QStringLiteral("Zentor: [%1] addresses follow:\n").arg(serverAddress_));
        if (log_)
            log_->log(candidates, CLog::LOG_LEVEL_NORMAL);
        log(QStringLiteral("\n"));
    }

    // Owned by this object when both live on one thread; deleted by hand otherwise.
    auto* socket = new QTcpSocket(thread() == QThread::currentThread() ? this : nullptr);
    for (const QHostAddress& address : qAsConst(candidates)) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        socket->connectToHost(address, quint16(attemptPort), QIODevice::ReadWrite);
        if (socket->waitForConnected(kConnectWaitMs)) {
            log(QStringLiteral("Zentor: connected ") + address.toString() + QStringLiteral("\n"));
            socket_ = socket;
            // Connected only after success, so the abort() calls after failed tries never reach
            // on_disconnected.
            connect(socket, &QTcpSocket::disconnected, this, &zentorserver_helper::on_disconnected);
            connected_ = true;
            return true;
        }
        log(QStringLiteral("Zentor: not connected ") + address.toString() + QStringLiteral("\n"));
        socket->abort();
    }
    log(QStringLiteral("Zentor: not found\n"));
    delete socket;
    return false;
}

// Waits for one acceptable announcement and returns its addresses and port. On failure the port is
// left untouched and the address list is empty.
bool zentorserver_helper::checkBroadcast(QList<QHostAddress>& addresses, int& port)
{
    addresses.clear();
    QUdpSocket udp;
    // Sharing the port lets several programs on one machine listen for the same announcements.
    if (!udp.bind(QHostAddress::AnyIPv4, quint16(udpPort_),
                  QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        log(QStringLiteral("Zentor: ERROR: could not bind boadcast socket\n"));

    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // One time budget covers the whole loop: if an ignored announcement arrives after 1200 ms,
        // 1800 ms are left for the next. Datagrams already waiting are still read when the time is
        // up.
        const qint64 left = kAnnouncementWaitMs - waited.elapsed();
        if (!udp.hasPendingDatagrams() && (left <= 0 || !udp.waitForReadyRead(int(left)))) {
            log(QStringLiteral("Zentor: broadcaster did not receive anything\n"));
            return false;
        }
        char buffer[1024];
        QHostAddress sender;
        // One byte is kept back for the closing NUL, so at most 1023 bytes of a datagram are
        // looked at.
        const qint64 size = udp.readDatagram(buffer, sizeof buffer - 1, &sender);
        if (size <= 0)
            return false;
        buffer[size] = '\0';
        const QString text = QString::fromLatin1(buffer);

        static const QRegularExpression pattern(QStringLiteral("Zentor addr<(.*)> port<(\\d+)>"));
        const QRegularExpressionMatch m = pattern.match(text);
        const int announcedPort = m.hasMatch() ? m.captured(2).toInt() : 0;
        // "Zentor addr<A;B> port<5000>" passes and gives two addresses. The range check keeps the
        // later cast to quint16 exact, since 65536 would turn into 0. Unlike an announcement from
        // an unlisted sender, a malformed one ends the search.
        if (!m.hasMatch() || announcedPort <= 0 || announcedPort > 65535) {
            log(QStringLiteral("Zentor: Zentor Data found, but incorrect:"));
            logBinary(QByteArray(buffer, int(size)));
            log(QStringLiteral("\n"));
            return false;
        }
        QList<QHostAddress> announced;
        const QStringList parts = m.captured(1).split(QLatin1Char(';'));
        for (const QString& part : parts) {
            if (announced.size() == kMaximumAnnouncedAddresses)
                break;
            // Text that is no IP address becomes a null address, which the IPv4 test in
            // connectToController skips.
            announced.append(QHostAddress(part));
        }
        // Only a server that names itself is believed: anyone else on the
        // network could otherwise redirect the client.
        const bool fromAnnounced = std::any_of(announced.cbegin(), announced.cend(), [&](const QHostAddress& a) {
            // The conversion lets a sender reported in IPv4-mapped IPv6 form match its plain IPv4
            // address.
            return a.isEqual(sender, QHostAddress::ConvertV4MappedToIPv4);
        });
        if (!fromAnnounced) {
            log(QStringLiteral("Zentor: announcement from %1 ignored, it is not one of the announced addresses\n")
                    .arg(sender.toString()));
            continue;
        }
        port = announcedPort;
        addresses = announced;
        return !addresses.isEmpty();
    }
}

// Reads one framed reply. An empty result can mean no connection, no data in time, a zero length
// or a broken frame; callers can't tell these apart.
void zentorserver_helper::readFromServer(QByteArray& reply)
{
    reply.clear();
    // on_disconnected can run inside the waits and clear socket_. It only schedules the deletion,
    // so this local pointer stays usable until the method returns.
    QTcpSocket* socket = socket_;
    if (!socket)
        return;
    // Nothing of a frame has been consumed at this point, so a time-out keeps the connection and a
    // later call can still pick up the reply. Once part of a header has been read, a time-out must
    // abort instead.
    if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(kReplyWaitMs)) {
        log(QStringLiteral("Zentor: Read from Zentor server: no data after 3 secs\n"));
        return;
    }
    QByteArray header;
    while (header.size() < 4) {
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(kReplyWaitMs)) {
            socket->abort();
            return;
        }
        const QByteArray part = socket->read(4 - header.size());
        if (part.isEmpty()) {
            socket->abort();
            return;
        }
        header += part;
    }
    // The bytes 05 00 00 00 mean five bytes to follow.
    const qint32 length = qFromLittleEndian<qint32>(header.constData());
    if (length <= 0)
        return;
    // Refused before anything is allocated; the rest of the stream can no
    // longer be framed, so the connection goes.
    if (length > kMaximumReply) {
        log(QStringLiteral("Zentor: reply of %1 bytes refused\n").arg(length));
        socket->abort();
        return;
    }
    // Collected apart from the caller's buffer, so that a reply cut short leaves it empty.
    QByteArray data;
    while (data.size() < length) {
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(kReplyWaitMs)) {
            // A reply cut short is no reply, and the stream is out of step.
            log(QStringLiteral("Zentor: reply cut short after %1 of %2 bytes\n").arg(data.size()).arg(length));
            socket->abort();
            return;
        }
        // Asks only for the bytes still missing; anything after them belongs to the next reply and
        // stays in the socket.
        data += socket->read(length - data.size());
    }
    reply = data;
}

void zentorserver_helper::disconnectFromController()
{
    QTcpSocket* socket = socket_;
    if (!connected_ || !socket)
        return;
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->disconnectFromHost();
    // The state is looked at again because the socket may already have closed at once; only a
    // close still in progress, such as one with unsent data, needs the wait.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->waitForDisconnected(kDisconnectWaitMs);
}

void zentorserver_helper::on_disconnected()
{
    if (QTcpSocket* socket = socket_) {
        socket_ = nullptr;
        // This runs inside a signal of the socket itself, possibly below a method still using it,
        // so the object must not be deleted right away.
        socket->deleteLater();
    }
    connected_ = false;
#ifndef NUVRA_SYSTEM_LIBRARY
    qDebug() << "Zentor helper disconnected";
#endif
}

// Returns the number of bytes the socket accepted, or -1 without a connection. It does not show
// that the server received them.
qint64 zentorserver_helper::send(const QByteArray& command)
{
    QTcpSocket* socket = socket_;
    if (!socket)
        return -1;
    const qint64 written = socket->write(command);
    // Without an event loop nothing leaves the socket's buffer otherwise.
    socket->waitForBytesWritten(kReplyWaitMs);
    return written;
}

QString zentorserver_helper::replyText(const QByteArray& reply)
{
    return QString::fromLatin1(upToNul(reply));
}

// Name "n", host "h", address "a" and ports 1 and 2 give "n@h:a:1:2", the form connectToSession
// looks for in a reply.
QString zentorserver_helper::descriptor(const QString& name, const QString& host, const QString& address,
                                        int hubPort, int devicePort)
{
    return QStringLiteral("%1@%2:%3:%4:%5").arg(name, host, address).arg(hubPort).arg(devicePort);
}

bool zentorserver_helper::requestPIN(QString& pin, const QString& descriptor)
{
    pin.clear();
    if (!connectFirst())
        return false;
    const QByteArray command = ":RP" + descriptor.toUtf8() + '\r';
    if (send(command) != command.size()) {
        log(QStringLiteral("[lrs:write] Partial write\n"));
        return false;
    }
    QByteArray reply;
    readFromServer(reply);
    // Only a reply of exactly three bytes is taken as a PIN. A NUL among them shortens it, and one
    // in first place leaves it empty, which counts as failure.
    if (reply.size() == 3) {
#ifdef NUVRA_SYSTEM_LIBRARY
        pin = QString::fromLatin1(upToNul(reply));
#else
        pin = QString::fromUtf8(upToNul(reply));
#endif
    }
    return !pin.isEmpty();
}

bool zentorserver_helper::requestPIN(QString& pin, const QString& name, const QString& host, const QString& address,
                                     int hubPort, int devicePort)
{
    return requestPIN(pin, descriptor(name, host, address, hubPort, devicePort));
}

void zentorserver_helper::clearSession(const QString& /*descriptor: the server clears the caller's session*/)
{
    if (!connectFirst())
        return;
    send(QByteArrayLiteral(":CS\r"));
}

void zentorserver_helper::clearSession(const QString& name, const QString& host, const QString& address,
                                       int hubPort, int devicePort)
{
    clearSession(descriptor(name, host, address, hubPort, devicePort));
}

bool zentorserver_helper::connectToSession(const QString& id, QString& result)
{
    result.clear();
    if (!connectFirst())
        return false;
#ifdef NUVRA_SYSTEM_LIBRARY
    send(":CT" + id.toLatin1() + '\r');
#else
    send(":CT" + id.toUtf8() + '\r');
#endif
    QByteArray reply;
    readFromServer(reply);
    static const QRegularExpression pattern(QStringLiteral("(.+)@(.*):(.*):(\\d+):(\\d+)"));
    const QRegularExpressionMatch m = pattern.match(replyText(reply));
    // Host or address may be missing, but not both: "n@:a:1:2" is accepted and "n@::1:2" is not.
    // The result is the whole reply up to a NUL, not just the matched part.
    if (m.hasMatch() && (!m.captured(2).isEmpty() || !m.captured(3).isEmpty()))
        result = QString::fromUtf8(upToNul(reply));
    return !result.isEmpty();
}

// Zero stands for no sessions as well as for no connection or a reply without a number.
int zentorserver_helper::getRegistrationSessionCount()
{
    if (!connectFirst())
        return 0;
    send(QByteArrayLiteral(":SC\r"));
    QByteArray reply;
    readFromServer(reply);
    return firstNumber(replyText(reply));
}

QString zentorserver_helper::getVersion()
{
    if (!connectFirst())
        return tr("Unknown");
    send(QByteArrayLiteral(":Q1\r"));
    QByteArray reply;
    readFromServer(reply);
    // A second read gives a slow server another three seconds; if the connection is gone it
    // returns at once.
    if (reply.isEmpty())
        readFromServer(reply);
    static const QRegularExpression pattern(QStringLiteral("(\\d+)\\.(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch m = pattern.match(replyText(reply));
    if (!m.hasMatch())
        return tr("Unknown");
    // Going through int drops leading zeros, so "2.05.1" is returned as "2.5.1".
    return QStringLiteral("%1.%2.%3").arg(m.captured(1).toInt()).arg(m.captured(2).toInt()).arg(m.captured(3).toInt());
}

void zentorserver_helper::registerHub(const QString& hub)
{
    // Requires an existing connection and does not try to make one, unlike the requests that go
    // through connectFirst.
    if (!connected_)
        return;
    send(":V8" + hub.toUtf8() + '\r');
}

void zentorserver_helper::getHubList(QStringList& list)
{
    list.clear();
    if (!connected_)
        return;
    send(QByteArrayLiteral(":HL\r"));
    QByteArray reply;
    readFromServer(reply);
    // Splitting keeps empty parts: an empty reply gives a list of one empty string, and a newline
    // at the end adds an empty last entry.
    const QList<QByteArray> parts = reply.split('\n');
    for (const QByteArray& part : parts)
        list.append(QString::fromUtf8(upToNul(part)));
}

bool zentorserver_helper::isHubInRegistrationMode(const QString& hub)
{
    if (!connectFirst())
        return false;
    send(":SQ" + hub.toUtf8() + '\r');
    QByteArray reply;
    readFromServer(reply);
    // The whole number is compared, so a reply of "10" does not count as 1.
    return firstNumber(replyText(reply)) == 1;
}

void zentorserver_helper::stopBroadcast()
{
    if (!connected_)
        return;
    send(QByteArrayLiteral(":SB\r"));
    QByteArray reply;
    // The reply is read and dropped so that the next request doesn't take it for its own.
    readFromServer(reply);
}
