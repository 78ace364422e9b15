/*
 * Runs the Python server as a child process and exchanges JSON with it, one object per line:
 * replies to script go to its standard input, and its log comes back on standard output. All
 * reading passes through nextLine, which sets request lines aside in a queue, so that waiting for
 * another kind of line loses none of them. The port stays 0 until the ready line has come, and
 * running() relies on that.
 */
#include "RpcServer.h"

#include <QJsonDocument>
#include <QTest>

namespace {
constexpr int kGenerousMs = 10000;
// Python's start-up alone takes seconds on a machine loaded with parallel tests.
constexpr int kStartUpMs = 60000;
}

RpcServer::RpcServer()
{
    process.setProgram(QStringLiteral(NUVRA_PYTHON3));
    process.setArguments({QStringLiteral(RPC_SERVER_SCRIPT)});
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    if (!process.waitForStarted(kStartUpMs))
        return;
    // If no ready line comes, the empty object gives port 0 and running() stays false.
    port = nextLine(QStringLiteral("ready"), kStartUpMs).value(QStringLiteral("port")).toInt();
}

RpcServer::~RpcServer()
{
    // Waiting after the kill lets the process end before the QProcess object is destroyed.
    process.kill();
    process.waitForFinished(kGenerousMs);
}

QString RpcServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

QJsonObject RpcServer::nextLine(const QString& kind, int timeoutMs)
{
    // The event loop keeps running meanwhile: requests go out only through it.
    QJsonObject found;
    const bool seen = QTest::qWaitFor(
        [&] {
            while (process.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(process.readLine()).object();
                if (line.value(QStringLiteral("kind")).toString() == QLatin1String("request"))
                    requests.append(line);
                else if (line.value(QStringLiteral("kind")).toString() == kind)
                    found = line;
            }
            // Requests leave the queue oldest first, including those logged while something else
            // was awaited.
            if (kind == QLatin1String("request") && !requests.isEmpty())
                found = requests.takeFirst();
            // A server that has exited ends the wait at once instead of using up the timeout;
            // found is then usually empty.
            return !found.isEmpty() || process.state() != QProcess::Running;
        },
        timeoutMs);
    return seen ? found : QJsonObject();
}

void RpcServer::script(const QJsonObject& reply)
{
    // Compact JSON has no line breaks, so the added one marks the end of the message.
    process.write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
    process.waitForBytesWritten(kGenerousMs);
    // Without this wait a request sent next could reach the server before its reply is queued.
    nextLine(QStringLiteral("scripted"));
}

void RpcServer::reply(const QByteArray& body, int status)
{
    // Base64 lets the body hold any bytes, even ones that are not valid text.
    script({{QStringLiteral("body_b64"), QString::fromLatin1(body.toBase64())},
            {QStringLiteral("status"), status}});
}

QJsonObject RpcServer::nextRequest()
{
    return nextLine(QStringLiteral("request"));
}

QByteArray RpcServer::body(const QJsonObject& request)
{
    return QByteArray::fromBase64(request.value(QStringLiteral("body_b64")).toString().toLatin1());
}

QJsonObject RpcServer::document(const QJsonObject& request)
{
    return QJsonDocument::fromJson(body(request)).object();
}
