// The relay server publishing pen packets to 1, 16 and 256 npm ws clients
// (relay-protocol, TLS), against an npm ws server pushing the same texts to
// the same clients in the same run: messages a second per client in a burst,
// messages lost to the relay's 51-message queues, and one event's latency at
// 1,000 a second. Each round measures both, in alternating order; the last
// line of a client count gives the medians of its rounds.
//
//   bench_relay_broadcast [burst messages, default 20000] [client counts, default 1,16,256] [rounds, default 3]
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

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

struct Figures {
    double perClient = 0, lost = 0, median = 0, p99 = 0;
};

const PenData kPen{1, 100, 200, true, false};

// The relay: a burst handed over at once, then one packet a millisecond for 3 s.
bool runRelay(const QString& node, const QString& ca, int clients, int burst, Figures* f)
{
    NuvraRelayServer server(QString::number(kRelayPort));
    if (!server.open())
        return false;
    QProcess swarm;
    startSwarm(swarm, node, kRelayPort, clients, ca);
    if (waitLine(swarm) != "ready")
        return false;
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    for (int i = 0; i < burst; ++i)
        server.publish(ProtocolGenerator::pen(kPen));
    const Report b = report(swarm);
    // Paced as the baseline paces itself: asleep until each packet is due.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3000; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
        server.publish(ProtocolGenerator::pen(kPen));
    }
    const Report l = report(swarm);
    *f = {b.seconds > 0 ? b.minPerClient / b.seconds : 0, double(burst) * clients - b.total, l.median, l.p99};
    swarm.write("quit\n");
    swarm.waitForFinished(5000);
    server.close();
    return true;
}

// The baseline: npm ws pushing the same packets to the same swarm.
bool runNpm(const QString& node, const QString& ca, const QString& key, int clients, int burst, Figures* f)
{
    QProcess push;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NODE_PATH", node + "/node_modules");
    push.setProcessEnvironment(env);
    push.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    push.start("node", {QStringLiteral(BENCH_DIR) + "/ws_push_server.js", QString::number(kBaselinePort), ca, key});
    if (waitLine(push) != "listening")
        return false;
    QProcess swarm;
    startSwarm(swarm, node, kBaselinePort, clients, ca);
    if (waitLine(swarm) != "ready")
        return false;
    push.write(QString("burst %1\n").arg(burst).toUtf8());
    waitLine(push, 600000);
    const Report b = report(swarm);
    push.write("rate 1000 3\n");
    waitLine(push, 60000);
    const Report l = report(swarm);
    *f = {b.seconds > 0 ? b.minPerClient / b.seconds : 0, double(burst) * clients - b.total, l.median, l.p99};
    swarm.write("quit\n");
    push.write("quit\n");
    swarm.waitForFinished(5000);
    push.waitForFinished(5000);
    return true;
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void printRow(const char* label, int clients, const Figures& r, const Figures& n)
{
    std::printf("%7d %-6s %10.0f %10.0f %6.2f %9.0f %9.0f %9.0f %9.0f %9.0f %9.0f %6.2f\n", clients, label,
                r.perClient, n.perClient, n.perClient > 0 ? r.perClient / n.perClient : 0, r.lost, n.lost, r.median,
                n.median, r.p99, n.p99, n.p99 > 0 ? r.p99 / n.p99 : 0);
    std::fflush(stdout);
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
    const int rounds = argc > 3 ? qMax(1, atoi(argv[3])) : 3;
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
    const QString key = dir.path() + "/ssl/nuvrarelay.key";
    // Time stamps in microseconds, so that the clients can tell each packet's latency.
    ProtocolGenerator::setClock(nowUs);

    std::printf("burst of %d messages, then 1,000 a second for 3 s; relay against npm ws in each round\n", burst);
    std::printf("%7s %-6s %10s %10s %6s %9s %9s %9s %9s %9s %9s %6s\n", "clients", "round", "msgs/s", "npm msgs/s",
                "ratio", "lost", "npm lost", "median", "npm med", "p99 us", "npm p99", "ratio");
    for (int clients : counts) {
        std::vector<Figures> relay, npm;
        for (int round = 0; round < rounds; ++round) {
            Figures r, n;
            // Alternating order, so that a change of load hits both.
            const bool relayFirst = round % 2 == 0;
            if (relayFirst && !runRelay(node, ca, clients, burst, &r))
                return 3;
            if (!runNpm(node, ca, key, clients, burst, &n))
                return 5;
            if (!relayFirst && !runRelay(node, ca, clients, burst, &r))
                return 3;
            relay.push_back(r);
            npm.push_back(n);
            printRow(QByteArray::number(round + 1).constData(), clients, r, n);
        }
        auto median = [](const std::vector<Figures>& all) {
            std::vector<double> a, b, c, d;
            for (const Figures& f : all) {
                a.push_back(f.perClient);
                b.push_back(f.lost);
                c.push_back(f.median);
                d.push_back(f.p99);
            }
            return Figures{medianOf(a), medianOf(b), medianOf(c), medianOf(d)};
        };
        printRow("median", clients, median(relay), median(npm));
    }
    return 0;
}
