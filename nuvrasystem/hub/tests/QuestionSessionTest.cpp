// Question sessions, the asynchronous channel and the enhanced sessions of the
// 2.4 GHz hub through the real service, libnuvraboardex and libnuvrasystem;
// the test plays the hub with its expression devices on the simulated bus.
#include "HubOnBus.h"

#include "EnhancedGenericSession.h"
#include "EnhancedQuestionSession.h"
#include "MultichoiceQuestion.h"
#include "NumericQuestion.h"
#include "SessionBufferCollector.h"
#include "TextQuestion.h"
#include "Transcode.h"
#include "YesNoQuestion.h"

#include <QProcess>

#include <atomic>
#include <set>

using namespace Nuvrasystem;
using namespace nuvratest;

namespace {

// Id and address belong to the same device: an answer sent from 0x3333 is expected back with this
// id, printed as c000033 because the hex text has no leading zero.
const quint32 kExpressionUid = 0x0C000033;
const quint16 kExpressionAddress = 0x3333;

// [12][0x83][address][b4][b5][six bytes]
std::string answer(quint16 address, const std::string& six, char b4 = 0, char b5 = 0)
{
    // The header, the address, b4 and b5 take six bytes. The resize fills a short answer with
    // zeros, so "A" becomes one key and five empty places, and it would cut anything beyond six
    // bytes.
    std::string p = std::string{12, char(0x83)} + be16(address) + b4 + b5 + six;
    p.resize(12, '\0');
    return p;
}

// Fragments of a multi-packet answer: [0][info][total][5 bytes], [index][7 bytes].
std::vector<std::string> fragments(quint16 address, const std::string& text)
{
    // The first packet carries the length of the whole text in one byte and then five characters,
    // so a text of up to five characters needs no second packet: "42" goes out as one.
    std::vector<std::string> out;
    out.push_back(answer(address, std::string(1, char(text.size())) + text.substr(0, 5), 0, 7));
    // Later packets have no b5, which leaves room for seven characters after the index. 16
    // characters make 5 + 7 + 4, three packets, and the last is filled with three zeros that the
    // total in the first packet tells apart from the text.
    for (size_t i = 5, index = 1; i < text.size(); i += 7, ++index)
        out.push_back(std::string{12, char(0x83)} + be16(address) + char(index) +
                      [&] { std::string t = text.substr(i, 7); t.resize(7, '\0'); return t; }());
    return out;
}

// The last ":XP005" write for a start from writes[from] on, empty if none.
std::string startWrite(const std::vector<std::string>& writes, size_t from)
{
    // The search goes backwards and stops at from, so the newest start wins and writes counted
    // earlier are not looked at. If from is not below the number of writes, the loop does not run.
    for (size_t i = writes.size(); i > from; --i)
        if (writes[i - 1].compare(0, 7, ":XP005\r") == 0)
            return writes[i - 1];
    return std::string();
}

// The block of a start write, with the session id left out.
std::string startBlock(const std::string& write)
{
    // The first seven characters are the command. The id is the third byte of the block and
    // differs between starts, so it has to go before a comparison with fixed bytes. The min keeps
    // substr from throwing when the write is empty.
    std::string b = write.substr(std::min<size_t>(7, write.size()));
    if (b.size() > 2)
        b.erase(2, 1);
    return b;
}

// Waits for the start written after the first `from` writes: a write still on
// its way from before (a stop) must not be taken for it.
std::string awaitStart(BoardPlayer& player, size_t from)
{
    // The result of the wait is not used: if no start came in time, the search below returns an
    // empty string, which the callers check for.
    player.waitForWrites(1, [from](const std::vector<std::string>& w) { return !startWrite(w, from).empty(); });
    return startWrite(player.writes(1), from);
}

// An empty result means well-formed. Otherwise the text says what is wrong, so a comparison with
// QString() prints the parser's own message when it fails.
QString xmllint(const QString& document)
{
    QProcess p;
    p.start("xmllint", {"--noout", "-"});
    if (!p.waitForStarted())
        return "xmllint not started";
    p.write(document.toUtf8());
    // The "-" makes xmllint read standard input up to its end. With the channel left open it would
    // go on waiting for more and not finish.
    p.closeWriteChannel();
    p.waitForFinished();
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError());
}

} // namespace

// Turns the session signals of the hub into lines of text in events.lines, so a test can check the
// kind, the order and the number of answers with plain string comparisons.
class QuestionSessions : public HubOnBus {
protected:
    void connectWithSessions(std::vector<Rule> extra = {})
    {
        std::vector<Rule> rules = standardLists();
        rules.insert(rules.end(), extra.begin(), extra.end());
        connectHub(rules);
        // The connections below are queued with events as the context, so the lines are added from
        // the event loop of its thread and not from where the hub emits. A test sees a new line
        // only after events have been processed, which is why it waits before it reads the list.
        auto line = [this](const QString& l) { events.add(l); };
        QObject::connect(hub, &Hub::multichoiceSessionResponse, &events,
                [line](Hub*, quint32 uid, int q, QString r) { line(QString("mc %1 %2 %3").arg(uid, 0, 16).arg(q).arg(r)); },
                Qt::QueuedConnection);
        QObject::connect(hub, &Hub::yesNoSessionResponse, &events,
                [line](Hub*, quint32, int q, Hub::YesNoResponse r) { line(QString("yn %1 %2").arg(q).arg(int(r))); },
                Qt::QueuedConnection);
        QObject::connect(hub, &Hub::trueFalseSessionResponse, &events,
                [line](Hub*, quint32, int q, Hub::TrueFalseResponse r) { line(QString("tf %1 %2").arg(q).arg(int(r))); },
                Qt::QueuedConnection);
        QObject::connect(hub, &Hub::likertSessionResponse, &events,
                [line](Hub*, quint32, int q, int v) { line(QString("likert %1 %2").arg(q).arg(v)); },
                Qt::QueuedConnection);
        QObject::connect(hub, &Hub::numericSessionResponse, &events,
                [line](Hub*, quint32, int q, QString r) { line(QString("numeric %1 %2").arg(q).arg(r)); },
                Qt::QueuedConnection);
        // The answer is put in last, after the flag, because it may hold spaces and percent signs;
        // nothing is replaced in it afterwards. The fixed start "text 3 1 " is relied on where the
        // MathML is cut out.
        QObject::connect(hub, &Hub::textSessionResponse, &events,
                [line](Hub*, quint32, int q, QString r, bool v) { line(QString("text %1 %2 %3").arg(q).arg(v).arg(r)); },
                Qt::QueuedConnection);
        QObject::connect(hub, &Hub::sortInOrderSessionResponse, &events,
                [line](Hub*, quint32, int q, QString r) { line(QString("sort %1 %2").arg(q).arg(r)); },
                Qt::QueuedConnection);
        QObject::connect(hub, &Hub::messageSessionResponse, &events,
                [line](Hub*, quint32 uid, int q) { line(QString("read %1 %2").arg(uid, 0, 16).arg(q)); },
                Qt::QueuedConnection);
    }

    // The count is taken before the packet is sent, so one new line ends the wait. It does not
    // suit an answer that should be dropped, since no line would come.
    bool answerAndWait(const std::string& packet) { return fromHubAndWait(packet, events, events.lines.size() + 1); }
};

TEST_F(QuestionSessions, StartBytesOfEachKind)
{
    connectWithSessions();
    // The state is also the fifth byte of the block. The first byte is the block's length with the
    // session id counted: 9 without a text, 9 + 9 + 1 = 19 for "How many?" and its closing zero.
    // The fourth byte is the time: seconds as they are up to 127, minutes with the top bit set. So
    // 200 seconds become 127, and 200 minutes 0xFF.
    struct Case {
        const char* kind;
        std::function<bool()> start;
        int state;
        // For choices and sorting the sixth byte packs three values: options in bits 5 to 7,
        // responses in bits 2 to 4, display in bits 0 and 1. 4 options with 2 responses in
        // capitals give 128 + 8 + 2 = 138. For the other kinds it is the yes/no or true/false
        // flag, the scale or the response size.
        std::string block;   // without the session id
    } cases[] = {
        {"multiple choice", [&] { return hub->startMultichoiceSession(7, 4, 2, DisplayOption_UpperCase, TimeUnit_Seconds, 30, nullptr, nullptr); },
         1, std::string{9, 1, 0, 30, 1, char(4 * 32 + 4 * 2 + 2), 0, 0}},
        {"yes/no", [&] { return hub->startYesNoSession(7, true, TimeUnit_Minutes, 200, nullptr, nullptr); },
         2, std::string{9, 1, 0, char(0xFF), 2, 1, 0, 0}},
        {"true/false", [&] { return hub->startTrueFalseSession(7, false, TimeUnit_Seconds, 200, nullptr, nullptr); },
         3, std::string{9, 1, 0, 127, 3, 0, 0, 0}},
        {"likert", [&] { return hub->startLikertSession(7, 5, TimeUnit_Seconds, 0, nullptr, nullptr); },
         4, std::string{9, 1, 0, 0, 4, 5, 0, 0}},
        {"numeric", [&] { return hub->startNumericSession(7, "How many?", 12, TimeUnit_Seconds, 10, nullptr, nullptr); },
         5, std::string{19, 1, 0, 10, 5, 12, 0, 10} + "How many?" + '\0'},
        {"text", [&] { return hub->startTextSession(7, "Say", 40, TimeUnit_Seconds, 10, true, nullptr, nullptr); },
         6, std::string{13, 1, 1, 10, 6, 40, 0, 4} + "Say" + '\0'},
        {"sort", [&] { return hub->startSortInOrderSession(7, 6, 6, DisplayOption_Digits, TimeUnit_Seconds, 5, nullptr, nullptr); },
         7, std::string{9, 1, 0, 5, 7, char(0xC0 + 24), 0, 0}},
        {"message", [&] { return hub->startMessageSession(7, "Hello", TimeUnit_Seconds, 5, nullptr, nullptr); },
         8, std::string{15, 1, 0, 5, 8, 0, 0, 6} + "Hello" + '\0'},
    };
    // Two starts may get the same id, so the check after the loop asks for more than one value in
    // the set and not for eight.
    std::set<std::string> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Counted before the start, so that the start of the row before cannot be taken for this
        // one.
        const size_t before = player.writes(1).size();
        ASSERT_TRUE(c.start());
        EXPECT_EQ(hub->sessionState(), c.state);
        const std::string start = awaitStart(player, before);
        ASSERT_FALSE(start.empty());
        EXPECT_EQ(startBlock(start), c.block);
        // Index 9 is the seven characters of the command plus two, the same byte that startBlock
        // leaves out.
        ids.insert(start.substr(9, 1));
        EXPECT_FALSE(hub->canStartSession());
        // The hub runs one session at a time, so the next row could not start without this stop.
        ASSERT_TRUE(hub->stopSession());
        EXPECT_EQ(hub->sessionState(), 0);
    }
    EXPECT_GT(ids.size(), 1u) << "session ids made anew";

    // A MathML question goes out as the devices' LaTeX in brackets, with its length.
    const QString mathml = "<math><msqrt><mi>x</mi></msqrt></math>";
    QString latex;
    // The function returns false when the conversion worked. Its result is used to build the
    // expected bytes, so the test does not depend on how the LaTeX is spelled.
    ASSERT_FALSE(Transcode::translateMmlToLatex(mathml, latex, true));
    const size_t before = player.writes(1).size();
    ASSERT_TRUE(hub->startTextSession(8, "Root " + mathml, 40, TimeUnit_Seconds, 10, false, nullptr, nullptr));
    const std::string start = awaitStart(player, before);
    ASSERT_FALSE(start.empty());
    const std::string text = "Root [" + std::string(1, char(latex.size())) + latex.toStdString() + "]";
    // The third byte stays 0 because the session was started without the math flag. The MathML in
    // the question is converted all the same, so the flag concerns the answers only.
    const std::string expected =
        std::string{char(9 + text.size() + 1), 1, 0, 10, 6, 40, 0, char(text.size() + 1)} + text + '\0';
    EXPECT_EQ(startBlock(start), expected);
    ASSERT_TRUE(hub->stopSession());
}

TEST_F(QuestionSessions, ChecksInTheirOrderBeforeAnythingIsSent)
{
    connectWithSessions();
    // One byte more than the 48 that are accepted further down.
    const std::string longText(49, 'x');
    // Some rows show which check comes first. "4 of 5" has both numbers in range and fails only
    // when they are compared. The last row has a text that is too long and a bad size, and the
    // size must be reported.
    struct Case {
        const char* what;
        std::function<bool()> start;
        Hub::Error error;
    } cases[] = {
        {"question 0", [&] { return hub->startYesNoSession(0, false, TimeUnit_Seconds, 5, nullptr, nullptr); }, Hub::Error_BadQuestionId},
        {"7 options", [&] { return hub->startMultichoiceSession(1, 7, 2, DisplayOption_Digits, TimeUnit_Seconds, 5, nullptr, nullptr); }, Hub::Error_NumOfOptionsNotWithinTheRange},
        {"0 responses", [&] { return hub->startSortInOrderSession(1, 3, 0, DisplayOption_Digits, TimeUnit_Seconds, 5, nullptr, nullptr); }, Hub::Error_NumOfResponsesNotWithinTheRange},
        {"4 of 5", [&] { return hub->startMultichoiceSession(1, 4, 5, DisplayOption_Digits, TimeUnit_Seconds, 5, nullptr, nullptr); }, Hub::Error_NumOfResponsesExceedsNumOfOptions},
        {"scale 3", [&] { return hub->startLikertSession(1, 3, TimeUnit_Seconds, 5, nullptr, nullptr); }, Hub::Error_ScaleValueNotWithinTheRange},
        {"size 256", [&] { return hub->startNumericSession(1, "q", 256, TimeUnit_Seconds, 5, nullptr, nullptr); }, Hub::Error_ResponseSizeNotWithinTheRange},
        {"49 bytes", [&] { return hub->startNumericSession(1, QString::fromStdString(longText), 5, TimeUnit_Seconds, 5, nullptr, nullptr); }, Hub::Error_StringTooLong},
        {"bad MathML", [&] { return hub->startTextSession(1, "<math><mi>x", 5, TimeUnit_Seconds, 5, true, nullptr, nullptr); }, Hub::Error_InvalidMMLEquation},
        {"long message", [&] { return hub->startMessageSession(1, QString::fromStdString(longText), TimeUnit_Seconds, 5, nullptr, nullptr); }, Hub::Error_StringTooLong},
        {"size before text", [&] { return hub->startTextSession(1, QString::fromStdString(longText), -1, TimeUnit_Seconds, 5, false, nullptr, nullptr); }, Hub::Error_ResponseSizeNotWithinTheRange},
    };
    // The refused starts must write nothing. The count is checked at the end against this one,
    // where only the accepted message may have been added.
    const size_t before = player.writes(1).size();
    for (const Case& c : cases) {
        EXPECT_FALSE(c.start()) << c.what;
        EXPECT_EQ(hub->lastError(), c.error) << c.what;
        EXPECT_EQ(hub->sessionState(), 0) << c.what;
    }
    // 48 bytes are accepted; while a session runs every start is busy, even an invalid one.
    ASSERT_TRUE(hub->startMessageSession(1, QString(48, 'm'), TimeUnit_Seconds, 5, nullptr, nullptr));
    EXPECT_FALSE(hub->startYesNoSession(2, false, TimeUnit_Seconds, 5, nullptr, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_CannotStartSessionBecauseCurrentlyInSession);
    // A scale of 3 is refused before the running session is looked at, so the error differs from
    // the one above although the hub is just as busy.
    EXPECT_FALSE(hub->startLikertSession(2, 3, TimeUnit_Seconds, 5, nullptr, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_ScaleValueNotWithinTheRange) << "the kind's check comes first";
    ASSERT_TRUE(player.waitForWrites(1, before + 1));
    // The wait ends at the first new write, so the exact count is needed to show that the two
    // refused starts sent nothing.
    EXPECT_EQ(player.writes(1).size(), before + 1);
    ASSERT_TRUE(hub->stopSession());

    hub->setConnected(false);
    // Question id 0 is invalid too, but the missing connection must be reported, so it is checked
    // before the id.
    EXPECT_FALSE(hub->startYesNoSession(0, false, TimeUnit_Seconds, 5, nullptr, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_NotConnected);
}

TEST_F(QuestionSessions, AnswersOfEachKindAndTheirMappings)
{
    connectWithSessions();
    const quint16 a = 0x1111;   // handset ANNA
    ASSERT_TRUE(hub->startMultichoiceSession(3, 6, 2, DisplayOption_Digits, TimeUnit_Seconds, 5, nullptr, nullptr));
    ASSERT_TRUE(fromHub(1, answer(0x7777, "A")));   // not registered: dropped
    // The handset sends capital letters whatever is displayed, and the hub translates them: with
    // digits B and D become 2 and 4.
    ASSERT_TRUE(answerAndWait(answer(a, std::string{'B', 'D', 0, 0, 0, 0})));
    EXPECT_EQ(events.lines.last(), "mc 6000011 3 24");
    ASSERT_TRUE(hub->stopSession());
    ASSERT_TRUE(hub->startMultichoiceSession(3, 6, 2, DisplayOption_LowerCase, TimeUnit_Seconds, 5, nullptr, nullptr));
    // A 0xFF between the keys is skipped and reading goes on, so D still counts. A zero byte is
    // different: it ends the answer, as the sort case below shows.
    ASSERT_TRUE(answerAndWait(answer(a, std::string{'B', char(0xFF), 'D', 0, 0, 0})));
    EXPECT_EQ(events.lines.last(), "mc 6000011 3 bd");
    ASSERT_TRUE(hub->stopSession());
    ASSERT_TRUE(hub->startMultichoiceSession(3, 6, 2, DisplayOption_UpperCase, TimeUnit_Seconds, 5, nullptr, nullptr));
    // The order of the keys is kept, "CA" is not sorted.
    ASSERT_TRUE(answerAndWait(answer(a, "CA")));
    EXPECT_EQ(events.lines.last(), "mc 6000011 3 CA");
    ASSERT_TRUE(hub->stopSession());

    ASSERT_TRUE(hub->startYesNoSession(4, false, TimeUnit_Seconds, 5, nullptr, nullptr));
    // The same handset answers three times in one session and each answer is reported: A as 1
    // (yes), B as 0 (no) and any other key, here C, as 2.
    for (const char* key : {"A", "B", "C"})
        ASSERT_TRUE(answerAndWait(answer(a, key)));
    EXPECT_EQ(events.lines.mid(events.lines.size() - 3), QStringList({"yn 4 1", "yn 4 0", "yn 4 2"}));
    ASSERT_TRUE(hub->stopSession());
    ASSERT_TRUE(hub->startTrueFalseSession(5, false, TimeUnit_Seconds, 5, nullptr, nullptr));
    ASSERT_TRUE(answerAndWait(answer(a, "A")));
    EXPECT_EQ(events.lines.last(), "tf 5 1");
    ASSERT_TRUE(hub->stopSession());
    ASSERT_TRUE(hub->startLikertSession(6, 9, TimeUnit_Seconds, 5, nullptr, nullptr));
    // The value is read as a signed byte, so 0xFE arrives as -2, and it is not checked against the
    // scale of 9.
    ASSERT_TRUE(answerAndWait(answer(a, std::string(1, char(0xFE)))));
    EXPECT_EQ(events.lines.last(), "likert 6 -2");
    ASSERT_TRUE(hub->stopSession());
    ASSERT_TRUE(hub->startSortInOrderSession(7, 4, 4, DisplayOption_Digits, TimeUnit_Seconds, 5, nullptr, nullptr));
    ASSERT_TRUE(answerAndWait(answer(a, std::string{'C', 'A', 0, 'B', 'D', 0})));
    EXPECT_EQ(events.lines.last(), "sort 7 CA") << "stops at the first zero byte";
    ASSERT_TRUE(hub->stopSession());
    ASSERT_TRUE(hub->startMessageSession(8, "Read me", TimeUnit_Seconds, 5, nullptr, nullptr));
    // The content does not matter for a message: the signal carries only the device and the
    // question.
    ASSERT_TRUE(answerAndWait(answer(kExpressionAddress, "x")));
    EXPECT_EQ(events.lines.last(), "read c000033 8");
    ASSERT_TRUE(hub->stopSession());

    // A callback takes the answer in place of the signal, with its user pointer.
    struct Got {
        // The callback is a plain function without captures, so it reaches this object only
        // through the user pointer. It stores user first and value second; once the wait sees 3,
        // the pointer is in place as well.
        std::atomic<int> value{-1};
        std::atomic<void*> user{nullptr};
    } got;
    ASSERT_TRUE(hub->startLikertSession(9, 5, TimeUnit_Seconds, 5,
                                        [](Hub*, quint32, int, int value, void* user) {
                                            static_cast<Got*>(user)->user = user;
                                            static_cast<Got*>(user)->value = value;
                                        },
                                        &got));
    // The count must stay the same while the callback is set, which shows that the signal is not
    // sent in addition.
    const int signalsBefore = events.lines.size();
    ASSERT_TRUE(fromHub(1, answer(a, std::string(1, char(3)))));
    ASSERT_TRUE(spinUntil(5000, [&] { return got.value == 3; }));
    EXPECT_EQ(got.user, &got);
    EXPECT_EQ(events.lines.size(), signalsBefore);
    ASSERT_TRUE(hub->stopSession());
    // After the stop answers are dropped; the busy report marks that the answer went through.
    QObject::connect(hub, &TwoPointFourGHzHub::hubBusy, &events, [this](Hub*, bool) { events.add("busy"); },
                     Qt::QueuedConnection);
    ASSERT_TRUE(fromHub(1, answer(a, "A")));
    // A dropped answer leaves nothing to wait for. The busy report is sent after it, so when its
    // line arrives the answer has had its turn, and a line from it would have made the count
    // wrong.
    ASSERT_TRUE(fromHubAndWait(std::string{4, 0x56, 0, 5}, events, signalsBefore + 1));
    EXPECT_EQ(events.lines.last(), "busy");
    ASSERT_TRUE(hub->startYesNoSession(4, false, TimeUnit_Seconds, 5, nullptr, nullptr));
    ASSERT_TRUE(answerAndWait(answer(a, "B")));
    EXPECT_EQ(events.lines.last(), "yn 4 0");
    // Exactly two lines were added, the busy report and the new answer. The answer dropped after
    // the stop was not kept for the next session, and the callback of the session before is no
    // longer used.
    EXPECT_EQ(events.lines.size(), signalsBefore + 2);
    ASSERT_TRUE(hub->stopSession());
}

TEST_F(QuestionSessions, MultiPacketNumericAndTextAnswers)
{
    connectWithSessions();
    // Shortens the wait for missing packets. The setting is static and outlives this test's hub,
    // so it is set again at the end.
    SessionBufferCollector::setTimeoutMs(300);
    ASSERT_TRUE(hub->startNumericSession(2, "How many?", 20, TimeUnit_Seconds, 5, nullptr, nullptr));
    // Fragments out of order, with a repeat that must not complete it early.
    std::vector<std::string> f = fragments(0x1111, "1234567890123456");   // 5 + 7 + 4
    ASSERT_EQ(f.size(), 3u);
    // After f[0] three packets have arrived but only two different ones. A collector that counted
    // arrivals would deliver too early, with a gap in the middle.
    ASSERT_TRUE(fromHub(1, f[2]));
    ASSERT_TRUE(fromHub(1, f[2]));
    ASSERT_TRUE(fromHub(1, f[0]));
    ASSERT_TRUE(fromHub(1, f[1]));
    ASSERT_TRUE(spinUntil(5000, [&] { return !events.lines.isEmpty(); }));
    EXPECT_EQ(events.lines.last(), "numeric 2 1234567890123456");
    // One line only: the repeated packet must not bring a second delivery either.
    EXPECT_EQ(events.lines.size(), 1);

    // Two of three packets: delivered at the time-out as far as it came.
    f = fragments(0x2222, "ABCDEFGHIJKLMNOP");
    // The third packet is not sent, so nothing completes the answer and the line comes only after
    // the 300 ms. It holds 5 + 7 = 12 characters, A to L, and the error tells that the rest is
    // missing.
    ASSERT_TRUE(fromHub(1, f[0]));
    ASSERT_TRUE(fromHub(1, f[1]));
    ASSERT_TRUE(spinUntil(5000, [&] { return events.lines.size() == 2; }));
    EXPECT_EQ(events.lines.last(), "numeric 2 ABCDEFGHIJKL");
    EXPECT_EQ(hub->lastError(), Hub::Error_InCompleteAnswer);
    ASSERT_TRUE(hub->stopSession());

    // Text with the math flag: the devices' LaTeX comes back as MathML.
    ASSERT_TRUE(hub->startTextSession(3, "Root of x", 40, TimeUnit_Seconds, 5, true, nullptr, nullptr));
    // Eight characters go out as 5 + 3, so the LaTeX is split inside the command and can be
    // converted only after both packets are joined.
    for (const std::string& p : fragments(0x1111, "\\sqrt{x}"))
        ASSERT_TRUE(fromHub(1, p));
    ASSERT_TRUE(spinUntil(5000, [&] { return events.lines.size() == 3; }));
    ASSERT_TRUE(events.lines.last().startsWith("text 3 1 <math")) << events.lines.last().toStdString();
    // Nine characters are "text 3 1 ", the part in front of the MathML. The check of the beginning
    // above must stop the test first, or something else would be cut off.
    EXPECT_EQ(xmllint(events.lines.last().mid(9)), QString());
    EXPECT_TRUE(events.lines.last().contains("msqrt"));
    // An answer whose LaTeX does not convert is delivered as it came, not valid.
    for (const std::string& p : fragments(0x2222, "\\frac{x"))
        ASSERT_TRUE(fromHub(1, p));
    ASSERT_TRUE(spinUntil(5000, [&] { return events.lines.size() == 4; }));
    EXPECT_EQ(events.lines.last(), "text 3 0 \\frac{x");
    EXPECT_EQ(hub->lastError(), Hub::Error_InvalidEquationAnswer);
    ASSERT_TRUE(hub->stopSession());

    // Without the math flag the text is used as it is.
    ASSERT_TRUE(hub->startTextSession(4, "Name", 40, TimeUnit_Seconds, 5, false, nullptr, nullptr));
    // The same broken LaTeX as before, now reported as valid because it is not converted.
    for (const std::string& p : fragments(0x1111, "\\frac{x"))
        ASSERT_TRUE(fromHub(1, p));
    ASSERT_TRUE(spinUntil(5000, [&] { return events.lines.size() == 5; }));
    EXPECT_EQ(events.lines.last(), "text 4 1 \\frac{x");
    ASSERT_TRUE(hub->stopSession());
    SessionBufferCollector::setTimeoutMs(0);
}

TEST_F(QuestionSessions, StopAndResetAnsweredAndNot)
{
    connectWithSessions();
    const size_t before = player.writes(1).size();
    // A stop without a session succeeds and writes nothing to the bus.
    EXPECT_TRUE(hub->stopSession()) << "idle: nothing to stop";
    EXPECT_EQ(player.writes(1).size(), before);

    ASSERT_TRUE(hub->startNumericSession(2, "n", 20, TimeUnit_Seconds, 5, nullptr, nullptr));
    // The start has to be on the bus before the count is compared, or it could arrive later and
    // look like a write of the refused reset.
    ASSERT_TRUE(player.waitForWrites(1, before + 1));
    EXPECT_FALSE(hub->resetHubSession()) << "only when idle";
    EXPECT_EQ(player.writes(1).size(), before + 1);

    // The hub does not answer the stop: the session and its collector stay.
    std::vector<Rule> silent = standardLists();
    // Without this rule the simulated hub leaves the command of the stop unanswered, while the
    // rest of the script still works.
    silent.erase(std::remove_if(silent.begin(), silent.end(), [](const Rule& r) { return r.command == ":VE\r"; }),
                 silent.end());
    script(silent);
    EXPECT_FALSE(hub->stopSession());
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    // Still the numeric state: a stop that failed must not leave the hub idle on one side only,
    // and it can be tried again.
    EXPECT_EQ(hub->sessionState(), 5);
    // Two characters fit into the first packet, so the answer is complete at once. That it arrives
    // shows that the collector survived the failed stop.
    for (const std::string& p : fragments(0x1111, "42"))
        ASSERT_TRUE(fromHub(1, p));
    ASSERT_TRUE(spinUntil(5000, [&] { return events.lines.size() == 1; }));
    EXPECT_EQ(events.lines.last(), "numeric 2 42");

    // Answered now: idle, and answers no longer reach anyone.
    script(standardLists());
    EXPECT_TRUE(hub->stopSession());
    EXPECT_EQ(hub->sessionState(), 0);
    // The same call was refused above while the session ran; now that the stop was answered it
    // goes through.
    EXPECT_TRUE(hub->resetHubSession());
    EXPECT_EQ(hub->getHubState(), 1) << "the idle value of the state byte 0";
}

int main(int argc, char** argv)
{
    // Made before the tests run and kept until they end, because the queued signals need an
    // application with an event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
