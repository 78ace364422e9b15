// Peers and helpers of the quilletclient tests: child processes that print
// "port N" once listening, a throw-away certificate authority, event pumping.
#pragma once

#include "PresenterClient.h"
#include "QtTestSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace QuilletTest {

QString peersDir();    // the peer scripts
QString nodeDir();     // where the npm peers are installed

// Reaches the REST request machinery the way the catalogue of calls does.
class RestProbe : public PresenterClient {
public:
    explicit RestProbe(const QString& base) : PresenterClient(nullptr, base) {}

    void call(const QString& path, const QString& body = QString(), bool withFailure = true);
    void callAsync(const QString& path);
    void onSuccess(QString text);
    void onFailure(QNetworkReply*, QString text);
    // The requests a rest_peer.py has seen (its "seen" reply).
    static QVariantList seenBy(int port, const QString& scheme = QStringLiteral("http"),
                               const QString& host = QStringLiteral("127.0.0.1"));

    bool succeeded = false, failed = false;
    QString successText, failureText;
};

// Runs the event loop until condition holds; false after timeoutMs.
inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    return qttest::pump(condition, timeoutMs);
}
using qttest::pumpFor;

class Peer {
public:
    ~Peer();
    // Starts the program and waits for its first line, which must begin with
    // ready; for "port " it names the port the peer listens on.
    bool start(const QString& program, const QStringList& args, const QByteArray& ready = "port ");
    bool startNode(const QString& script, const QStringList& args, const QByteArray& ready = "port ");
    int port() const { return port_; }
    QByteArray firstLine() const { return first_; }
    QByteArray output();
    void write(const QByteArray& data);
    // The lines of standard output after the first, read so far.
    QList<QByteArray> lines();
    // Runs the event loop until a line starting with prefix is read; that line.
    QByteArray waitLine(const QByteArray& prefix, int timeoutMs = 15000);
    // Every line read so far that starts with prefix, the prefix removed.
    QList<QByteArray> linesStarting(const QByteArray& prefix);
    void stop();

private:
    QProcess process_;
    int port_ = 0;
    QByteArray first_;
    QByteArray buffer_;
    QList<QByteArray> lines_;
};

// A certificate authority and a server certificate for 127.0.0.1, localhost
// and 192.0.2.1 (the address the network-namespace tests put on their loopback).
struct TestAuthority {
    bool create();
    QString caFile() const { return dir.filePath("ca.pem"); }
    QString certFile() const { return dir.filePath("server.pem"); }
    QString keyFile() const { return dir.filePath("server.key"); }
    QTemporaryDir dir;
};

// Collects every diagnostic line of the process while it lives (and passes
// them on), so a test can search them for secrets.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QString text() const;
};

// Runs a command to its end with the given standard input; its standard output.
QByteArray run(const QString& program, const QStringList& args, const QByteArray& input = QByteArray(),
               int* exitCode = nullptr);

// The raw LZMA frame of a text, as Lzma writes it (empty when compressing fails).
QByteArray lzmaFrameOf(const QString& text);
// Texts every LZMA test goes through: empty, one letter, JSON, non-ASCII, long.
const QStringList& lzmaSampleTexts();

} // namespace QuilletTest
