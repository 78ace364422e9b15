/*
 * Runs the cloud hub against loopback peers: a lesson service, an event bus and one Node process
 * for each learner. SetUp starts the service and the bus and tells the service the bus's port, so
 * loginAndStart and addLearner work after it. A command reaches a learner as one JSON line on its
 * input; what the learner and the bus print comes back as lines picked by their "msg " or "env "
 * prefix and parsed into maps. Most helpers report failure by a null, false or empty result, which
 * the test has to check.
 */
#include "CloudHubFixture.h"

namespace CloudTest {

const QString kSession = QStringLiteral("Sess10nT0kenXYZ");

QVariantMap parsed(const QByteArray& json)
{
    // Text that is not a JSON object gives an empty map, so callers can look up keys without
    // checking the parse first.
    return QJsonDocument::fromJson(json).toVariant().toMap();
}

namespace {

QByteArray line(const QVariantMap& map)
{
    // Compact JSON holds no raw line break, even inside strings, so the added newline ends exactly
    // one command.
    return QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

bool Learner::start(int busPort, const QString& token_, const QStringList& extra)
{
    token = token_;
    return peer.startNode("learner.js",
                          QStringList{QStringLiteral("http://127.0.0.1:%1/eventbus").arg(busPort), kSession, token}
                              + extra,
                          "ready");
}

void Learner::join(const QString& name, const QString& deviceType)
{
    publish(QStringLiteral("join"), {{"userName", name}, {"deviceType", deviceType}});
}

void Learner::publish(const QString& type, const QVariantMap& data, const QString& address)
{
    send({{"cmd", "publish"}, {"address", address}, {"type", type}, {"data", data}});
}

void Learner::answer(const QString& pollId, const QVariantMap& blob)
{
    publish(QStringLiteral("pollResponse"), {{"pollId", pollId}, {"responseTime", 1000}, {"blob", blob}});
}

void Learner::send(const QVariantMap& command)
{
    peer.write(line(command));
}

QVariantMap Learner::take(const QString& type, int timeoutMs)
{
    QVariantMap found;
    // The search starts at taken_ and moves it past a match, so messages of other types lying
    // before the match are skipped for good. With lines A, B, C, taking C and then A finds nothing
    // until a new A arrives. A timeout leaves taken_ where it was.
    QuilletTest::pumpUntil([&] {
        const QList<QByteArray> lines = peer.linesStarting("msg ");
        for (int i = taken_; i < lines.size(); ++i) {
            const QVariantMap message = parsed(lines[i]);
            if (message.value("type").toString() == type) {
                taken_ = i + 1;
                found = message;
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return found;
}

QStringList Learner::typesReceived()
{
    QStringList types;
    // This ignores taken_, so messages already taken are listed too.
    for (const QByteArray& l : peer.linesStarting("msg "))
        types.append(parsed(l).value("type").toString());
    return types;
}

// A spy records from its construction on, so build this before the first answer can arrive.
AnswerSpies::AnswerSpies(Nuvrasystem::Hub* hub)
    : choice(hub, &Nuvrasystem::Hub::multichoiceSessionResponse)
    , yesNo(hub, &Nuvrasystem::Hub::yesNoSessionResponse)
    , trueFalse(hub, &Nuvrasystem::Hub::trueFalseSessionResponse)
    , likert(hub, &Nuvrasystem::Hub::likertSessionResponse)
    , numeric(hub, &Nuvrasystem::Hub::numericSessionResponse)
    , text(hub, &Nuvrasystem::Hub::textSessionResponse)
    , sort(hub, &Nuvrasystem::Hub::sortInOrderSessionResponse)
    , message(hub, &Nuvrasystem::Hub::messageSessionResponse)
{
}

void CloudHubTest::SetUp()
{
    ASSERT_TRUE(service.start(QStringLiteral("python3"), {QuilletTest::peersDir() + "/rest_peer.py"}));
    ASSERT_TRUE(bus.startNode("bus_router.js", {}));
    // The bus must be running by now, because its port goes into the reply that sends the hub to
    // it.
    reply("/session/getcollabserverurl",
          QStringLiteral("{\"data\":{\"url\":\"http://127.0.0.1:%1\"}}").arg(bus.port()));
    system = Nuvrasystem::NuvraSystem::instance();
}

void CloudHubTest::TearDown()
{
    // The logout runs while the service, the bus and the learners are still up. The pointer is
    // null when SetUp stopped at a failed assertion.
    if (system)
        system->quilletLogout();
    learners.clear();
}

QString CloudHubTest::base() const
{
    return QStringLiteral("http://127.0.0.1:%1/lesson").arg(service.port());
}

void CloudHubTest::reply(const QString& call, const QString& body, int status)
{
    QuilletTest::RestProbe probe(QStringLiteral("http://127.0.0.1:%1").arg(service.port()));
    probe.call(QStringLiteral("/config/nuvrafoundation") + call,
               QString::fromUtf8(QJsonDocument::fromVariant(QVariantMap{{"status", status}, {"body", body}})
                                     .toJson(QJsonDocument::Compact)));
    // A failed assertion here leaves just this helper; the calling test runs on with the old
    // reply.
    ASSERT_TRUE(probe.succeeded);
}

QStringList CloudHubTest::paths() const
{
    QStringList out;
    for (const QVariant& request : QuilletTest::RestProbe::seenBy(service.port())) {
        const QString path = request.toMap().value("path").toString();
        // "/lesson/nuvrafoundation/session/stop" becomes "/session/stop", while the "/config"
        // calls made by reply() are left out.
        if (path.startsWith(QLatin1String("/lesson/nuvrafoundation")))
            out.append(path.mid(int(strlen("/lesson/nuvrafoundation"))));
    }
    return out;
}

bool CloudHubTest::channelRegistered(int registrations)
{
    return QuilletTest::pumpUntil([&] {
        int count = 0;
        // Each check counts again from the bus's first line, so registrations is a total: waiting
        // for a second registration takes 2, not 1.
        for (const QByteArray& l : bus.linesStarting("env ")) {
            const QVariantMap envelope = parsed(l);
            if (envelope.value("type") == "register" && envelope.value("address") == kSession
                && !envelope.contains("client"))
                ++count;
        }
        return count >= registrations;
    }, 20000);
}

Nuvrasystem::VirtualQuilletHub* CloudHubTest::loginAndStart()
{
    if (!system->quilletLogin(base(), QStringLiteral("teacher"), QStringLiteral("S3cretPassw0rd")))
        return nullptr;
    hub = system->getQuilletHub();
    if (!hub || !system->quilletStartSession() || !channelRegistered())
        return nullptr;
    return hub;
}

Learner* CloudHubTest::addLearner(const QString& token, const QString& name, bool join)
{
    // The vector holds pointers, so a Learner returned earlier stays valid when later ones are
    // added, until TearDown clears them.
    learners.emplace_back(new Learner);
    Learner* learner = learners.back().get();
    if (!learner->start(bus.port(), token))
        return nullptr;
    if (join)
        learner->join(name);
    return learner;
}

} // namespace CloudTest
