// The network hub through the library's own rescan: the real service on the
// simulated bus, the real libnuvraboardex connecting the hub of the user's
// virtualhubs.ini, which the test plays over TCP on 127.0.0.1, and the central
// classroom server played by python3 (named by zentorserver.ini). Each test
// runs in its own namespaces.
#include "HubOnBus.h"

#include "NuvrahubRegistrationSession.h"
#include "VirtualHubPeer.h"
#include "VirtualTwoPointFourGHzHub.h"

#include <QThread>

#include <atomic>
#include <mutex>
#include <tuple>

#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace Nuvrasystem;
using namespace nuvratest;

namespace {

// Each test scripts the fake hub through hubModel, connects the library to it with connectHub,
// then checks both what the library returns and which bytes reached the peer. Tests of the PIN
// also start CentralServer and write its port with configureCentralServer before the hub connects.
// Rules are a command and its replies, and an empty reply list makes a command go unanswered.
// Results that arrive on other threads are gathered behind a mutex, an atomic or a Qt context
// object, and are waited for with a time limit.
const char kUuid[] = "0123ABCD-4567-4890-8ABC-DEF012345678";
const quint32 kExpressionUid = 0x0C000044;
const quint16 kExpressionAddress = 0x1234;

// The first byte is the length of the whole reply, counting itself and the 0xA3 type byte: "Maths
// Hub" has 9 characters, so the reply starts with 11.
std::string nameReply(const std::string& name)
{
    return std::string(1, char(name.size() + 2)) + char(0xA3) + name;
}

// The 2.4 GHz hub of the hub tests, with a second expression device at radio
// address 0x1234; more rules come first.
std::vector<Rule> hubModel(std::vector<Rule> more = {})
{
    // Order matters: a rule in more must beat the later rule for the same command. The
    // registration test relies on this when it replaces the ":GR09" list below with one that holds
    // a new device.
    std::vector<Rule> rules = std::move(more);
    rules.push_back({":GR09\r",
                     {expressionReply(0x0C000033, 0x3333, "Expr One"),
                      expressionReply(kExpressionUid, kExpressionAddress, "Expr Two"), ok}});
    const std::vector<Rule> standard = HubOnBus::standardLists();
    rules.insert(rules.end(), standard.begin(), standard.end());
    return rules;
}

// Builds packets that contain zero bytes, which a plain string literal passed as const char* would
// cut short. Each value is narrowed to one char, so 0xE1 becomes the single byte E1.
std::string bytes(std::initializer_list<int> values)
{
    std::string b;
    for (int v : values)
        b += char(v);
    return b;
}

// A file that does not exist yet reads as an empty string, so the polling callers simply see no
// output and try again.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The central classroom server: the discovery tests' python3 peer, its
// output lines kept in a file.
class CentralServer {
public:
    // replies: the JSON object of the peer's "replies".
    bool start(const std::string& replies)
    {
        log_ = dir_.path() + "/central.log";
        const std::string spec = "{\"replies\": " + replies + "}";
        // The arguments after the script text become $0, $1 and $2, so the JSON needs no shell
        // quoting. exec replaces the shell with python3, which makes the child process the server
        // itself and not a shell around it.
        if (!child_.start({"sh", "-c", "exec python3 \"$0\" \"$1\" > \"$2\"",
                           NUVRA_SOURCE_DIR "/manager/discovery/tests/zentor_peer.py", spec, log_}))
            return false;
        return waitUntil(30000, [&] {
            const std::string text = readFile(log_);
            const size_t at = text.find("listening ");
            // The newline must be there as well, otherwise a half-written line could give a port
            // with digits missing.
            if (at == std::string::npos || text.find('\n', at) == std::string::npos)
                return false;
            // "listening " is 10 characters long, so the number starts at at + 10, and stoi stops
            // at the newline.
            port_ = std::stoi(text.substr(at + 10));
            return true;
        });
    }
    int port() const { return port_; }
    // The commands so far, without their CR.
    std::vector<std::string> commands()
    {
        // The log is read again from the start on each call, so the index and the count refer to
        // all commands since the server started. A line is "command " (8 characters) followed by
        // the bytes in hex.
        std::vector<std::string> out;
        std::istringstream lines(readFile(log_));
        for (std::string line; std::getline(lines, line);)
            if (line.compare(0, 8, "command ") == 0)
                out.push_back(boardclient::unhex(line.substr(8)));
        return out;
    }
    // For a command that may reach the server after the library call has returned. The whole
    // command must match, not just its beginning.
    bool waitForCommand(const std::string& command, int timeoutMs = 10000)
    {
        return waitUntil(timeoutMs, [&] {
            for (const std::string& c : commands())
                if (c == command)
                    return true;
            return false;
        });
    }

private:
    // Members are destroyed in reverse order, so child_ goes before the directory that holds its
    // log.
    TempDir dir_;
    ChildProcess child_;
    std::string log_;
    int port_ = 0;
};

void configureCentralServer(int port)
{
    // The result is ignored, so a directory that already exists does no harm. The same port number
    // is written for TCP and UDP.
    mkdir("/etc/xdg/Halvane", 0755);
    std::ofstream("/etc/xdg/Halvane/zentorserver.ini")
        << "[Server]\naddress=127.0.0.1\nuse_tcp_port=" << port << "\nuse_udp_port=" << port << "\n";
}

// A port that refuses connections.
int closedPort()
{
    // Listening first makes the system pick a free port. Once that socket is closed nobody listens
    // there, so a connection is refused at once instead of timing out.
    int port = 0;
    close(listenOnLoopback(1, &port));
    return port;
}

} // namespace

class NetworkHubTest : public SystemOnBus {
protected:
    // The base SetUp has to run first because it provides system and home. The directories are
    // made one level at a time since mkdir does not create parents, and the uuid file is in place
    // before connectHub initialises the system.
    void SetUp() override
    {
        SystemOnBus::SetUp();
        system->realRescan = true;
        const std::string config = home.path() + "/.config/Halvane";
        mkdir((home.path() + "/.config").c_str(), 0700);
        mkdir(config.c_str(), 0700);
        std::ofstream(config + "/virtualuuid.ini") << "uuid=" << kUuid << "\n";
    }

    // The listed hub, named "Room 12" in the list and hubName by its ":GL".
    void connectHub(std::vector<Rule> more = {{":GL\r", {nameReply("Maths Hub")}}})
    {
        // The rules and the ini file must both be ready before initialise(), which already
        // connects the hub and talks to it.
        peer.script(hubModel(std::move(more)));
        std::ofstream(home.path() + "/.config/Halvane/virtualhubs.ini")
            << "[hub]\n0=Room 12@localhost:127.0.0.1:" << peer.port() << ":3001\n";
        ASSERT_TRUE(system->initialise());
        QList<Hub*> hubs;
        ASSERT_TRUE(system->getHubList(&hubs));
        for (Hub* h : hubs)
            if (h->isVirtual())
                hub = dynamic_cast<VirtualTwoPointFourGHzHub*>(h);
        ASSERT_NE(hub, nullptr);
    }

    // The form of an entry in virtualhubs.ini, but with a name of the caller's choice. The PIN
    // test uses it to show that the request carries "Maths Hub", read by ":GL", and not the listed
    // "Room 12".
    std::string descriptor(const std::string& name)
    {
        return name + "@localhost:127.0.0.1:" + std::to_string(peer.port()) + ":3001";
    }

    VirtualHubPeer peer;
    VirtualTwoPointFourGHzHub* hub = nullptr;
};

// ---- the hub of the rescan -------------------------------------------------------

TEST_F(NetworkHubTest, RescanMakesAVirtualTwoPointFourGHzHubThatReadsItsLists)
{
    // Connected before connectHub, because the hub is announced while the system initialises.
    QList<Hub*> announced;
    QObject::connect(system.get(), &NuvraSystem::newHubConnected, [&](Hub* h) { announced << h; });
    connectHub();
    EXPECT_EQ(announced, QList<Hub*>{hub});
    EXPECT_EQ(hub->hubType(), Hub::Type_TwoPointFourGHz);
    EXPECT_TRUE(hub->isConnected());
    EXPECT_EQ(hub->replyTimeout(), 6000);
    QList<Device*> expressions;
    ASSERT_TRUE(hub->getDeviceList(Device::NuvraexpressionType, &expressions));
    ASSERT_EQ(expressions.size(), 2);
    EXPECT_EQ(expressions[1]->uid(), kExpressionUid);
    EXPECT_EQ(expressions[1]->name(), "Expr Two");
    EXPECT_EQ(hub->getDeviceId(kExpressionAddress), kExpressionUid);
}

TEST_F(NetworkHubTest, InformationAnsweredTwoSecondsLateStillCounts)
{
    // The empty reply list keeps the peer silent on ":GI", so the only answer is the one the
    // thread below sends.
    connectHub({{":GL\r", {nameReply("Maths Hub")}}, {":GI\r", {}}});
    // The reply comes from the test while the hub waits for it.
    std::thread late([&] {
        if (peer.waitFor(":GI\r"))
            usleep(2000000);
        peer.send(information(0));
    });
    // Blocks this thread until the late reply is in. Two seconds is well inside the hub's reply
    // timeout of 6000 ms.
    EXPECT_EQ(hub->state(), 0);
    late.join();
}

TEST_F(NetworkHubTest, NameIsAskedEveryTimeWithItsOwnLimit)
{
    connectHub();
    // Clears errors left from connecting, so that the check of lastError() speaks only for the
    // call of name().
    hub->recordError(Hub::Error_None);
    EXPECT_EQ(hub->name(), "Maths Hub");
    EXPECT_EQ(hub->lastError(), Hub::Error_None);
    peer.script(hubModel({{":GL\r", {nameReply("Other Name")}}}));
    EXPECT_EQ(hub->name(), "Other Name");

    // Unanswered: the translated "???" after 500 ms, not the hub's 6000.
    peer.script(hubModel({{":GL\r", {}}}));
    EXPECT_EQ(hub->name(), "???");
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);

    // The qualified call runs the base class version directly and bypasses any override in the
    // derived hubs. Only the connected state is meant to change here.
    hub->Hub::setConnected(false);
    // A copy of all bytes received so far. If it is still equal afterwards, name() refused without
    // sending ":GL".
    const std::string before = peer.received();
    EXPECT_EQ(hub->name(), "???");
    EXPECT_EQ(hub->lastError(), Hub::Error_NotConnected);
    EXPECT_EQ(peer.received(), before);
}

// ---- the registration PIN from the central classroom server ------------------------

TEST_F(NetworkHubTest, PinIsTheCentralServersThreeCharacterReply)
{
    CentralServer central;
    // The replies are used in order, one for each request: the good PIN first, then the three bad
    // answers that the loop below goes through.
    ASSERT_TRUE(central.start(R"({":RP": [{"text": "BDF"}, {"text": "AB"}, {"text": "ABCD"}, {"silent": true}]})"));
    configureCentralServer(central.port());
    connectHub();

    hub->recordError(Hub::Error_None);
    RegistrationCode code;
    ASSERT_TRUE(hub->asGetRegistrationPin(code));
    EXPECT_EQ(QString() + code.char1() + code.char2() + code.char3(), "BDF");
    EXPECT_EQ(central.commands().at(0), ":RP" + descriptor("Maths Hub"));

    // Two bytes, four bytes, silence: no PIN, the code unchanged, no error.
    for (const char* what : {"two bytes", "four bytes", "silence"}) {
        SCOPED_TRACE(what);
        // Starts as AAA, so a reply that was partly copied, such as the A of "AB" after a reset or
        // the B of "BDF", would not pass unnoticed as an empty code would.
        RegistrationCode kept(QChar('A'), QChar('A'), QChar('A'));
        EXPECT_FALSE(hub->asGetRegistrationPin(kept));
        EXPECT_EQ(kept.char1(), QChar('A'));
        EXPECT_EQ(hub->lastError(), Hub::Error_None);
    }
    // One request for the good PIN and one for each of the three failures, so a bad answer is not
    // asked for again.
    EXPECT_EQ(central.commands().size(), 4u);
}

// A refused connection must look like any other missing PIN: false, a code that stays invalid, and
// no error recorded on the hub.
TEST_F(NetworkHubTest, PinOfAnUnreachableServerIsRefusedWithoutAnError)
{
    configureCentralServer(closedPort());
    connectHub();
    hub->recordError(Hub::Error_None);
    RegistrationCode code;
    EXPECT_FALSE(hub->asGetRegistrationPin(code));
    EXPECT_FALSE(code.isValid());
    EXPECT_EQ(hub->lastError(), Hub::Error_None);
}

// The request names the hub by its ":GL" name. With that command unanswered there is nothing valid
// to send, so the central server must see no command at all.
TEST_F(NetworkHubTest, HubWhoseNameCannotBeReadAsksForNoPin)
{
    CentralServer central;
    ASSERT_TRUE(central.start(R"({":RP": [{"text": "BDF"}]})"));
    configureCentralServer(central.port());
    connectHub({{":GL\r", {}}});
    RegistrationCode code;
    EXPECT_FALSE(hub->asGetRegistrationPin(code));
    EXPECT_TRUE(central.commands().empty());
}

// The single scripted reply serves all three requests. The threads only count successes in an
// atomic, and the checks run after the joins, when no thread uses the hub any more.
TEST_F(NetworkHubTest, PinsAskedFromOtherThreadsEachGetTheirCode)
{
    CentralServer central;
    ASSERT_TRUE(central.start(R"({":RP": [{"text": "CAB"}]})"));
    configureCentralServer(central.port());
    connectHub();
    std::atomic<int> good{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 3; ++i)
        askers.emplace_back([&] {
            RegistrationCode code;
            if (hub->asGetRegistrationPin(code) && code.char1() == QChar('C') && code.char3() == QChar('B'))
                ++good;
        });
    for (std::thread& t : askers)
        t.join();
    EXPECT_EQ(good, 3);
    EXPECT_EQ(central.commands().size(), 3u);
}

TEST_F(NetworkHubTest, EndOfExpressionRegistrationClearsTheSessionAtTheCentralServer)
{
    CentralServer central;
    ASSERT_TRUE(central.start(R"({":RP": [{"text": "ACE"}]})"));
    configureCentralServer(central.port());
    connectHub();
    NuvrahubRegistrationSession* session = system->startNuvrahubRegistrationSession(hub->hubHandle());
    ASSERT_NE(session, nullptr);
    // The context object lives on the test's thread, so a signal emitted on another thread is
    // queued to this one, and joined needs no lock.
    QObject joinedContext;
    QStringList joined;
    QObject::connect(session, &NuvrahubRegistrationSession::expressionDeviceRegistered, &joinedContext,
                     [&](QString name, quint32 uid, Device::SubType) { joined << QString("%1 %2").arg(name).arg(uid, 0, 16); });
    RegistrationCode code;
    ASSERT_TRUE(hub->asGetRegistrationPin(code));
    ASSERT_TRUE(session->startExpressionRegistrationSession(4, 0, 0, code));
    // The length 15 is given because of the zero bytes: 7 for the command with its CR, 5 binary
    // bytes and 3 for the PIN. "ACE" is a literal of its own since A, C and E are hex digits and
    // would otherwise be read as part of \x00.
    ASSERT_TRUE(peer.waitFor(std::string(":XP001\r\x09\x00\x04\x00\x00" "ACE", 15)));
    // A device joins with the code; the hub lists it once the registration ends.
    peer.script(hubModel({{":GR09\r", {expressionReply(0x0C000055, 0x5555, "New One"), ok}}}));
    ASSERT_TRUE(peer.send(expressionReply(0x0C000055, 0x5555, "New One")));
    ASSERT_TRUE(spinUntil(10000, [&] { return !joined.isEmpty(); }));
    EXPECT_EQ(joined, QStringList{"New One c000055"});
    // Checked before the stop, so the ":CS" waited for below can only come from ending the
    // registration.
    EXPECT_TRUE(central.commands().back() != ":CS");
    EXPECT_TRUE(session->stopExpressionRegistrationSession());
    EXPECT_TRUE(central.waitForCommand(":CS"));
    // The device is known now because the hub has read its list again with the new ":GR09" rule.
    EXPECT_NE(hub->findExpressionDevice(0x0C000055), nullptr);
    system->stopNuvrahubRegistrationSession();
}

// ---- generic messages to the devices ---------------------------------------------

TEST_F(NetworkHubTest, GenericMessageIsOneCommandToTheDevicesRadioAddress)
{
    connectHub({{":GL\r", {nameReply("Maths Hub")}}, {":AE002\r", {ok}}});
    EXPECT_TRUE(hub->sendGenericAsyncMessage(kExpressionUid, "hello"));
    // The address 0x1234 goes out high byte first, followed by two zero bytes and the message
    // length, 5 for "hello".
    EXPECT_NE(peer.received().find(std::string(":AE002\r\x12\x34\x00\x00\x05hello", 15)), std::string::npos);

    // Refused before anything is sent: an unknown uid, a command longer than one write.
    const std::string before = peer.received();
    hub->recordError(Hub::Error_None);
    EXPECT_FALSE(hub->sendGenericAsyncMessage(0x0C000099, "hello"));
    EXPECT_EQ(hub->lastError(), Hub::Error_InvalidParameter);
    // The command takes 7 bytes and the header 5, so 244 bytes of message make 256, one more than
    // a write may hold. The 243 bytes further down make exactly 255.
    EXPECT_FALSE(hub->sendGenericAsyncMessage(kExpressionUid, QByteArray(244, 'x')));
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    // An empty file list sends nothing either; the comparison below covers this call too.
    hub->setApplicationFileList({});
    EXPECT_EQ(peer.received(), before);

    // The longest message of one write (255 bytes with its header) still goes.
    EXPECT_TRUE(hub->sendGenericAsyncMessage(kExpressionUid, QByteArray(243, 'y')));
}

TEST_F(NetworkHubTest, GenericMessageWithoutOkFails)
{
    // No rule for ":AE002" is added here, so the ok that the message needs does not come.
    connectHub();
    hub->recordError(Hub::Error_None);
    EXPECT_FALSE(hub->sendGenericAsyncMessage(kExpressionUid, "hello"));
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
}

// ---- the generic session and a classic question session ----------------------------

namespace {

// Filled on the library's event thread and read on the test's thread, hence the mutex. The tests
// index messages directly only once count() has shown the entry to be there.
struct Delivered {
    std::mutex mutex;
    std::vector<std::tuple<quint32, std::string, bool, std::thread::id>> messages;
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
};

// The user pointer is the Delivered given to startEnhancedGenericSession, so that object must live
// as long as the session. The thread id is kept to show where the callback ran.
void onGeneric(Hub*, quint32 uid, const QByteArray& data, void* user, bool expressionV2)
{
    auto* d = static_cast<Delivered*>(user);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->messages.emplace_back(uid, sbytes(data), expressionV2, std::this_thread::get_id());
}

// Learns which thread the system's event thread is.
struct EventThreadProbe : AbstractAsEventHandler {
    std::atomic<bool> seen{false};
    std::thread::id id;
    void handleAsEvent(EventType, const QByteArray&) override
    {
        // The id is stored before the flag is set. A reader that has seen the flag can therefore
        // read id without a lock.
        id = std::this_thread::get_id();
        seen = true;
    }
};

} // namespace

TEST_F(NetworkHubTest, GenericPacketsOfTheGenericSessionReachTheReceiverOnTheEventThread)
{
    connectHub({{":GL\r", {nameReply("Maths Hub")}}, {":AE001\r", {ok}}});
    EventThreadProbe probe;
    system->asPostEvent(NuvraSystem::AsEvent{EventType_ReadDeviceLists, QByteArray(), &probe});
    ASSERT_TRUE(waitUntil(5000, [&] { return probe.seen.load(); }));

    Delivered got;
    ASSERT_TRUE(hub->startEnhancedGenericSession(onGeneric, &got));
    EXPECT_NE(peer.received().find(":AE001\r"), std::string::npos);
    EXPECT_EQ(hub->sessionState(), 22);

    // Byte 3 is the length of the whole packet, byte 4 the type and the last two the radio
    // address. With length 7 there is no message, and the receiver gets an empty one under the uid
    // that belongs to 0x1234.
    ASSERT_TRUE(peer.send(bytes({0, 0, 0, 7, 0xE1, 0x12, 0x34})));
    ASSERT_TRUE(waitUntil(5000, [&] { return got.count() == 1; }));
    EXPECT_EQ(std::get<0>(got.messages[0]), kExpressionUid);
    EXPECT_EQ(std::get<1>(got.messages[0]), "");
    EXPECT_TRUE(std::get<2>(got.messages[0]));
    EXPECT_EQ(std::get<3>(got.messages[0]), probe.id);

    // Not generic packets (byte 4 another type, six bytes), then address 0 with a message.
    ASSERT_TRUE(peer.send(bytes({0, 0, 0, 7, 0xE2, 0x12, 0x34}) + bytes({0, 0, 0, 6, 0xE1, 0x12}) +
                          bytes({0, 0, 0, 10, 0xE1, 0, 0}) + "end"));
    ASSERT_TRUE(waitUntil(5000, [&] { return got.count() >= 2; }));
    ASSERT_EQ(got.count(), 2u);
    EXPECT_EQ(std::get<0>(got.messages[1]), 0u);
    EXPECT_EQ(std::get<1>(got.messages[1]), "end");

    // Outside the session a generic packet goes to the 2.4 GHz hub and no further.
    ASSERT_TRUE(hub->stopSession());
    ASSERT_TRUE(peer.send(bytes({0, 0, 0, 9, 0xE1, 0x12, 0x34}) + "no"));
    // Without a callback the signal carries the messages.
    QObject context;
    QStringList signalled;
    QObject::connect(hub, &TwoPointFourGHzHub::asyncReceiveMsg, &context,
                     [&](Hub* h, quint32 uid, QByteArray msg, bool v2) {
                         signalled << QString("%1 %2 %3 %4").arg(h == hub).arg(uid, 0, 16).arg(QString(msg)).arg(v2);
                     });
    ASSERT_TRUE(hub->startEnhancedGenericSession(nullptr, nullptr));
    ASSERT_TRUE(peer.send(bytes({0, 0, 0, 10, 0xE1, 0x12, 0x34}) + "yes"));
    ASSERT_TRUE(spinUntil(5000, [&] { return !signalled.isEmpty(); }));
    // The fields are the right hub, the uid in hex, the message and the V2 flag. A single entry
    // also shows that "no", sent between the sessions, was not delivered late.
    EXPECT_EQ(signalled, QStringList{"1 c000044 yes 1"});
    EXPECT_EQ(got.count(), 2u);
    ASSERT_TRUE(hub->stopSession());
}

TEST_F(NetworkHubTest, ClassicQuestionSessionRunsAsOnTheTwoPointFourGHzHub)
{
    connectHub();
    QObject context;
    QStringList answers;
    QObject::connect(hub, &Hub::multichoiceSessionResponse, &context,
                     [&](Hub*, quint32 uid, int q, QString r) { answers << QString("%1 %2 %3").arg(uid, 0, 16).arg(q).arg(r); });
    ASSERT_TRUE(hub->startMultichoiceSession(3, 4, 1, DisplayOption_UpperCase, TimeUnit_Seconds, 30, nullptr, nullptr));
    ASSERT_TRUE(peer.waitFor(":XP005\r"));
    // [12][0x83][address][0][0][keys]: handset ANNA of the hub model answers B.
    ASSERT_TRUE(peer.send(std::string{12, char(0x83), 0x11, 0x11, 0, 0, 'B', 0, 0, 0, 0, 0}));
    // The answer comes under question 3, the first argument of the session, and address 0x1111 has
    // been turned into uid 0x06000011.
    ASSERT_TRUE(spinUntil(5000, [&] { return !answers.isEmpty(); }));
    EXPECT_EQ(answers, QStringList{"6000011 3 B"});
    EXPECT_TRUE(hub->stopSession());
    EXPECT_TRUE(peer.waitFor(":VE\r"));
}
