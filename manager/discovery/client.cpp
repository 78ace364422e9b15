/*
 * Runs one socket inside run, on the link's own thread, from the connection attempt to the final
 * report. Requests from other threads arrive as signals to the object itself, and its slots post
 * themselves again while they are on the wrong thread. Received bytes gather in one buffer, are
 * cut into frames there and go to the owner in order. The end is reported through disconnected,
 * with true when no connection came about and false when an established one closed.
 */
#include "client.h"

#include "server_helper.h"
#include "TsanThreadEnd.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QtEndian>

namespace {
constexpr int connectTimeoutMs = 3000;
// The name starts at byte 9 of the record, so 14 bytes fill it exactly to its 23rd.
constexpr int nameBytes = 14;
}

client::client(const QString& host, const QString& address, int port, server_helper* owner)
    : host_(host)
    , address_(address)
    , port_(quint16(port))
    , owner_(owner)
    , ownerThread_(QThread::currentThread())
{
    // Automatic connections pick the thread at each emit: before moveIt has run the slots execute
    // in the creating thread, which is why they test the current thread.
    connect(this, &client::sendData, this, &client::on_send);
    connect(this, &client::doDisconnect, this, &client::on_doDisconnect);
}

client::~client()
{
    // A QThread must not be destroyed while it runs. This only waits; ending the link is up to
    // disconnect.
    wait();
    nuvra::handOffAcquire(this);
}

void client::setDeviceDetails(const DeviceDetails& details)
{
    details_ = details;
}

void client::setBeaconAndTimeslot(int beacon, int timeslot)
{
    details_.beacon = beacon;
    details_.timeslot = timeslot;
}

void client::disconnect()
{
    // The flag reaches run while it is still connecting and no event loop delivers the signal; the
    // signal reaches it afterwards.
    stopRequested_ = true;
    emit doDisconnect();
}

void client::doSend(const unsigned char* data, int length)
{
    emit sendData(QByteArray(reinterpret_cast<const char*>(data), length));
}

bool client::send(const unsigned char* data, int length)
{
    if (!socket_)
        return false;
    // A write may accept only part of the bytes, so the loop continues from what was taken.
    int done = 0;
    while (done < length) {
        const qint64 n = socket_->write(reinterpret_cast<const char*>(data) + done, length - done);
        if (n <= 0)
            return false;
        done += int(n);
    }
    socket_->flush();
    return true;
}

QByteArray client::helloRecord(const QByteArray& serial, const QString& name)
{
    // Bytes not set below stay zero. A name such as "Room 12" takes bytes 9 to 15, and a serial
    // longer than four bytes is cut.
    QByteArray hello(helloSize, '\0');
    hello[0] = char(helloSize);
    hello[1] = char(0x80);
    for (int i = 0; i < 4 && i < serial.size(); ++i)
        hello[2 + i] = serial.at(i);
    hello[8] = char(0x09);
    const QByteArray latin = name.toLatin1().left(nameBytes);
    for (int i = 0; i < latin.size(); ++i)
        hello[9 + i] = latin.at(i);
    return hello;
}

bool client::takeFrames(QByteArray& buffer, QList<QByteArray>* payloads)
{
    while (buffer.size() >= 4) {
        // With 10 bytes buffered and a length of 3, bytes 4 to 6 become the payload, 7 bytes are
        // removed and the remaining 3 wait for the next read. A length of 0 gives an empty
        // payload.
        const qint32 n = qFromLittleEndian<qint32>(buffer.constData());
        if (n < 0 || n > maxFrameSize)
            return false;
        if (buffer.size() - 4 < n)
            break;
        payloads->append(buffer.mid(4, n));
        buffer.remove(0, n + 4);
    }
    return true;
}

void client::moveIt()
{
    moveToThread(this);
}

void client::run()
{
    // After the owner's connections (made before start): deleted by its deleteLater.
    nuvra::handOffAtFinish(this);
    QTcpSocket socket;
    socket_ = &socket;
    // Direct: the socket and these slots both belong to this thread, whether
    // or not moveIt has run yet.
    connect(&socket, &QTcpSocket::connected, this, &client::on_connected, Qt::DirectConnection);
    connect(&socket, &QTcpSocket::disconnected, this, &client::on_disconnected, Qt::DirectConnection);
    connect(&socket, &QTcpSocket::readyRead, this, &client::on_data_received, Qt::DirectConnection);
    qDebug() << "Client thread connect" << host_ << ":" << address_ << ":" << port_;

    QHostAddress target;
    bool lookedUp = false;
    if (!host_.isEmpty()) {
        const QList<QHostAddress> found = QHostInfo::fromName(host_).addresses();
        // The last IPv4 address of the lookup wins; without one the given address is used below.
        for (const QHostAddress& a : found)
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                target = a;
        lookedUp = !target.isNull();
    }
    if (target.isNull())
        target.setAddress(address_);

    bool ok = false;
    if (!target.isNull() && !stopRequested_) {
        socket.connectToHost(target, port_);
        ok = socket.waitForConnected(connectTimeoutMs);
        // A second try makes sense only if the first target came from the lookup; otherwise it
        // would repeat the same address. The two attempts wait up to 6 seconds together.
        if (!ok && lookedUp && !stopRequested_) {
            QHostAddress second(address_);
            if (!second.isNull()) {
                socket.abort();
                socket.connectToHost(second, port_);
                ok = socket.waitForConnected(connectTimeoutMs);
            }
        }
    }
    if (ok) {
        qDebug() << "client thread connected !";
        if (stopRequested_)
            on_doDisconnect();
        exec();
    } else {
        qDebug() << "client thread failed to connect.";
        emit disconnected(true);
    }
    qDebug() << "Exit client";
    // The local socket dies when run returns and may signal its closing then; cutting the links
    // first keeps that from being reported again.
    QObject::disconnect(&socket, nullptr, this, nullptr);
    socket_ = nullptr;
    // Back to the owner's thread, where the finished signal deletes it.
    if (thread() == this)
        moveToThread(ownerThread_);
}

void client::on_connected()
{
    if (details_.serial.isEmpty())
        qDebug() << "Error: You MUST set the device details with a valid serial number !";
    // This runs inside waitForConnected, before the event loop starts, so the hello goes out ahead
    // of data queued with doSend.
    const QByteArray hello = helloRecord(details_.serial, details_.name);
    send(reinterpret_cast<const unsigned char*>(hello.constData()), hello.size());
    emit connected();
}

void client::on_data_received()
{
    if (!socket_)
        return;
    do
        received_ += socket_->readAll();
    while (socket_->bytesAvailable() > 0);
    QList<QByteArray> payloads;
    const bool sound = takeFrames(received_, &payloads);
    // Complete frames ahead of a bad length are still delivered; an incomplete one stays in the
    // buffer.
    for (const QByteArray& p : payloads)
        owner_->processData(reinterpret_cast<const unsigned char*>(p.constData()), p.size());
    if (!sound) {
        qDebug() << "client: bad frame length, dropping the connection";
        received_.clear();
        // After a bad length the next frame's start is unknown, so the connection cannot be
        // continued.
        socket_->abort();
    }
}

void client::on_doDisconnect()
{
    if (QThread::currentThread() != this) {
        // Not moved yet: try again once moveIt has run.
        QMetaObject::invokeMethod(this, &client::on_doDisconnect, Qt::QueuedConnection);
        return;
    }
    // Not marked deleting here: an end the owner asked for is still reported.
    if (socket_ && socket_->state() != QAbstractSocket::UnconnectedState)
        socket_->disconnectFromHost();
}

void client::on_disconnected()
{
    // Holds back the report by a second; only the link's own thread sleeps.
    QThread::msleep(1000);
    emit disconnected(false);
    quit();
}

void client::on_send(QByteArray data)
{
    if (QThread::currentThread() != this) {
        // The socket may be used only on its own thread; the lambda keeps its own copy of the
        // bytes.
        QMetaObject::invokeMethod(this, [this, data] { on_send(data); }, Qt::QueuedConnection);
        return;
    }
    send(reinterpret_cast<const unsigned char*>(data.constData()), data.size());
}
