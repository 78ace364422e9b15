// The response-server hub's enhanced question session against the server
// model: what the server receives for records, parameters and messages (its
// request log compared as parsed JSON), and the answers it holds coming back
// through the hub's fetch and the core's decoding as the session's signals
// and callbacks.
#include "JsonText.h"
#include "LikertQuestion.h"
#include "MultichoiceQuestion.h"
#include "Rallio2EnhancedQuestionSession.h"
#include "Rallio2HubFixture.h"
#include "TextQuestion.h"
#include "YesNoQuestion.h"

#include <QSignalSpy>

class Rallio2Session : public Rallio2Hub {
protected:
    // The hub listed, with its session; the server's default serial is 1001.
    void startWorking()
    {
        start();
        ASSERT_TRUE(server->waitFor([&] { return listed(); })) << "the hub is listed once the beacon answers";
        hub = system->getRallio2Hub();
        ASSERT_TRUE(hub);
        session = qobject_cast<Rallio2EnhancedQuestionSession*>(hub->enhancedQuestionSession());
        ASSERT_TRUE(session);
    }

    // The parameters of the requests of that method for a device.
    QJsonObject requestFor(const QString& method, int deviceId)
    {
        for (const Request& r : server->requests(method))
            if (r.parameters.value(QStringLiteral("DeviceID")).toInt() == deviceId)
                return r.parameters;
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
    EXPECT_EQ(hub->enhancedQuestionSession(), session);

    const MultichoiceQuestion choice(4, "Pick two\nA:x: y\nB:z", true, false, false, 4, 2, DisplayOption_LowerCase,
                                     "ab");
    EXPECT_TRUE(session->sendQuestion(70001, &choice));
    const MultichoiceQuestion sevenOptions(5, "Too many", false, false, false, 7, 1, DisplayOption_UpperCase, "A");
    EXPECT_FALSE(session->sendQuestion(70003, &sevenOptions));
    EXPECT_EQ(hub->lastError(), Hub::Error_NumOfOptionsNotWithinTheRange);
    const TextQuestion math(6, "Simplify <math><mi>y</mi></math>", false, false, false, 40, "", true);
    ASSERT_TRUE(math.m_valid);
    EXPECT_TRUE(session->sendQuestion(70002, &math));
    const LikertQuestion scale(8, "Rate it", false, false, false, 4, 0);
    EXPECT_TRUE(session->sendQuestion(70004, &scale));

    ASSERT_TRUE(server->waitFor([&] { return server->requests("sendQuestion").size() >= 3; }));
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
    EXPECT_EQ(server->requests("sendQuestion").size(), 3);
    EXPECT_TRUE(requestFor(QStringLiteral("sendQuestion"), 70003).isEmpty());
}

// Shared parameters go to every device in one request; the session is started.
TEST_F(Rallio2Session, SharedParametersStartTheSessionOfAllDevices)
{
    startWorking();
    session->setDefaultSessionParameters(12, 3, true, QBitArray(8, true), 5);
    session->useDefaultSessionParameters(true);
    QSignalSpy asked(session, &EnhancedQuestionSession::getSessionParameters);
    EXPECT_TRUE(session->startSession(false));
    EXPECT_TRUE(session->isStarted());
    ASSERT_TRUE(server->waitFor([&] { return !server->requests("startSessionAllDevices").isEmpty(); }));
    EXPECT_EQ(server->requests("startSessionAllDevices").value(0).parameters,
              json(R"({"id": 1001, "SessionParameters": {"TotalQuestions": 12, "StartingQuestionNumber": 3,
                        "NavType": "BetweenSectionsAndQuestions"}})"));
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
    EXPECT_TRUE(session->sendMessage(1, Flags(6), "review"));
    EXPECT_TRUE(session->sendMessage(2, Flags(2), "yes or no"));
    EXPECT_TRUE(session->sendMessage(3, Flags(1), "dismissable"));
    EXPECT_TRUE(session->sendMessage(4, Flags(0), "fixed"));
    EXPECT_TRUE(session->sendPopUpMessage(5, true, "pop"));
    EXPECT_TRUE(session->sendNoMoreQuestionsNotification(6, "no more"));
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
        const QJsonObject sent = requestFor(QString::fromLatin1(e.method), e.device);
        EXPECT_EQ(sent, json(e.parameters)) << text(sent).toStdString();
    }
}
