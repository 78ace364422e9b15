#include "QtSingleApplication.h"

#include <QDataStream>
#include <QDebug>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kAck = 'A';
// How long a process claiming the instance waits for a lock that is held by
// a process that does not listen (one passing words on, or one ending).
constexpr int kClaimWaitMs = 3000;

// True when an instance listens at path.
bool serverAnswers(const QString& path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    const bool answered = socket.waitForConnected(200);
    socket.abort();
    return answered;
}

// A folder that is ours alone: a real directory (no link), owned by us,
// with no access for group or others.
bool isPrivateDirectory(const QByteArray& path, bool tightenMode)
{
    struct stat st;
    if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    if ((st.st_mode & 077) == 0)
        return true;
    return tightenMode && chmod(path.constData(), 0700) == 0;
}

bool peerIsSameUser(QLocalSocket* socket)
{
    struct ucred cred;
    socklen_t length = sizeof cred;
    return getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0
           && cred.uid == getuid();
}

}  // namespace

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv), id_(id), directory_(runtimeDirectory())
{
}

QtSingleApplication::~QtSingleApplication()
{
    if (server_)
        server_->close();
    delete lock_;
}

QString QtSingleApplication::runtimeDirectory()
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && xdg.startsWith('/') && isPrivateDirectory(xdg, false))
        return QString::fromLocal8Bit(xdg);
    const QByteArray fallback = "/tmp/halvane-" + QByteArray::number(uint(getuid()));
    if (mkdir(fallback.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    if (!isPrivateDirectory(fallback, true)) {
        qWarning() << "Single instance: " << fallback << "is not a private folder of this user";
        return QString();
    }
    return QString::fromLocal8Bit(fallback);
}

QString QtSingleApplication::serverPath() const
{
    if (directory_.isEmpty())
        return QString();
    QString name = id_;
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '-' && c != '_')
            c = '_';
    return directory_ + "/qtsingleapp-" + name + "-" + QString::number(uint(getuid()));
}

void QtSingleApplication::takeInstance()
{
    if (decided_)
        return;
    decided_ = true;
    const QString path = serverPath();
    if (path.isEmpty())
        return;
    lock_ = new QLockFile(path + ".lock");
    lock_->setStaleLockTime(0);   // stale only when its process is gone
    QElapsedTimer clock;
    clock.start();
    while (!lock_->tryLock(0)) {
        // The instance listens as soon as it holds the lock; a holder that
        // does not is only passing, and the lock is ours once it lets go.
        if (serverAnswers(path) || clock.elapsed() >= kClaimWaitMs) {
            primary_ = false;
            return;
        }
        QThread::msleep(20);
    }
    primary_ = true;
    // We hold the lock: any socket left there belongs to a dead instance.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        qWarning() << "Single instance: cannot listen on" << path << server_->errorString();
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &QtSingleApplication::onNewConnection);
}

bool QtSingleApplication::isRunning()
{
    takeInstance();
    return lock_ && !primary_;
}

void QtSingleApplication::onNewConnection()
{
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        if (!peerIsSameUser(peer)) {
            qWarning() << "Single instance: connection of another user refused";
            peer->abort();
            peer->deleteLater();
            continue;
        }
        auto* timer = new QTimer(peer);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, peer, [peer] {
            qWarning() << "Single instance: a peer stalled and was dropped";
            peer->abort();
        });
        timer->start(peerTimeoutMs);
        peer->setProperty("singleapp.buffer", QByteArray());
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { onPeerData(peer); });
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        onPeerData(peer);
    }
}

void QtSingleApplication::onPeerData(QLocalSocket* peer)
{
    const QVariant held = peer->property("singleapp.buffer");
    if (!held.isValid() || peer->state() != QLocalSocket::ConnectedState)
        return;   // message already handled, or the peer is gone
    const QByteArray buffer = held.toByteArray() + peer->readAll();
    peer->setProperty("singleapp.buffer", buffer);
    if (buffer.size() < 4)
        return;
    const auto* b = reinterpret_cast<const uchar*>(buffer.constData());
    const quint32 length = quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3];
    if (length > quint32(maxMessageBytes)) {
        qWarning() << "Single instance: message of" << length << "bytes refused";
        peer->abort();
        return;
    }
    if (quint32(buffer.size()) - 4 < length)
        return;
    const QString message = QString::fromUtf8(buffer.constData() + 4, int(length));
    peer->setProperty("singleapp.buffer", QVariant());
    for (QTimer* timer : peer->findChildren<QTimer*>())
        timer->stop();
    // Acknowledged first: the sender need not wait for what the message starts.
    peer->write(&kAck, 1);
    peer->flush();
    QPointer<QLocalSocket> guard(peer);
    emit messageReceived(message, peer);
    if (activateOnMessage_)
        activateWindow();
    if (guard)
        guard->disconnectFromServer();
}

bool QtSingleApplication::sendMessage(const QString& message, int timeout)
{
    return isRunning() && deliver(serverPath(), message, timeout);
}

bool QtSingleApplication::notifyInstance(const QString& message, int timeout)
{
    if (decided_)
        return !primary_ && lock_ && deliver(serverPath(), message, timeout);
    const QString path = serverPath();
    if (path.isEmpty())
        return false;
    // Held for a moment only, so that an instance starting meanwhile still
    // takes the lock (it waits for a holder that does not listen).
    QLockFile probe(path + ".lock");
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        probe.unlock();
        return false;
    }
    return deliver(path, message, timeout);
}

bool QtSingleApplication::deliver(const QString& path, const QString& message, int timeout)
{
    const QByteArray text = message.toUtf8();
    if (text.size() > maxMessageBytes)
        return false;
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    // The instance may hold the lock a moment before it listens.
    for (;;) {
        socket.connectToServer(path);
        const int left = timeout - int(clock.elapsed());
        if (left > 0 && socket.waitForConnected(left))
            break;
        if (timeout - int(clock.elapsed()) <= 100)
            return false;
        socket.abort();
        QThread::msleep(100);
    }
    if (!peerIsSameUser(&socket))
        return false;
    QByteArray frame(4, '\0');
    const quint32 length = quint32(text.size());
    for (int i = 0; i < 4; ++i)
        frame[i] = char(length >> (24 - 8 * i));
    frame += text;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        const int left = timeout - int(clock.elapsed());
        if (left <= 0 || !socket.waitForBytesWritten(left))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        const int left = timeout - int(clock.elapsed());
        if (left <= 0 || !socket.waitForReadyRead(left))
            return false;
    }
    char ack = 0;
    return socket.read(&ack, 1) == 1 && ack == kAck;
}

void QtSingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage)
{
    window_ = window;
    activateOnMessage_ = activateOnMessage;
}

void QtSingleApplication::activateWindow()
{
    if (!window_)
        return;
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->activateWindow();
}
