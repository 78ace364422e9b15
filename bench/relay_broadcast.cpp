// The relay server publishing pen packets to 1, 16 and 256 npm ws clients
// (relay-protocol, TLS), against an npm ws server pushing the same texts to
// the same clients in the same run: messages a second per client in a burst,
// messages lost to the relay's 51-message queues, and one event's latency at
// 1,000 a second.
//
//   bench_relay_broadcast [burst messages, default 20000] [client counts, default 1,16,256]
#include "BenchSupport.h"
#include "NuvraRelayServer.h"
#include "ProtocolGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>

namespace {

const int kRelayPort = 19082;
const int kBaselinePort = 19083;

qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QString waitLine(QProcess& p, int timeoutMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!p.canReadLine() && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents();
        p.waitForReadyRead(10);
    }
    return QString::fromUtf8(p.readLine()).trimmed();
}

struct Report {
    double total = 0, minPerClient = 0, seconds = 0, median = 0, p99 = 0;
};

// The swarm's counts once they stopped growing; then a new count starts.
Report report(QProcess& swarm)
{
    Report r;
    double before = -1;
    for (int i = 0; i < 200 && r.total != before; ++i) {
        before = r.total;
        QThread::msleep(500);
        QCoreApplication::processEvents();
        swarm.write("report\n");
        const QJsonObject o = QJsonDocument::fromJson(waitLine(swarm).toUtf8()).object();
        r = {o["total"].toDouble(), o["minPerClient"].toDouble(), o["seconds"].toDouble(), o["median"].toDouble(),
             o["p99"].toDouble()};
    }
    swarm.write("reset\n");
    swarm.waitForBytesWritten(5000);   // before the next packets come
    return r;
}

void startSwarm(QProcess& swarm, const QString& node, int port, int clients, const QString& ca)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NODE_PATH", node + "/node_modules");
    swarm.setProcessEnvironment(env);
    swarm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    swarm.start("node", {QStringLiteral(BENCH_DIR) + "/relay_swarm.js",
                         QString("wss://127.0.0.1:%1/").arg(port), QString::number(clients), ca});
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int burst = argc > 1 ? atoi(argv[1]) : 20000;
    QList<int> counts = {1, 16, 256};
    if (argc > 2) {
        counts.clear();
        for (const QString& c : QString(argv[2]).split(','))
            counts << c.toInt();
    }
    QTemporaryDir dir;
    const QString node = QStringLiteral(BENCH_NODE_DIR);
    if (QProcess::execute(QStringLiteral(INSTALL_NODE_PEERS), {QStringLiteral(RELAY_NODE_SOURCE), node}) != 0)
        return 2;
    const QString certs = QString("cd '%1' && mkdir -p ssl www && echo '{}' > www/info.json && "
                                  "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                  "-keyout ssl/nuvrarelay.key -out ssl/nuvrarelay.crt -days 1 -subj /CN=127.0.0.1 "
                                  "-addext subjectAltName=IP:127.0.0.1 2>/dev/null")
                              .arg(dir.path());
    if (QProcess::execute("sh", {"-c", certs}) != 0)
        return 2;
    QDir::setCurrent(dir.path());
    const QString ca = dir.path() + "/ssl/nuvrarelay.crt";
    // Time stamps in microseconds, so that the clients can tell each packet's latency.
    ProtocolGenerator::setClock(nowUs);

    std::printf("%8s %-9s %16s %12s %14s %14s\n", "clients", "server", "msgs/s/client", "lost", "median us",
                "p99 us");
    for (int clients : counts) {
        // The relay.
        NuvraRelayServer server(QString::number(kRelayPort));
        if (!server.open())
            return 3;
        QProcess swarm;
        startSwarm(swarm, node, kRelayPort, clients, ca);
        if (waitLine(swarm) != "ready")
            return 4;
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        const PenData pen{1, 100, 200, true, false};
        for (int i = 0; i < burst; ++i)
            server.publish(ProtocolGenerator::pen(pen));
        const Report b = report(swarm);
        // One event at a time, 1,000 a second for 3 s.
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 3000; ++i) {
            while (t.nsecsElapsed() < qint64(i) * 1000000)
                QThread::usleep(50);
            server.publish(ProtocolGenerator::pen(pen));
        }
        const Report l = report(swarm);
        std::printf("%8d %-9s %16.0f %12.0f %14.0f %14.0f\n", clients, "relay",
                    b.seconds > 0 ? b.minPerClient / b.seconds : 0, double(burst) * clients - b.total, l.median,
                    l.p99);
        std::fflush(stdout);
        swarm.write("quit\n");
        swarm.waitForFinished(5000);
        server.close();

        // The baseline: npm ws pushing the same packets.
        QProcess push;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NODE_PATH", node + "/node_modules");
        push.setProcessEnvironment(env);
        push.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        push.start("node", {QStringLiteral(BENCH_DIR) + "/ws_push_server.js", QString::number(kBaselinePort),
                            ca, dir.path() + "/ssl/nuvrarelay.key"});
        if (waitLine(push) != "listening")
            return 5;
        QProcess swarm2;
        startSwarm(swarm2, node, kBaselinePort, clients, ca);
        if (waitLine(swarm2) != "ready")
            return 6;
        push.write(QString("burst %1\n").arg(burst).toUtf8());
        waitLine(push, 600000);
        const Report nb = report(swarm2);
        push.write("rate 1000 3\n");
        waitLine(push, 60000);
        const Report nl = report(swarm2);
        std::printf("%8d %-9s %16.0f %12.0f %14.0f %14.0f\n", clients, "npm ws",
                    nb.seconds > 0 ? nb.minPerClient / nb.seconds : 0, double(burst) * clients - nb.total,
                    nl.median, nl.p99);
        std::fflush(stdout);
        swarm2.write("quit\n");
        push.write("quit\n");
        swarm2.waitForFinished(5000);
        push.waitForFinished(5000);
    }
    return 0;
}
