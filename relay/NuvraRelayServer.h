// The relay's facade over its websocket server: opens and closes it and
// publishes every packet, with the relay's own address in front, to all
// clients.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class libwebsocketQtServer;

class NuvraRelayServer : public QObject {
    Q_OBJECT
public:
    NuvraRelayServer(const QString& port, QObject* parent = nullptr);
    ~NuvraRelayServer() override;

    // Where to listen (empty: 127.0.0.1; "*": everywhere) and the origins
    // allowed besides the relay's own.
    void setInterface(const QString& address) { interface_ = address; }
    void setAllowedOrigins(const QStringList& origins) { origins_ = origins; }

    // False when the server could not be opened.
    bool open();
    void close();
    bool publish(const QString& packet);
    // The clients whose socket is full now.
    int fullConnections();
    QString getIpAddress();

signals:
    void apiMessageReceived(QString apiMessage);
    void setNumConnections(int numConnections);

public slots:
    void onTextMessageReceived(QString message);
    void onNumConnectionsChanged(int count);

private:
    libwebsocketQtServer* server_ = nullptr;
    QString address_;
    QString port_;
    QString interface_;
    QStringList origins_;
};
