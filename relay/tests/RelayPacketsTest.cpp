// Packet texts, client frames, the web folder's mapping and the keep-alive
// watchdog.
#include "ProtocolGenerator.h"
#include "RelayFrames.h"
#include "RelayIntelligenceManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Unit separator, U+001F. A comma inside free text or an answer list goes out as this character,
// because the comma separates the packet's own fields: "A,C" must arrive as one field.
const QString kUs = QString(QChar(0x1F));

class Packets : public testing::Test {
protected:
    // The builders stamp packets with the clock's milliseconds. A fixed value lets the expected
    // packets be written out as literal strings.
    void SetUp() override { ProtocolGenerator::setClock([] { return qint64(1700000000123); }); }
    // The clock is set through a static function and would outlast the test, so an empty function
    // takes the fixed one away.
    void TearDown() override { ProtocolGenerator::setClock({}); }
};

TEST_F(Packets, EveryBuilderAsTheClientReadsIt)
{
    QuestionCapabilities caps;
    caps.multipleChoice = true;
    caps.multipleChoiceMinOptions = 2;
    caps.multipleChoiceMaxOptions = 10;
    caps.multipleChoiceMinResponses = 1;
    caps.multipleChoiceMaxResponses = 10;
    caps.yesNo = true;
    caps.yesNoDontKnow = true;
    caps.likertMinScale = 3;
    caps.likertMaxScale = 7;
    // Fields follow the struct's members: multipleChoice is flag, option range 2 to 10, response
    // range 1 to 10, and yesNo is its flag plus the don't-know flag. Likert reads 0:3:7 because
    // only its scale limits are set above, not its flag. The leading comma joins this text to the
    // board counts in the allCapabilities case.
    const QString capText = ",multipleChoice:1:2:10:1:10,sortInOrder:0:0:0:0:0,likert:0:3:7,yesNo:1:1,"
                            "trueFalse:0:0,numeric:0,text:0";
    // Above 2147483647, the largest signed 32-bit number. A builder that formatted the id as
    // signed would print -1294967296.
    const quint32 bigUid = 3000000000u;

    // The packets are built while this array is initialised, so the fixed clock has to be in place
    // before the test body starts. Where a builder takes two counts, the second argument is
    // written first: penAndTouchCount(2, 4) ends in "4,2". Error and information values cast from
    // 7 and 3 must come out as UNDEFINED, not as an empty field.
    struct Case {
        QString packet;
        QString expected;
    } cases[] = {
        {ProtocolGenerator::keepAlive(), "keepAlive5"},
        {ProtocolGenerator::penAndTouchCount(2, 4), "board,1700000000123,4,2"},
        {ProtocolGenerator::erasesCount(1), "eraseCount,1700000000123,1"},
        {ProtocolGenerator::hubConnected(), "hubConnection,1700000000123,1,1,1"},
        {ProtocolGenerator::boardDisconnected(2, 4), "boardDisconnect,1700000000123,4,2"},
        {ProtocolGenerator::hubCount(3), "hubCount,1700000000123,3"},
        {ProtocolGenerator::pen({1, 100, 200, true, false}), "pen,1,1700000000123,100,200,1,0"},
        {ProtocolGenerator::touch({}), "touch,1700000000123"},
        {ProtocolGenerator::touch({{1, 10, 20, true}, {2, 30, 40, false}}), "touch,1700000000123,1:10:20:1,2:30:40:0"},
        {ProtocolGenerator::eraser({{5, 1, 2, 3, 4, true}}), "eraser,1700000000123,5:1:2:3:4:1"},
        {ProtocolGenerator::enhancedSessionGetSessionParameters(7, bigUid, -1),
         "enhancedSessionGetSessionParameters,1700000000123,7,3000000000,-1"},
        {ProtocolGenerator::enhancedSessionGetQuestion(7, 8, 2), "enhancedSessionGetQuestion,1700000000123,7,8,2"},
        {ProtocolGenerator::enhancedSessionMultichoiceAnswer(7, 8, 2, "A,C"),
         "enhancedSessionMultichoiceAnswer,1700000000123,7,8,2,A" + kUs + "C"},
        {ProtocolGenerator::enhancedSessionYesNoAnswer(7, 8, 2, 1), "enhancedSessionYesNoAnswer,1700000000123,7,8,2,1"},
        {ProtocolGenerator::enhancedSessionTrueFalseAnswer(7, 8, 2, 0),
         "enhancedSessionTrueFalseAnswer,1700000000123,7,8,2,0"},
        {ProtocolGenerator::enhancedSessionLikertAnswer(7, 8, 2, 5), "enhancedSessionLikertAnswer,1700000000123,7,8,2,5"},
        {ProtocolGenerator::enhancedSessionNumericAnswer(7, 8, 2, "1,5"),
         "enhancedSessionNumericAnswer,1700000000123,7,8,2,1" + kUs + "5"},
        {ProtocolGenerator::enhancedSessionTextAnswer(7, 8, 2, "yes, no", true),
         "enhancedSessionTextAnswer,1700000000123,7,8,2,yes" + kUs + " no,1"},
        {ProtocolGenerator::enhancedSessionSortInOrderAnswer(7, 8, 2, "B,A"),
         "enhancedSessionSortInOrderAnswer,1700000000123,7,8,2,B" + kUs + "A"},
        {ProtocolGenerator::enhancedSessionDeviceShutDown(7, 8), "enhancedSessionDeviceShutDown,1700000000123,7,8"},
        {ProtocolGenerator::hubState(21), "hubState,1700000000123,21"},
        {ProtocolGenerator::enhancedSessionID(0), "enhancedSessionID,1700000000123,0"},
        {ProtocolGenerator::resetHubSessionResult(1), "resetHubSessionResult,1700000000123,1"},
        {ProtocolGenerator::registrationComplete(12), "registrationComplete,1700000000123,12"},
        {ProtocolGenerator::namingSessionStatus(1), "namingSessionStatus,1700000000123,1"},
        {ProtocolGenerator::expressionName(bigUid, "Team,Blue"),
         "expressionName,1700000000123,3000000000,Team" + kUs + "Blue"},
        {ProtocolGenerator::expressionDeviceRegistered("Team,Blue", 9, 2, 3),
         "expressionDeviceRegistered,1700000000123,Team" + kUs + "Blue,9,2,3"},
        {ProtocolGenerator::removeNuvraDevice(9, 255, true), "removeNuvraDevice,1700000000123,9,255,1"},
        {ProtocolGenerator::questionSession(false), "questionSession,1700000000123,0"},
        {ProtocolGenerator::questionResponse({4, bigUid, "Team,Blue", "B,D"}),
         "questionResponse,1700000000123,4,3000000000,Team" + kUs + "Blue,B" + kUs + "D"},
        {ProtocolGenerator::questionDevices({}), "questionDevices,1700000000123"},
        {ProtocolGenerator::questionDevices({{1, "One"}, {2, "Team,Blue"}}),
         "questionDevices,1700000000123,1:One,2:Team" + kUs + "Blue"},
        {ProtocolGenerator::allCapabilities(2, 4, caps), "allCapabilities,1700000000123,4,2" + capText},
        {ProtocolGenerator::boardCapabilities(2, 4), "boardCapabilities,1700000000123,4,2"},
        {ProtocolGenerator::questionCapabilities(QuestionCapabilities()),
         "questionCapabilities,1700000000123,multipleChoice:0:0:0:0:0,sortInOrder:0:0:0:0:0,likert:0:0:0,yesNo:0:0,"
         "trueFalse:0:0,numeric:0,text:0"},
        {ProtocolGenerator::error(Error_ScrivoRunning), "error,1700000000123,SCRIVO_RUNNING"},
        {ProtocolGenerator::error(Error_ClientUnresponsive), "error,1700000000123,CLIENT_UNRESPONSIVE"},
        {ProtocolGenerator::error(NuvraRelayErrorType(7)), "error,1700000000123,UNDEFINED"},
        {ProtocolGenerator::information(Information_FocusLost), "information,1700000000123,FOCUS_LOST"},
        {ProtocolGenerator::information(NuvraRelayInformationType(3)), "information,1700000000123,UNDEFINED"},
    };
    // Converted to std::string so that a mismatch is printed as readable text.
    for (const Case& c : cases)
        EXPECT_EQ(c.packet.toStdString(), c.expected.toStdString());
}

// A JSON array of strings gives one message per element, and an empty array gives none. Input that
// doesn't fit is kept: an array cut off before its closing quote still yields its text, while an
// array holding a number, or plain text, comes back whole as a single message.
TEST(RelayFrames, SockjsFramesFromClients)
{
    struct Case {
        QString frame;
        QStringList messages;
    } cases[] = {
        {R"(["board,touchAndPenCount"])", {"board,touchAndPenCount"}},
        {R"(["a","b"])", {"a", "b"}},
        {R"(["quote \" and \\ and \u001f"])", {QString("quote \" and \\ and ") + QChar(0x1F)}},
        {R"([])", {}},
        {R"(["unterminated)", {"unterminated"}},
        {R"([1,"x"])", {"[1,\"x\"]"}},
        {"plain text", {"plain text"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relayframes::decodeSockjs(c.frame), c.messages) << c.frame.toStdString();
}

TEST(RelayFrames, SockjsFramesToClientsAreEscapedJson)
{
    // The leading "a" marks an array frame in SockJS; the message is the array's one string.
    EXPECT_EQ(relayframes::encodeSockjs("1.2.3.4,pen,1"), QByteArray(R"(a["1.2.3.4,pen,1"])"));
    EXPECT_EQ(relayframes::encodeSockjs(QString("a\"b\\c") + QChar(0x1F)), QByteArray(R"(a["a\"b\\c\u001f"])"));
    // Every frame reads back as the message it carries.
    const QString message = QString("Team") + QChar(0x1F) + "Blue \"x\" \\ \n é";
    // mid(1) drops the leading "a", since decodeSockjs expects the bare array that clients send.
    // The message mixes a separator, quotes, a backslash, a newline and a non-ASCII letter, so
    // escaping and UTF-8 are both covered.
    EXPECT_EQ(relayframes::decodeSockjs(QString::fromUtf8(relayframes::encodeSockjs(message).mid(1))),
              QStringList{message});
}

// The first byte, 0x81, marks a final text frame. Lengths up to 125 fit in the second byte; 126
// there announces a 16-bit length and 127 a 64-bit one, both big-endian. So 126 is the first
// length to need four bytes (81 7e 00 7e), and 65536 the first to need ten.
TEST(RelayFrames, TextFrameHeadersAtEveryLengthBoundary)
{
    struct Case {
        quint64 length;
        QByteArray header;
    } cases[] = {
        {0, QByteArray::fromHex("8100")},
        {125, QByteArray::fromHex("817d")},
        {126, QByteArray::fromHex("817e007e")},
        {65535, QByteArray::fromHex("817effff")},
        {65536, QByteArray::fromHex("817f0000000000010000")},
        {0x123456789aULL, QByteArray::fromHex("817f000000123456789a")},
    };
    for (const Case& c : cases) {
        unsigned char out[relayframes::maxFrameHeaderBytes + 1];
        const int size = relayframes::putTextFrameHeader(out, c.length);
        // Only the first size bytes were written; the rest of the buffer is uninitialised and must
        // stay out of the comparison.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), size).toHex(), c.header.toHex()) << c.length;
        // The size worked out from the length alone has to match the count of bytes written: 2, 4
        // or 10.
        EXPECT_EQ(relayframes::textFrameHeaderSize(c.length), size) << c.length;
    }
}

// An empty file name means the request is refused. That covers "." and ".." segments, a path
// without a leading slash, a backslash and a NUL byte. Otherwise the leading slash is dropped,
// with "/" and "/info" mapped to fixed files. The last extension picks the type, so x.tar.gz is
// text/plain, just like a name with no extension.
TEST(RelayFrames, RequestsMapOnlyIntoTheWebFolder)
{
    struct Case {
        QByteArray uri;
        QString file;
        QByteArray type;
    } cases[] = {
        {"/", "index.html", "text/html"},
        {"/info", "info.json", "application/json"},
        {"/logo.png", "logo.png", "image/png"},
        {"/img/a.jpg", "img/a.jpg", "image/jpg"},
        {"/a.gif", "a.gif", "image/gif"},
        {"/s.css", "s.css", "text/css"},
        {"/README", "README", "text/plain"},
        {"/x.tar.gz", "x.tar.gz", "text/plain"},
        {"/../nuvrarelay.ini", "", ""},
        {"/img/../../ssl/nuvrarelay.key", "", ""},
        {"/./index.html", "", ""},
        {"relative", "", ""},
        {"/a\\..\\b", "", ""},
        {QByteArray("/a\0b", 4), "", ""},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so headers added for one request can't show up in the next.
        QByteArray headers;
        const QString file = relayframes::httpFileFor(c.uri, &headers);
        EXPECT_EQ(file, c.file) << c.uri.toStdString();
        if (!c.file.isEmpty()) {
            EXPECT_EQ(relayframes::contentTypeFor(file), c.type) << c.uri.toStdString();
        }
        // Extra headers belong to /info alone; refused requests must leave the array empty too.
        EXPECT_EQ(headers.isEmpty(), c.uri != "/info");
    }
    QByteArray headers;
    relayframes::httpFileFor("/info", &headers);
    // Each header line, the last included, ends in CRLF, and no space follows the colon.
    EXPECT_EQ(headers, QByteArray("Access-Control-Allow-Credentials:true\r\nAccess-Control-Allow-Origin:*\r\n"
                                  "Cache-Control:no-store, no-cache, must-revalidate, max-age=0\r\n"));
}

// The watchdog on a clock a hundred times faster: 110 ms for 11 s.
class Watchdog : public testing::Test {
protected:
    void SetUp() override { RelayIntelligenceManager::setTimeScale(0.01); }
    // The scale is static as well, so it has to return to 1.0 or later tests would run on the fast
    // clock.
    void TearDown() override { RelayIntelligenceManager::setTimeScale(1.0); }

    // The report modes and unresponsive reports seen within ms.
    QString within(int ms)
    {
        QElapsedTimer t;
        t.start();
        // qWait runs the event loop, which lets timers fire and their signals arrive; a plain
        // sleep would deliver nothing. The full time is always spent, so surplus signals are
        // caught as well.
        while (t.elapsed() < ms)
            QTest::qWait(5);
        return take();
    }
    // Returns what has been recorded and clears it without running the event loop. This suits
    // signals that setFocus emits during the call itself.
    QString take()
    {
        const QString s = seen;
        seen.clear();
        return s;
    }

    // Records signals as letters in the order they are emitted: P for the private report mode, N
    // for any other mode, U for an unresponsive client. The lambdas write to the fixture, which
    // outlives the manager local to each test.
    void watch(RelayIntelligenceManager& m)
    {
        QObject::connect(&m, &RelayIntelligenceManager::changeReportMode,
                         [this](BoardReportType t) { seen += t == BoardReport_Private ? "P" : "N"; });
        QObject::connect(&m, &RelayIntelligenceManager::clientUnresponsive, [this] { seen += "U"; });
    }

    QString seen;
};

TEST_F(Watchdog, RunsOutOnceAfterSilenceNativeFirst)
{
    RelayIntelligenceManager m;
    watch(m);
    m.setEnabled(true);
    // 400 ms spans more than three periods of 110 ms, so a repeating timer would give "NUNUNU". N
    // before U shows that the mode changes before the client is reported.
    EXPECT_EQ(within(400), "NU");
    EXPECT_FALSE(m.isEnabled());
    // Running out clears the flag but keeps the timer, unlike setEnabled(false), which removes it.
    // The kept timer is what a late keep-alive can start again.
    EXPECT_TRUE(m.hasTimer());
    // A keep-alive after the run-out arms it again, flag still clear.
    m.keepAlive();
    EXPECT_FALSE(m.isEnabled());
    EXPECT_EQ(within(400), "NU");
}

TEST_F(Watchdog, KeepAlivesHoldItOff)
{
    RelayIntelligenceManager m;
    watch(m);
    m.setEnabled(true);
    m.setEnabled(true);   // twice: still one timer
    // Eight waits of 50 ms add up to 400 ms, far past one period, though each gap stays below 110
    // ms. The watchdog remains quiet only if a keep-alive restarts the whole period.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(within(50), "");
        m.keepAlive();
    }
    // With the keep-alives stopped it runs out once. A second timer left by the double setEnabled
    // would add another "NU".
    EXPECT_EQ(within(400), "NU");
}

// Each step starts from the state the previous one left, so the order matters, and recorded
// letters are taken before the next step adds its own.
TEST_F(Watchdog, StateTable)
{
    RelayIntelligenceManager m;
    watch(m);
    // Off: keep-alive does nothing, focus is native.
    m.keepAlive();
    EXPECT_FALSE(m.hasTimer());
    m.setFocus(true);
    EXPECT_EQ(take(), "N");
    // Armed: focus decides.
    m.setEnabled(true);
    m.setFocus(true);
    m.setFocus(false);
    // No events are processed between arming and this check, so the timer can't run out in
    // between, however slow the machine.
    EXPECT_EQ(take(), "PN");
    // Off again: timer gone, keep-alives have no effect.
    m.setEnabled(false);
    EXPECT_FALSE(m.hasTimer());
    m.keepAlive();
    // Also shows that switching off emitted nothing, since the letters have not been taken since
    // then.
    EXPECT_EQ(within(300), "");
    // Expired: focus is native, switching on arms it again.
    m.setEnabled(true);
    EXPECT_EQ(within(400), "NU");
    m.setFocus(true);
    EXPECT_EQ(take(), "N");
    m.setEnabled(true);
    // hasTimer would prove nothing here, because the expired timer still exists; only a running
    // one shows that it was armed again.
    EXPECT_TRUE(m.isTimerRunning());
    m.setEnabled(false);
    EXPECT_FALSE(m.hasTimer());
}

}  // namespace

int main(int argc, char** argv)
{
    // qWait needs an application object, so the program has its own main and creates one before
    // any test runs.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
