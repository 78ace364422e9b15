// Classic questions on the cloud hub as polls of the live session, the
// learners' answers as the hub's answers, and the enhanced session as an
// assessment.
#include "CloudHubFixture.h"

#include "QuilletEnhancedQuestionSession.h"

#include <QSignalSpy>

#include <functional>

using namespace CloudTest;
using Nuvrasystem::DisplayOption;
using Nuvrasystem::Hub;
using Nuvrasystem::TimeUnit_Seconds;
using Nuvrasystem::VirtualQuilletHub;
using QuilletTest::pumpUntil;

namespace {

// Receives answers through the callback a session start accepts instead of the hub's signal. Each
// call overwrites the last answer and adds one to the count, so a test can tell both how many
// answers came and which came last.
struct TextAnswers {
    // Static, so that it can be passed as a plain function pointer. The user pointer must be the
    // address of a TextAnswers, which has to stay alive as long as the session may still call
    // back.
    static void record(Hub*, quint32 uid, int question, const QString& answer, void* user)
    {
        auto* self = static_cast<TextAnswers*>(user);
        self->uid = uid;
        self->question = question;
        self->answer = answer;
        ++self->calls;
    }
    quint32 uid = 0;
    int question = 0;
    QString answer;
    int calls = 0;
};

// Answer by choice: the strings are zero-based option positions in the order picked, so {"0", "2"}
// takes the first and the third option.
QVariantMap pick(const QStringList& indices)
{
    return {{"pick", QVariant(indices)}};
}

// Answer by typed text, used for numeric, text and message sessions, which offer no options to
// pick from.
QVariantMap input(const QString& text)
{
    return {{"input", text}};
}

} // namespace

// Starts each test with a running hub and one joined learner, whose uid is what the hub's signals
// and callbacks must report.
class CloudPollTest : public CloudHubTest {
protected:
    // The base set-up has to run first, because the login and the learner build on it. A fatal
    // assertion in here makes GoogleTest skip the test body, so the tests may use learner and uid
    // without checking them.
    void SetUp() override
    {
        CloudHubTest::SetUp();
        ASSERT_NE(loginAndStart(), nullptr);
        // The spy must exist before the learner joins; a registration signalled earlier would be
        // lost, and with it the only source of the uid.
        QSignalSpy registered(hub, &Hub::quilletDeviceRegistered);
        learner = addLearner("Tk", "Ann");
        ASSERT_TRUE(learner);
        ASSERT_TRUE(pumpUntil([&] { return registered.count() == 1; }));
        // The second argument of the registration signal carries the uid.
        uid = registered.at(0).at(1).toUInt();
    }

    Learner* learner = nullptr;
    quint32 uid = 0;
};

// Each row of the table starts one kind of session, checks the poll the learner receives, answers
// it and compares the hub's signal. After the table come math answers, delivery by callback and an
// answer sent with no session open.
TEST_F(CloudPollTest, EachKindIsOnePollAndItsAnswerTheHubsAnswer)
{
    AnswerSpies spies(hub);
    const QString span = Nuvrasystem::QuilletEnhancedQuestionSession::kSpanOpener;

    // One row per kind of question. The start is a function so that the session opens inside the
    // loop and not while the table is built; a second session could not start while the first is
    // open.
    struct Case {
        const char* name;
        std::function<bool()> start;
        const char* pollType;   // null: no poll
        // A value of -1 leaves the number of options unchecked; the joined labels are still
        // compared and must then be empty.
        int options;
        QVariantMap blob;
        QSignalSpy* spy;
        int state;
        // An invalid QVariant, as in the message row, means that only the uid and the question
        // number are compared.
        QVariant expected;      // the answer argument of the signal
    };
    // Picked positions reach the hub's user in different forms. With digit labels a choice of 0
    // and 2 becomes "13", with lower case "ac". A scale pick of 3 becomes the value 4, since
    // positions start at 0 and scale values at 1. A sort keeps the order picked and gives the bare
    // positions, so 2, 0, 1 becomes "201" even with upper-case labels.
    const Case cases[] = {
        {"choice digits", [&] { return hub->startMultichoiceSession(4, 4, 2, Nuvrasystem::DisplayOption_Digits, TimeUnit_Seconds, 30, nullptr, nullptr); },
         "multiple", 4, pick({"0", "2"}), &spies.choice, 1, QString("13")},
        {"choice lower", [&] { return hub->startMultichoiceSession(4, 4, 2, Nuvrasystem::DisplayOption_LowerCase, TimeUnit_Seconds, 0, nullptr, nullptr); },
         "multiple", 4, pick({"0", "2"}), &spies.choice, 1, QString("ac")},
        {"choice upper", [&] { return hub->startMultichoiceSession(4, 6, 1, Nuvrasystem::DisplayOption_UpperCase, TimeUnit_Seconds, 0, nullptr, nullptr); },
         "multiple", 6, pick({"5"}), &spies.choice, 1, QString("F")},
        {"yes/no", [&] { return hub->startYesNoSession(4, false, TimeUnit_Seconds, 0, nullptr, nullptr); },
         "yes-no-other", 2, pick({"0"}), &spies.yesNo, 2, QVariant::fromValue(Hub::YesNoResponse_Yes)},
        {"yes/no/other", [&] { return hub->startYesNoSession(4, true, TimeUnit_Seconds, 0, nullptr, nullptr); },
         "yes-no-other", 3, pick({"2"}), &spies.yesNo, 2, QVariant::fromValue(Hub::YesNoResponse_Other)},
        {"true/false", [&] { return hub->startTrueFalseSession(4, false, TimeUnit_Seconds, 0, nullptr, nullptr); },
         "true-false", 2, pick({"1"}), &spies.trueFalse, 3, QVariant::fromValue(Hub::TrueFalseResponse_False)},
        {"scale", [&] { return hub->startLikertSession(4, 5, TimeUnit_Seconds, 0, nullptr, nullptr); },
         "scale", 5, pick({"3"}), &spies.likert, 4, 4},
        {"numeric", [&] { return hub->startNumericSession(4, "q", 10, TimeUnit_Seconds, 0, nullptr, nullptr); },
         "number", -1, input("42.5"), &spies.numeric, 5, QString("42.5")},
        {"text", [&] { return hub->startTextSession(4, "Say", 255, TimeUnit_Seconds, 0, false, nullptr, nullptr); },
         "text", -1, input(QString::fromUtf8("héllo, you")), &spies.text, 6, QString::fromUtf8("héllo, you")},
        {"sort", [&] { return hub->startSortInOrderSession(4, 3, 3, Nuvrasystem::DisplayOption_UpperCase, TimeUnit_Seconds, 0, nullptr, nullptr); },
         "sort", 3, pick({"2", "0", "1"}), &spies.sort, 7, QString("201")},
        {"message", [&] { return hub->startMessageSession(4, "Hi", TimeUnit_Seconds, 0, nullptr, nullptr); },
         nullptr, 0, input("seen"), &spies.message, 8, QVariant()},
    };
    // The option labels (the ordinal type) and the correct count a learner reads from each poll.
    struct Labels {
        // The ids of all options joined in the order received, so one comparison covers both their
        // values and their order. A digit choice shows "0123" here although its answers count from
        // 1.
        const char* ids;
        int correct;   // -1: the poll has none
    };
    // Looked up by the name of the case, so the names must match exactly. A poll row without an
    // entry gets a null label string and a correct count of 0, and is then checked against those.
    // The message row needs none because it has no poll.
    const QMap<QString, Labels> labels{
        {"choice digits", {"0123", 2}}, {"choice lower", {"abcd", 2}}, {"choice upper", {"ABCDEF", 1}},
        {"yes/no", {"AB", -1}}, {"yes/no/other", {"AB?", -1}}, {"true/false", {"AB", -1}},
        {"scale", {"01234", -1}}, {"numeric", {"", -1}}, {"text", {"", -1}}, {"sort", {"ABC", -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.start());
        EXPECT_EQ(hub->sessionState(), c.state);
        // Stays empty for the message row, whose answer has to reach the hub without a poll id.
        QString pollId;
        if (c.pollType) {
            const QVariantMap poll = learner->take("questionStart");
            ASSERT_FALSE(poll.isEmpty());
            const QVariantMap question = poll.value("data").toMap();
            EXPECT_EQ(question.value("type").toString(), QString::fromLatin1(c.pollType));
            if (c.options >= 0) {
                EXPECT_EQ(question.value("activityOptions").toList().size(), c.options);
            }
            // Joined even when the count is unchecked, so a number or text poll that carried
            // labelled options would fail here.
            QString ids;
            for (const QVariant& option : question.value("activityOptions").toList())
                ids += option.toMap().value("id").toString();
            EXPECT_EQ(ids, QString::fromLatin1(labels.value(c.name).ids));
            if (labels.value(c.name).correct >= 0) {
                EXPECT_EQ(question.value("numberOfCorrectOptions").toInt(), labels.value(c.name).correct);
            }
            pollId = hub->channel()->currentPollId();
        }
        // Several rows share a spy, such as the three choice rows, so the wait is for one more
        // signal than before and not for a fixed count.
        const int before = c.spy->count();
        learner->answer(pollId, c.blob);
        ASSERT_TRUE(pumpUntil([&] { return c.spy->count() == before + 1; }));
        const QList<QVariant> args = c.spy->last();
        EXPECT_EQ(args.at(1).toUInt(), uid);
        EXPECT_EQ(args.at(2).toInt(), 4);
        if (c.expected.isValid()) {
            // Strings and the scale's int are compared as they are; the enum answers of yes/no and
            // true/false are compared by their integer value.
            if (c.expected.type() == QVariant::String || c.expected.type() == QVariant::Int)
                EXPECT_EQ(args.at(3), c.expected);
            else
                EXPECT_EQ(args.at(3).toInt(), c.expected.toInt());
        }
        // The text signal has one argument more than the others are checked for: whether the
        // answer is valid. Plain text, here with an accent and a comma, must count as valid.
        if (c.spy == &spies.text) {
            EXPECT_TRUE(args.at(4).toBool());
        }
        // Needed before the next row, since a start is refused while a session is open.
        ASSERT_TRUE(hub->stopSession());
        EXPECT_EQ(hub->sessionState(), 0);
        if (c.pollType) {
            EXPECT_FALSE(learner->take("pollStop").isEmpty());
        }
    }

    // A math answer: the LaTeX of the span becomes MathML; a bad one is delivered, not valid, with error 19.
    ASSERT_TRUE(hub->startTextSession(5, "x", 255, TimeUnit_Seconds, 0, true, nullptr, nullptr));
    // The true passed as the sixth argument of the start makes this a math poll; the table's text
    // row passed false and got the type "text".
    EXPECT_EQ(learner->take("questionStart").value("data").toMap().value("type").toString(),
              QStringLiteral("math formula"));
    learner->answer(hub->channel()->currentPollId(), input(span + "\\frac{1}{2}</span>"));
    // The count is 2 because the table's text row already gave the first text signal.
    ASSERT_TRUE(pumpUntil([&] { return spies.text.count() == 2; }));
    EXPECT_TRUE(spies.text.last().at(3).toString().contains("<mfrac>")) << spies.text.last().at(3).toString().toStdString();
    EXPECT_TRUE(spies.text.last().at(4).toBool());
    // The second brace group is never closed, so the LaTeX cannot be converted. The answer must
    // still arrive as a third signal, marked as not valid.
    learner->answer(hub->channel()->currentPollId(), input(span + "\\frac{1}{</span>"));
    ASSERT_TRUE(pumpUntil([&] { return spies.text.count() == 3; }));
    EXPECT_FALSE(spies.text.last().at(4).toBool());
    EXPECT_EQ(hub->lastError(), Hub::Error_InvalidEquationAnswer);
    ASSERT_TRUE(hub->stopSession());

    // With a callback the answer goes there, not to the signal; each answer again.
    TextAnswers answers;
    ASSERT_TRUE(hub->startSortInOrderSession(6, 2, 2, Nuvrasystem::DisplayOption_Digits, TimeUnit_Seconds, 0,
                                             &TextAnswers::record, &answers));
    // Waits for the poll to reach the learner before it answers.
    learner->take("questionStart");
    // The table's sort row has already signalled, so the check below is for no change and not for
    // zero.
    const int sortSignals = spies.sort.count();
    learner->answer(hub->channel()->currentPollId(), pick({"1", "0"}));
    learner->answer(hub->channel()->currentPollId(), pick({"0", "1"}));
    // Both answers must be passed on, a second one from the same learner included. The callback
    // keeps the latest, so the picks 0, 1 leave "01" and not the earlier "10".
    ASSERT_TRUE(pumpUntil([&] { return answers.calls == 2; }));
    EXPECT_EQ(answers.answer, QStringLiteral("01"));
    EXPECT_EQ(answers.uid, uid);
    EXPECT_EQ(answers.question, 6);
    EXPECT_EQ(spies.sort.count(), sortSignals);
    ASSERT_TRUE(hub->stopSession());

    // Answers outside a session are dropped.
    learner->answer("P", pick({"0"}));
    // The absence of a signal cannot be waited for, so the test runs the event loop for a fixed
    // time before it looks.
    QuilletTest::pumpFor(300);
    EXPECT_EQ(spies.sort.count(), sortSignals);
}

// Shows which error a refused start reports and in which order the checks run. The order is proven
// by calls that break two rules at once: the error reported belongs to the check that comes first.
TEST_F(CloudPollTest, StartChecksInOrder)
{
    using Start = std::function<bool()>;
    const DisplayOption digits = Nuvrasystem::DisplayOption_Digits;
    struct Case {
        const char* name;
        Start start;
        Hub::Error error;
    };
    // Values lie just past limits the other tests use with success: 7 options where 6 start, a
    // response size of 256 where 255 starts. The "text 256 before MathML" row has a bad size and
    // an unclosed math element, and the size is reported. The "bad MathML" row has a size of 10,
    // so it gets as far as the markup check.
    const Case cases[] = {
        {"question 0", [&] { return hub->startYesNoSession(0, false, TimeUnit_Seconds, 0, nullptr, nullptr); }, Hub::Error_BadQuestionId},
        {"7 options", [&] { return hub->startMultichoiceSession(1, 7, 1, digits, TimeUnit_Seconds, 0, nullptr, nullptr); }, Hub::Error_NumOfOptionsNotWithinTheRange},
        {"0 responses", [&] { return hub->startMultichoiceSession(1, 4, 0, digits, TimeUnit_Seconds, 0, nullptr, nullptr); }, Hub::Error_NumOfResponsesNotWithinTheRange},
        {"5 of 4", [&] { return hub->startMultichoiceSession(1, 4, 5, digits, TimeUnit_Seconds, 0, nullptr, nullptr); }, Hub::Error_NumOfResponsesExceedsNumOfOptions},
        {"sort 5 of 4", [&] { return hub->startSortInOrderSession(1, 4, 5, digits, TimeUnit_Seconds, 0, nullptr, nullptr); }, Hub::Error_NumOfResponsesExceedsNumOfOptions},
        {"scale 3", [&] { return hub->startLikertSession(1, 3, TimeUnit_Seconds, 0, nullptr, nullptr); }, Hub::Error_ScaleValueNotWithinTheRange},
        {"scale 10", [&] { return hub->startLikertSession(1, 10, TimeUnit_Seconds, 0, nullptr, nullptr); }, Hub::Error_ScaleValueNotWithinTheRange},
        {"numeric 256", [&] { return hub->startNumericSession(1, "", 256, TimeUnit_Seconds, 0, nullptr, nullptr); }, Hub::Error_ResponseSizeNotWithinTheRange},
        {"text 256 before MathML", [&] { return hub->startTextSession(1, "<math><mi>x", 256, TimeUnit_Seconds, 0, false, nullptr, nullptr); }, Hub::Error_ResponseSizeNotWithinTheRange},
        {"bad MathML", [&] { return hub->startTextSession(1, "a<math><mi>x</mi>", 10, TimeUnit_Seconds, 0, false, nullptr, nullptr); }, Hub::Error_InvalidMMLEquation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.start());
        EXPECT_EQ(hub->lastError(), c.error);
        // A refused start must leave no session behind; otherwise the following rows would run
        // against an open one.
        EXPECT_EQ(hub->sessionState(), 0);
    }
    // Not marked connected comes after the channel and before the question number.
    hub->setConnected(false);
    // Question number 0 is wrong as well, so getting the connection error shows that this check
    // runs before the one for the number.
    EXPECT_FALSE(hub->startYesNoSession(0, false, TimeUnit_Seconds, 0, nullptr, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_NotConnected);
    EXPECT_EQ(hub->state(), 2);
    // Set back so that the starts below get past the connection check.
    hub->setConnected(true);
    // Busy comes last.
    ASSERT_TRUE(hub->startMessageSession(1, "", TimeUnit_Seconds, 0, nullptr, nullptr));
    // Wrong arguments during an open session: 5 responses of 4 options is reported, not the open
    // session. Only the next call, with valid arguments, gets the busy error.
    EXPECT_FALSE(hub->startMultichoiceSession(1, 4, 5, digits, TimeUnit_Seconds, 0, nullptr, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_NumOfResponsesExceedsNumOfOptions);
    EXPECT_FALSE(hub->startMultichoiceSession(1, 4, 1, digits, TimeUnit_Seconds, 0, nullptr, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_CannotStartSessionBecauseCurrentlyInSession);
    ASSERT_TRUE(hub->stopSession());
    // No failed start published a poll.
    EXPECT_FALSE(learner->typesReceived().contains("questionStart"));
}

// Separates stopping the poll from stopping the session, and counts the poll stops each kind of
// session publishes.
TEST_F(CloudPollTest, PauseResumeStopAndTheEnhancedStop)
{
    ASSERT_TRUE(hub->startYesNoSession(2, false, TimeUnit_Seconds, 0, nullptr, nullptr));
    learner->take("questionStart");
    const QString pollId = hub->channel()->currentPollId();
    hub->pauseQuilletPoll();
    // For pause, resume and stop the data is the poll id itself, not a map as with a question.
    EXPECT_EQ(learner->take("pause").value("data").toString(), pollId);
    hub->resumeQuilletPoll();
    EXPECT_EQ(learner->take("resume").value("data").toString(), pollId);
    hub->stopQuilletPoll();
    EXPECT_EQ(learner->take("pollStop").value("data").toString(), pollId);
    EXPECT_EQ(hub->sessionState(), 2) << "the poll's own stop leaves the session open";
    ASSERT_TRUE(hub->stopSession());

    // A second poll stop for the same poll: one came from stopping the poll, this one from
    // stopping the session.
    EXPECT_FALSE(learner->take("pollStop").isEmpty());

    // The asynchronous session publishes no poll stop; a message session does.
    ASSERT_TRUE(hub->startAsyncSession(nullptr, nullptr, nullptr));
    EXPECT_EQ(hub->sessionState(), 19);
    ASSERT_TRUE(hub->stopSession());
    hub->startMessageSession(1, "", TimeUnit_Seconds, 0, nullptr, nullptr);
    hub->stopSession();
    EXPECT_FALSE(learner->take("pollStop").isEmpty());
    // The received types keep messages that were already taken, so this counts the whole test: the
    // poll's own stop, the yes/no session's stop and the message session's stop. The asynchronous
    // session would make it four if it published one.
    EXPECT_EQ(learner->typesReceived().count("pollStop"), 3);

    // With the channel closed the stop fails and the session stays.
    ASSERT_TRUE(hub->startNumericSession(3, "", 5, TimeUnit_Seconds, 0, nullptr, nullptr));
    // Stopping the router cuts the channel from outside. The hub notices only while events run, so
    // the test waits until it reports the loss before it tries the stop.
    bus.stop();
    ASSERT_TRUE(pumpUntil([&] { return !hub->isCollabConnected(); }, 30000));
    EXPECT_FALSE(hub->stopSession());
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    // Still the numeric session's state, so a caller cannot take a failed stop for a closed
    // session.
    EXPECT_EQ(hub->sessionState(), 5);
}

// ---- the enhanced question session as an assessment ----------------------------------

#include "EnhancedQuestionSession.h"
#include "LikertQuestion.h"
#include "MultichoiceQuestion.h"
#include "QuilletEnhancedQuestionSession.h"
#include "TextQuestion.h"
#include "YesNoQuestion.h"

using Nuvrasystem::EnhancedQuestionSession;
using Nuvrasystem::QuilletEnhancedQuestionSession;

// Covers the static conversions between the program's LaTeX tags and the learner's span markup,
// and from answer text to response bytes. No hub or learner is needed.
TEST(CloudEnhancedMarkup, ConversionsAndAnswerBytes)
{
    const QString open = QuilletEnhancedQuestionSession::kSpanOpener;
    EXPECT_EQ(open, QStringLiteral("<span class=\"mathquill-embedded-latex\">"));
    // The tag is matched with its exact case: the pair written LaTeX is converted, the lone
    // lower-case tag stays as text.
    EXPECT_EQ(QuilletEnhancedQuestionSession::convertToQuilletLatex("a <LaTeX>x^2</LaTeX> b <latex>"),
              "a " + open + "x^2</span> b <latex>");
    EXPECT_EQ(QuilletEnhancedQuestionSession::encodeAsQuilletLatex("x^2"), open + "x^2</span>");
    // Text that is already MathML passes through without a span around it.
    EXPECT_EQ(QuilletEnhancedQuestionSession::encodeAsQuilletLatex("<math xmlns=\"m\"/>"), "<math xmlns=\"m\"/>");
    // Only the content of the first span is returned; the text before it and the second span are
    // dropped.
    EXPECT_EQ(QuilletEnhancedQuestionSession::extractQuilletLatex("t " + open + "\\frac{1}{2}</span> " + open + "y</span>"),
              "\\frac{1}{2}");
    // Without a closing tag there is nothing to extract, and the input comes back unchanged.
    EXPECT_EQ(QuilletEnhancedQuestionSession::extractQuilletLatex(open + "unclosed"), open + "unclosed");

    // The kinds have the same numbers as the session states in the poll test, from 1 for a choice
    // to 7 for a sort.
    struct Case {
        int kind;
        const char* answer;
        QByteArray bytes;
    };
    // Yes and True give "A", No and False "B", and the other texts tried here "C". A scale answer
    // is one byte with the value itself, so "3" gives byte 3 and not the character, and "x" gives
    // 0. Choice and sort answers lose their separators and are filled with spaces to four bytes,
    // so "0, 2" becomes "02  ".
    const Case cases[] = {
        {2, "Yes", "A"}, {2, "No", "B"}, {2, "Maybe", "C"}, {3, "True", "A"}, {3, "False", "B"}, {3, "?", "C"},
        {4, "3", QByteArray(1, 3)}, {4, "x", QByteArray(1, 0)}, {5, "4.5", "4.5"}, {1, "0, 2", "02  "},
        {7, "2,0,1", "201  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(QuilletEnhancedQuestionSession::responseBytes(c.kind, QString::fromLatin1(c.answer)), c.bytes);
    }
    EXPECT_EQ(QuilletEnhancedQuestionSession::responseBytes(6, open + "x</span>"), QByteArray("x"));
}

// Follows one assessment from start to stop: the hub asks for parameters, the learner asks for a
// question, questions go out and answers return as signals of the session object and not of the
// hub.
TEST_F(CloudPollTest, EnhancedSessionIsAnAssessmentOfTheLearners)
{
    EnhancedQuestionSession* base = hub->enhancedQuestionSession();
    ASSERT_NE(base, nullptr);
    // Repeated calls must return the same object; spies connected to one would otherwise miss the
    // signals of another.
    EXPECT_EQ(hub->enhancedQuestionSession(), base);
    // The cast is not checked at run time; it relies on the cloud hub handing out this subclass.
    auto* session = static_cast<QuilletEnhancedQuestionSession*>(base);
    QSignalSpy parameters(session, &EnhancedQuestionSession::getSessionParameters);
    QSignalSpy requests(session, &EnhancedQuestionSession::getQuestion);
    QSignalSpy choices(session, &EnhancedQuestionSession::multichoiceAnswer);
    QSignalSpy yesNo(session, &EnhancedQuestionSession::yesNoAnswer);
    QSignalSpy likert(session, &EnhancedQuestionSession::likertAnswer);
    QSignalSpy shutDown(session, &EnhancedQuestionSession::deviceShutDown);

    ASSERT_TRUE(session->startSession(false));
    EXPECT_EQ(hub->sessionState(), 19);
    // Checked without running events, so the request for parameters must be signalled before
    // startSession returns. The spies therefore have to be set up before the start.
    ASSERT_EQ(parameters.count(), 1);
    EXPECT_EQ(parameters.at(0).at(1).toUInt(), uid);
    // No default parameters were set, so the learner gets its assessment start from this call. The
    // 3 arrives as the question count and the true as permission to skip.
    ASSERT_TRUE(session->sendSessionParameters(uid, 3, 0, true, QBitArray(), 0));
    const QVariantMap start = learner->take("assessmentStart").value("data").toMap();
    EXPECT_EQ(start.value("questionCount").toInt(), 3);
    EXPECT_TRUE(start.value("allowSkipQuestion").toBool());
    EXPECT_TRUE(start.value("allowNavigateQuestionSet").toBool());

    // A uid that names no learner: nothing is sent to anyone.
    EXPECT_FALSE(session->sendSessionParameters(424242, 3, 0, true, QBitArray(), 0));
    EXPECT_FALSE(session->sendMessage(424242, EnhancedQuestionSession::MessageControlFlag_2, "hi"));

    // The learner asks for question 1; the hub only passes the request on, and the question is
    // sent by the sendQuestion call below.
    learner->publish("questionGet", {{"questionNumber", 1}});
    ASSERT_TRUE(pumpUntil([&] { return requests.count() == 1; }));
    EXPECT_EQ(requests.at(0).at(1).toUInt(), uid);
    EXPECT_EQ(requests.at(0).at(2).toInt(), 1);

    // A multiple-choice record: question line, options after their labels, colons kept.
    Nuvrasystem::MultichoiceQuestion choice(1, "Which <LaTeX>x</LaTeX>?\na:3\nb:10:30\nc:5\nd:6", false, false, false,
                                            4, 1, Nuvrasystem::DisplayOption_LowerCase, "b");
    ASSERT_TRUE(session->sendQuestion(uid, &choice));
    QVariantMap question = learner->take("questionStart").value("data").toMap();
    EXPECT_EQ(question.value("instructions").toString(),
              "Which " + QuilletEnhancedQuestionSession::kSpanOpener + "x</span>?");
    // Each option line is split at its first colon only, so "b:10:30" gives the label b and the
    // text "10:30". Sequence numbers start at 1.
    QStringList options;
    for (const QVariant& option : question.value("activityOptions").toList())
        options.append(option.toMap().value("id").toString() + "=" + option.toMap().value("optionText").toString()
                       + "@" + option.toMap().value("displaySeqNumber").toString());
    EXPECT_EQ(options, (QStringList{"a=3@1", "b=10:30@2", "c=5@3", "d=6@4"}));
    EXPECT_EQ(question.value("questionNumber").toInt(), 1);
    // A choice is answered through the option's label in optionAnswers while the plain answer
    // stays empty.
    learner->publish("questionResponse", {{"questionId", "1"}, {"responseTime", 900}, {"answer", ""},
                                          {"optionAnswers", QVariantList{QVariantMap{{"activityOptionId", "b"}}}}});
    ASSERT_TRUE(pumpUntil([&] { return choices.count() == 1; }));
    EXPECT_EQ(choices.at(0).at(1).toUInt(), uid);
    EXPECT_EQ(choices.at(0).at(2).toInt(), 1);
    EXPECT_FALSE(choices.at(0).at(3).toString().isEmpty());

    // Yes/no with the don't-know option; answered "Yes".
    Nuvrasystem::YesNoQuestion yes(2, "Ready?", false, false, false, true, Nuvrasystem::YesNoQuestion::Answer_Yes);
    // The fourth flag of the question adds the don't-know option, which is why the poll below has
    // three options and the type with "other".
    ASSERT_TRUE(session->sendQuestion(uid, &yes));
    question = learner->take("questionStart").value("data").toMap();
    EXPECT_EQ(question.value("type").toString(), QStringLiteral("yes-no-other"));
    EXPECT_EQ(question.value("activityOptions").toList().size(), 3);
    learner->publish("questionResponse", {{"questionId", "2"}, {"responseTime", 900}, {"answer", "Yes"}});
    ASSERT_TRUE(pumpUntil([&] { return yesNo.count() == 1; }));
    EXPECT_EQ(yesNo.at(0).at(3).value<Nuvrasystem::YesNoQuestion::Answer>(), Nuvrasystem::YesNoQuestion::Answer_Yes);

    // A scale of 3 fails its check and leaves the learner without a question.
    Nuvrasystem::LikertQuestion bad(3, "Rate", false, false, false, 3, 0);
    EXPECT_FALSE(session->sendQuestion(uid, &bad));
    EXPECT_EQ(hub->lastError(), Hub::Error_ScaleValueNotWithinTheRange);
    // Question 2 was accepted earlier, but the failed send has taken the current question away, so
    // a repeated answer to it must not be signalled again.
    learner->publish("questionResponse", {{"questionId", "2"}, {"responseTime", 900}, {"answer", "Yes"}});
    // A fixed wait, so that an answer wrongly let through has time to show up in the count.
    QuilletTest::pumpFor(500);
    EXPECT_EQ(yesNo.count(), 1);
    Nuvrasystem::LikertQuestion scale(4, "Rate", false, false, false, 5, 0);
    ASSERT_TRUE(session->sendQuestion(uid, &scale));
    question = learner->take("questionStart").value("data").toMap();
    EXPECT_EQ(question.value("activityOptions").toList().size(), 5);
    learner->publish("questionResponse", {{"questionId", "4"}, {"responseTime", 900}, {"answer", "3"}});
    ASSERT_TRUE(pumpUntil([&] { return likert.count() == 1; }));

    // Messages by flags.
    EXPECT_TRUE(session->sendMessage(uid, EnhancedQuestionSession::MessageControlFlags(6), "Review"));
    // The combined flags 6 bring up the review of the question set; the single flag below shows a
    // dialog that the learner can dismiss.
    EXPECT_FALSE(learner->take("questionSetReview").isEmpty());
    EXPECT_TRUE(session->sendMessage(uid, EnhancedQuestionSession::MessageControlFlag_2, "Note"));
    EXPECT_TRUE(learner->take("dialogShow").value("data").toMap().value("isDismissible").toBool());

    // The stop publishes the assessment stop and no poll stop.
    ASSERT_TRUE(hub->stopSession());
    EXPECT_FALSE(learner->take("assessmentStop").isEmpty());
    QuilletTest::pumpFor(300);
    // Looks at everything received since the learner joined, after a short wait for a late
    // message.
    EXPECT_FALSE(learner->typesReceived().contains("pollStop"));
    EXPECT_EQ(hub->sessionState(), 0);

    // The learner leaves while the hub is still running, and the wait lets the hub handle that
    // before the fixture is taken down.
    learner->send({{"cmd", "unregister"}});
    QuilletTest::pumpFor(300);
}
