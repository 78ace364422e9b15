// Owns the relay server (and, once there is one, the listener on it).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class NuvraRelayServer;

class NuvraRelayDaemon : public QObject {
    Q_OBJECT
public:
    NuvraRelayDaemon(const QString& port, bool debug, QObject* parent, const QString& interface = QString(),
                     const QStringList& origins = QStringList());

    void stop();
    void pause();
    void resume();

    bool isListening() const { return listening_; }
    NuvraRelayServer* server() const { return server_; }

private:
    NuvraRelayServer* server_ = nullptr;
    QString port_;
    bool listening_ = false;
};
