// The command language over its table, the answer texts and the capability
// merge, the report filter fed through its three slots on a fixed clock, and
// the watcher's search of a process table.
#include "NuvraRelayListener.h"
#include "NuvraSystem.h"
#include "NuvraSystemClient.h"
#include "NuvraSystemClientHelper.h"
#include "NuvraSystemFacade.h"
#include "ProtocolInterpreter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Nuvrasystem::Hub;

namespace {

// The library without a client library: no hubs.
class NoHubs : public Nuvrasystem::NuvraSystem {
public:
    NoHubs() : NuvraSystem("libnuvra-none.so") {}
    // Runs shutdown() while the derived object is still whole: a destructor's body runs before the
    // destructor of its base.
    ~NoHubs() override { shutdown(); }
};

}  // namespace

// Holds the command table to its published form: each pair of words must give its number, and each
// number its minimum field count, both through Validate alone and through the whole parser.
TEST(RelayCommands, EveryRowByItsWordsAndMinimumFields)
{
    // The field count includes the two words themselves, so 4 for hub,changeBacklight means two
    // arguments. The type is the numeric value of the packet type, which makes a renumbered enum
    // fail here.
    struct Row {
        const char* category;
        const char* command;
        int type;
        int fields;
    } rows[] = {
        {"board", "touchAndPenCount", 0, 2}, {"erase", "count", 1, 2}, {"hub", "count", 2, 2},
        {"hub", "resetSession", 3, 2}, {"hub", "changeBacklight", 4, 4}, {"hub", "getState", 5, 2},
        {"hub", "clearExpressions", 6, 2}, {"hub", "stopRegistrationSession", 7, 2},
        {"hub", "startRegistrationSession", 8, 9}, {"hub", "startStudentNamingSession", 9, 6},
        {"hub", "startTeacherNamingSession", 10, 2}, {"hub", "nameExpression", 11, 4},
        {"hub", "startExpressionNamingSession", 12, 2}, {"hub", "stopExpressionNamingSession", 13, 2},
        {"hub", "stopExpressionEndUserNamingSession", 14, 2}, {"hub", "removeNuvraDevice", 15, 4},
        {"pen", "private", 16, 3}, {"touch", "private", 17, 3}, {"erase", "private", 18, 3},
        {"screen", "size", 19, 4}, {"window", "position", 20, 6},
        {"question", "askMultipleChoiceQuestion", 21, 5}, {"question", "askSortInOrderQuestion", 22, 5},
        {"question", "askLikertQuestion", 23, 4}, {"question", "askYesNoQuestion", 24, 4},
        {"question", "askTrueFalseQuestion", 25, 4}, {"question", "askNumericQuestion", 26, 3},
        {"question", "askTextQuestion", 27, 3}, {"question", "stopQuestion", 28, 2},
        {"question", "getRegisteredDevices", 29, 2}, {"capabilities", "getAll", 30, 2},
        {"capabilities", "getBoard", 31, 2}, {"capabilities", "getQuestion", 32, 2},
        {"capabilities", "setMode", 33, 3}, {"relay", "intelligence", 34, 3}, {"relay", "keepAlive", 35, 2},
        {"relay", "focus", 36, 3}, {"enhanced", "startSession", 37, 3}, {"enhanced", "sessionParameters", 38, 9},
        {"enhanced", "multichoiceQuestion", 39, 13}, {"enhanced", "yesNoDontKnowQuestion", 40, 11},
        {"enhanced", "trueFalseDontKnowQuestion", 41, 11}, {"enhanced", "likertQuestion", 42, 11},
        {"enhanced", "numericQuestion", 43, 11}, {"enhanced", "textQuestion", 44, 12},
        {"enhanced", "sortInOrderQuestion", 45, 13}, {"enhanced", "message", 46, 6},
        {"enhanced", "popup", 47, 6}, {"enhanced", "noMoreQuestions", 48, 5},
    };
    // The rows carry the numbers 0 to 48. A command added to the table needs its row here and a
    // new count.
    ASSERT_EQ(sizeof rows / sizeof rows[0], 49u);
    for (const Row& r : rows) {
        const auto type = ProtocolInterpreter::Interpret(r.category, r.command);
        EXPECT_EQ(int(type), r.type) << r.category << "," << r.command;
        // The count is a lower bound, not an exact one: one field fewer is refused, three more are
        // accepted.
        EXPECT_FALSE(ProtocolInterpreter::Validate(type, r.fields - 1)) << r.type;
        EXPECT_TRUE(ProtocolInterpreter::Validate(type, r.fields)) << r.type;
        EXPECT_TRUE(ProtocolInterpreter::Validate(type, r.fields + 3)) << r.type;
        // Exactly the minimum, every argument empty, passes the parser.
        QStringList fields{r.category, r.command};
        // Padding with empty fields shows that the parser counts fields and does not ask for
        // content: hub,changeBacklight goes in as "hub,changeBacklight,,".
        while (fields.size() < r.fields)
            fields << QString();
        EXPECT_TRUE(ProtocolInterpreter::parse(fields.join(',')).valid) << r.type;
        fields.removeLast();
        // One field short, the expected value is false for each row. A row with a minimum of two
        // has only its category left here ("hub"), so the right-hand side does not become true for
        // it either.
        EXPECT_EQ(ProtocolInterpreter::parse(fields.join(',')).valid, r.fields == 2 && fields.size() >= 2) << r.type;
    }
    // An unknown type has no minimum that a long command could reach, so no number of fields makes
    // it valid.
    EXPECT_FALSE(ProtocolInterpreter::Validate(PacketType_Unknown, 100));
}

TEST(RelayCommands, WordsThatMatchNoRowAndShortTextsAreDropped)
{
    // Covers a wrong letter case, a command borrowed from another category, an empty word on
    // either side of the comma, and a known command that is too short: hub,changeBacklight,1 has
    // three fields and needs four.
    const char* dropped[] = {"", "hub", "Hub,count", "hub,Count", "board,private,1", "screen,position,1,2,3,4",
                             "pen,count", "relay,private,1", "nothing,at,all", "hub,changeBacklight,1",
                             ",count", "hub,"};
    for (const char* t : dropped)
        EXPECT_FALSE(ProtocolInterpreter::parse(t).valid) << t;
    // Both words exist in the table, but not together. The lookup has to match the pair, since
    // "private" belongs to pen, touch and erase, and "position" to window.
    EXPECT_EQ(ProtocolInterpreter::Interpret("board", "private"), PacketType_Unknown);
    EXPECT_EQ(ProtocolInterpreter::Interpret("screen", "position"), PacketType_Unknown);
    // Extra empty fields are ignored.
    const RelayCommand c = ProtocolInterpreter::parse("hub,count,,,");
    EXPECT_TRUE(c.valid);
    EXPECT_EQ(c.type, 2);
}

TEST(RelayCommands, ArgumentConversions)
{
    // Text that is not a plain decimal int gives 0: one past the largest int does not wrap, and
    // blanks, fractions and hex are refused. A caller therefore cannot tell a bad field from a
    // real 0.
    struct Int {
        const char* field;
        int value;
    } ints[] = {{"0", 0}, {"17", 17}, {"-5", -5}, {"2147483647", 2147483647}, {"2147483648", 0}, {"x", 0},
                {"", 0}, {"1.5", 0}, {" 3", 0}, {"3 ", 0}, {"0x10", 0}};
    for (const Int& i : ints)
        EXPECT_EQ(ProtocolInterpreter::toInt(i.field), i.value) << i.field;
    // Device numbers use the whole unsigned 32-bit range, so 2147483648, which toInt turns into 0,
    // is kept here. 4294967296 is one too many and gives 0, as does a sign of either kind.
    struct Uid {
        const char* field;
        quint32 value;
    } uids[] = {{"17", 17}, {"2147483648", 2147483648u}, {"4294967295", 4294967295u}, {"4294967296", 0},
                {"-1", 0}, {"abc", 0}, {"+5", 0}};
    for (const Uid& u : uids)
        EXPECT_EQ(ProtocolInterpreter::toUid(u.field), u.value) << u.field;
    // Two rules for flags exist side by side: toFlag takes a number other than 0 as true, while
    // isExactOne accepts the single character 1 and nothing else, not even "01" or " 1".
    EXPECT_TRUE(ProtocolInterpreter::toFlag("2"));
    EXPECT_FALSE(ProtocolInterpreter::toFlag("on"));
    EXPECT_FALSE(ProtocolInterpreter::toFlag("0"));
    for (const char* f : {"true", "01", "2", "", " 1"})
        EXPECT_FALSE(ProtocolInterpreter::isExactOne(f)) << f;
    EXPECT_TRUE(ProtocolInterpreter::isExactOne("1"));
    // A comma inside a text would split the field, so clients send U+001F in its place and the
    // conversion turns it back.
    EXPECT_EQ(ProtocolInterpreter::unescaped(QString("Team") + QChar(0x1F) + "Blue"), "Team,Blue");

    // The command forms of the same conversions.
    RelayCommand c = ProtocolInterpreter::parse(QString("hub,nameExpression,17,Team") + QChar(0x1F) + "Blue");
    ASSERT_TRUE(c.valid);
    // Arguments are counted after the two words, so the third field of the command is
    // arguments[0].
    EXPECT_EQ(c.arguments[0].toUInt(), 17u);
    EXPECT_EQ(c.arguments[1].toString(), "Team,Blue");
    c = ProtocolInterpreter::parse("hub,removeNuvraDevice,3000000000,5");
    // 3000000000 does not fit a signed int. The argument must be stored unsigned, or the device
    // number would be lost on the way.
    EXPECT_EQ(c.arguments[0].toUInt(), 3000000000u);
    c = ProtocolInterpreter::parse("pen,private,1");
    EXPECT_TRUE(c.arguments[0].toBool());
    EXPECT_EQ(c.arguments[1].toInt(), 0) << "no pen number: every pen";
    c = ProtocolInterpreter::parse("pen,private,1,2");
    EXPECT_EQ(c.arguments[1].toInt(), 2);
    // "01" would be true by the number rule, so a false result shows that pen,private follows the
    // exact rule. The relay,intelligence command below follows the number rule and accepts 2.
    for (const char* f : {"true", "01"})
        EXPECT_FALSE(ProtocolInterpreter::parse(QString("pen,private,") + f).arguments[0].toBool()) << f;
    EXPECT_TRUE(ProtocolInterpreter::parse("relay,intelligence,2").arguments[0].toBool());
    EXPECT_FALSE(ProtocolInterpreter::parse("relay,intelligence,yes").arguments[0].toBool());
    // Raw text keeps U+001F; a multiple-choice correct answer keeps its commas escaped as sent.
    c = ProtocolInterpreter::parse(QString("hub,startRegistrationSession,2,1,1,AB") + QChar(0x1F) + ",0,0,0");
    // The name is the sixth field, hence arguments[3]. Its separator must survive, unlike the one
    // in nameExpression above, which became a comma.
    EXPECT_EQ(c.arguments[3].toString(), QString("AB") + QChar(0x1F));
}

TEST(RelayCommands, QuestionMaskToBitsAndItsBounds)
{
    // The third argument, 4, sets the length of the bit list, and the mask 10101 fills it. The
    // result is four bits, 1 0 1 0, and what the mask holds beyond the count is dropped.
    RelayCommand c = ProtocolInterpreter::parse("enhanced,sessionParameters,3,1234,4,1,1,10101,0");
    ASSERT_TRUE(c.valid);
    QBitArray bits = c.arguments[5].toBitArray();
    ASSERT_EQ(bits.size(), 4);
    EXPECT_TRUE(bits.testBit(0));
    EXPECT_FALSE(bits.testBit(1));
    EXPECT_TRUE(bits.testBit(2));
    EXPECT_FALSE(bits.testBit(3));
    // A mask shorter than the count still gives a list of the full length: one bit is set and the
    // other three stay false.
    bits = ProtocolInterpreter::parse("enhanced,sessionParameters,3,1234,4,1,1,1,0").arguments[5].toBitArray();
    EXPECT_EQ(bits.size(), 4);
    EXPECT_EQ(bits.count(true), 1);
    // The count may run from 0 to 256, both included. Outside that range the whole command is
    // invalid, so no argument of it reaches the code behind the parser.
    EXPECT_TRUE(ProtocolInterpreter::parse("enhanced,sessionParameters,3,1,0,1,1,1,0").valid);
    EXPECT_TRUE(ProtocolInterpreter::parse("enhanced,sessionParameters,3,1,256,1,1,1,0").valid);
    // No bit list is sized by a count the client makes up.
    for (const char* count : {"257", "-1", "2147483647"})
        EXPECT_FALSE(ProtocolInterpreter::parse(QString("enhanced,sessionParameters,3,1,%1,1,1,1,0").arg(count)).valid)
            << count;
}

TEST(RelayCommands, AnswerTextsOfClassicQuestions)
{
    // Only 1 and 0 have an answer of their own. Other values, even a negative one such as -7
    // below, fall through to "Don't Know" and are not taken as true for being nonzero.
    EXPECT_EQ(NuvraSystemClient::yesNoText(1), "Yes");
    EXPECT_EQ(NuvraSystemClient::yesNoText(0), "No");
    EXPECT_EQ(NuvraSystemClient::yesNoText(2), "Don't Know");
    EXPECT_EQ(NuvraSystemClient::trueFalseText(1), "True");
    EXPECT_EQ(NuvraSystemClient::trueFalseText(0), "False");
    EXPECT_EQ(NuvraSystemClient::trueFalseText(2), "Don't Know");
    EXPECT_EQ(NuvraSystemClient::trueFalseText(-7), "Don't Know");
}

TEST(RelayCommands, CapabilityLimitsAndMerge)
{
    const int expected[] = {1, 6, 1, 6, 1, 6, 1, 6, 4, 9, 1, 1};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(NuvraSystemFacade::getCapability(i), expected[i]) << i;
    // An index just past either end of the twelve entries gives 0 and must not read outside the
    // table.
    EXPECT_EQ(NuvraSystemFacade::getCapability(12), 0);
    EXPECT_EQ(NuvraSystemFacade::getCapability(-1), 0);

    // The two sides set different flags and overlapping limits, so the merge has to take flags
    // from both and the larger limit: 9 against 5 gives 9, whichever side it comes from.
    QuestionCapabilities a, b;
    a.yesNo = true;
    a.likertMaxScale = 9;
    a.multipleChoiceMinOptions = -3;
    b.text = true;
    b.trueFalseDontKnow = true;
    b.likertMaxScale = 5;
    b.sortInOrderMaxResponses = 6;
    const QuestionCapabilities c = NuvraRelayListener::combined(a, b);
    EXPECT_TRUE(c.yesNo && c.text && c.trueFalseDontKnow);
    // Flags that neither side sets must stay off. The merge may not offer a question type that no
    // side supports.
    EXPECT_FALSE(c.multipleChoice || c.likert || c.yesNoDontKnow);
    EXPECT_EQ(c.likertMaxScale, 9);
    EXPECT_EQ(c.sortInOrderMaxResponses, 6);
    EXPECT_EQ(NuvraRelayListener::combined(QuestionCapabilities(), a).multipleChoiceMinOptions, 0)
        << "a negative limit goes out as 0";
}

TEST(RelayCommands, WatcherFindsTheApplicationInCommAndArgv0)
{
    QTemporaryDir proc;
    // Builds one process folder in the form of /proc: comm is the short name with a newline,
    // cmdline the arguments, each ended by a zero byte. Both files close when the lambda returns,
    // so their content is on disk before the search reads it.
    auto process = [&](const char* pid, const QByteArray& comm, const QByteArray& cmdline) {
        QDir(proc.path()).mkpath(pid);
        QFile c(proc.path() + "/" + pid + "/comm");
        c.open(QIODevice::WriteOnly);
        c.write(comm + "\n");
        QFile l(proc.path() + "/" + pid + "/cmdline");
        l.open(QIODevice::WriteOnly);
        l.write(cmdline);
    };
    // The length is given because the text holds zero bytes. Without it the array would end at the
    // first one and lose the arguments: 10 characters, a zero, 6 characters and a zero make 18.
    process("1", "init", QByteArray("/sbin/init\0splash\0", 18));
    process("20", "bash", QByteArray("bash\0", 5));
    // A folder whose name is not a number and which has no comm or cmdline: the search must pass
    // over it without a match or a failure.
    QDir(proc.path()).mkpath("self");
    EXPECT_FALSE(NuvraSystemClientHelper::namesHoldScrivo(NuvraSystemClientHelper::processNames(proc.path())));
    // A long name cut to 15 characters in comm, whole in argv[0].
    process("30", "LessonAuthoring", QByteArray("/opt/x/LessonAuthoringSCRIVO\0--open\0", 36));
    EXPECT_TRUE(NuvraSystemClientHelper::namesHoldScrivo(NuvraSystemClientHelper::processNames(proc.path())));
    // Only argv[0]'s base name counts, not the folder or the arguments.
    QDir(proc.path() + "/30").removeRecursively();
    // Process 30 had to go first, since it would match by itself. Here the word stands in the
    // folder and in an argument, while the base name is "viewer".
    process("31", "viewer", QByteArray("/home/scrivo/viewer\0scrivo.doc\0", 31));
    EXPECT_FALSE(NuvraSystemClientHelper::namesHoldScrivo(NuvraSystemClientHelper::processNames(proc.path())));
    // The match ignores case and accepts the word anywhere within a name, as in "myscrivoapp".
    for (const char* names : {"ScRiVo\n", "SCRIVO\n", "myscrivoapp\n"})
        EXPECT_TRUE(NuvraSystemClientHelper::namesHoldScrivo(names)) << names;
    // Names are separated by newlines, so a word broken by one belongs to two processes and must
    // not match.
    EXPECT_FALSE(NuvraSystemClientHelper::namesHoldScrivo("scriv\no\n"));
}

// ---- the report filter ------------------------------------------------------------------

class ReportFilter : public testing::Test {
protected:
    void SetUp() override
    {
        // The clock and the process root are static and thus shared by all clients, so they are
        // set before the client is built and put back in TearDown. Time moves only when a test
        // adds to the member.
        NuvraSystemClient::setClock([this] { return clock; });
        // No process of the machine's counts: an empty process table.
        NuvraSystemClientHelper::setProcRoot(emptyProc.path());
        client.reset(new NuvraSystemClient(&system));
        // These connections have no receiver object, so Qt runs the lambdas directly within the
        // emit. A test can read the events right after calling a slot, without an event loop.
        QObject::connect(client.get(), &NuvraSystemClient::pen, [this](PenData d) {
            events << QString("pen %1 %2 %3 %4").arg(d.id).arg(d.x).arg(d.y).arg(int(d.tip));
        });
        // One signal becomes one entry, however many contacts it carries. The tests can so tell a
        // packet sent whole from contacts sent one by one.
        QObject::connect(client.get(), &NuvraSystemClient::touch, [this](QList<TouchData> list) {
            QStringList parts;
            for (const TouchData& t : list)
                parts << QString("%1:%2:%3:%4").arg(t.id).arg(t.x).arg(t.y).arg(int(t.touching));
            events << "touch " + parts.join(' ');
        });
        QObject::connect(client.get(), &NuvraSystemClient::eraser, [this](QList<EraserData> list) {
            QStringList parts;
            for (const EraserData& e : list)
                parts << QString("%1:%2:%3:%4:%5:%6").arg(e.id).arg(e.x).arg(e.y).arg(e.value3).arg(e.value4).arg(
                    int(e.touching));
            events << "eraser " + parts.join(' ');
        });
        QObject::connect(client.get(), &NuvraSystemClient::information,
                         [this](NuvraRelayInformationType t) { events << QString("information %1").arg(t); });
        QObject::connect(client.get(), &NuvraSystemClient::error,
                         [this](NuvraRelayErrorType t) { events << QString("error %1").arg(t); });
    }
    void TearDown() override
    {
        // The client goes while its clock is still installed. The clock is cleared next, because
        // its lambda holds a pointer to this fixture, which is about to be destroyed.
        client.reset();
        NuvraSystemClient::setClock({});
        NuvraSystemClientHelper::setProcRoot("/proc");
    }

    // A screen of 32767 x 32767 pixels maps hub units one to one.
    void window(int x, int y, int w, int h, int connections = 1)
    {
        // Filtering depends on all three settings, the screen, the window and the connection
        // count, so a test that needs reports to pass calls this first. A count of 0 silences
        // them.
        client->setScreenSize(32767, 32767);
        client->setWindowPosition(x, y, w, h);
        client->setNumConnections(connections);
    }
    void penAt(int id, int x, int y, bool tip)
    {
        // Calls the slot as a hub report would, with no hub behind it. The number is narrowed to 8
        // bits, so tests can pass 0 to 255.
        client->onPenEventReceived(nullptr, Hub::PenEvent_Move, quint8(id), x, y, tip, false);
    }
    static Hub::TouchInfo contact(int id, int x, int y, bool on)
    {
        Hub::TouchInfo t;
        t.id = quint8(id);
        t.x = x;
        t.y = y;
        t.status = on;
        return t;
    }
    static Hub::EraserInfo rubber(int id, int x, int y, int v3, int v4, bool on)
    {
        Hub::EraserInfo e;
        e.id = quint8(id);
        e.x = x;
        e.y = y;
        // The two radii come out again as value3 and value4 of the relay's eraser record, which is
        // why the helper names them by position.
        e.xRadius = v3;
        e.yRadius = v4;
        e.status = on;
        return e;
    }
    QStringList take()
    {
        // Reading also empties the list, so each check sees only what happened since the previous
        // take(). Some tests call it just to discard events they do not check.
        QStringList e = events;
        events.clear();
        return e;
    }

    QTemporaryDir emptyProc;
    NoHubs system;
    // The client is built on the address of system, so it must be declared after it: members are
    // destroyed in reverse order.
    std::unique_ptr<NuvraSystemClient> client;
    qint64 clock = 1000000;
    QStringList events;
};

TEST_F(ReportFilter, PensInsideTheWindowEdgesIncluded)
{
    // Before the client sets a window nothing is inside.
    client->setNumConnections(1);
    // A client is connected, so the missing window alone holds this report back.
    penAt(1, 10, 10, true);
    EXPECT_TRUE(take().isEmpty());

    window(100, 50, 800, 600);
    // The last pixel inside is start plus size minus 1: 100 + 800 - 1 = 899 across and 50 + 600 -
    // 1 = 649 down. One pixel more, or one before the start, is outside.
    struct Case {
        int x, y;
        bool inside;
    } cases[] = {{100, 50, true}, {899, 649, true}, {900, 300, false}, {500, 650, false},
                 {99, 300, false}, {500, 49, false}, {500, 300, true}};
    for (const Case& c : cases) {
        penAt(1, c.x, c.y, false);
        EXPECT_EQ(take().size(), c.inside ? 1 : 0) << c.x << "," << c.y;
    }
}

TEST_F(ReportFilter, NothingWithoutClientsAndNoStateChanges)
{
    window(0, 0, 1000, 1000, 0);
    penAt(2, 10, 10, true);
    client->onTouchEventReceived(nullptr, {contact(1, 10, 10, true)});
    client->onEraserEventReceived(nullptr, {rubber(1, 10, 10, 1, 1, true)});
    EXPECT_TRUE(take().isEmpty());
    // Pen 2 seen without clients did not switch the throttle on.
    client->setNumConnections(1);
    // Two pixels after 1 ms would be dropped by the throttle. That both reports pass proves it is
    // still off.
    penAt(1, 10, 10, true);
    clock += 1;
    penAt(1, 12, 10, true);
    EXPECT_EQ(take().size(), 2);
    // The touch contact was never made active: its lift is a first record.
    client->onTouchEventReceived(nullptr, {contact(1, 10, 10, false)});
    EXPECT_EQ(take(), QStringList{"touch 1:10:10:0"});
}

TEST_F(ReportFilter, ThrottleFromTheFirstReportOfPenTwo)
{
    window(0, 0, 10000, 10000);
    // Only pen 1: every report passes.
    for (int i = 0; i < 5; ++i) {
        // Five reports 5 ms and 10 pixels apart would be thinned out under the throttle, so five
        // events mean it is off.
        clock += 5;
        penAt(1, 100 + 10 * i, 100, true);
    }
    EXPECT_EQ(take().size(), 5);
    penAt(2, 5000, 5000, false);   // switches the throttle on
    EXPECT_EQ(take().size(), 1);
    // A change of the tip passes at once, whatever the time and distance. The press also sets the
    // starting point for the moves below: x = 1000 at the present time.
    penAt(1, 1000, 100, false);    // lift: always passes
    penAt(1, 1000, 100, true);     // press: always passes
    EXPECT_EQ(take().size(), 2);
    // Held, 10 pixels every 5 ms: one report per 20 ms.
    int sent = 0;
    // The fourth step is 20 ms after the press and goes out at x = 1040, the eighth 20 ms later at
    // 1080. The distances stay at 40 pixels, under the limit of 50, so time alone decides.
    for (int i = 1; i <= 8; ++i) {
        clock += 5;
        penAt(1, 1000 + 10 * i, 100, true);
        sent += take().size();
    }
    EXPECT_EQ(sent, 2);
    clock += 1;
    // Only 1 ms has passed, but 1130 - 1080 is exactly 50, and the limit itself counts. Distance
    // is measured from the last report sent, not the last one received.
    penAt(1, 1130, 100, true);   // 50 pixels from the last one sent
    EXPECT_EQ(take().size(), 1);
    clock += 1;
    penAt(1, 1131, 100, false);   // lift
    EXPECT_EQ(take().size(), 1);
}

TEST_F(ReportFilter, PenNumbersBeyondTheTablesNeverIndexPastThem)
{
    window(0, 0, 10000, 10000);
    for (int id : {0, 4, 5, 15})
        penAt(id, 100, 100, true);
    EXPECT_EQ(take().size(), 4) << "every 4-bit pen number has its state";
    // The number arrives in 8 bits, so values above 15 are possible. They must be dropped before
    // they are used as an index.
    for (int id : {16, 200, 255})
        penAt(id, 100, 100, true);
    EXPECT_TRUE(take().isEmpty());
}

TEST_F(ReportFilter, PressOutsideHandsBackOnlyWhilePrivate)
{
    window(0, 0, 1000, 1000);
    penAt(1, 5000, 5000, true);
    EXPECT_TRUE(take().isEmpty()) << "native pens: nothing";
    // Lifts the pen so that the next contact is a new press. Without this line the pen would count
    // as already down and the hand-back would not be tested.
    penAt(1, 5000, 5000, false);
    client->setPenPrivate(true, 0);
    penAt(1, 5000, 5000, true);
    EXPECT_EQ(take(), QStringList{"information 0"});
    penAt(1, 5001, 5000, false);
    penAt(1, 5000, 5000, true);   // the flag stays: every new press outside
    EXPECT_EQ(take(), QStringList{"information 0"});
    // A pen down inside that slides out and lifts is not a press outside.
    penAt(2, 500, 500, true);
    // The pen was pressed inside, so leaving the window is neither reported nor treated as a press
    // outside. The single event is the press.
    penAt(2, 5000, 500, true);
    penAt(2, 5000, 500, false);
    EXPECT_EQ(take().size(), 1);
}

TEST_F(ReportFilter, TouchContacts)
{
    // The steps share one client and build on each other, so their order matters: contact 2 is
    // ignored inside because it began outside, and contact 5 is tested once contact 1 is
    // forgotten. An empty expectation means that nothing is sent. Pen 2 is not seen here, so only
    // the minimum move of 2 pixels applies.
    window(100, 100, 1000, 1000);
    struct Step {
        QList<Hub::TouchInfo> packet;
        QStringList expected;
        const char* what;
    } steps[] = {
        {{contact(1, 200, 200, true)}, {"touch 1:200:200:1"}, "down inside"},
        {{contact(1, 201, 200, true)}, {}, "a move of 1 pixel"},
        {{contact(1, 202, 200, true)}, {"touch 1:202:200:1"}, "a move of 2 pixels"},
        {{contact(2, 3000, 200, true)}, {}, "down outside while another is active"},
        {{contact(2, 300, 200, true)}, {}, "begun outside, slides inside"},
        {{contact(2, 300, 200, false)}, {}, "and lifts inside"},
        {{contact(1, 3000, 200, true)}, {}, "the active contact slides out"},
        {{contact(1, 3000, 200, false)}, {}, "and lifts outside, forgotten"},
        {{contact(5, 500, 500, false)}, {"touch 5:500:500:0"}, "a lift never seen"},
        {{contact(3, 200, 200, true), contact(4, 400, 400, true)}, {"touch 3:200:200:1 4:400:400:1"}, "two"},
        {{contact(3, 200, 200, false), contact(4, 400, 400, false)}, {"touch 3:200:200:0 4:400:400:0"}, "lift"},
        {{contact(6, 3000, 3000, true)}, {}, "first point outside, none active"},
    };
    for (const Step& s : steps) {
        client->onTouchEventReceived(nullptr, s.packet);
        EXPECT_EQ(take(), s.expected) << s.what;
    }

    // With private touch the first point outside hands back.
    client->setTouchPrivate(true);
    // No contact is active at this point, since contact 6 began outside and was not taken up. The
    // same kind of packet gave nothing a step earlier, so the private flag makes the difference.
    client->onTouchEventReceived(nullptr, {contact(7, 3000, 3000, true)});
    EXPECT_EQ(take(), QStringList{"information 0"});
}

TEST_F(ReportFilter, TouchMovesThrottledAfterPenTwo)
{
    window(0, 0, 10000, 10000);
    // A pen report turns on the throttle for touch too; the two share the switch. Its own event is
    // discarded by the next line.
    penAt(2, 5000, 5000, false);
    take();
    client->onTouchEventReceived(nullptr, {contact(1, 100, 100, true)});
    EXPECT_EQ(take().size(), 1) << "a new contact is always sent";
    clock += 5;
    client->onTouchEventReceived(nullptr, {contact(1, 110, 100, true)});
    EXPECT_TRUE(take().isEmpty()) << "a short move within 20 ms";
    clock += 20;
    // Now 25 ms and 12 pixels from the last contact sent, at x = 100. The dropped report at 110
    // did not restart the 20 ms.
    client->onTouchEventReceived(nullptr, {contact(1, 112, 100, true)});
    EXPECT_EQ(take().size(), 1) << "20 ms later";
    clock += 1;
    // 170 - 112 = 58 pixels, enough to pass after only 1 ms.
    client->onTouchEventReceived(nullptr, {contact(1, 170, 100, true)});
    EXPECT_EQ(take().size(), 1) << "a move of 50 pixels or more";
    clock += 1;
    client->onTouchEventReceived(nullptr, {contact(1, 170, 100, false)});
    EXPECT_EQ(take().size(), 1) << "a lift is always sent";
}

TEST_F(ReportFilter, Erasers)
{
    window(0, 0, 1000, 1000);
    client->onEraserEventReceived(nullptr, {rubber(1, 0, 0, 0, 0, true), rubber(2, 10, 10, 7, 8, true)});
    EXPECT_EQ(take(), QStringList{"eraser 2:10:10:7:8:1"}) << "the record at the origin is skipped";
    // The origin alone does not drop a record. Here one radius is 1, while the skipped record
    // above had both at 0 as well.
    client->onEraserEventReceived(nullptr, {rubber(3, 0, 0, 1, 0, true)});
    EXPECT_EQ(take(), QStringList{"eraser 3:0:0:1:0:1"});
    client->setErasePrivate(true);
    // Lifts both erasers so that none is active, which is the state in which a private touch
    // outside would hand back.
    client->onEraserEventReceived(nullptr, {rubber(2, 10, 10, 7, 8, false), rubber(3, 0, 0, 1, 0, false)});
    take();
    client->onEraserEventReceived(nullptr, {rubber(4, 5000, 5000, 1, 1, true)});
    EXPECT_TRUE(take().isEmpty()) << "outside with none active: no hand-back for erasers";
}

TEST_F(ReportFilter, FocusLossAndTheWatchdogRunOut)
{
    client->focusChanged(true);
    EXPECT_TRUE(take().isEmpty());
    // Losing the focus gives the same information 0 as a private press outside, and needs no
    // private mode. Gaining it is silent.
    client->focusChanged(false);
    EXPECT_EQ(take(), QStringList{"information 0"});
    client->onClientUnresponsive();
    EXPECT_EQ(take(), QStringList{"error 2"});
}

int main(int argc, char** argv)
{
    // Qt keeps references to argc and argv, so both must outlive the application object, which
    // exists before the first test runs.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
