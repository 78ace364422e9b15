// One instance per user session and application id, with text messages to
// the running instance. The first process that asks (isRunning or
// sendMessage) takes a lock file in the user's private runtime folder and
// listens on a local socket beside it; later processes are its clients.
// A process that only passes words on (notifyInstance) never takes it.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QLockFile;

class QtSingleApplication : public QApplication {
    Q_OBJECT
public:
    QtSingleApplication(const QString& id, int& argc, char** argv);
    ~QtSingleApplication() override;

    QString id() const { return id_; }
    // True when another process of this user holds the instance.
    bool isRunning();
    // Delivers message to the running instance within timeout ms; false when
    // none runs, none answers in time, or this process is the instance.
    bool sendMessage(const QString& message, int timeout = 5000);
    // Delivers message to the running instance without ever becoming the
    // instance: false at once when none runs.
    bool notifyInstance(const QString& message, int timeout = 5000);

    void setActivationWindow(QWidget* window, bool activateOnMessage = true);
    QWidget* activationWindow() const { return window_; }

    // The folder that holds the socket and lock: $XDG_RUNTIME_DIR, else a
    // 0700 /tmp/halvane-<uid> of the user's own; empty when neither is safe.
    static QString runtimeDirectory();
    // Path of the instance's socket in that folder.
    QString serverPath() const;

    // Longest message accepted; a peer that stalls mid-message is dropped
    // after this many milliseconds.
    static constexpr int maxMessageBytes = 1 << 20;
    static constexpr int peerTimeoutMs = 5000;

public slots:
    void activateWindow();

signals:
    void messageReceived(const QString& message, QObject* socket);

private:
    void takeInstance();
    bool deliver(const QString& path, const QString& message, int timeout);
    void onNewConnection();
    void onPeerData(QLocalSocket* peer);

    QString id_;
    QString directory_;
    bool decided_ = false;
    bool primary_ = false;
    QLockFile* lock_ = nullptr;
    QLocalServer* server_ = nullptr;
    QPointer<QWidget> window_;
    bool activateOnMessage_ = false;
};
