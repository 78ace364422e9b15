// The response-server hub's enhanced question session against the server
// model: what the server receives for records, parameters and messages (its
// request log compared as parsed JSON), and the answers it holds coming back
// through the hub's fetch and the core's decoding as the session's signals
// and callbacks.
#include "JsonText.h"
#include "LikertQuestion.h"
#include "MathTestTools.h"
#include "MultichoiceQuestion.h"
#include "NumericQuestion.h"
#include "Rallio2EnhancedQuestionSession.h"
#include "Rallio2HubFixture.h"
#include "SortInOrderQuestion.h"
#include "TextQuestion.h"
#include "TrueFalseQuestion.h"
#include "YesNoQuestion.h"

#include <QSignalSpy>

namespace {

// Every answer the session reports, as "kind uid question answer", from its
// signals or, once recordCallbacks has registered them, its callbacks.
struct AnswerLog {
    // An entry with no answer text still ends in the separating space, as in "request 31 5 ", and
    // the expected strings must include it.
    QStringList lines;
    void add(const char* kind, quint32 uid, int number, const QString& answer)
    {
        // The answer is filled in last because each arg() call replaces the lowest marker left in
        // the string, so a percent sequence inside an earlier text could be replaced by a later
        // call. add("choice", 11, 1, "AC") gives "choice 11 1 AC".
        lines << QStringLiteral("%1 %2 %3 %4").arg(QLatin1String(kind)).arg(uid).arg(number).arg(answer);
    }
    // The session is both sender and context of each connection, so the connections end with it.
    // getSessionParameters is not recorded here; the tests watch that signal with a QSignalSpy.
    void recordSignals(EnhancedQuestionSession* s)
    {
        using S = EnhancedQuestionSession;
        QObject::connect(s, &S::multichoiceAnswer, s, [this](S*, quint32 u, int n, QString a) { add("choice", u, n, a); });
        // Enum answers are logged by number. In the expected lines below, No is 1 and Yes is 2.
        QObject::connect(s, &S::yesNoAnswer, s,
                         [this](S*, quint32 u, int n, YesNoQuestion::Answer a) { add("yesno", u, n, QString::number(a)); });
        QObject::connect(s, &S::trueFalseAnswer, s, [this](S*, quint32 u, int n, TrueFalseQuestion::Answer a) {
            add("truefalse", u, n, QString::number(a));
        });
        QObject::connect(s, &S::likertAnswer, s, [this](S*, quint32 u, int n, int v) { add("likert", u, n, QString::number(v)); });
        QObject::connect(s, &S::numericAnswer, s, [this](S*, quint32 u, int n, QString a) { add("numeric", u, n, a); });
        // The valid flag goes into the kind word, so a text reported as invalid breaks the
        // comparison instead of passing unnoticed.
        QObject::connect(s, &S::textAnswer, s, [this](S*, quint32 u, int n, QString a, bool valid) {
            add(valid ? "text" : "invalid-text", u, n, a);
        });
        QObject::connect(s, &S::sortInOrderAnswer, s, [this](S*, quint32 u, int n, QString a) { add("sort", u, n, a); });
        QObject::connect(s, &S::getQuestion, s, [this](S*, quint32 u, int n) { add("request", u, n, QString()); });
        // A shutdown concerns no question, so 0 fills the number's place in the line.
        QObject::connect(s, &S::deviceShutDown, s, [this](S*, quint32 u) { add("shutdown", u, 0, QString()); });
    }
    // The callback lambdas capture nothing and get the log back from the user pointer. The cast
    // holds only because recordCallbacks puts this same object into userData.
    static AnswerLog* of(void* user) { return static_cast<AnswerLog*>(user); }
    // The "cb-" prefix tells a callback's line from a signal's, so a test that has recorded both
    // ways can see which of the two fired.
    void recordCallbacks(EnhancedQuestionSession* s)
    {
        using S = EnhancedQuestionSession;
        S::CallbacksInfo c;
        c.multichoiceAnswer = [](S*, quint32 u, int n, const QString& a, void* d) { of(d)->add("cb-choice", u, n, a); };
        c.yesNoAnswer = [](S*, quint32 u, int n, YesNoQuestion::Answer a, void* d) {
            of(d)->add("cb-yesno", u, n, QString::number(a));
        };
        c.trueFalseAnswer = [](S*, quint32 u, int n, TrueFalseQuestion::Answer a, void* d) {
            of(d)->add("cb-truefalse", u, n, QString::number(a));
        };
        c.likertAnswer = [](S*, quint32 u, int n, int v, void* d) { of(d)->add("cb-likert", u, n, QString::number(v)); };
        c.numericAnswer = [](S*, quint32 u, int n, const QString& a, void* d) { of(d)->add("cb-numeric", u, n, a); };
        // Here the valid flag comes after the user pointer, while in the signal it directly
        // follows the answer.
        c.textAnswer = [](S*, quint32 u, int n, const QString& a, void* d, bool valid) {
            of(d)->add(valid ? "cb-text" : "cb-invalid-text", u, n, a);
        };
        c.sortInOrderAnswer = [](S*, quint32 u, int n, const QString& a, void* d) { of(d)->add("cb-sort", u, n, a); };
        c.getQuestion = [](S*, quint32 u, int n, void* d) { of(d)->add("cb-request", u, n, QString()); };
        c.deviceShutDown = [](S*, quint32 u, void* d) { of(d)->add("cb-shutdown", u, 0, QString()); };
        // The second number of this line is the locale argument, not a question number.
        c.getSessionParameters = [](S*, quint32 u, int locale, void* d) { of(d)->add("cb-parameters", u, locale, QString()); };
        c.userData = this;
        s->setCallbacks(c);
    }
};

} // namespace

// Each test calls startWorking first; hub and session are null until then. Requests are then
// checked in the server's log, by method and device.
class Rallio2Session : public Rallio2Hub {
protected:
    // The hub listed, with its session; the server's default serial is 1001.
    void startWorking()
    {
        start();
        // The hub is looked up only after this wait, because it is not there to be found before it
        // has been listed.
        ASSERT_TRUE(server->waitFor([&] { return listed(); })) << "the hub is listed once the beacon answers";
        hub = system->getRallio2Hub();
        ASSERT_TRUE(hub);
        // The cast gives null if the hub made another class of session, which the next check
        // reports.
        session = qobject_cast<Rallio2EnhancedQuestionSession*>(hub->enhancedQuestionSession());
        ASSERT_TRUE(session);
    }

    // The parameters of the requests of that method for a device.
    QJsonObject requestFor(const QString& method, int deviceId)
    {
        // The first match in the log wins, so a test that looks up a device should send it only
        // one request of that method. A request without DeviceID reads as 0, so the tests use
        // device numbers above 0.
        for (const Request& r : server->requests(method))
            if (r.parameters.value(QStringLiteral("DeviceID")).toInt() == deviceId)
                return r.parameters;
        // An empty object means that no such request was logged. It fails a comparison with an
        // expected document and also serves to show that nothing was sent.
        return {};
    }

    VirtualRallio2Hub* hub = nullptr;
    Rallio2EnhancedQuestionSession* session = nullptr;
};

// The hub makes its session once; records go out as the server's question
// documents, a refused record not at all.
TEST_F(Rallio2Session, RecordsReachTheServerAsQuestionDocuments)
{
    startWorking();
    // Asking again must return the same session and not a second one.
    EXPECT_EQ(hub->enhancedQuestionSession(), session);

    const MultichoiceQuestion choice(4, "Pick two\nA:x: y\nB:z", true, false, false, 4, 2, DisplayOption_LowerCase,
                                     "ab");
    EXPECT_TRUE(session->sendQuestion(70001, &choice));
    // Seven options exceed the hub's limit. This record has a device number of its own, so that
    // the lack of a request for it can be checked at the end.
    const MultichoiceQuestion sevenOptions(5, "Too many", false, false, false, 7, 1, DisplayOption_UpperCase, "A");
    EXPECT_FALSE(session->sendQuestion(70003, &sevenOptions));
    // Read straight after the refused send, before the next send can touch the hub's last error.
    EXPECT_EQ(hub->lastError(), Hub::Error_NumOfOptionsNotWithinTheRange);
    const TextQuestion math(6, "Simplify <math><mi>y</mi></math>", false, false, false, 40, "", true);
    ASSERT_TRUE(math.m_valid);
    EXPECT_TRUE(session->sendQuestion(70002, &math));
    const LikertQuestion scale(8, "Rate it", false, false, false, 4, 0);
    EXPECT_TRUE(session->sendQuestion(70004, &scale));

    // A true result from sendQuestion is not taken as proof of arrival, so the test waits for the
    // server's log. The wait accepts more than three, and the exact count is checked further down.
    ASSERT_TRUE(server->waitFor([&] { return server->requests("sendQuestion").size() >= 3; }));
    // Rows are looked up by device, so the order in which the requests arrive does not matter. The
    // "id" in each is the hub's serial, 1001.
    const struct {
        int device;
        const char* parameters;
    } expected[] = {
        {70001, R"({"DeviceID": 70001, "id": 1001, "Question": {
             "ID": 4, "QuestionNumber": 4, "ShowQuestionNumber": true, "MathFormat": "MathML",
             "QuestionText": "Pick two", "QuestionType": "MultipleResponse", "MaxResponses": 2,
             "PossibleResponses": [{"Ordinal": "a", "AnswerText": "x: y"}, {"Ordinal": "b", "AnswerText": "z"},
                                   {"Ordinal": "c"}, {"Ordinal": "d"}]}})"},
        {70002, R"({"DeviceID": 70002, "id": 1001, "Question": {
             "ID": 6, "QuestionNumber": 6, "ShowQuestionNumber": false, "MathFormat": "MathML",
             "QuestionText": "Simplify <LaTeX>y</LaTeX>", "QuestionType": "Equation", "MaxResponses": 40,
             "PossibleResponses": []}})"},
        {70004, R"({"DeviceID": 70004, "id": 1001, "Question": {
             "ID": 8, "QuestionNumber": 8, "ShowQuestionNumber": false, "MathFormat": "MathML",
             "QuestionText": "Rate it", "QuestionType": "ScaleScore",
             "PossibleResponses": [{"Ordinal": "1"}, {"Ordinal": "2"}, {"Ordinal": "3"}, {"Ordinal": "4"}]}})"},
    };
    for (const auto& e : expected) {
        const QJsonObject sent = requestFor(QStringLiteral("sendQuestion"), e.device);
        EXPECT_EQ(sent, json(e.parameters)) << text(sent).toStdString();
    }
    // Four sends with one refused leave exactly three requests.
    EXPECT_EQ(server->requests("sendQuestion").size(), 3);
    EXPECT_TRUE(requestFor(QStringLiteral("sendQuestion"), 70003).isEmpty());
}

// Shared parameters go to every device in one request; the session is started.
TEST_F(Rallio2Session, SharedParametersStartTheSessionOfAllDevices)
{
    startWorking();
    // Only 12, 3 and the navigation flag show up in the request below; the bit array and the 5 are
    // not sent. Both default settings are made before startSession, which depends on them to
    // choose the single shared request.
    session->setDefaultSessionParameters(12, 3, true, QBitArray(8, true), 5);
    session->useDefaultSessionParameters(true);
    // The spy must exist before startSession, or it would miss signals emitted during that call.
    QSignalSpy asked(session, &EnhancedQuestionSession::getSessionParameters);
    EXPECT_TRUE(session->startSession(false));
    EXPECT_TRUE(session->isStarted());
    ASSERT_TRUE(server->waitFor([&] { return !server->requests("startSessionAllDevices").isEmpty(); }));
    EXPECT_EQ(server->requests("startSessionAllDevices").value(0).parameters,
              json(R"({"id": 1001, "SessionParameters": {"TotalQuestions": 12, "StartingQuestionNumber": 3,
                        "NavType": "BetweenSectionsAndQuestions"}})"));
    // With shared parameters in use the client is not asked for any device.
    EXPECT_EQ(asked.count(), 0);

    // Per-device parameters as the client answers a device's request.
    EXPECT_TRUE(session->sendSessionParameters(70005, 4, 1, false, QBitArray(), 0));
    ASSERT_TRUE(server->waitFor([&] { return !server->requests("startSessionForDevice").isEmpty(); }));
    EXPECT_EQ(server->requests("startSessionForDevice").value(0).parameters,
              json(R"({"DeviceID": 70005, "id": 1001, "SessionParameters": {"TotalQuestions": 4,
                        "StartingQuestionNumber": 1, "NavType": "NoQuestionNavigation"}})"));
}

// Flag 4 wins over flag 2, both ask for a meta message; otherwise a pop-up
// that flag 1 makes dismissable; the end notice cannot be dismissed.
TEST_F(Rallio2Session, MessagesGoOutByTheirFlags)
{
    startWorking();
    using Flags = EnhancedQuestionSession::MessageControlFlags;
    // Flags 6 is 4 + 2, and its Meta list names both, reviewAnswers first; Flags 2 alone gives
    // only yesNo. Both go out with CanDismiss true although flag 1 is not set.
    EXPECT_TRUE(session->sendMessage(1, Flags(6), "review"));
    EXPECT_TRUE(session->sendMessage(2, Flags(2), "yes or no"));
    EXPECT_TRUE(session->sendMessage(3, Flags(1), "dismissable"));
    EXPECT_TRUE(session->sendMessage(4, Flags(), "fixed"));
    // A pop-up uses the same server method as a plain message, with its boolean becoming
    // CanDismiss.
    EXPECT_TRUE(session->sendPopUpMessage(5, true, "pop"));
    EXPECT_TRUE(session->sendNoMoreQuestionsNotification(6, "no more"));
    // The six messages are split over two methods, 2 with Meta and 4 without, so the two logs are
    // added up.
    ASSERT_TRUE(server->waitFor([&] {
        return server->requests("sendMessageMeta").size() + server->requests("sendMessage").size() >= 6;
    }));
    const struct {
        const char* method;
        int device;
        const char* parameters;
    } expected[] = {
        {"sendMessageMeta", 1,
         R"({"DeviceID": 1, "id": 1001, "Message": "review", "CanDismiss": true, "Meta": ["reviewAnswers", "yesNo"]})"},
        {"sendMessageMeta", 2, R"({"DeviceID": 2, "id": 1001, "Message": "yes or no", "CanDismiss": true, "Meta": ["yesNo"]})"},
        {"sendMessage", 3, R"({"DeviceID": 3, "id": 1001, "Message": "dismissable", "CanDismiss": true})"},
        {"sendMessage", 4, R"({"DeviceID": 4, "id": 1001, "Message": "fixed", "CanDismiss": false})"},
        {"sendMessage", 5, R"({"DeviceID": 5, "id": 1001, "Message": "pop", "CanDismiss": true})"},
        {"sendMessage", 6, R"({"DeviceID": 6, "id": 1001, "Message": "no more", "CanDismiss": false})"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.device);
        // The lookup includes the method, so a message sent by the wrong one gives an empty object
        // and fails here.
        const QJsonObject sent = requestFor(QString::fromLatin1(e.method), e.device);
        EXPECT_EQ(sent, json(e.parameters)) << text(sent).toStdString();
    }
}

// Per-device parameters: every device of the list asked, with 1, in list
// order (signals, or the callback when one is registered); each answer is one
// request for that device.
TEST_F(Rallio2Session, PerDeviceParametersAreAskedOfEveryDeviceInListOrder)
{
    // The IDs are deliberately unsorted: 303, 101, 202 shows list order, which ascending order
    // would not match.
    server->command(R"({"devices": [{"ID": 303, "Name": "c"}, {"ID": 101, "Name": "a"}, {"ID": 202, "Name": "b"}]})");
    startWorking();
    // The session asks the devices that are listed when it starts, so all three must be there
    // first.
    ASSERT_TRUE(server->waitFor([&] { return devices(hub).size() == 3; }));
    QSignalSpy asked(session, &EnhancedQuestionSession::getSessionParameters);
    EXPECT_TRUE(session->startSession(false));
    // ASSERT, because the loop below indexes the recorded signals and needs all three.
    ASSERT_EQ(asked.count(), 3);
    const quint32 order[] = {303, 101, 202};
    for (int i = 0; i < 3; ++i) {
        // The spy keeps each argument as a QVariant: the session, then the device, then the locale
        // value, which is 1 for each.
        EXPECT_EQ(asked.at(i).at(0).value<EnhancedQuestionSession*>(), session);
        EXPECT_EQ(asked.at(i).at(1).toUInt(), order[i]);
        EXPECT_EQ(asked.at(i).at(2).toInt(), 1);
    }
    EXPECT_TRUE(server->requests("startSessionAllDevices").isEmpty());

    AnswerLog log;
    log.recordCallbacks(session);
    EXPECT_TRUE(session->startSession(true));
    // Still 3 from the first start. Had the signal fired along with the callback, the count would
    // be 6.
    EXPECT_EQ(asked.count(), 3) << "the callback takes the place of the signal";
    EXPECT_EQ(log.lines, (QStringList{"cb-parameters 303 1 ", "cb-parameters 101 1 ", "cb-parameters 202 1 "}));
    for (quint32 uid : order)
        EXPECT_TRUE(session->sendSessionParameters(uid, 5, 2, true, QBitArray(), 0));
    ASSERT_TRUE(server->waitFor([&] { return server->requests("startSessionForDevice").size() >= 3; }));
    for (quint32 uid : order) {
        SCOPED_TRACE(uid);
        // One template serves all three devices, and only DeviceID is filled in for each. The cast
        // to int is needed because QJsonValue has no constructor for unsigned numbers.
        QJsonObject expected = json(R"({"id": 1001, "SessionParameters": {"TotalQuestions": 5,
                                         "StartingQuestionNumber": 2, "NavType": "BetweenSectionsAndQuestions"}})");
        expected.insert(QStringLiteral("DeviceID"), int(uid));
        EXPECT_EQ(requestFor(QStringLiteral("startSessionForDevice"), int(uid)), expected);
    }
}

// Answer texts of each kind reach the client through the core's decoding,
// by the display option and the math flag of the question sent to that
// device; a device without a question sent has its answer ignored.
TEST_F(Rallio2Session, AnswersReachTheSignalsAndCallbacksByTheQuestionSent)
{
    startWorking();
    const MultichoiceQuestion upper(1, "Pick", false, false, false, 4, 2, DisplayOption_UpperCase, "");
    const MultichoiceQuestion digits(2, "Pick", false, false, false, 4, 2, DisplayOption_Digits, "");
    const YesNoQuestion yesNo(3, "Agree?", false, false, false, true, YesNoQuestion::Answer_None);
    const TrueFalseQuestion trueFalse(4, "True?", false, false, false, false, TrueFalseQuestion::Answer_None);
    const LikertQuestion scale(5, "Rate", false, false, false, 5, 0);
    const NumericQuestion numeric(6, "How many?", false, false, false, 10, "");
    // Kept out of the table because its expected text comes from the translator at run time.
    const TextQuestion math(7, "Square of x?", false, false, false, 50, "", true);
    const TextQuestion plain(8, "Name?", false, false, false, 50, "", false);
    const SortInOrderQuestion sort(9, "Order", false, false, false, 3, 3, DisplayOption_LowerCase, "");
    // Each question goes to a device of its own, since the session decodes an answer by the
    // question last sent to that device. In the "true" row the lower-case spelling matches neither
    // "True" nor "False", so it becomes the byte C and is reported as 3.
    const struct {
        quint32 uid;
        const EnhancedQuestion* record;
        const char* answer;
        QString reported;
    } cases[] = {
        {11, &upper, "A, C", "choice 11 1 AC"},
        {12, &digits, "2,4", "choice 12 2 24"},
        {13, &yesNo, "No", "yesno 13 3 1"},
        {14, &trueFalse, "true", "truefalse 14 4 3"},
        {15, &scale, "4", "likert 15 5 4"},
        {16, &numeric, "-2.5", "numeric 16 6 -2.5"},
        {18, &plain, "Ann, Bo", "text 18 8 Ann, Bo"},
        {19, &sort, "c, a, b", "sort 19 9 cab"},
    };
    // All questions are sent before any answer is processed, so a mix-up between devices would
    // show as a wrong kind or question number.
    for (const auto& c : cases)
        ASSERT_TRUE(session->sendQuestion(c.uid, c.record));
    ASSERT_TRUE(session->sendQuestion(17, &math));

    AnswerLog log;
    log.recordSignals(session);
    QStringList expected;
    for (const auto& c : cases) {
        // The answer is handed straight to the session, without the server. The signals arrive
        // within the call, so the log can be compared without waiting.
        session->processResponse(hub, c.uid, QString::fromUtf8(c.answer), nullptr);
        expected << c.reported;
    }
    // No question was sent to device 99. The comparison covers the whole log, so any line for it
    // would fail.
    session->processResponse(hub, 99, QStringLiteral("A"), nullptr);
    EXPECT_EQ(log.lines, expected) << "the answer of device 99 is ignored";

    log.lines.clear();
    session->processResponse(hub, 17, QStringLiteral("x^{2}"), nullptr);
    QString mathml;
    // The expected text comes from the same translator the product offers, so equality alone would
    // not show that the result is good MathML. The two checks after it look at the start of the
    // text and run it through xmllint.
    ASSERT_EQ(system->translateTextLatexToMathml(QStringLiteral("x^{2}"), mathml, false), 0);
    EXPECT_EQ(log.lines, QStringList{"text 17 7 " + mathml});
    EXPECT_TRUE(mathml.startsWith(QLatin1String("<math"))) << mathml.toStdString();
    EXPECT_EQ(MathTestTools::xmllintErrors(mathml), QString());

    // Callbacks take the place of the signals.
    log.lines.clear();
    // The signal connections are still in place. If signals fired as well, lines without "cb-"
    // would appear between the expected ones.
    log.recordCallbacks(session);
    session->processResponse(hub, 11, QStringLiteral("B"), nullptr);
    session->processResponse(hub, 13, QStringLiteral("Yes"), nullptr);
    // "none" is not a number, so the answer byte is 0 and the scale answer is reported as 0.
    session->processResponse(hub, 15, QStringLiteral("none"), nullptr);
    EXPECT_EQ(log.lines, (QStringList{"cb-choice 11 1 B", "cb-yesno 13 3 2", "cb-likert 15 5 0"}));

    // A record refused by the hub's limits takes the device's last question
    // with it; the next one sent replaces it.
    const MultichoiceQuestion refused(20, "Pick", false, false, false, 7, 1, DisplayOption_UpperCase, "");
    // Device 11 had the upper-case choice question until now. The failed send must not leave it in
    // place, or the next answer would be decoded by a question the client meant to replace.
    EXPECT_FALSE(session->sendQuestion(11, &refused));
    log.lines.clear();
    session->processResponse(hub, 11, QStringLiteral("A"), nullptr);
    EXPECT_TRUE(log.lines.isEmpty()) << "the device's record went with the refused send";
    // The same record went to device 13 earlier. "Yes" from device 11 is now decoded as a yes/no
    // answer to question 3, no longer as a choice.
    ASSERT_TRUE(session->sendQuestion(11, &yesNo));
    session->processResponse(hub, 11, QStringLiteral("Yes"), nullptr);
    EXPECT_EQ(log.lines, QStringList{"cb-yesno 11 3 2"});
}

// Through the hub's own answer path: the server's answers, fetched on each
// device's "DeviceResponse" during the enhanced session, reach the session's
// signals decoded by the question sent; the beacon's question requests and
// shutdowns reach the session too.
TEST_F(Rallio2Session, BeaconAnswersAreFetchedAndReachTheSession)
{
    server->command(R"({"devices": [{"ID": 31, "Name": "a"}, {"ID": 32, "Name": "b"}]})");
    startWorking();
    // Both devices must be listed before questions and beacon signals for them are used.
    ASSERT_TRUE(server->waitFor([&] { return devices(hub).size() == 2; }));
    AnswerLog log;
    log.recordSignals(session);
    session->setDefaultSessionParameters(2, 3, false, QBitArray(), 0);
    session->useDefaultSessionParameters(true);
    ASSERT_TRUE(session->startSession(false));
    EXPECT_EQ(hub->sessionState(), 19);
    const MultichoiceQuestion choice(3, "Pick", false, false, false, 4, 2, DisplayOption_UpperCase, "");
    const TextQuestion math(4, "Half?", false, false, false, 40, "", true);
    ASSERT_TRUE(session->sendQuestion(31, &choice));
    ASSERT_TRUE(session->sendQuestion(32, &math));
    // The answers are keyed "device:question" and must be on the server before the signals below,
    // since each signal makes the hub fetch at once. The doubled backslash is JSON escaping for
    // \frac.
    server->command(R"({"answers": {"31:3": "B, D", "32:4": "\\frac{1}{2}"}})");
    // The signal names only the device and the question number; the answer text has to be fetched
    // with getQuestionResponse.
    queueSignal("DeviceResponse", 31, QStringLiteral("3"));
    queueSignal("DeviceResponse", 32, QStringLiteral("4"));
    ASSERT_TRUE(server->waitFor([&] { return log.lines.size() >= 2; })) << log.lines.join('\n').toStdString();
    QString mathml;
    ASSERT_EQ(system->translateTextLatexToMathml(QStringLiteral("\\frac{1}{2}"), mathml, false), 0);
    QStringList got = log.lines;
    // The two fetches may finish in either order, so the lines are sorted before the comparison.
    got.sort();
    EXPECT_EQ(got, (QStringList{"choice 31 3 BD", "text 32 4 " + mathml}));
    EXPECT_EQ(requestFor(QStringLiteral("getQuestionResponse"), 31),
              json(R"({"DeviceID": 31, "QuestionID": 3, "id": 1001})"));

    log.lines.clear();
    // Of "1,5" the session reports 5 as the requested question.
    queueSignal("QuestionRequest", 31, QStringLiteral("1,5"));
    // Waiting for the request's line before queueing the shutdown fixes the order of the two lines
    // compared below.
    ASSERT_TRUE(server->waitFor([&] { return !log.lines.isEmpty(); }));
    queueSignal("DeviceShutdown", 32, QStringLiteral(""));
    ASSERT_TRUE(server->waitFor([&] { return log.lines.size() >= 2; }));
    EXPECT_EQ(log.lines, (QStringList{"request 31 5 ", "shutdown 32 0 "}));

    // Stopping takes the hub's state from the 19 checked after the start back to 0.
    EXPECT_TRUE(session->stopSession());
    EXPECT_EQ(hub->sessionState(), 0);
}
