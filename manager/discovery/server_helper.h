// Connects the manager, as one response device, to a response server's device
// port: keeps the server's name and version and the beacon and time slot it
// assigns, joins long answers and reports the end of each connection.
#pragma once

#include "DeviceDetails.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <mutex>

class client;

class server_helper : public QObject {
    Q_OBJECT
public:
    enum disconnectReason { serverRemovedDevice = 0, connectFailed = 1, connectionLost = 2 };
    Q_ENUM(disconnectReason)

    // How long connectToServer waits for the previous link to end.
    static constexpr int oldLinkWaitMs = 5000;

    explicit server_helper(QObject* parent = nullptr);
    ~server_helper() override;

    // A server descriptor "name@host:address:hubport:deviceport".
    void connectToServer(const QString& descriptor);
    void connectToServer(const QString& host, const QString& address, int port);
    void disconnectFromServer();
    void send(const unsigned char* data, int length);
    void setDeviceDetails(const QByteArray& serial, const QString& name);

    bool isConnected() const { return connected_; }
    int beacon() const;
    int timeslot() const;
    QString serverVersion() const;
    QString serverName() const;

    // One payload from the server; called on the link's thread.
    void processData(const unsigned char* data, int length);

signals:
    void dataReceived(QByteArray data);
    void connected();
    void disconnected(server_helper::disconnectReason eReason);

public slots:
    void onConnected();
    void onDisconnected(bool failed);

private:
    void emitPayload(const QByteArray& payload) { emit dataReceived(payload); }

    bool connected_ = false;
    client* link_ = nullptr;
    DeviceDetails details_;

    // Written by processData on the link's thread, read here.
    mutable std::mutex mutex_;
    QString serverVersion_;
    QString serverName_;
    bool removed_ = false;
    int expectedSize_ = 0;
    QByteArray joinBuffer_;
};

Q_DECLARE_METATYPE(server_helper::disconnectReason)
