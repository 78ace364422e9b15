// One TCP link to a response server's device port, run on a thread of its
// own: sends the hello record, cuts the server's length-prefixed frames and
// hands each payload to its server_helper.
#pragma once

#include "DeviceDetails.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>

class QTcpSocket;
class server_helper;

class client : public QThread {
    Q_OBJECT
public:
    static constexpr int helloSize = 23;
    static constexpr int maxFrameSize = 1 << 20;

    client(const QString& host, const QString& address, int port, server_helper* owner);
    ~client() override;

    void setDeviceDetails(const DeviceDetails& details);
    void setDeleting(bool deleting) { deleting_ = deleting; }
    bool isDeleting() const { return deleting_; }

    // Asks the link's thread to close the connection.
    void disconnect();
    // Queues the bytes for the link's thread.
    void doSend(const unsigned char* data, int length);
    // Writes on the socket; link thread only.
    bool send(const unsigned char* data, int length);

    // Guarded by the owner's lock.
    int beacon() const { return details_.beacon; }
    int timeslot() const { return details_.timeslot; }
    void setBeaconAndTimeslot(int beacon, int timeslot);

    // The 23-byte record that introduces the device.
    static QByteArray helloRecord(const QByteArray& serial, const QString& name);
    // Moves each complete frame's payload from buffer to payloads; false when a
    // frame announces a length below 0 or above maxFrameSize.
    static bool takeFrames(QByteArray& buffer, QList<QByteArray>* payloads);

signals:
    void connected();
    void disconnected(bool failed);
    void sendData(QByteArray data);
    void doDisconnect();

public slots:
    void moveIt();
    void on_data_received();
    void on_connected();
    void on_doDisconnect();
    void on_disconnected();
    void on_send(QByteArray data);

protected:
    void run() override;

private:
    QString host_;
    QString address_;
    quint16 port_;
    QTcpSocket* socket_ = nullptr;
    QByteArray received_;
    server_helper* owner_;
    QThread* ownerThread_;
    DeviceDetails details_;
    std::atomic<bool> deleting_{false};
    std::atomic<bool> stopRequested_{false};
};
