// Peers of the discovery tests, all run as child processes: the python3
// central server and hub directories, socat announcements on the veth pair of
// tests/tools/netns-run, and readers of the fake logging library's record.
#pragma once

#include "QtTestSupport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QProcess>
#include <QStringList>

#include <dlfcn.h>
#include <functional>
#include <ostream>
#include <string>

// Readable texts in test failures (tests on the manager's desktop have it
// from ManagerDesktop.h and define the guard).
#ifndef NUVRA_QSTRING_PRINTTO
#define NUVRA_QSTRING_PRINTTO
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
#endif

namespace discoverytest {

// A child process whose standard output is read line by line.
class PeerProcess {
public:
    ~PeerProcess() { stop(); }
    bool start(const QString& program, const QStringList& arguments, const QString& readyPrefix = QString())
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        if (!process_.waitForStarted(5000))
            return false;
        // Generous: python3 starts slowly on a loaded machine.
        return readyPrefix.isEmpty() || waitForLine(readyPrefix, 30000);
    }
    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // Every line so far.
    QStringList lines()
    {
        readAvailable(0);
        return lines_;
    }
    bool waitForLine(const QString& prefix, int timeoutMs = 10000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            for (; seen_ < lines_.size(); ++seen_)
                if (lines_.at(seen_).startsWith(prefix)) {
                    last_ = lines_.at(seen_++);
                    return true;
                }
            const qint64 left = timeoutMs - t.elapsed();
            if (left <= 0 || !readAvailable(int(left)))
                return false;
        }
    }
    // Waits until the lines so far satisfy done.
    bool waitForLines(const std::function<bool(const QStringList&)>& done, int timeoutMs = 10000)
    {
        QElapsedTimer t;
        t.start();
        readAvailable(0);
        while (!done(lines_)) {
            const qint64 left = timeoutMs - t.elapsed();
            if (left <= 0 || !readAvailable(int(left)))
                return done(lines_);
        }
        return true;
    }
    const QString& lastLine() const { return last_; }
    // One line to the peer's standard input.
    bool writeLine(const QByteArray& line)
    {
        return process_.write(line + '\n') == line.size() + 1 && process_.waitForBytesWritten(5000);
    }

private:
    bool readAvailable(int waitMs)
    {
        if (process_.bytesAvailable() == 0 && !process_.waitForReadyRead(waitMs))
            return false;
        buffer_ += process_.readAllStandardOutput();
        int end;
        while ((end = buffer_.indexOf('\n')) >= 0) {
            lines_.append(QString::fromUtf8(buffer_.left(end)));
            buffer_.remove(0, end + 1);
        }
        return true;
    }

    QProcess process_;
    QByteArray buffer_;
    QStringList lines_;
    int seen_ = 0;
    QString last_;
};

inline QString peerScript(const char* name) { return QStringLiteral(NUVRA_DISCOVERY_TEST_DIR "/") + name; }

// The central server on host:port (0: any); port() after start.
class CentralServerPeer : public PeerProcess {
public:
    bool start(const QJsonObject& spec)
    {
        if (!PeerProcess::start(QStringLiteral("python3"),
                                {peerScript("zentor_peer.py"), QString::fromUtf8(QJsonDocument(spec).toJson())},
                                QStringLiteral("listening")))
            return false;
        port_ = lastLine().section(QLatin1Char(' '), 1).toInt();
        return true;
    }
    int port() const { return port_; }
    // The commands received so far, as sent (without the CR).
    QList<QByteArray> commands()
    {
        QList<QByteArray> out;
        for (const QString& line : lines())
            if (line.startsWith(QLatin1String("command ")))
                out.append(QByteArray::fromHex(line.mid(8).toLatin1()));
        return out;
    }
    int connections() { return lines().filter(kConnection).size(); }
    // The peer reports a connection from its own thread once it took it,
    // which may come after the client has finished with it.
    bool waitForConnections(int count)
    {
        return waitForLines([&](const QStringList& l) { return l.filter(kConnection).size() >= count; });
    }

private:
    const QRegularExpression kConnection{QStringLiteral("^connection$")};
    int port_ = 0;
};

// The same datagram sent every 200 ms from one address to another (a
// broadcast address on the veth pair) and port, until stopped; started once
// the first one has gone.
class Announcer : public PeerProcess {
public:
    bool start(const QString& text, const QString& destination, int port, const QString& from = "10.213.0.1")
    {
        return PeerProcess::start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("while :; do printf %s \"$1\" | socat -u - UDP-DATAGRAM:$2:$3,broadcast,bind=$4; "
                            "echo sent; sleep 0.2; done"),
             QStringLiteral("sh"), text, destination, QString::number(port), from},
            QStringLiteral("sent"));
    }
};

// The texts that the fake logging library recorded, each as the library saw it.
inline std::string fakeLogRecord()
{
    void* handle = dlopen("libnuvralog.so", RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return std::string();
    auto record = reinterpret_cast<const char* (*)()>(dlsym(handle, "fakeLogRecord"));
    std::string text = record ? record() : "";
    dlclose(handle);
    return text;
}

// One text call as the fake records it (handle 42, level 2).
inline std::string logged(const std::string& text) { return "text 42 2 [" + text + "]\n"; }

inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    return qttest::pump(condition, timeoutMs);
}

// The namespace's own hosts file (tests/tools/netns-run) takes more names.
inline void addHost(const char* line)
{
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (hosts.open(QIODevice::Append))
        hosts.write(QByteArray(line) + '\n');
}

} // namespace discoverytest
