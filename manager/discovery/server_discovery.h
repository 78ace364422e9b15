// Runs one discovery of classroom servers: the central server's hub list, the
// hub broadcast with each hub's directory and the server list files, each on
// a thread of its own, merged into one list under one rule.
#pragma once

#include "_addressdata.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSettings>

#include <atomic>
#include <mutex>

class DiscoveryThread;
class QNuvraLog;

// The path of servers.list beside classroomserver.ini (system scope); its
// folder is made when missing.
QString getServerListPath();

class server_discovery : public QObject {
    Q_OBJECT
public:
    explicit server_discovery(QObject* parent = nullptr);
    ~server_discovery() override;

    bool startDiscovery(int timeout);
    void cancelDiscovery() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isRunning() const { return running_; }

    void addAddress(const _addressdata& record, QList<_addressdata>* list);
    void addFound(const _addressdata& record) { addAddress(record, &found_); }
    // The caller holds the lock (lock()).
    void processDirectoryData(QByteArray& data, const QHostInfo& host);
    void getAddressList(QList<_addressdata>& out);

    void loadFromFile();
    void loadServerList();
    void loadFromFile(QSettings::Scope scope, const QString& name);

    void setNuvralogObject(QNuvraLog* log) { log_ = log; }
    std::recursive_mutex& lock() { return lock_; }

signals:
    void progress(int percent);
    void done();

public slots:
    void on_threadFinished();

private:
    std::atomic<bool> running_{false};
    std::atomic<bool> cancelled_{false};
    QList<_addressdata> found_;
    QList<_addressdata> files_;
    QList<DiscoveryThread*> threads_;   // null: the slot of a finished thread
    std::recursive_mutex lock_;   // ours, not Qt's: ThreadSanitizer sees it
    QNuvraLog* log_ = nullptr;
};
