// Runs rpc_server.py on a free loopback port and talks to it: scripts its
// replies and reads the log of the requests it received.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

class RpcServer {
public:
    RpcServer();
    ~RpcServer();

    bool running() const { return port != 0; }
    QString url() const;

    // Queues one reply (see rpc_server.py for the keys) and waits until it is taken in.
    void script(const QJsonObject& reply);
    void reply(const QByteArray& body, int status = 200);

    // The next request the server logged; an empty object after a generous wait.
    QJsonObject nextRequest();

    // Body of a logged request, and its "parameters" member when it is JSON.
    static QByteArray body(const QJsonObject& request);
    static QJsonObject document(const QJsonObject& request);

private:
    QJsonObject nextLine(const QString& kind, int timeoutMs = 10000);

    QProcess process;
    QList<QJsonObject> requests;
    int port = 0;
};
