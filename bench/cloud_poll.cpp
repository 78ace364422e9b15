// Learners of a live session (npm sockjs-client over websocket, one Node
// process) answer one multiple-choice poll at once: the answers a second
// from their publishes to the cloud hub's multichoiceSessionResponse signals,
// and the time to the last one, against a baseline in the same run: the
// same publishes through the same npm sockjs router to a sockjs-client
// presenter in Node that unpacks each answer as the hub does. The lesson
// service is the tests' python3 peer.
//
//   bench_cloud_poll [learners, default 300] [rounds, default 5]
#include "Hub.h"
#include "NuvraSystem.h"
#include "QuilletTestSupport.h"
#include "VirtualQuilletHub.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using Nuvrasystem::Hub;
using QuilletTest::Peer;
using QuilletTest::pumpUntil;

namespace {

const QString kSession = QStringLiteral("Sess10nT0kenXYZ");   // the token rest_peer.py hands out

qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The next line with that prefix after the ones taken before (the prefix
// removed); empty after the timeout.
QByteArray nextLine(Peer& peer, const QByteArray& prefix, int& taken, int timeoutMs = 120000)
{
    QByteArray found;
    pumpUntil([&] {
        const QList<QByteArray> lines = peer.linesStarting(prefix);
        if (lines.size() <= taken)
            return false;
        found = lines.at(taken++);
        return true;
    }, timeoutMs);
    return found;
}

struct Round {
    double lastMs = 0;   // from the first publish to the last answer
};

struct Figures {
    double medianMs = 0, answersPerSecond = 0;
};

Figures summarise(std::vector<Round> rounds, int learners)
{
    Figures f;
    if (rounds.empty())
        return f;
    std::sort(rounds.begin(), rounds.end(), [](const Round& a, const Round& b) { return a.lastMs < b.lastMs; });
    f.medianMs = rounds[rounds.size() / 2].lastMs;
    f.answersPerSecond = f.medianMs > 0 ? learners / (f.medianMs / 1000.0) : 0;
    return f;
}

bool channelRegistered(Peer& bus, int registrations)
{
    return pumpUntil([&] {
        int count = 0;
        for (const QByteArray& l : bus.linesStarting("env ")) {
            const QVariantMap envelope = QJsonDocument::fromJson(l).toVariant().toMap();
            if (envelope.value("type") == "register" && envelope.value("address") == kSession
                && !envelope.contains("client"))
                ++count;
        }
        return count >= registrations;
    }, 30000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int learners = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    if (QProcess::execute(QStringLiteral(INSTALL_NODE_PEERS), {QStringLiteral(QUILLET_NODE_SOURCE),
                                                               QuilletTest::nodeDir()}) != 0)
        return 2;

    Peer service;
    Peer bus;
    if (!service.start(QStringLiteral("python3"), {QuilletTest::peersDir() + "/rest_peer.py"})
        || !bus.startNode("bus_router.js", {}))
        return 3;
    const QString busUrl = QStringLiteral("http://127.0.0.1:%1/eventbus").arg(bus.port());
    {
        QuilletTest::RestProbe probe(QStringLiteral("http://127.0.0.1:%1").arg(service.port()));
        const QString body = QStringLiteral("{\"data\":{\"url\":\"http://127.0.0.1:%1\"}}").arg(bus.port());
        probe.call(QStringLiteral("/config/nuvrafoundation/session/getcollabserverurl"),
                   QString::fromUtf8(QJsonDocument::fromVariant(QVariantMap{{"status", 200}, {"body", body}})
                                         .toJson(QJsonDocument::Compact)));
        if (!probe.succeeded)
            return 3;
    }

    // The cloud hub, its session open before the learners join.
    Nuvrasystem::NuvraSystem* system = Nuvrasystem::NuvraSystem::instance();
    const QString base = QStringLiteral("http://127.0.0.1:%1/lesson").arg(service.port());
    if (!system->quilletLogin(base, QStringLiteral("teacher"), QStringLiteral("S3cretPassw0rd")))
        return 4;
    Nuvrasystem::VirtualQuilletHub* hub = system->getQuilletHub();
    if (!hub || !system->quilletStartSession() || !channelRegistered(bus, 1))
        return 4;
    int devices = 0;
    int answers = 0;
    qint64 lastAnswerUs = 0;
    QObject::connect(hub, &Hub::quilletDeviceRegistered, [&] { ++devices; });
    QObject::connect(hub, &Hub::multichoiceSessionResponse, [&] {
        ++answers;
        lastAnswerUs = nowUs();
    });

    Peer swarm;
    if (!swarm.start(QStringLiteral("node"), {QuilletTest::peersDir() + "/swarm.js", busUrl, kSession,
                                              QString::number(learners)},
                     "ready")
        || !pumpUntil([&] { return devices >= learners; }, 120000)) {
        std::fprintf(stderr, "the learners did not join (%d of %d)\n", devices, learners);
        return 5;
    }
    int sent = 0;
    const auto firstPublishUs = [&]() -> qint64 {
        const QList<QByteArray> times = nextLine(swarm, "sent ", sent).split(' ');
        return times.isEmpty() ? 0 : times.at(0).toLongLong();
    };

    std::vector<Round> hubRounds;
    for (int r = 0; r < rounds; ++r) {
        if (!hub->startMultichoiceSession(r + 1, 4, 2, Nuvrasystem::DisplayOption_Digits,
                                          Nuvrasystem::TimeUnit_Seconds, 0, nullptr, nullptr))
            return 6;
        answers = 0;
        swarm.write("go\n");
        const qint64 t0 = firstPublishUs();
        if (!t0 || !pumpUntil([&] { return answers >= learners; }, 120000)) {
            std::fprintf(stderr, "hub round %d: %d of %d answers\n", r + 1, answers, learners);
            return 6;
        }
        hubRounds.push_back({(lastAnswerUs - t0) / 1000.0});
        hub->stopSession();
    }
    system->quilletLogout();

    // The baseline presenter on the same router, the learners still there.
    Peer presenter;
    if (!presenter.start(QStringLiteral("node"), {QStringLiteral(BENCH_DIR) + "/cloud_presenter.js", busUrl,
                                                  kSession},
                         "ready")
        || !channelRegistered(bus, 2))
        return 7;
    std::vector<Round> baselineRounds;
    int done = 0;
    for (int r = 0; r < rounds; ++r) {
        presenter.write(QByteArray("expect ") + QByteArray::number(learners) + '\n');
        QuilletTest::pumpFor(200);   // the count is reset before the answers come
        swarm.write("go\n");
        const qint64 t0 = firstPublishUs();
        const QList<QByteArray> last = nextLine(presenter, "done ", done).split(' ');
        if (!t0 || last.isEmpty() || last.at(0).isEmpty()) {
            std::fprintf(stderr, "baseline round %d: no last answer\n", r + 1);
            return 8;
        }
        baselineRounds.push_back({(last.at(0).toLongLong() - t0) / 1000.0});
    }
    swarm.write("quit\n");
    presenter.write("quit\n");

    const Figures h = summarise(hubRounds, learners);
    const Figures b = summarise(baselineRounds, learners);
    std::printf("%d learners, one multiple-choice answer each, median of %d rounds\n", learners, rounds);
    std::printf("%-34s %12s %16s\n", "presenter", "answers/s", "last answer ms");
    std::printf("%-34s %12.0f %16.1f\n", "cloud hub (libnuvrasystem)", h.answersPerSecond, h.medianMs);
    std::printf("%-34s %12.0f %16.1f\n", "baseline (sockjs-client in Node)", b.answersPerSecond, b.medianMs);
    std::printf("hub / baseline answers a second: %.2f\n", b.answersPerSecond > 0 ? h.answersPerSecond / b.answersPerSecond : 0);
    return 0;
}
