/*
 * Runs helper programs as child processes and gives tests blocking calls to talk to them, to make
 * certificates with the openssl command and to send single REST requests. A Peer must be started
 * first: start() consumes the first output line and keeps what follows in a buffer, which lines()
 * later cuts into complete lines for waitLine() and linesStarting(). LogCapture works through
 * process-wide state, a text, the handler it replaced and one mutex, because Qt's message handler
 * is a plain function without an object. The certificates depend on each other, so create() stops
 * at the first step that fails.
 */
#include "QuilletTestSupport.h"

#include "Lzma.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace QuilletTest {

void RestProbe::call(const QString& path, const QString& body, bool withFailure)
{
    // Results of an earlier call are cleared first, so one probe can be used again without a stale
    // success or failure showing through.
    successText = failureText = QString();
    succeeded = failed = false;
    doRequest(true, baseUrl + path, body, static_cast<SuccessHandler>(&RestProbe::onSuccess),
              withFailure ? static_cast<FailureHandler>(&RestProbe::onFailure) : nullptr, false);
}

void RestProbe::callAsync(const QString& path)
{
    doRequest(false, baseUrl + path, QString(), static_cast<SuccessHandler>(&RestProbe::onSuccess));
}

void RestProbe::onSuccess(QString text)
{
    succeeded = true;
    successText = text;
}

void RestProbe::onFailure(QNetworkReply*, QString text)
{
    failed = true;
    failureText = text;
    QVariant value;
    // An error text that is not JSON leaves lastError alone; failureText still holds it.
    if (parseJson(text, &value))
        isErrorInErrorMsgKeys(value, lastError);
}

QVariantList RestProbe::seenBy(int port, const QString& scheme, const QString& host)
{
    RestProbe probe(QStringLiteral("%1://%2:%3/seen").arg(scheme, host).arg(port));
    // The first argument of doRequest makes this call wait for its answer, so successText can be
    // read on the next line. A failed request leaves it empty and the result is an empty list.
    probe.call(QString());
    return QJsonDocument::fromJson(probe.successText.toUtf8()).toVariant().toList();
}

QString peersDir()
{
    return QStringLiteral(QUILLET_TEST_PEERS);
}

QString nodeDir()
{
    return QStringLiteral(QUILLET_NODE_DIR);
}

Peer::~Peer()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool Peer::start(const QString& program, const QStringList& args, const QByteArray& ready)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_PATH"), nodeDir() + QStringLiteral("/node_modules"));
    process_.setProcessEnvironment(env);
    // The child's error output goes straight to that of the test, which leaves standard output to
    // the lines parsed here.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, args);
    if (!process_.waitForStarted(10000))
        return false;
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    // Output may arrive in pieces, so it is gathered until a newline shows up. A child that exits
    // early ends the wait at once instead of using up the 20 seconds.
    while (!line.contains('\n')) {
        if (timer.elapsed() > 20000 || process_.state() == QProcess::NotRunning)
            return false;
        process_.waitForReadyRead(200);
        line += process_.readAllStandardOutput();
    }
    // Bytes read beyond the first line are kept for lines(), or they would be lost.
    buffer_ = line.mid(line.indexOf('\n') + 1);
    line = line.left(line.indexOf('\n')).trimmed();
    first_ = line;
    if (!line.startsWith(ready))
        return false;
    if (ready != "port ")
        return true;
    // "port 8123" gives 8123 from position 5 on. Text that is no number gives 0, which counts as a
    // failed start.
    port_ = line.mid(5).toInt();
    return port_ > 0;
}

bool Peer::startNode(const QString& script, const QStringList& args, const QByteArray& ready)
{
    return start(QStringLiteral("node"), QStringList{peersDir() + QLatin1Char('/') + script} + args, ready);
}

void Peer::write(const QByteArray& data)
{
    // The data may stay in QProcess's buffer until the event loop runs, as it does in waitLine().
    process_.write(data);
}

QList<QByteArray> Peer::lines()
{
    // An unfinished line waits in buffer_ for its rest: "a\nb\nc" adds "a" and "b" and keeps "c".
    // The returned list holds all lines since the start, not just the new ones.
    buffer_ += process_.readAllStandardOutput();
    int end;
    while ((end = buffer_.indexOf('\n')) >= 0) {
        lines_.append(buffer_.left(end));
        buffer_.remove(0, end + 1);
    }
    return lines_;
}

QByteArray Peer::waitLine(const QByteArray& prefix, int timeoutMs)
{
    QByteArray found;
    pumpUntil([&] {
        // The search begins at the oldest line, so a line read before this call also matches, and
        // a repeated prefix yields its first occurrence. On timeout the result stays empty.
        for (const QByteArray& line : lines())
            if (line.startsWith(prefix)) {
                found = line;
                return true;
            }
        return false;
    }, timeoutMs);
    return found;
}

QList<QByteArray> Peer::linesStarting(const QByteArray& prefix)
{
    QList<QByteArray> out;
    for (const QByteArray& line : lines())
        if (line.startsWith(prefix))
            out.append(line.mid(prefix.size()));
    return out;
}

void Peer::stop()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QByteArray Peer::output()
{
    // This takes the bytes away from lines(), and lines already split off are not included, so a
    // test should use one of the two ways of reading.
    QByteArray out = buffer_ + process_.readAllStandardOutput();
    buffer_.clear();
    return out;
}

namespace {

QMutex& logMutex()
{
    static QMutex mutex;
    return mutex;
}
QString& logText()
{
    static QString text;
    return text;
}
QtMessageHandler& previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // The lock ends before the message is passed on, so a slow handler does not hold up
        // text().
        QMutexLocker lock(&logMutex());
        logText() += message + QLatin1Char('\n');
    }
    if (previousHandler())
        previousHandler()(type, context, message);
    else
        fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

LogCapture::LogCapture()
{
    // The lock is held across the installation, so a message from another thread waits in
    // captureMessage until previousHandler is set. Captures must not overlap, as they share the
    // text and the saved handler.
    QMutexLocker lock(&logMutex());
    logText().clear();
    previousHandler() = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previousHandler());
}

QString LogCapture::text() const
{
    QMutexLocker lock(&logMutex());
    return logText();
}

QByteArray run(const QString& program, const QStringList& args, const QByteArray& input, int* exitCode)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_PATH"), nodeDir() + QStringLiteral("/node_modules"));
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        if (exitCode)
            *exitCode = -1;
        return QByteArray();
    }
    process.write(input);
    // Closing the channel gives the command its end of input; one that reads to the end would
    // otherwise wait on.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    // A crash is reported as -1, the same as a program that could not be started.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

bool TestAuthority::create()
{
    if (!dir.isValid())
        return false;
    const QString d = dir.path();
    int code = 0;
    // The authority signs itself and is marked as a CA, and -nodes leaves its key without a
    // passphrase so that openssl does not prompt.
    run(QStringLiteral("openssl"),
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Quillet Test Authority",
         "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        QByteArray(), &code);
    if (code != 0)
        return false;
    run(QStringLiteral("openssl"),
        {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", d + "/server.key", "-out",
         d + "/server.csr"},
        QByteArray(), &code);
    if (code != 0)
        return false;
    QFile ext(d + "/ext.cnf");
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    // The names go into an extension file for the signing step, since a client that connects by IP
    // address looks for an IP entry here and not at the CN.
    ext.write("subjectAltName=IP:127.0.0.1,IP:192.0.2.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
              "extendedKeyUsage=serverAuth\n");
    ext.close();
    run(QStringLiteral("openssl"),
        {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
         "-CAcreateserial", "-days", "2", "-extfile", d + "/ext.cnf", "-out", d + "/server.pem"},
        QByteArray(), &code);
    return code == 0;
}

QByteArray lzmaFrameOf(const QString& text)
{
    QString base64;
    if (!Lzma::compress64(text, &base64))
        return QByteArray();
    return QByteArray::fromBase64(base64.toLatin1());
}

const QStringList& lzmaSampleTexts()
{
    static const QStringList texts = {
        QString(),
        QStringLiteral("o"),
        QStringLiteral("{\"type\":\"card\",\"data\":[1,2,3]}"),
        QString::fromUtf8("Grüße, naïve café — 日本語 ✓ 😀"),
        QString(5000, QLatin1Char('x')) + QStringLiteral("tail"),
    };
    return texts;
}

} // namespace QuilletTest
