// Hub discovery and rescan, the registration and naming sessions on lost
// hubs, and the singleton's services: the library's own rescan against the
// real service on the simulated bus, hubs plugged in and out there.
#include "SystemOnBus.h"

#include "ApplicationFileInfo.h"
#include "LegacyHub.h"
#include "LegacyhubRegistrationSession.h"
#include "NuvraBoardProtocol.h"
#include "NuvrahubExpressionNamingSession.h"
#include "NuvrahubRegistrationSession.h"
#include "NuvrahubSlateNamingSession.h"
#include "NuvrahubVoteNamingSession.h"
#include "TwoPointFourGHzHub.h"

#include <QBuffer>
#include <QDataStream>
#include <QStringList>
#include <QThread>

using namespace Nuvrasystem;
using namespace nuvratest;

namespace {

const std::string ok = packet("2OK");

// A configuration reply of 10 bytes, as the length byte 0x0A says: the letter h, radio, board id,
// and zeros to the end.
std::string usbConfiguration(int radio, int boardId)
{
    std::string p{0x0A, 'h', char(radio), char(boardId)};
    p.resize(10, '\0');
    return p;
}

// A registration of 9 bytes. The id goes low byte first and is limited to 23 bits by the 0x7F, so
// 0x5151 becomes 51 51 00.
std::string usbRegistration(quint32 id)
{
    return std::string{9, 'g', char(id & 0xFF), char(id >> 8 & 0xFF), char(id >> 16 & 0x7F), 0, 0, 0, 1};
}

// A 2.4 GHz hub with empty lists and an idle state.
std::vector<Rule> emptyLists()
{
    // An OK with no record before it is an empty list. In the state reply 1, 0x90 is 0x0190 = 400
    // places; with 2 of them taken, 398 are free, as the registration test expects.
    return {{":GR06\r", {ok}}, {":GR09\r", {ok}}, {":GR07\r", {ok}}, {":GR08\r", {ok}}, {":GR0A\r", {ok}},
            {":VE\r", {ok}},   {":GI\r", {std::string{11, 'Q', 0, 2, 1, char(0x90), 1, 4, 1, 32, 0}}}};
}

// A QObject so that it can be the receiver of connections; they end when it is destroyed.
struct Record : QObject {
    QStringList lines;
};

// A singleton of its own for the services that need no hub.
class PlainSystem : public NuvraSystem {
public:
    PlainSystem() : NuvraSystem(NUVRA_BOARDEX_LIBRARY) {}
};

} // namespace

// Turns the hub signals into text lines such as "hub+ 5", so a test can compare which signals
// came, in which order and with which handle.
class RescanOnBus : public SystemOnBus {
protected:
    void SetUp() override
    {
        SystemOnBus::SetUp();
        // Set before a test calls initialise, so the first enumeration already uses the library's
        // own scan.
        system->realRescan = true;
        // The record is the context object, so the lines are added in this thread while the event
        // loop runs.
        QObject::connect(system.get(), &NuvraSystem::newHubConnected, &record,
                         [this](Hub* h) { add("hub+", h); });
        QObject::connect(system.get(), &NuvraSystem::hubDisconnected, &record,
                         [this](Hub* h) { add("hub-", h); });
        QObject::connect(system.get(), &NuvraSystem::newLegacyHubConnected, &record,
                         [this](int h) { record.lines << QString("legacy+ %1").arg(h); });
        QObject::connect(system.get(), &NuvraSystem::legacyHubDisconnected, &record,
                         [this](int h) { record.lines << QString("legacy- %1").arg(h); });
        QObject::connect(system.get(), &NuvraSystem::newNuvraHubConnected, &record,
                         [this](int h) { record.lines << QString("nuvra+ %1").arg(h); });
        QObject::connect(system.get(), &NuvraSystem::nuvraHubDisconnected, &record,
                         [this](int h) { record.lines << QString("nuvra- %1").arg(h); });
    }
    // Keeps the pointer beside the line: the text shows the handle, and the pointer lets a test
    // check that a returning hub is the same object.
    void add(const char* what, Hub* hub)
    {
        record.lines << QString("%1 %2").arg(what).arg(hub->hubHandle());
        seen << hub;
    }
    // The lines that arrive within the time, after clearing the record.
    QStringList linesAfter(const std::function<void()>& action, int count)
    {
        record.lines.clear();
        action();
        // Ends as soon as enough lines are there. A test that expects none passes a count of 1 and
        // so waits the full 10 seconds.
        spinUntil(10000, [&] { return record.lines.size() >= count; });
        // A little longer than needed, so that surplus lines are returned too and spoil the
        // comparison.
        QThread::msleep(200);
        QCoreApplication::processEvents();
        return record.lines;
    }
    // Gives the first listed hub whose real type is T, or null. A lost hub is no longer listed and
    // so is not found.
    template <typename T>
    T* hubOfType()
    {
        QList<Hub*> hubs;
        system->getHubList(&hubs);
        for (Hub* h : hubs)
            if (T* t = dynamic_cast<T*>(h))
                return t;
        return nullptr;
    }

    Record record;
    QList<Hub*> seen;
};

TEST_F(RescanOnBus, AFirstGenerationHubIsLostAndReturnsAsTheSameObjectToTheSameSession)
{
    addLegacyHub(1, 6800, 2, "V4.02", {{":VT\r", {usbConfiguration(0x22, 3)}}});
    ASSERT_TRUE(system->initialise());
    LegacyHub* hub = hubOfType<LegacyHub>();
    ASSERT_NE(hub, nullptr);
    // Kept because sessions are started by handle, and because the hub must come back with the
    // same one.
    const int h = hub->hubHandle();
    LegacyhubRegistrationSession* session = system->startLegacyhubRegistrationSession(h);
    ASSERT_NE(session, nullptr);
    QStringList registered;
    // Connected once. The same connection has to deliver the registration after the hub has been
    // unplugged and plugged back in.
    QObject::connect(session, &LegacyhubRegistrationSession::voteDeviceRegistered, &record,
                     [&](quint32 uid, bool, int) { registered << QString::number(uid); });

    // Unplugged: the handle, then the hub; the session answers false and leaves its arguments alone.
    EXPECT_EQ(linesAfter([&] { player.send("remove 1"); }, 2),
              QStringList({QString("legacy- %1").arg(h), QString("hub- %1").arg(h)}));
    // The lost hub is still used through its old pointer: the object has to outlive the
    // unplugging.
    EXPECT_FALSE(hub->isConnected());
    QList<Hub*> hubs;
    // Having no hubs is not a failure: the call succeeds with an empty list.
    ASSERT_TRUE(system->getHubList(&hubs));
    EXPECT_TRUE(hubs.isEmpty());
    QMap<int, HubDisplayInfo> map;
    system->getLegacyHubInfoMap(map);
    EXPECT_FALSE(map.contains(h));
    // An arbitrary value that a refused call must leave as it is.
    unsigned char channel = 77;
    EXPECT_FALSE(session->getVoteChannel(channel));
    EXPECT_EQ(channel, 77);
    // One entry to start with, so a list cleared by the refused call would be noticed. The
    // registration session of a 2.4 GHz hub does clear it.
    QList<DeviceDisplayInfo> list{DeviceDisplayInfo("kept", 1, Device::SubType_None)};
    EXPECT_FALSE(session->getListOfRegisteredVotes(list));
    EXPECT_EQ(list.size(), 1);
    EXPECT_FALSE(session->startVoteRegistrationSession());
    EXPECT_FALSE(session->configureHub());

    // Plugged back: the same object, the hub first, then its handle.
    EXPECT_EQ(linesAfter([&] { addLegacyHub(1, 6800, 2, "V4.02", {{":VT\r", {usbConfiguration(0x22, 3)}}}); }, 2),
              QStringList({QString("hub+ %1").arg(h), QString("legacy+ %1").arg(h)}));
    // The pointer noted with the last signal is the old object, so no second hub was created.
    EXPECT_EQ(seen.last(), hub);
    EXPECT_TRUE(hub->isConnected());
    EXPECT_EQ(hubOfType<LegacyHub>(), hub);
    EXPECT_EQ(system->startLegacyhubRegistrationSession(h), nullptr) << "refused until the old one is stopped";

    // The relays stayed: the returned hub reaches the same facade.
    ASSERT_TRUE(hub->startVoteRegistrationSession());
    ASSERT_TRUE(fromHub(1, usbRegistration(0x5151)));
    ASSERT_TRUE(spinUntil(5000, [&] { return !registered.isEmpty(); }));
    // The uid is noted in decimal, so 0x5151 appears as 20817.
    EXPECT_EQ(registered, QStringList({QString::number(0x5151)}));
    ASSERT_TRUE(hub->stopVoteRegistrationSession());

    // Stopping frees the place, and a new session can be started on the same handle.
    system->stopLegacyhubRegistrationSession();
    session = system->startLegacyhubRegistrationSession(h);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->getVoteChannel(channel));
    // The variable still held 77, so the 1 must come from the hub's answer.
    EXPECT_EQ(channel, 1);
    system->stopLegacyhubRegistrationSession();

    // A rescan that finds nothing new says nothing.
    EXPECT_TRUE(linesAfter([&] { NuvraSystem::pnpCallback(system.get()); }, 1).isEmpty());
}

TEST_F(RescanOnBus, A24GHzHubLostDuringSessionsGetsNullSessionsAndComesBack)
{
    addHub(1, 6800, emptyLists());
    ASSERT_TRUE(system->initialise());
    TwoPointFourGHzHub* hub = hubOfType<TwoPointFourGHzHub>();
    ASSERT_NE(hub, nullptr);
    const int h = hub->hubHandle();
    EXPECT_TRUE(system->isValidNuvrahubHandle(h));
    EXPECT_EQ(system->startLegacyhubRegistrationSession(h), nullptr) << "not a first-generation hub";
    // Starts with an entry, so the empty list below shows that the call cleared it before filling
    // in what the hub has.
    QList<DeviceDisplayInfo> list{DeviceDisplayInfo("x", 1, Device::SubType_None)};
    EXPECT_TRUE(system->getNuvraExpressionDisplayInfoList(h, list));
    EXPECT_TRUE(list.isEmpty());
    EXPECT_FALSE(system->getLegacyVoteDisplayInfoList(h, list));

    NuvrahubRegistrationSession* registration = system->startNuvrahubRegistrationSession(h);
    ASSERT_NE(registration, nullptr);
    // A second session of one kind is refused while the first is open; it does not return the
    // existing one.
    EXPECT_EQ(system->startNuvrahubRegistrationSession(h), nullptr) << "the same kind twice";
    const HubRegistrationInfo working = registration->registrationInfo();
    EXPECT_EQ(working.votingDeviceCapacity, 400);
    EXPECT_EQ(working.freeVotingPlaces, 398);
    EXPECT_FALSE(registration->getListOfRegisteredBoards(list));
    EXPECT_TRUE(list.isEmpty());

    // The relay connects by its signature texts.
    EXPECT_TRUE(QObject::connect(
        registration, SIGNAL(expressionDeviceRegistered(QString const&, quint32, Nuvrasystem::Device::SubType)),
        &record, SLOT(deleteLater())));
    // Stopped before the naming session starts and the hub is removed, so the loss is first tried
    // with a naming session alone.
    system->stopNuvrahubRegistrationSession();

    // An expression naming session with a callback, then the hub goes.
    NuvrahubExpressionNamingSession* naming = system->startNuvrahubExpressionNamingSession(h);
    // Stays open across the loss and the return of the hub, and is closed by the explicit stop
    // further down.
    ASSERT_NE(naming, nullptr);
    EXPECT_TRUE(QObject::connect(naming, SIGNAL(expressionDeviceNamed(const QString&, quint32)), &record,
                                 SLOT(deleteLater())));
    naming->setCallback([](Hub*, const QString&, unsigned int, void*) {}, nullptr);
    // On a loss the handle signal comes before the hub signal; on the return below it is the other
    // way round.
    EXPECT_EQ(linesAfter([&] { player.send("remove 1"); }, 2),
              QStringList({QString("nuvra- %1").arg(h), QString("hub- %1").arg(h)}));
    // The session object outlives the hub and answers false for as long as it has none.
    EXPECT_FALSE(naming->nameExpression(1, "NAME"));
    EXPECT_FALSE(naming->startExpressionNamingSession());
    EXPECT_EQ(system->startNuvrahubExpressionNamingSession(h), nullptr);
    QMap<int, HubDisplayInfo> map;
    system->getNuvraHubInfoMap(map);
    EXPECT_FALSE(map.contains(h));

    EXPECT_EQ(linesAfter([&] { addHub(1, 6800, emptyLists()); }, 2),
              QStringList({QString("hub+ %1").arg(h), QString("nuvra+ %1").arg(h)}));
    EXPECT_EQ(hubOfType<TwoPointFourGHzHub>(), hub);
    // The hub is back, but the old session still takes up the place. The handle alone is not the
    // reason for the refusal.
    EXPECT_EQ(system->startNuvrahubExpressionNamingSession(h), nullptr) << "refused until stopped";
    system->stopNuvrahubExpressionNamingSession();

    // A registration session on a hub that goes: zeros with state 16, lists cleared.
    registration = system->startNuvrahubRegistrationSession(h);
    ASSERT_NE(registration, nullptr);
    // Called for the waiting: the lines themselves were checked above, but the loss must be
    // complete before the session is asked.
    linesAfter([&] { player.send("remove 1"); }, 2);
    EXPECT_FALSE(registration->clearHub());
    list = {DeviceDisplayInfo("x", 1, Device::SubType_None)};
    EXPECT_FALSE(registration->getListOfRegisteredExpressions(list));
    EXPECT_TRUE(list.isEmpty());
    // The session keeps answering without a hub, with a result a caller can tell from a working
    // one: state 16 and no capacity, against 400 before.
    const HubRegistrationInfo lost = registration->registrationInfo();
    EXPECT_EQ(lost.hubState, 16);
    EXPECT_EQ(lost.votingDeviceCapacity, 0);
    system->stopNuvrahubRegistrationSession();

    // Vote and slate naming on a hub that is not there are refused.
    EXPECT_EQ(system->startNuvrahubVoteNamingSession(h), nullptr);
    EXPECT_EQ(system->startNuvrahubSlateNamingSession(h), nullptr);
}

TEST_F(RescanOnBus, DeviceTextGivesPensTouchesAndTheBoardsMaker)
{
    // A family-8 board of product id 850: two pens and four touches from its device text.
    addLegacyHub(1, 6800, 2, "V8.50", {{":VT\r", {usbConfiguration(0x22, 3)}}}, 0x01020304);
    // and a callback in place of the signals
    std::vector<std::pair<Hub*, bool>> calls;
    // Set before initialise, so the connection found by the first enumeration already goes to the
    // callback.
    system->setHubConnectedCallback(
        [](Hub* hub, bool connected, void* user) {
            // The callback can capture nothing, so the list travels through the user pointer.
            static_cast<std::vector<std::pair<Hub*, bool>>*>(user)->emplace_back(hub, connected);
        },
        &calls);
    ASSERT_TRUE(system->initialise());
    LegacyHub* hub = hubOfType<LegacyHub>();
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->penCount(), 2);
    EXPECT_EQ(hub->getNumTouchesSupported(), 4);
    EXPECT_TRUE(hub->isTouchSupported());
    EXPECT_FALSE(hub->isEraseSupported()) << "no xl";
    EXPECT_FALSE(hub->isThirdParty()) << "hid=<nuvra>";
    EXPECT_TRUE(hub->hasWX7Board());
    EXPECT_FALSE(hub->supportsRegistration());
    ASSERT_EQ(calls.size(), 1u);
    // The cast is needed because the list holds plain Hub pointers.
    EXPECT_EQ(calls[0], std::make_pair(static_cast<Hub*>(hub), true));
    EXPECT_TRUE(record.lines.filter("hub").isEmpty()) << "the callback replaces the hub signals";
    // The handle signal still arrives; the callback takes the place of the general hub signals
    // alone.
    EXPECT_EQ(record.lines, QStringList({QString("legacy+ %1").arg(hub->hubHandle())}));

    // The driver version is the service's own text.
    int major = 0, minor = 0, build = 0;
    ASSERT_TRUE(system->getDriverVersion(&major, &minor, &build));
    EXPECT_EQ(major, nuvra::kDriverVersionMajor);
    EXPECT_EQ(minor, nuvra::kDriverVersionMinor);
    EXPECT_EQ(build, nuvra::kDriverVersionPatch);
    EXPECT_TRUE(system->isDriverInstalled());
    // The callback points to a local list that ends with this test, while the system lives on in
    // the fixture. A later disconnect would write to a dead object.
    system->setHubConnectedCallback(nullptr, nullptr);
}

TEST_F(RescanOnBus, CloudLoginNeedsAllThreeTextsAndNoDeviceMeansNoVersion)
{
    ASSERT_TRUE(system->initialise());
    int major = -1;
    // The version is read from a device, and there is none here. Null is accepted for parts the
    // caller does not want, and a failed call leaves the others alone.
    EXPECT_FALSE(system->getDriverVersion(&major, nullptr, nullptr));
    EXPECT_EQ(major, -1);
    EXPECT_FALSE(system->quilletLogin("https://cloud.example", "user", ""));
    EXPECT_EQ(system->getQuilletHub(), nullptr) << "an empty password creates nothing";
    // The cloud hub of this build does not log in yet: no hub is kept.
    EXPECT_FALSE(system->quilletLogin("https://cloud.example", "user", "secret"));
    EXPECT_EQ(system->getQuilletHub(), nullptr);
    EXPECT_FALSE(system->quilletStartSession());
    // Logging out without a login must be harmless.
    system->quilletLogout();
    QMap<int, HubDisplayInfo> map;
    system->getNuvraHubInfoMap(map);
    EXPECT_TRUE(map.isEmpty());
    // The hub object can exist without being listed, hence the empty hub list below.
    EXPECT_NE(system->getRallio2Hub(), nullptr) << "made by the first enumeration, listed only once it works";
    QList<Hub*> hubs;
    system->getHubList(&hubs);
    EXPECT_TRUE(hubs.isEmpty());
}

// ---- services without hubs -----------------------------------------------------------

TEST(SystemServices, DeviceTextPairs)
{
    struct Case {
        const char* text;
        std::vector<std::pair<const char*, const char*>> pairs;
    };
    // Spaces around a value go, so "< 2 >" gives 2, and a run of spaces inside shrinks to one. A
    // key may itself hold a space, as "a b" does, and text without pairs gives an empty table.
    const Case cases[] = {
        {"len=<024> hid=<true> vid=<d48>", {{"len", "024"}, {"hid", "true"}, {"vid", "d48"}}},
        {"  xp=< 2 >   xt=<-1>", {{"xp", "2"}, {"xt", "-1"}}},
        {"hid=<TRUE> hid=<nuvra>", {{"hid", "nuvra"}}},   // a later key wins
        {"no pairs here", {}},
        {"a b=<c  d>", {{"a b", "c d"}}},
    };
    for (const Case& c : cases) {
        QHash<QString, QString> out;
        NuvraSystem::parseAdditionalDeviceInfo(QString::fromLatin1(c.text), out);
        // The size is checked first, so extra pairs are found as well as wrong values.
        EXPECT_EQ(out.size(), int(c.pairs.size())) << c.text;
        for (const auto& p : c.pairs)
            EXPECT_EQ(out.value(p.first), QString::fromLatin1(p.second)) << c.text << " " << p.first;
    }
}

TEST(SystemServices, MixedConversionAndQuestionLimits)
{
    PlainSystem system;
    const QString fraction = QStringLiteral("<math><mfrac><mi>x</mi><mn>2</mn></mfrac></math>");
    QString latex;
    // The expected texts below are built from this result, so they do not depend on the exact
    // LaTeX the converter writes.
    ASSERT_EQ(system.translateTextMathmlToLatex(fraction, latex, false, false), 0);
    ASSERT_FALSE(latex.isEmpty());

    QString out = "before";
    EXPECT_EQ(system.translateTextMathmlToLatex("plain text", out, true, true), 0);
    EXPECT_EQ(out, "plain text");
    EXPECT_EQ(system.translateTextMathmlToLatex("a" + fraction + "b", out, true, true), 0);
    // A formula is wrapped as an opening bracket, one character whose code is the length of the
    // LaTeX, the LaTeX and a closing bracket. The plain text around it stays.
    EXPECT_EQ(out, "a[" + QString(QChar(ushort(latex.size()))) + latex + "]b");
    // With delimiters of the caller's own and this choice of flags, the length character is left
    // out.
    EXPECT_EQ(system.translateTextMathmlToLatex("a" + fraction + "b", out, "{", "}", false, true), 0);
    EXPECT_EQ(out, "a{" + latex + "}b");
    out = "unchanged";
    // The math element is never closed: the call fails and the output keeps its old text.
    EXPECT_EQ(system.translateTextMathmlToLatex("a<math><mi>x</mi>", out, true, true), -1);
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(system.translateTextMathmlToLatex("a<MATH>x</MATH>", out, true, true), 0) << "case-sensitive";
    EXPECT_NE(system.translateTextMathmlToLatex("<math><mfrac></math>", out, true, true), 0);
    // Still the result of the call before the failed one.
    EXPECT_EQ(out, "a<MATH>x</MATH>");

    // A part of 256 LaTeX characters or more fails; so does a walk past 512 characters.
    QString longRow = "<math><mrow>";
    for (int i = 0; i < 300; ++i)
        longRow += "<mi>x</mi>";
    longRow += "</mrow></math>";
    // 300 identifiers of one character give at least 300 characters of LaTeX, more than a part may
    // have.
    EXPECT_EQ(system.translateTextMathmlToLatex(longRow, out, true, true), -1);
    EXPECT_EQ(system.translateTextMathmlToLatex(QString(600, 'a') + "<math><mfrac></math>", out, true, true), -1);

    // Validation counts the converted text: 512 is valid, 513 too long.
    int length = -1;
    // The wrapping costs three characters. Filling up with 512 - wrapped letters gives a converted
    // text of exactly 512, however long the LaTeX is.
    const int wrapped = latex.size() + 3;   // "[", the length character, the LaTeX, "]"
    EXPECT_EQ(system.validateQuestion(QString(512 - wrapped, 'q') + fraction, length), 0);
    EXPECT_EQ(length, 512);
    // Too long is -2, and the length is still reported; a failed conversion, below, is -1 with
    // length 0.
    EXPECT_EQ(system.validateQuestion(QString(513 - wrapped, 'q') + fraction, length), -2);
    EXPECT_EQ(length, 513);
    EXPECT_EQ(system.validateQuestion("<math>", length), -1);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(system.validateQuestionLength(QString(512, 'q')));
    EXPECT_FALSE(system.validateQuestionLength(QString(513, 'q')));
    EXPECT_EQ(system.maxQuestionSize(), 512);

    QString mathml;
    EXPECT_EQ(system.translateTextLatexToMathml("\\frac{x}{2}", mathml, false), 0);
    EXPECT_TRUE(mathml.contains("mfrac"));
}

TEST(SystemServices, ApplicationFileInfoOnAStream)
{
    ApplicationFileInfo info;
    info.id = QUuid::createUuid();
    info.fileId = -7;
    info.fileType = 3;
    // The size is given because the data starts with a zero byte, which would otherwise end it at
    // once: 2 bytes and the 7 of "payload" make 9.
    info.data = QByteArray("\x00\x01payload", 9);
    QByteArray bytes;
    {
        // The inner block ends the stream before the bytes are looked at.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << info;
    }
    // uuid 16, fileId 4, one type byte, data length 4 and the bytes.
    EXPECT_EQ(bytes.size(), 16 + 4 + 1 + 4 + 9);
    // Offset 20 follows the 16 bytes of the uuid and the 4 of the file id.
    EXPECT_EQ(bytes.at(20), 3);
    ApplicationFileInfo back;
    QDataStream in(bytes);
    in >> back;
    EXPECT_EQ(back.id, info.id);
    EXPECT_EQ(back.fileId, -7);
    EXPECT_EQ(back.fileType, 3);
    EXPECT_EQ(back.data, info.data);

    // 0x1FE is 510; its low byte 0xFE comes back as 254 and not as the -2 that a signed byte would
    // give.
    info.fileType = 0x1FE;   // only the low byte travels, read back as 0 to 255
    // Emptied so that the second read starts with the new record.
    bytes.clear();
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << info;
    }
    QDataStream again(bytes);
    again >> back;
    EXPECT_EQ(back.fileType, 0xFE);
}

int main(int argc, char** argv)
{
    // The rescan tests depend on queued signals, which need an application object and its event
    // loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
