// The relay's listener and hub client end to end: the real service on its
// simulated bus with a 2.4 GHz hub played by the test, libnuvrasystem over
// the real libnuvraboardex, the relay server on its port, and npm ws clients
// that send commands and read packets. Each test has its own namespaces.
#include "SystemOnBus.h"

#include "NuvraRelayListener.h"
#include "NuvraRelayServer.h"
#include "NuvraSystemClient.h"
#include "NuvraSystemClientHelper.h"
#include "RelayIntelligenceManager.h"
#include "RelayTestSupport.h"
#include "TwoPointFourGHzHub.h"

#include <QDir>
#include <QProcess>

#include <mutex>
#include <thread>

using namespace Nuvrasystem;
using namespace nuvratest;

namespace {

const std::string ok = packet("2OK");

std::string be32(quint32 v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string be16(quint16 v)
{
    return std::string{char(v >> 8), char(v)};
}

std::string listReply(char code, quint32 uid, quint16 address, char type, std::string name, size_t nameBytes)
{
    name.resize(nameBytes, '\0');
    std::string p = std::string(1, '\0') + code + be32(uid) + be16(address) + type + name;
    p[0] = char(p.size());
    return p;
}

std::string voteReply(quint32 uid, quint16 address, const std::string& name)
{
    return listReply('g', uid, address, 6, name, 4);
}

std::string expressionReply(quint32 uid, quint16 address, const std::string& name)
{
    return listReply(char(0x80), uid, address, 9, name, 14);
}

// A board record whose version (850) also says the board has touch.
std::string boardReply()
{
    return std::string{23, char(0x90)} + std::string(6, '\0') + '\x08' + std::string(11, '\0') + be16(850) + '\x01';
}

std::string information(quint8 stateByte)
{
    return std::string{11, 'Q', 0, 2} + be16(400) + std::string{1, 4, 1, 32} + char(stateByte);
}

// A pen report of the hub: [8]['!'][0][x][y][pen << 3 | barrel << 1 | tip].
std::string penReport(int pen, int x, int y, bool tip)
{
    return std::string{8, '!', 0, char(x), char(x >> 8), char(y), char(y >> 8), char((pen << 3) | (tip ? 1 : 0))};
}

// A device's answer to a classic question on the 2.4 GHz hub: [12][0x83][address][0][0][six bytes].
std::string classicAnswer(quint16 address, const std::string& six)
{
    std::string p = std::string{12, char(0x83)} + be16(address) + std::string(2, '\0') + six;
    p.resize(12, '\0');
    return p;
}

// A device's answer as the test's hub reads it: [n]['Z'][uid][answer text].
std::string answerReport(quint32 uid, const std::string& text)
{
    return packet("Z" + be32(uid) + text);
}

const quint32 teamBlue = 0x0C000033;
const quint32 pad = 0x0C000034;
const quint32 handset = 0x06000022;

// The 2.4 GHz hub with the classic question kinds of a test: each start
// records its kind, and the hub raises the kind's answer signal for every
// answer report, on the packet thread.
class QuestionHub : public TwoPointFourGHzHub {
public:
    // The library gives a hub 100 ms to answer; through the service on a
    // loaded machine a read may take longer, and a pen count read that timed
    // out would leave the board without pens for the whole test.
    QuestionHub(NuvraSystem* s, int handle, quint64 serial) : TwoPointFourGHzHub(s, handle, serial, true, 3)
    {
        m_replyTimeout = 1000;
    }

    bool startMultichoiceSession(int id, int, int, DisplayOption, TimeUnit, int, TextResponseCallback, void*) override
    {
        return begin(SessionType_Multichoice, id);
    }
    bool startYesNoSession(int id, bool, TimeUnit, int, YesNoCallback, void*) override
    {
        return begin(SessionType_YesNo, id);
    }
    bool startTrueFalseSession(int id, bool, TimeUnit, int, TrueFalseCallback, void*) override
    {
        return begin(SessionType_TrueFalse, id);
    }
    bool startLikertSession(int id, int, TimeUnit, int, LikertCallback, void*) override
    {
        return begin(SessionType_Likert, id);
    }
    bool startNumericSession(int id, const QString&, int, TimeUnit, int, TextResponseCallback, void*) override
    {
        return begin(SessionType_Numeric, id);
    }
    bool startTextSession(int id, const QString&, int, TimeUnit, int, bool, TextSessionCallback, void*) override
    {
        return begin(SessionType_Text, id);
    }
    bool startSortInOrderSession(int id, int, int, DisplayOption, TimeUnit, int, TextResponseCallback,
                                 void*) override
    {
        return begin(SessionType_SortInOrder, id);
    }
    // The hub's own stop ends its enhanced session; the classic kinds here never left state 0.
    bool stopSession() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++stops;
            kind_ = 0;
        }
        return TwoPointFourGHzHub::stopSession();
    }
    void processPacket(const QByteArray& p) override
    {
        if (p.size() < 6 || p.at(1) != 'Z') {
            TwoPointFourGHzHub::processPacket(p);
            return;
        }
        const quint32 uid = (quint32(quint8(p[2])) << 24) | (quint8(p[3]) << 16) | (quint8(p[4]) << 8) | quint8(p[5]);
        const QString text = QString::fromLatin1(p.mid(6));
        int kind = 0, id = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            kind = kind_;
            id = id_;
        }
        switch (kind) {
        case SessionType_Multichoice: emit multichoiceSessionResponse(this, uid, id, text); break;
        case SessionType_YesNo: emit yesNoSessionResponse(this, uid, id, YesNoResponse(text.toInt())); break;
        case SessionType_TrueFalse:
            emit trueFalseSessionResponse(this, uid, id, TrueFalseResponse(text.toInt()));
            break;
        case SessionType_Likert: emit likertSessionResponse(this, uid, id, text.toInt()); break;
        case SessionType_Numeric: emit numericSessionResponse(this, uid, id, text); break;
        case SessionType_Text: emit textSessionResponse(this, uid, id, text, true); break;
        case SessionType_SortInOrder: emit sortInOrderSessionResponse(this, uid, id, text); break;
        default: break;
        }
    }
    int kind()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return kind_;
    }
    int stops = 0;

private:
    bool begin(int kind, int id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        kind_ = kind;
        id_ = id;
        return true;
    }
    std::mutex mutex_;
    int kind_ = 0;
    int id_ = 0;
};

// The bytes a device reads from the hub's asynchronous channel, and its requests.
std::string padded(std::string s, size_t n)
{
    s.resize(n, '\0');
    return s;
}

// A device's get-message request: [12][0x84][address][8 message bytes].
std::string getMessage(quint16 address, const std::string& message)
{
    return std::string{12, char(0x84)} + be16(address) + padded(message, 8);
}

// A device's answer in packets of 8 bytes: [13][0x87][address][count][8], then [13][0x88][address][index][8].
std::vector<std::string> answerPackets(quint16 address, const std::string& data)
{
    const size_t count = (data.size() + 7) / 8;
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(std::string{13, char(i == 0 ? 0x87 : 0x88)} + be16(address) + char(i == 0 ? count : i) +
                      padded(data.substr(i * 8, 8), 8));
    return out;
}

std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += char(v);
    return s;
}

const quint16 padAddress = 0x3434;

}  // namespace

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

class RelayOnBus : public SystemOnBus {
protected:
    void SetUp() override
    {
        SystemOnBus::SetUp();
        system->makeHub = [](NuvraSystem* s, int handle, quint64 serial) -> Hub* {
            return new QuestionHub(s, handle, serial);
        };
        ASSERT_TRUE(folder.make());
        QDir::setCurrent(folder.path());
        NuvraSystemClientHelper::setPeriodMs(50);
    }
    void TearDown() override
    {
        clients.clear();
        listener.reset();
        server.reset();
        RelayIntelligenceManager::setTimeScale(1.0);
        SystemOnBus::TearDown();
    }

    static std::vector<Rule> lists(bool board = true)
    {
        return {{":GR06\r", {voteReply(handset, 0x2222, "BO"), ok}},
                {":GR09\r",
                 {expressionReply(teamBlue, 0x3333, "Team,Blue"), expressionReply(pad, 0x3434, "Pad"), ok}},
                {":GR07\r", {ok}},
                {":GR08\r", board ? std::vector<std::string>{boardReply(), ok} : std::vector<std::string>{ok}},
                {":QT\r", {board ? std::string{8, char(0xA5), 1, 2, 3, 4, 5, 4} : std::string()}},
                {":VE\r", {ok}},
                {":XP002\r", {ok}},
                {":XP003\r", {std::string{4, char(0x82), 0x33, 0x33}}},
                {":XP004\r", {ok}},
                {":XP010", {ok}},
                {":CS09\r", {ok}},
                {":GI\r", {information(0)}},
                {":XP00A\r", {ok}}, {":XP00B\r", {ok}}, {":XP00C\r", {ok}}, {":XP00D\r", {ok}},
                {":XP00E\r", {ok}}, {":XP00F\r", {ok}}, {":XP005", {ok}}, {":XP006", {ok}}};
    }

    void startRelay(std::vector<Rule> rules = lists())
    {
        addHub(1, 6800, rules);
        ASSERT_TRUE(system->initialise());
        hub = static_cast<QuestionHub*>(system->anyHub(0));
        ASSERT_NE(hub, nullptr);
        hub->setConnected(true);
        // The library opens registration and naming sessions only on hubs it lists.
        system->addNuvraHubInfo(hub->hubHandle(), "Hub", 6800, false, false, false);
        server.reset(new NuvraRelayServer("9082"));
        QObject::connect(server.get(), &NuvraRelayServer::setNumConnections, [this](int n) { connections = n; });
        ASSERT_TRUE(server->open());
        client = new NuvraSystemClient(system.get());
        listener.reset(new NuvraRelayListener(server.get(), nullptr, client));
    }

    WsClient& connectClient()
    {
        const int before = connections;
        clients.emplace_back(new WsClient);
        WsClient& ws = *clients.back();
        EXPECT_TRUE(ws.start("wss://127.0.0.1:9082", folder.ca()));
        EXPECT_EQ(ws.line(), "open relay-protocol");
        // The listener has taken the connection once the server counted it.
        EXPECT_TRUE(spinUntil(10000, [&] { return connections == before + 1; }));
        return ws;
    }

    // The next packet of that type, its body without the address and time
    // stamp; keep-alives and other packets in between are skipped.
    QString next(WsClient& ws, const QString& type, int timeoutMs = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            const QString m = ws.message(int(timeoutMs - t.elapsed()));
            if (m.startsWith('<'))
                return m;
            const QString body = m.section(',', 1);
            if (body.section(',', 0, 0) != type)
                continue;
            return type == "pen" ? body : body.section(',', 0, 0) + ',' + body.section(',', 2);
        }
        return "<none>";
    }

    static bool closed(WsClient& ws)
    {
        for (QString l = ws.line(); !l.isEmpty(); l = ws.line())
            if (l.startsWith("close"))
                return true;
        return false;
    }

    // Every packet until a quiet spell, bodies without address and time stamp.
    QStringList drain(WsClient& ws, int quietMs = 700)
    {
        QStringList all;
        for (;;) {
            const QString m = ws.message(quietMs);
            if (m.startsWith('<'))
                return all;
            const QString body = m.section(',', 1);
            if (!body.startsWith("keepAlive"))
                all << body.section(',', 0, 0) + ',' + body.section(',', 2);
        }
    }

    // Runs the event loop (the relay's commands arrive through it) until the hub got these bytes.
    bool wrote(const std::string& bytes)
    {
        return spinUntil(5000, [&] {
            const std::vector<std::string> w = player.writes(1);
            return std::find(w.begin(), w.end(), bytes) != w.end();
        });
    }

    void send(WsClient& ws, const QString& command) { ws.command("send " + command); }

    std::vector<std::string> writesStarting(const std::string& prefix, size_t from)
    {
        std::vector<std::string> out;
        const std::vector<std::string> all = player.writes(1);
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].compare(0, prefix.size(), prefix) == 0)
                out.push_back(all[i]);
        return out;
    }

    // The message the hub's enhanced session sent to a device after write number from: its
    // file id goes out first, then each continuation as the device asks for it.
    std::string delivered(size_t from)
    {
        if (!spinUntil(5000, [&] { return !writesStarting(":XP00B\r", from).empty(); }))
            return "no file id";
        const std::string id = writesStarting(":XP00B\r", from).front();
        if (id.size() != 11)
            return "bad file id";
        std::string message;
        for (size_t chunk = 0;; ++chunk) {
            if (!fromHub(1, std::string{3, char(0x85), id[10]}) ||
                !spinUntil(5000, [&] { return writesStarting(":XP00C\r", from).size() > chunk; }))
                return "no continuation";
            const std::string c = writesStarting(":XP00C\r", from)[chunk];
            message += c.substr(12);
            if (quint8(c[9]) >= quint8(c[10]))
                return message;
        }
    }

    bool answerFromPad(const std::string& data)
    {
        for (const std::string& p : answerPackets(padAddress, data))
            if (!fromHub(1, p))
                return false;
        return true;
    }

    RelayFolder folder;
    std::unique_ptr<NuvraRelayServer> server;
    std::unique_ptr<NuvraRelayListener> listener;
    NuvraSystemClient* client = nullptr;
    QuestionHub* hub = nullptr;
    std::vector<std::unique_ptr<WsClient>> clients;
    int connections = 0;   // as the server last counted them
};

TEST_F(RelayOnBus, CountsBoardsAndCapabilitiesAsHubsComeAndGo)
{
    startRelay();
    WsClient& ws = connectClient();
    send(ws, "hub,count");
    EXPECT_EQ(next(ws, "hubCount"), "hubCount,1");
    send(ws, "hub,count,,,");
    EXPECT_EQ(next(ws, "hubCount"), "hubCount,1") << "extra empty fields";
    send(ws, "board,touchAndPenCount");
    EXPECT_EQ(next(ws, "board"), "board,4,2") << "touch count, then pen count";
    send(ws, "erase,count");
    EXPECT_EQ(next(ws, "eraseCount"), "eraseCount,0");
    send(ws, "capabilities,getQuestion");
    EXPECT_EQ(next(ws, "questionCapabilities"),
              "questionCapabilities,multipleChoice:0:0:0:0:0,sortInOrder:0:0:0:0:0,likert:0:0:0,yesNo:0:0,"
              "trueFalse:0:0,numeric:0,text:0")
        << "a board hub alone runs no questions";
    send(ws, "capabilities,getBoard");
    EXPECT_EQ(next(ws, "boardCapabilities"), "boardCapabilities,4,2");
    for (const char* dropped : {"Hub,count", "hub,Count", "board,private,1", "hub,changeBacklight,1"})
        send(ws, dropped);
    EXPECT_TRUE(drain(ws).isEmpty());

    // A second hub without a board: "hubConnection" and full capabilities.
    std::vector<Rule> bare = lists(false);
    addHub(2, 6801, bare);
    ASSERT_TRUE(spinUntil(8000, [&] { return system->anyHub(1) != nullptr; }));
    Hub* second = system->anyHub(1);
    second->setConnected(true);
    emit system->newHubConnected(second);
    EXPECT_EQ(next(ws, "hubConnection"), "hubConnection,1,1,1");
    EXPECT_EQ(next(ws, "allCapabilities"),
              "allCapabilities,4,2,multipleChoice:1:1:6:1:6,sortInOrder:1:1:6:1:6,likert:1:4:9,yesNo:1:1,"
              "trueFalse:1:1,numeric:1,text:1");
    send(ws, "capabilities,setMode,2");
    send(ws, "hub,count");
    EXPECT_EQ(next(ws, "hubCount"), "hubCount,2");
    // Losing the board-less hub asks for capabilities only; losing the board says so.
    emit system->hubDisconnected(second);
    QStringList packets = drain(ws);
    ASSERT_EQ(packets.size(), 1) << packets.join('|').toStdString();
    EXPECT_TRUE(packets[0].startsWith("questionCapabilities,multipleChoice:1"));
    emit system->hubDisconnected(hub);
    EXPECT_EQ(next(ws, "boardDisconnect"), "boardDisconnect,4,2");
    // A hub that comes back is connected once: one report reaches the client once.
    emit system->newHubConnected(hub);
    emit system->newHubConnected(hub);
    send(ws, "pen,private,1");
    send(ws, "screen,size,1920,1080");
    send(ws, "window,position,0,0,1920,1080");
    drain(ws);
    ASSERT_TRUE(fromHub(1, penReport(1, 0x2000, 0x2000, true)));
    EXPECT_TRUE(next(ws, "pen").startsWith("pen,1,"));
    EXPECT_TRUE(drain(ws).isEmpty());
}

TEST_F(RelayOnBus, DevicesAndAClassicQuestionOfEachKind)
{
    startRelay();
    WsClient& ws = connectClient();
    send(ws, "question,getRegisteredDevices");
    const QString devices = next(ws, "questionDevices");
    EXPECT_TRUE(devices.contains(QString(",%1:Team").arg(teamBlue) + QChar(0x1F) + "Blue")) << devices.toStdString();
    EXPECT_TRUE(devices.contains(QString(",%1:Pad").arg(pad)));
    EXPECT_FALSE(devices.contains(QString::number(handset))) << "handsets do not answer these questions";

    struct Kind {
        const char* command;
        std::string first, second;
        QString firstText, secondText;
    } kinds[] = {
        {"question,askMultipleChoiceQuestion,7,4,2", "AC", "B,D", "AC", "B,D"},
        {"question,askSortInOrderQuestion,7,4,4", "DCBA", "ABCD", "DCBA", "ABCD"},
        {"question,askLikertQuestion,7,5", "4", "1", "4", "1"},
        {"question,askYesNoQuestion,7,1", "1", "2", "Yes", "Don't Know"},
        {"question,askTrueFalseQuestion,7,0", "0", "2", "False", "Don't Know"},
        {"question,askNumericQuestion,7", "42", "-3.5", "42", "-3.5"},
        {"question,askTextQuestion,7", "a,b", "x", QString("a") + QChar(0x1F) + "b", "x"},
    };
    for (const Kind& k : kinds) {
        send(ws, k.command);
        ASSERT_EQ(next(ws, "questionSession"), "questionSession,1") << k.command;
        ASSERT_TRUE(fromHub(1, answerReport(teamBlue, k.first)));
        EXPECT_EQ(next(ws, "questionResponse"),
                  QString("questionResponse,7,%1,Team").arg(teamBlue) + QChar(0x1F) + "Blue," +
                      (k.firstText.contains(',') ? QString(k.firstText).replace(',', QChar(0x1F)) : k.firstText))
            << k.command;
        ASSERT_TRUE(fromHub(1, answerReport(teamBlue, k.second)));   // a second answer is not heard
        ASSERT_TRUE(fromHub(1, answerReport(0x0BAD, k.second)));     // nor a device not registered
        ASSERT_TRUE(fromHub(1, answerReport(pad, k.second)));
        EXPECT_EQ(next(ws, "questionResponse"),
                  QString("questionResponse,7,%1,Pad,").arg(pad) + QString(k.secondText).replace(',', QChar(0x1F)))
            << k.command;
        EXPECT_EQ(next(ws, "questionSession"), "questionSession,0") << "the last awaited device answered";
        EXPECT_TRUE(drain(ws).isEmpty()) << k.command;
    }

    // A question in progress is not started again; stop ends it.
    send(ws, "question,askYesNoQuestion,8,0");
    EXPECT_EQ(next(ws, "questionSession"), "questionSession,1");
    send(ws, "question,askLikertQuestion,9,5");
    send(ws, "question,stopQuestion");
    EXPECT_EQ(drain(ws), QStringList{"questionSession,0"});
    ASSERT_TRUE(fromHub(1, answerReport(pad, "1")));
    EXPECT_TRUE(drain(ws).isEmpty()) << "no answers after the stop";
    send(ws, "hub,resetSession");
    EXPECT_EQ(next(ws, "resetHubSessionResult"), "resetHubSessionResult,1") << "the hub answered the reset";
}

TEST_F(RelayOnBus, RegistrationNamingRemovalAndHubControlOnTheBus)
{
    startRelay();
    WsClient& ws = connectClient();
    // A code devices could not enter opens nothing.
    const size_t writes = player.writes(1).size();
    send(ws, "hub,startRegistrationSession,2,1,2,AB,1,1,8");
    EXPECT_EQ(next(ws, "registrationComplete"), "registrationComplete,0");
    EXPECT_EQ(player.writes(1).size(), writes);

    // With naming: the options reach the hub; two devices end it.
    send(ws, "hub,startRegistrationSession,2,1,2,ABC,1,1,8");
    EXPECT_TRUE(wrote(std::string(":XP001\r\x09\x00\x02\x01\x02", 12) + "ABC" + char(0x38)));
    ASSERT_TRUE(fromHub(1, expressionReply(0x0C000066, 0x6666, "Red,Fox")));
    EXPECT_EQ(next(ws, "expressionDeviceRegistered"),
              QString("expressionDeviceRegistered,Red") + QChar(0x1F) + QString("Fox,%1,2,1").arg(0x0C000066));
    ASSERT_TRUE(fromHub(1, expressionReply(0x0C000067, 0x6767, "Owl")));
    EXPECT_EQ(next(ws, "expressionDeviceRegistered"), QString("expressionDeviceRegistered,Owl,%1,2,2").arg(0x0C000067));
    EXPECT_EQ(next(ws, "registrationComplete"), "registrationComplete,2");

    // Without naming the option bytes are 0; the client stops it.
    send(ws, "hub,startRegistrationSession,5,7,7,ABC,1,1,0");
    EXPECT_TRUE(wrote(std::string(":XP001\r\x09\x00\x05\x00\x00", 12) + "ABC" + char(0)))
        << "no naming options";
    send(ws, "hub,stopRegistrationSession");
    EXPECT_EQ(next(ws, "registrationComplete"), "registrationComplete,0");

    // Teacher naming: the name reaches the hub, the hub's confirmation the client.
    send(ws, "hub,startTeacherNamingSession");
    EXPECT_EQ(next(ws, "namingSessionStatus"), "namingSessionStatus,1");
    send(ws, "hub,startExpressionNamingSession");
    EXPECT_TRUE(wrote(":XP002\r"));
    send(ws, QString("hub,nameExpression,%1,Lab").arg(teamBlue) + QChar(0x1F) + "One");
    EXPECT_TRUE(wrote(std::string(":XP003\r\x11\x33\x33", 10) + "Lab,One" + std::string(7, '\0')));
    ASSERT_TRUE(fromHub(1, expressionReply(teamBlue, 0x3333, "Lab,One")));
    EXPECT_EQ(next(ws, "expressionName"), QString("expressionName,%1,Lab").arg(teamBlue) + QChar(0x1F) + "One");
    send(ws, "hub,startTeacherNamingSession");
    EXPECT_EQ(next(ws, "namingSessionStatus"), "namingSessionStatus,1") << "a second start closes the first";
    send(ws, "hub,stopExpressionNamingSession");

    // Naming by the users of the devices.
    send(ws, "hub,startStudentNamingSession,4,0,8,0");
    EXPECT_EQ(next(ws, "namingSessionStatus"), "namingSessionStatus,1");
    // A name a user typed, raised on the packet thread as the hub does.
    std::thread([&] { emit hub->endUserNamingSessionResponse(hub, pad, 4, "Zed,A"); }).join();
    EXPECT_EQ(next(ws, "expressionName"), QString("expressionName,%1,Zed").arg(pad) + QChar(0x1F) + "A");
    send(ws, "hub,stopExpressionEndUserNamingSession");
    send(ws, "hub,count");
    next(ws, "hubCount");
    std::thread([&] { emit hub->endUserNamingSessionResponse(hub, pad, 4, "Late"); }).join();
    EXPECT_TRUE(drain(ws).isEmpty()) << "no names after the stop";
    send(ws, "hub,startStudentNamingSession,0,0,8,0");
    EXPECT_EQ(next(ws, "namingSessionStatus"), "namingSessionStatus,0") << "question id 0";

    // Removal, clearing, backlight and state.
    send(ws, QString("hub,removeNuvraDevice,%1,4").arg(handset));
    EXPECT_EQ(next(ws, "removeNuvraDevice"), QString("removeNuvraDevice,%1,4,1").arg(handset));
    EXPECT_TRUE(wrote(":RD060000222222\r"));
    send(ws, QString("hub,removeNuvraDevice,%1,6").arg(handset));
    EXPECT_EQ(next(ws, "removeNuvraDevice"), QString("removeNuvraDevice,%1,6,0").arg(handset));
    send(ws, "hub,clearExpressions");
    EXPECT_TRUE(wrote(":CS09\r"));
    send(ws, "hub,changeBacklight,10,266");
    EXPECT_TRUE(wrote(std::string(":XP010\r\x02\x0a\x0a", 10))) << "the low bytes";
    send(ws, "hub,getState");
    const QString state = next(ws, "hubState");
    EXPECT_EQ(state, QString("hubState,%1").arg(hub->getHubState())) << "the hub's own state";
}

TEST_F(RelayOnBus, PrivatePensInsideTheWindowAndTheHandBack)
{
    startRelay();
    ASSERT_EQ(hub->penCount(), 2) << "the board's pens were read";
    WsClient& ws = connectClient();
    Hub::PenReportMode mode = Hub::PenReportMode_Both;
    hub->getPenReportMode(1, &mode);
    EXPECT_EQ(mode, Hub::PenReportMode_System) << "native at connection";
    send(ws, "pen,private,1");
    send(ws, "touch,private,1");
    send(ws, "hub,count");
    next(ws, "hubCount");
    for (quint8 pen : {1, 2}) {
        hub->getPenReportMode(pen, &mode);
        EXPECT_EQ(mode, Hub::PenReportMode_Clients) << int(pen);
    }
    Hub::TouchReportMode touchMode = 0;
    hub->getTouchReportMode(&touchMode);
    EXPECT_EQ(touchMode, 1);

    // The whole screen is the window: every report is inside.
    send(ws, "screen,size,1920,1080");
    send(ws, "window,position,0,0,1920,1080");
    drain(ws);
    ASSERT_TRUE(fromHub(1, penReport(1, 0x2000, 0x3000, true)));
    const QString pen = next(ws, "pen");
    EXPECT_TRUE(pen.startsWith("pen,1,")) << pen.toStdString();
    EXPECT_TRUE(pen.endsWith(",1,0")) << pen.toStdString();
    ASSERT_TRUE(fromHub(1, penReport(1, 0x2000, 0x3000, false)));
    EXPECT_TRUE(next(ws, "pen").endsWith(",0,0"));

    // A window of one pixel at the far corner: a press elsewhere hands back.
    send(ws, "window,position,1919,1079,1,1");
    drain(ws);
    ASSERT_TRUE(fromHub(1, penReport(1, 0x2000, 0x3000, true)));
    EXPECT_EQ(next(ws, "information"), "information,FOCUS_LOST");
    hub->getPenReportMode(1, &mode);
    EXPECT_EQ(mode, Hub::PenReportMode_System);
    hub->getTouchReportMode(&touchMode);
    EXPECT_EQ(touchMode, 0);
    ASSERT_TRUE(fromHub(1, penReport(1, 0x2000, 0x3000, false)));
    send(ws, "pen,private,0");
    drain(ws);
    ASSERT_TRUE(fromHub(1, penReport(1, 0x2000, 0x3000, true)));
    EXPECT_TRUE(drain(ws).isEmpty()) << "native pens: nothing";

    // The client focus and the watchdog.
    send(ws, "relay,intelligence,1");
    send(ws, "relay,focus,1");
    send(ws, "hub,count");
    next(ws, "hubCount");
    hub->getPenReportMode(1, &mode);
    EXPECT_EQ(mode, Hub::PenReportMode_Clients) << "focus while the watchdog runs";
    RelayIntelligenceManager::setTimeScale(0.02);
    send(ws, "relay,intelligence,1");   // rearmed on the short clock
    EXPECT_EQ(next(ws, "error"), "error,CLIENT_UNRESPONSIVE");
    hub->getPenReportMode(1, &mode);
    EXPECT_EQ(mode, Hub::PenReportMode_System);
    QStringList later = drain(ws, 1000);
    EXPECT_FALSE(later.contains("error,CLIENT_UNRESPONSIVE")) << "once";
}

TEST_F(RelayOnBus, TheLessonAuthoringApplicationKeepsTheModes)
{
    QTemporaryDir bin;
    const QString scrivo = bin.path() + "/Scrivo";
    ASSERT_TRUE(QFile::copy("/bin/sleep", scrivo));
    QProcess app;
    app.start(scrivo, {"60"});
    ASSERT_TRUE(app.waitForStarted());
    startRelay();
    WsClient& ws = connectClient();
    Hub::PenReportMode mode = Hub::PenReportMode_Both;
    for (const char* command : {"pen,private,1", "touch,private,1", "erase,private,1"}) {
        send(ws, command);
        EXPECT_EQ(next(ws, "error"), "error,SCRIVO_RUNNING") << command;
    }
    hub->getPenReportMode(1, &mode);
    EXPECT_EQ(mode, Hub::PenReportMode_System) << "left as the hub started, untouched";
    app.kill();
    app.waitForFinished();
    spinUntil(500, [] { return false; });
    send(ws, "pen,private,1");
    send(ws, "hub,count");
    EXPECT_EQ(drain(ws), QStringList{"hubCount,1"});
}

TEST_F(RelayOnBus, EnhancedSessionByKeyAndTheLastClientEndsTheSessions)
{
    startRelay();
    WsClient& first = connectClient();
    WsClient& second = connectClient();
    send(first, "enhanced,startSession,1");
    EXPECT_EQ(next(first, "enhancedSessionID"), "enhancedSessionID,1");
    EXPECT_TRUE(wrote(std::string(":XP00A\r\0", 8))) << "the hub's asynchronous channel opened";

    // The pad asks for its parameters and a question; the requests carry the key.
    ASSERT_TRUE(fromHub(1, getMessage(padAddress, bytes({0, 0, 0, 0, 0, 9}))));
    EXPECT_EQ(next(second, "enhancedSessionGetSessionParameters"),
              QString("enhancedSessionGetSessionParameters,1,%1,9").arg(pad));
    size_t from = player.writes(1).size();
    send(first, QString("enhanced,sessionParameters,1,%1,10,1,1,0100000000,0").arg(pad));
    EXPECT_EQ(delivered(from), bytes({1, 0, 6, 10, 7, 1, 2, 0, 0}));
    ASSERT_TRUE(fromHub(1, getMessage(padAddress, bytes({1, 0, 5}))));
    EXPECT_EQ(next(first, "enhancedSessionGetQuestion"), QString("enhancedSessionGetQuestion,1,%1,5").arg(pad));

    // A question of each kind reaches the pad as its bytes; its answer comes back as a packet.
    const QChar sep(0x1F);
    struct Case {
        QString command;
        std::string bytes;
        std::string answer;
        QString packet;
    } cases[] = {
        {"multichoiceQuestion,1,%1,5,Pick,1,0,0,4,2,2,BC", bytes({2, 0, 14, 5, 1, 4 * 32 + 2 * 4 + 2, 1, 0, 4, 0, 2}) + "Pick" + "BC",
         "B,C", "enhancedSessionMultichoiceAnswer,1,%1,5,BC"},
        {"yesNoDontKnowQuestion,1,%1,6,Sure?,0,0,0,1,0", bytes({2, 0, 14, 6, 2, 1, 0, 0, 5, 0, 1}) + "Sure?" + "?", "A",
         "enhancedSessionYesNoAnswer,1,%1,6,2"},
        {"trueFalseDontKnowQuestion,1,%1,7,True?,0,0,0,0,1", bytes({2, 0, 14, 7, 3, 0, 0, 0, 5, 0, 1}) + "True?" + "B",
         "B", "enhancedSessionTrueFalseAnswer,1,%1,7,1"},
        {"likertQuestion,1,%1,8,Rate,0,0,0,5,0", bytes({2, 0, 13, 8, 4, 5, 0, 0, 4, 0, 0}) + "Rate" + bytes({0}),
         bytes({4}), "enhancedSessionLikertAnswer,1,%1,8,4"},
        {"numericQuestion,1,%1,9,Count,0,0,0,6,42", bytes({2, 0, 15, 9, 5, 6, 0, 0, 5, 0, 2}) + "Count" + "42",
         std::string("42\0zz", 5), "enhancedSessionNumericAnswer,1,%1,9,42"},
        {"sortInOrderQuestion,1,%1,11,Order,0,0,0,3,3,0,CAB",
         bytes({2, 0, 16, 11, 7, 3 * 32 + 3 * 4, 0, 0, 5, 0, 3}) + "Order" + "CAB", "CAB",
         "enhancedSessionSortInOrderAnswer,1,%1,11,312"},
        {"textQuestion,1,%1,10,Say,0,0,0,20,x,0", bytes({2, 0, 12, 10, 6, 20, 0, 0, 3, 0, 1}) + "Say" + "x", "a,b",
         QString("enhancedSessionTextAnswer,1,%1,10,a") + sep + "b,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        from = player.writes(1).size();
        send(first, "enhanced," + c.command.arg(pad));
        EXPECT_EQ(delivered(from), c.bytes);
        ASSERT_TRUE(answerFromPad(c.answer));
        EXPECT_EQ(next(second, c.packet.section(',', 0, 0)), c.packet.arg(pad));
    }
    // Messages to the pad.
    from = player.writes(1).size();
    send(first, QString("enhanced,message,1,%1,4,Hi").arg(pad));
    EXPECT_EQ(delivered(from), bytes({3, 0, 3, 4}) + "Hi");
    from = player.writes(1).size();
    send(first, QString("enhanced,popup,1,%1,1,Look").arg(pad));
    EXPECT_EQ(delivered(from), bytes({5, 0, 5, 1}) + "Look");
    from = player.writes(1).size();
    send(first, QString("enhanced,noMoreQuestions,1,%1,Done").arg(pad));
    EXPECT_EQ(delivered(from), bytes({4, 0, 4}) + "Done");
    // Key 0, an unknown key and a count above 256 send nothing to the pad.
    from = player.writes(1).size();
    send(first, QString("enhanced,likertQuestion,0,%1,6,No key,0,0,0,5,3").arg(pad));
    send(first, QString("enhanced,popup,7,%1,1,Nobody").arg(pad));
    send(first, QString("enhanced,sessionParameters,1,%1,300,1,1,1,0").arg(pad));
    send(first, "hub,count");
    next(first, "hubCount");
    EXPECT_TRUE(writesStarting(":XP00B\r", from).empty());
    ASSERT_TRUE(fromHub(1, getMessage(padAddress, bytes({char(0xFF)}))));
    EXPECT_EQ(next(second, "enhancedSessionDeviceShutDown"), QString("enhancedSessionDeviceShutDown,1,%1").arg(pad));

    // One client leaving ends nothing; the last one ends the session on the hub.
    first.command("close");
    EXPECT_TRUE(closed(first));
    EXPECT_TRUE(spinUntil(10000, [this] { return connections == 1; })) << "the server counted the close";
    EXPECT_EQ(hub->sessionState(), 19) << "still in the enhanced session";
    second.command("close");
    EXPECT_TRUE(closed(second));
    ASSERT_TRUE(spinUntil(10000, [&] { return hub->sessionState() == 0; }));

    // A new start gets a new key; a stop answers 0 and its key names nothing.
    WsClient& third = connectClient();
    send(third, "enhanced,startSession,257");   // low 8 bits 1
    EXPECT_EQ(next(third, "enhancedSessionID"), "enhancedSessionID,2");
    send(third, "enhanced,startSession,0");
    EXPECT_EQ(next(third, "enhancedSessionID"), "enhancedSessionID,0");
    EXPECT_EQ(hub->sessionState(), 0);
    from = player.writes(1).size();
    send(third, QString("enhanced,popup,2,%1,1,Gone").arg(pad));
    send(third, "hub,count");
    next(third, "hubCount");
    EXPECT_TRUE(writesStarting(":XP00B\r", from).empty());

    // A hub in another session refuses the start: 0 is reported and the key it got names nothing.
    send(third, "hub,startRegistrationSession,5,0,0,ABC,1,1,0");
    ASSERT_TRUE(wrote(std::string(":XP001\r\x09\x00\x05\x00\x00", 12) + "ABC" + char(0)));
    send(third, "enhanced,startSession,1");
    EXPECT_EQ(next(third, "enhancedSessionID"), "enhancedSessionID,0");
    from = player.writes(1).size();
    send(third, QString("enhanced,popup,3,%1,1,Refused").arg(pad));
    send(third, "hub,stopRegistrationSession");
    EXPECT_EQ(next(third, "registrationComplete"), "registrationComplete,0");
    EXPECT_TRUE(writesStarting(":XP00B\r", from).empty());
    send(third, "enhanced,startSession,1");
    EXPECT_EQ(next(third, "enhancedSessionID"), "enhancedSessionID,4") << "a new key after the failed one";
}

// The real nuvrarelay beside its files, with the library's own hub on the bus: a classic
// question, registration and naming through the library's sessions, and an enhanced session.
TEST_F(RelayOnBus, TheProgramRunsQuestionsRegistrationNamingAndEnhancedSessions)
{
    addHub(1, 6800, lists());
    const QString program = folder.path() + "/nuvrarelay";
    ASSERT_TRUE(QFile::copy(QStringLiteral(RELAY_PROGRAM), program));
    QProcess relay;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_LIBRARY_PATH", QStringLiteral(RELAY_LIBRARY_DIR));
    relay.setProcessEnvironment(env);
    relay.setProcessChannelMode(QProcess::ForwardedChannels);
    relay.start(program, QStringList());
    ASSERT_TRUE(relay.waitForStarted(5000));
    struct Stop {
        QProcess& p;
        ~Stop()
        {
            p.terminate();
            if (!p.waitForFinished(5000))
                p.kill();
            p.waitForFinished(2000);
        }
    } stop{relay};

    std::unique_ptr<WsClient> ws;
    for (int i = 0; i < 50 && !ws; ++i) {
        ws.reset(new WsClient);
        if (!ws->start("wss://127.0.0.1:9082", folder.ca()) || ws->line() != "open relay-protocol") {
            ws.reset();
            QTest::qWait(200);
        }
    }
    ASSERT_TRUE(ws) << "the program's port";
    QString count;
    for (int i = 0; i < 40 && count != "hubCount,1"; ++i) {
        send(*ws, "hub,count");
        count = next(*ws, "hubCount");
        if (count != "hubCount,1")
            QTest::qWait(250);
    }
    ASSERT_EQ(count, "hubCount,1");
    send(*ws, "question,getRegisteredDevices");
    const QString devices = next(*ws, "questionDevices");
    EXPECT_TRUE(devices.contains(QString(",%1:Team").arg(teamBlue) + QChar(0x1F) + "Blue")) << devices.toStdString();

    // A classic multiple-choice question: the hub's start block, each answer once, then the end.
    send(*ws, "question,askMultipleChoiceQuestion,7,4,2");
    ASSERT_EQ(next(*ws, "questionSession"), "questionSession,1");
    std::string block;
    EXPECT_TRUE(spinUntil(5000, [&] {
        const std::vector<std::string> starts = writesStarting(":XP005\r", 0);
        if (!starts.empty() && starts.back().size() > 9)
            block = starts.back().substr(7).erase(2, 1);   // without the session id
        return !block.empty();
    }));
    EXPECT_EQ(block, bytes({9, 1, 0, 0, 1, 4 * 32 + 2 * 4 + 2, 0, 0}))
        << "multiple choice, 4 options, 2 answers, upper-case letters, no time";
    ASSERT_TRUE(fromHub(1, classicAnswer(0x3333, "AC")));
    EXPECT_EQ(next(*ws, "questionResponse"), QString("questionResponse,7,%1,Team").arg(teamBlue) + QChar(0x1F) + "Blue,AC");
    ASSERT_TRUE(fromHub(1, classicAnswer(0x3333, "B")));   // a second answer is not heard
    ASSERT_TRUE(fromHub(1, classicAnswer(padAddress, "D")));
    EXPECT_EQ(next(*ws, "questionResponse"), QString("questionResponse,7,%1,Pad,D").arg(pad));
    EXPECT_EQ(next(*ws, "questionSession"), "questionSession,0");

    // Registration with naming through the library's session; one device ends it.
    send(*ws, "hub,startRegistrationSession,1,1,2,ABC,1,1,8");
    EXPECT_TRUE(wrote(std::string(":XP001\r\x09\x00\x01\x01\x02", 12) + "ABC" + char(0x38)));
    ASSERT_TRUE(fromHub(1, expressionReply(0x0C000066, 0x6666, "Red,Fox")));
    EXPECT_EQ(next(*ws, "expressionDeviceRegistered"),
              QString("expressionDeviceRegistered,Red") + QChar(0x1F) + QString("Fox,%1,2,1").arg(0x0C000066));
    EXPECT_EQ(next(*ws, "registrationComplete"), "registrationComplete,1");

    // Teacher naming through the library's naming session.
    send(*ws, "hub,startTeacherNamingSession");
    EXPECT_EQ(next(*ws, "namingSessionStatus"), "namingSessionStatus,1");
    send(*ws, "hub,startExpressionNamingSession");
    EXPECT_TRUE(wrote(":XP002\r"));
    send(*ws, QString("hub,nameExpression,%1,Lab").arg(teamBlue));
    EXPECT_TRUE(wrote(std::string(":XP003\r\x11\x33\x33", 10) + "Lab" + std::string(11, '\0')));
    ASSERT_TRUE(fromHub(1, expressionReply(teamBlue, 0x3333, "Lab")));
    EXPECT_EQ(next(*ws, "expressionName"), QString("expressionName,%1,Lab").arg(teamBlue));
    send(*ws, "hub,stopExpressionNamingSession");

    // The hub's enhanced session: a request, a question as bytes, the answer back.
    send(*ws, "enhanced,startSession,1");
    EXPECT_EQ(next(*ws, "enhancedSessionID"), "enhancedSessionID,1");
    ASSERT_TRUE(fromHub(1, getMessage(padAddress, bytes({1, 0, 5}))));
    EXPECT_EQ(next(*ws, "enhancedSessionGetQuestion"), QString("enhancedSessionGetQuestion,1,%1,5").arg(pad));
    const size_t from = player.writes(1).size();
    send(*ws, QString("enhanced,multichoiceQuestion,1,%1,5,Pick,1,0,0,4,2,2,BC").arg(pad));
    EXPECT_EQ(delivered(from), bytes({2, 0, 14, 5, 1, 4 * 32 + 2 * 4 + 2, 1, 0, 4, 0, 2}) + "Pick" + "BC");
    ASSERT_TRUE(answerFromPad("B,C"));
    EXPECT_EQ(next(*ws, "enhancedSessionMultichoiceAnswer"), QString("enhancedSessionMultichoiceAnswer,1,%1,5,BC").arg(pad));
    send(*ws, "enhanced,startSession,0");
    EXPECT_EQ(next(*ws, "enhancedSessionID"), "enhancedSessionID,0");
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
