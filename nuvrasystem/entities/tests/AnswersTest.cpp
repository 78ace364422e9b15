// How the sets handle answers, tried on a few of them: records replaced by a
// get, the ID written back by a put, failures of every kind, value documents
// nested in deltas, texts beyond ASCII, and a failed put that is retried.
#include "EntityFixture.h"

#include "AssessmentResponseBase.h"
#include "DateTime.h"
#include "ResourceType.h"
#include "SchoolStaffEnrollment.h"
#include "TimeSpan.h"

namespace {

// Re-exports the inherited records as public, so a test can check the length of the list and reach
// entries past the first. The set's own getters, such as getID, answer from the first record only.
class SectionsView : public Nuvra::Class_sections {
public:
    using Nuvra::Class_sections::records;
};

}  // namespace

// Tests that use exchange follow one pattern: script an answer, call an operation, compare the
// parameters that were sent, then look at the slots that ran. The tests that need other statuses,
// delays or overlapping requests talk to the server directly instead.
class AnswersTest : public EntityFixture {
protected:
    // Scripts the answer, sends, and returns the parameters the server got once
    // the caller has seen that many more calls.
    QJsonObject exchange(const QByteArray& answer, const std::function<void()>& call, int calls)
    {
        // Calls pile up in the receiver, so the wait counts from what is already there. With 2
        // recorded calls and calls = 2, it waits until there are 4.
        const int before = receiver.calls.size();
        // The answer must be scripted before call runs, because the request goes out from inside
        // call.
        server.reply(answer);
        call();
        const QJsonObject parameters = RpcServer::document(server.nextRequest()).value("parameters").toObject();
        // A non-fatal check, since gtest's ASSERT macros can't be used in a function that returns
        // a value. The wait is for at least that many calls, so a test that must exclude extra
        // ones compares receiver.forms() itself.
        EXPECT_TRUE(waitForCalls(before + calls)) << answer.constData();
        return parameters;
    }
};

// One set goes through four shapes of a get: an array of two, a single object, an empty array, and
// the put and delete that follow from each state. The section's ID (26) and IdClass (3) differ on
// purpose, so mixing them up would show.
TEST_F(AnswersTest, GetReplacesTheRecordsAndTheSectionIdIsItsOwnField)
{
    SectionsView sections;
    exchange(R"({"result":[{"ID":26,"Name":"5A","IdClass":3},{"ID":27,"Name":"5B"}]})",
             [&] { sections.doGet(&receiver, "done", "failed"); }, 2);
    // Fatal, because records.at(1) below needs the second entry to exist.
    ASSERT_EQ(sections.records.size(), 2);
    EXPECT_EQ(sections.getID(), 26);
    EXPECT_EQ(sections.getIdClass(), 3);
    EXPECT_EQ(sections.records.at(1)->getName(), QStringLiteral("5B"));
    // Every key that came back goes out again with the next put.
    EXPECT_EQ(exchange(R"({"result":{"ID":26}})", [&] { sections.doPut(&receiver, "done", "failed"); }, 2),
              json(R"({"document":{"ID":26,"IdClass":3,"Name":"5A","id":26}})"));
    // Delete sends only the lower-case id, taken from the first record. None of the changed keys
    // go with it.
    EXPECT_EQ(exchange(R"({"result":"success"})", [&] { sections.doDelete(&receiver, "done", "failed"); }, 2),
              json(R"({"id":26})"));

    // The result may also be a bare object, which becomes a single record. The two earlier records
    // are replaced and not merged, so Name, absent from this answer, is back at its empty default.
    exchange(R"({"result":{"ID":30,"GradeWeight":1.5}})", [&] { sections.doGet(&receiver, "done", "failed"); }, 2);
    ASSERT_EQ(sections.records.size(), 1);
    EXPECT_EQ(sections.getGradeWeight(), 1.5);
    EXPECT_EQ(sections.getName(), QString());

    // An empty array is a successful get, hence two calls again. It leaves no records, and the
    // getters then answer with defaults: 0, an empty list, an invalid QVariant.
    exchange(R"({"result":[]})", [&] { sections.doGet(&receiver, "done", "failed"); }, 2);
    EXPECT_TRUE(sections.records.isEmpty());
    EXPECT_EQ(sections.getID(), 0);
    EXPECT_EQ(sections.getTeachers(), QVariantList());
    EXPECT_FALSE(sections.getRoom().isValid());
    EXPECT_EQ(exchange(R"({"result":"success"})", [&] { sections.doDelete(&receiver, "done", "failed"); }, 2),
              json(R"({"id":0})"));
    EXPECT_EQ(sections.records.size(), 1) << "the delete appended a default record for its id";
}

// Runs one table through put and delete. A put succeeds on a result with a non-zero ID, or on the
// word success in any letter case if the record already has an ID. A delete succeeds on the word
// alone, so the object {"ok":true} counts as a failure.
TEST_F(AnswersTest, PutAndDeleteOutcomes)
{
    struct Case {
        const char* answer;
        bool put;
        int idBefore;
        QStringList forms;
        int idAfter;
        // What the failure slot receives: the result itself if it is an object, and an empty map
        // if it is a plain word such as "deleted". Successful cases leave it invalid, and it is
        // not compared for them.
        QVariant failure;
    };
    // The second and third rows differ in the ID held before: the word success with ID 9 is a
    // success, while with ID 0 it is a failure, as no ID is known to write back. The fourth row
    // shows that an answered ID of 0 fails and leaves the old 4 in place.
    const Case cases[] = {
        {R"({"result":{"ID":17}})", true, 0, {"typed", "value"}, 17, {}},
        {R"({"result":"sUcCeSs"})", true, 9, {"typed", "value"}, 9, {}},
        {R"({"result":"SUCCESS"})", true, 0, {"failure"}, 0, QVariantMap()},
        {R"({"result":{"ID":0,"Why":"x"}})", true, 4, {"failure"}, 4, QVariantMap{{"ID", 0}, {"Why", "x"}}},
        {R"({"result":"Success"})", false, 4, {"typed", "value"}, 4, {}},
        {R"({"result":"deleted"})", false, 4, {"failure"}, 4, QVariantMap()},
        {R"({"result":{"ok":true}})", false, 4, {"failure"}, 4, QVariantMap{{"ok", true}}},
    };
    for (const Case& c : cases) {
        // A new set for each row, so no changed key from an earlier row gets into a later put.
        Nuvra::Users users;
        users.setID(c.idBefore);
        // Also drops entity pointers to the previous row's set, which no longer exists, and makes
        // calls.at(0) this row's first call.
        receiver.calls.clear();
        exchange(c.answer,
                 [&] { c.put ? users.doPut(&receiver, "done", "failed") : users.doDelete(&receiver, "done", "failed"); },
                 c.forms.size());
        EXPECT_EQ(receiver.forms(), c.forms) << c.answer;
        EXPECT_EQ(users.getID(), c.idAfter) << c.answer;
        if (c.forms.first() == QLatin1String("typed"))
            EXPECT_EQ(receiver.calls.at(0).entity, &users) << c.answer;
        else
            EXPECT_EQ(receiver.calls.at(0).value, c.failure) << c.answer;
        // Two forms mean success. For the first row the follow-up put carries 17 both as ID,
        // because the write-back marked it as changed, and as id, which goes with every put here.
        if (c.put && c.forms.size() == 2) {
            // The ID written back through the setter goes out with the next put.
            EXPECT_EQ(exchange(R"({"result":"success"})", [&] { users.doPut(&receiver, "done", "failed"); }, 2),
                      (QJsonObject{{"document", QJsonObject{{"ID", c.idAfter}, {"id", c.idAfter}}}}));
        }
    }
}

// Success slots are looked up by name and argument types, and a form the caller doesn't declare is
// skipped without an error. That is why the expected number of calls is 1 for plain and typedOnly,
// but 2 for done.
TEST_F(AnswersTest, ACallerMayDeclareEitherSuccessForm)
{
    Nuvra::Schools schools;
    exchange(R"({"result":{"ID":3}})", [&] { schools.doGet(&receiver, "plain", "failed"); }, 1);
    EXPECT_EQ(receiver.forms(), QStringList{"value"});
    EXPECT_EQ(receiver.calls.at(0).value, QVariant(QVariantMap{{"ID", 3}}));
    receiver.calls.clear();
    // The entity is handed over after the ID has been written back, so a typed slot can read the
    // new value from it.
    exchange(R"({"result":{"ID":4}})", [&] { schools.doPut(&receiver, "typedOnly", "failed"); }, 1);
    EXPECT_EQ(receiver.forms(), QStringList{"typed"});
    EXPECT_EQ(receiver.calls.at(0).entity, &schools);
    EXPECT_EQ(schools.getID(), 4);
    // One that declares both is called twice, first with the entity.
    receiver.calls.clear();
    exchange(R"({"result":{"ID":3}})", [&] { schools.doGet(&receiver, "done", "failed"); }, 2);
    EXPECT_EQ(receiver.forms(), (QStringList{"typed", "value"}));
}

// Get, put, delete and the custom operations all report server and network errors through the
// failure slot. They part ways on an unreadable body: get, put and delete fail with an empty map,
// while count, discover and custom operations still call the success slot, with 0 or an invalid
// value.
TEST_F(AnswersTest, FailuresOfTheNetworkTheServerAndTheAnswer)
{
    Nuvra::Networks networks;
    networks.setID(2);
    // Has both an error and a null result. The error decides, even for count, which would
    // otherwise deliver a number.
    const char* serverError = R"({"error":{"code":-32000,"message":"no such network"},"result":null})";
    struct Case {
        QByteArray body;
        int status;
        std::function<void()> call;
        QString form;
        std::function<void(const QVariant&)> check;
    };
    EntityReceiver& r = receiver;
    // JSON null arrives as an invalid value: compared as JSON.
    const auto isServerError = [&](const QVariant& v) {
        EXPECT_EQ(QJsonObject::fromVariantMap(v.toMap()), json(serverError));
    };
    // An HTTP error never gets as far as the body: the map is built on the client, with Qt's own
    // error code for status 500.
    const auto isNetworkError = [](const QVariant& v) {
        const QVariantMap error = v.toMap().value("error").toMap();
        EXPECT_EQ(error.value("type"), QVariant("network"));
        EXPECT_EQ(error.value("message"), QVariant("connection error"));
        EXPECT_EQ(error.value("code"), QVariant(int(QNetworkReply::InternalServerError)));
    };
    const auto isEmptyMap = [](const QVariant& v) { EXPECT_EQ(v, QVariant(QVariantMap())); };
    const auto isInvalid = [](const QVariant& v) { EXPECT_FALSE(v.isValid()); };
    const auto isZero = [](const QVariant& v) { EXPECT_EQ(v, QVariant(0)); };
    const Case cases[] = {
        {serverError, 200, [&] { networks.doGet(&r, "done", "failed"); }, "failure", isServerError},
        {serverError, 200, [&] { networks.doJoinNetwork(&r, "done", "failed"); }, "failure", isServerError},
        {serverError, 200, [&] { networks.doCount(&r, "done", "failed"); }, "failure", isServerError},
        {"{}", 500, [&] { networks.doPut(&r, "done", "failed"); }, "failure", isNetworkError},
        {"{}", 500, [&] { networks.doAddUser(1, false, &r, "done", "failed"); }, "failure", isNetworkError},
        // An answer that is no JSON object.
        {"<html>busy</html>", 200, [&] { networks.doGet(&r, "done", "failed"); }, "failure", isEmptyMap},
        {"[1,2]", 200, [&] { networks.doPut(&r, "done", "failed"); }, "failure", isEmptyMap},
        {"{\"result\":", 200, [&] { networks.doDelete(&r, "done", "failed"); }, "failure", isEmptyMap},
        {"", 200, [&] { networks.doCount(&r, "done", "failed"); }, "int", isZero},
        {"null", 200, [&] { networks.doDiscover(&r, "done", "failed"); }, "value-only", isInvalid},
        {"\x01\x02", 200, [&] { networks.doLeaveNetwork(&r, "done", "failed"); }, "value", isInvalid},
    };
    for (const Case& c : cases) {
        receiver.calls.clear();
        server.reply(c.body, c.status);
        c.call();
        server.nextRequest();
        // Fatal, since calls.at(0) below may not be read from an empty list.
        ASSERT_TRUE(waitForCalls(1)) << c.body.constData();
        // Gives events that are still pending a chance to run, so that an unwanted second call
        // would show up in the forms compared next.
        QTest::qWait(0);
        EXPECT_EQ(receiver.forms(), QStringList{c.form}) << c.body.constData();
        c.check(receiver.calls.at(0).value);
    }
    // One set is shared by all rows, so this single check covers every get, put and delete above.
    EXPECT_EQ(networks.getID(), 2) << "no failure touched the records";
}

// Sending a put lowers the changed marks, and a failure must raise them again or the edit would be
// lost. Five different failures in a row have to produce the very same document each time.
TEST_F(AnswersTest, AFailedPutSendsItsChangeAgainOnTheRetry)
{
    Nuvra::Items items;
    items.setID(40);
    // Reading the delta lowers the mark that setID raised. The result is dropped on purpose, so
    // that only Title and Points count as changes, while id still goes out with the put.
    items.getFirst()->getDelta();
    items.setTitle("Fractions")->setPoints(2.5);
    const QJsonObject change = json(R"({"document":{"Points":2.5,"Title":"Fractions","id":40}})");
    struct Failure {
        QByteArray body;
        int status;
    };
    const Failure failures[] = {
        {R"({"error":{"code":1,"message":"locked"}})", 200},
        {"{}", 503},
        {R"({"result":{"ID":0}})", 200},
        {R"({"result":"failed"})", 200},
        {"not json", 200},
    };
    for (const Failure& f : failures) {
        receiver.calls.clear();
        server.reply(f.body, f.status);
        items.doPut(&receiver, "done", "failed");
        EXPECT_EQ(RpcServer::document(server.nextRequest()).value("parameters").toObject(), change) << f.body.constData();
        // The next round may start only after the failure has been handled. Until then the marks
        // are still down, and another put would go out without Title and Points.
        ASSERT_TRUE(waitForCalls(1));
        EXPECT_EQ(receiver.forms(), QStringList{"failure"}) << f.body.constData();
    }
    receiver.calls.clear();
    EXPECT_EQ(exchange(R"({"result":"success"})", [&] { items.doPut(&receiver, "done", "failed"); }, 2), change);
    // After the success the change is gone; the ID written back is all that is new.
    EXPECT_EQ(exchange(R"({"result":"success"})", [&] { items.doPut(&receiver, "done", "failed"); }, 2),
              json(R"({"document":{"ID":40,"id":40}})"));
}

// Two puts overlap and the older one fails last. A key is raised again only if no later put
// carried it, so Name stays down after "Anne" went out, while Email, sent by the first put alone,
// is raised.
TEST_F(AnswersTest, AFailedPutLeavesKeysThatWereSetAgainOrCarriedSince)
{
    Nuvra::Students students;
    students.setID(3);
    students.getFirst()->getDelta();
    // The first put waits on the server while the second carries a newer name.
    server.script({{"match", "\"Ann\""}, {"delay", 0.3}, {"body", R"({"error":{"code":1}})"}});
    // The quotation marks belong to the match: without them "Ann" would also fit the request with
    // "Anne".
    server.script({{"match", "\"Anne\""}, {"body", R"({"result":"success"})"}});
    students.setName("Ann")->setEmail("a@x")->doPut(&receiver, "done", "failed");
    // Carries Name alone, because the first put already lowered the mark of Email when it was
    // sent.
    students.setName("Anne")->doPut(&receiver, "done", "failed");
    // The two requests may reach the server in either order, so they are collected and looked up
    // instead of compared one by one.
    QJsonArray sent;
    for (int i = 0; i < 2; ++i)
        sent.append(RpcServer::document(server.nextRequest()).value("parameters").toObject());
    EXPECT_TRUE(sent.contains(json(R"({"document":{"Email":"a@x","Name":"Ann","id":3}})"))) << QJsonDocument(sent).toJson(QJsonDocument::Compact).constData();
    EXPECT_TRUE(sent.contains(json(R"({"document":{"Name":"Anne","id":3}})"))) << QJsonDocument(sent).toJson(QJsonDocument::Compact).constData();
    // Three calls: the typed and value forms of the second put, and one failure for the first.
    ASSERT_TRUE(waitForCalls(3));
    EXPECT_EQ(receiver.forms().count("failure"), 1);
    // Only the e-mail, which nothing carried since, is sent again.
    EXPECT_EQ(exchange(R"({"result":"success"})", [&] { students.doPut(&receiver, "done", "failed"); }, 2),
              json(R"({"document":{"Email":"a@x","ID":3,"id":3}})"));

    // A get that replaced the records leaves nothing to raise.
    server.script({{"match", "put"}, {"delay", 0.3}, {"body", R"({"error":{"code":1}})"}});
    server.script({{"match", "get"}, {"body", R"({"result":{"ID":3}})"}});
    receiver.calls.clear();
    students.setName("Bo")->doPut(&receiver, "done", "failed");
    // Starts while the put is still waiting for its delayed error, so the record that put was sent
    // from is gone when the failure arrives.
    students.doGet(&receiver, "done", "failed");
    server.nextRequest();
    server.nextRequest();
    ASSERT_TRUE(waitForCalls(3));
    // The keys of a get's answer count as changed, here ID. Emptying the delta first leaves only
    // id for the last put.
    students.getFirst()->getDelta();
    EXPECT_EQ(exchange(R"({"result":"success"})", [&] { students.doPut(&receiver, "done", "failed"); }, 2),
              json(R"({"document":{"id":3}})"));
}

// A nested document adds its own delta to the put, not all its values. Setting alone marks a key,
// and reading the delta lowers the marks.
TEST_F(AnswersTest, ValueDocumentsInDeltas)
{
    Nuvra::TimeSpan span;
    EXPECT_TRUE(span.getDelta().isEmpty());
    span.setTicks(5);
    span.setTotalSeconds(0.5);
    EXPECT_EQ(span.getDelta(), (QVariantMap{{"Ticks", 5}, {"TotalSeconds", 0.5}}));
    EXPECT_TRUE(span.getDelta().isEmpty());

    Nuvra::AssessmentResponseBase response;
    response.setPointsEarned(2.5);
    EXPECT_EQ(response.getDelta(), (QVariantMap{{"PointsEarned", 2.5}}));
    EXPECT_TRUE(response.getDelta().isEmpty());

    // Written through the property system, a value goes through the setter.
    Nuvra::DateTime date;
    EXPECT_TRUE(date.setProperty("DayOfWeek", "Tuesday"));
    EXPECT_EQ(date.getDayOfWeek(), QStringLiteral("Tuesday"));
    date.setYear(2026);

    Nuvra::SchoolStaffEnrollment enrolment;
    enrolment.setSchoolId(4);
    enrolment.setEnrollmentCode(QVariant());
    // Nothing is set on this one, yet it must keep its place in the list, as {}.
    Nuvra::SchoolStaffEnrollment unchanged;
    Nuvra::ResourceType resource;
    resource.setORMModified(true);

    Nuvra::Staff_members staff;
    staff.setID(31);
    staff.getFirst()->getDelta();
    // The variant refers to the date itself and is no snapshot: the date is put into two sets, and
    // its delta is read only when a put is sent.
    staff.setStaffEnrollments({enrolment.toVariant(), unchanged.toVariant()})->setCreationTime(date.toVariant());
    Nuvra::Items items;
    items.setID(8);
    items.getFirst()->getDelta();
    items.setCreationTime(date.toVariant())->setPassage(resource.toVariant());

    // Must go before the put of items, which expects an empty CreationTime because this one has
    // already taken the date's changes.
    const QJsonObject staffSent =
        exchange(R"({"result":"success"})", [&] { staff.doPut(&receiver, "done", "failed"); }, 2);
    EXPECT_EQ(staffSent, json(R"({"document":{"CreationTime":{"DayOfWeek":"Tuesday","Year":2026},
                                               "StaffEnrollments":[{"EnrollmentCode":null,"SchoolId":4},{}],
                                               "id":31}})"));
    // The date's flags went down with the first delta that carried it.
    EXPECT_EQ(exchange(R"({"result":"success"})", [&] { items.doPut(&receiver, "done", "failed"); }, 2),
              json(R"({"document":{"CreationTime":{},"Passage":{"ORMModified":true},"id":8}})"));

    // A failed put raises the nested document's keys again too.
    date.setMonth(3);
    server.reply(R"({"error":{"code":1}})");
    items.setCreationTime(date.toVariant())->doPut(&receiver, "done", "failed");
    EXPECT_EQ(RpcServer::document(server.nextRequest()).value("parameters").toObject(),
              json(R"({"document":{"CreationTime":{"Month":3},"ID":8,"id":8}})"));
    // Two calls each from the successful puts of staff and items, plus the failure, make five.
    ASSERT_TRUE(waitForCalls(5));
    EXPECT_EQ(exchange(R"({"result":"success"})", [&] { items.doPut(&receiver, "done", "failed"); }, 2),
              json(R"({"document":{"CreationTime":{"Month":3},"ID":8,"id":8}})"));
}

TEST_F(AnswersTest, TextsBeyondAsciiThroughGetAndPut)
{
    // Mixes accented Latin, Japanese and a four-byte UTF-8 character, which QString holds as a
    // surrogate pair, so a conversion through a narrower encoding would lose text.
    const QString name = QString::fromUtf8("Zoë Ólafsdóttir 東京 \xF0\x9F\x98\x80");
    Nuvra::Users users;
    QJsonObject answer{{"result", QJsonObject{{"ID", 12}, {"NameFirst", name}}}};
    exchange(QJsonDocument(answer).toJson(QJsonDocument::Compact),
             [&] { users.doGet(&receiver, "done", "failed"); }, 2);
    EXPECT_EQ(users.getNameFirst(), name);
    users.getFirst()->getDelta();
    const QString last = QString::fromUtf8("Müller-Łukasz «ß»");
    EXPECT_EQ(exchange(R"({"result":"success"})", [&] { users.setNameLast(last)->doPut(&receiver, "done", "failed"); }, 2),
              (QJsonObject{{"document", QJsonObject{{"NameLast", last}, {"id", 12}}}}));
    // Custom operations send their arguments by name next to the record's id and report in the
    // value form only, hence one call.
    EXPECT_EQ(exchange(R"({"result":true})",
                       [&] { users.doSetMetadataValue(QString::fromUtf8("Fach"), name, &receiver, "done", "failed"); },
                       1),
              (QJsonObject{{"Key", "Fach"}, {"Value", name}, {"id", 12}}));
}
