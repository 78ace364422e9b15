// Watches, once a second on its own thread, whether the lesson-authoring
// application runs: a process whose name contains "scrivo" in any case.
#pragma once

#include <QObject>
#include <QString>

#include <mutex>

class QTimer;

class NuvraSystemClientHelper : public QObject {
    Q_OBJECT
public:
    // Checks once at once, then every periodMs (tests shorten it) from
    // startChecking on, which runs on the thread the watcher lives in.
    explicit NuvraSystemClientHelper(QObject* parent = nullptr);
    ~NuvraSystemClientHelper() override;

    bool isScrivoRunning();

    // The process names to search, from a /proc folder: comm and the base
    // name of argv[0] of every process, one a line.
    static QString processNames(const QString& procRoot = QStringLiteral("/proc"));
    static bool namesHoldScrivo(const QString& names);

    static void setPeriodMs(int periodMs);
    static int periodMs();
    // The process table searched ("/proc"); tests give a folder of their own.
    static void setProcRoot(const QString& root);

public slots:
    void checkScrivoRunning();
    void startChecking();

private:
    QTimer* timer_;
    std::mutex lock_;
    bool running_ = true;
};
