// Owns the relay server and the listener on it.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class NuvraRelayListener;
class NuvraRelayServer;

class NuvraRelayDaemon : public QObject {
    Q_OBJECT
public:
    NuvraRelayDaemon(const QString& port, bool debug, QObject* parent, const QString& interface = QString(),
                     const QStringList& origins = QStringList());
    ~NuvraRelayDaemon() override;

    void stop();
    void pause();
    void resume();

    // Holds the result of the last open(), and false after stop() or pause(). A failed start shows
    // here and does not stop construction.
    bool isListening() const { return listening_; }
    NuvraRelayServer* server() const { return server_; }
    NuvraRelayListener* listener() const { return listener_; }

private:
    NuvraRelayServer* server_ = nullptr;
    // Uses server_ through a plain pointer, so it must be deleted before the server is.
    NuvraRelayListener* listener_ = nullptr;
    QString port_;
    bool listening_ = false;
};
