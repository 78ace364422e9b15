/*
 * Checks how the entity set Probes turns calls into RPC requests, how answers change its records
 * and which slot overloads of the caller then run. A test scripts an answer, calls a do method
 * with a receiver and two slot names, and compares the parameters sent, the records and the
 * receiver's list of calls. The set and the receiver are fixture members, so records, IDs and
 * calls carry over from step to step within a test; calls are therefore cleared in between or
 * counted as a running total. A successful get, put or delete calls the success slot twice, first
 * with the set and then with the reply and its value.
 */
#include "AdapterSync.h"
#include "Probes.h"
#include "RpcFixture.h"

using Nuvra::Probes;

namespace {

// Lets a test see every record, not only the first.
class ProbesView : public Probes {
public:
    using Probes::records;
};

// Deletes itself in the first of the two success calls of a get.
class Vanishing : public QObject {
    Q_OBJECT
public:
    // The counters are static because the object no longer exists when the test reads them.
    static inline int typedCalls = 0;
    static inline int valueCalls = 0;
public slots:
    void done(Nuvra::Probes*)
    {
        ++typedCalls;
        // Has to stay the last statement, since no member may be touched afterwards. The entity
        // must then notice that its receiver is gone and leave out the second call.
        delete this;
    }
    void done(QNetworkReply*, QVariant) { ++valueCalls; }
};

}  // namespace

class DocumentEntityTest : public RpcFixture {
protected:
    // Scripts {"result": <result>} for the next request, makes it, and waits for
    // that many calls of the caller's slots.
    void answer(const char* result, const std::function<void()>& call, int calls = 1)
    {
        // Waiting relative to the calls already recorded lets a test use this helper repeatedly
        // without clearing the list.
        const int before = receiver.calls.size();
        server.reply(QByteArray("{\"result\":") + result + "}");
        call();
        // Taking the request off the server's record matters beyond this helper: a later
        // nextParameters() then sees the following request and not this one.
        sent = server.nextRequest();
        // A failed assertion leaves this helper but not the test that called it. The default of
        // one call suits failures, counts, discovers and operations; a successful get, put or
        // delete needs 2.
        ASSERT_TRUE(waitForCalls(receiver, before + calls)) << result;
    }

    ProbesView probes;
    Receiver receiver;
    QJsonObject sent;
};

TEST_F(DocumentEntityTest, StandardRequestsOfTheSet)
{
    struct Case {
        std::function<QNetworkReply*()> call;
        const char* method;
        const char* parameters;
        const char* alsoSent = nullptr;  // a second request of the same call
    };
    Receiver& r = receiver;
    // The order of the cases is part of the test, because they run on one set. The ID 42 set for
    // the third get reappears in ping, rename and attach. Filters are used up by one request: the
    // count after the filtered count sends {}. While filters are present, they replace the id in
    // the parameters. Status is sent without an id even though the record has one.
    const Case cases[] = {
        {[&] { return probes.doGet(&r, "done", "failed"); }, "entities/probes/get", "{\"id\":0}"},
        {[&] { return probes.doDelete(&r, "done", "failed"); }, "entities/probes/delete", "{\"id\":0}"},
        {[&] { return probes.doPut(&r, "done", "failed"); }, "entities/probes/put", "{\"document\":{\"id\":0}}"},
        // The second put leaves before any answer (a failed put raises its keys
        // again); the two may reach the server in either order.
        {[&] {
             // The first put takes the changed name with it, so the second one, sent before an
             // answer, has nothing left but the id.
             probes.setName("x")->doPut(&r, "done", "failed");
             return probes.doPut(&r, "done", "failed");
         },
         "entities/probes/put", "{\"document\":{\"Name\":\"x\",\"id\":0}}", "{\"document\":{\"id\":0}}"},
        {[&] { return probes.pageFilter(20, 1)->labelFilter("l")->doGet(&r, "done", "failed"); },
         "entities/probes/get",
         "{\"filters\":{\"LabelFilter\":{\"Label\":\"l\"},\"PageFilter\":{\"PageNumber\":1,\"PageSize\":20}}}"},
        {[&] { return probes.setID(42)->doGet(&r, "done", "failed"); }, "entities/probes/get", "{\"id\":42}"},
        {[&] { return probes.queryFilter("q")->sortFilter("asc", "Name")->doCount(&r, "done", "failed"); },
         "entities/probes/count",
         "{\"filters\":{\"QueryFilter\":{\"Query\":\"q\"},\"SortFilter\":{\"Direction\":\"asc\",\"Field\":\"Name\"}}}"},
        {[&] { return probes.doCount(&r, "done", "failed"); }, "entities/probes/count", "{}"},
        {[&] { return probes.setFilter("s")->rangeFilter(1, 9)->doDiscover(&r, "done", "failed"); },
         "entities/probes/discover", "{\"filters\":{\"RangeFilter\":{\"From\":1,\"To\":9},\"SetFilter\":{\"Set\":\"s\"}}}"},
        {[&] { return probes.doPing(&r, "done", "failed"); }, "entities/probes/ping", "{\"id\":42}"},
        {[&] { return probes.doRename("n", true, &r, "done", "failed"); }, "entities/probes/rename",
         "{\"Force\":true,\"Name\":\"n\",\"id\":42}"},
        {[&] { return probes.doAttach(QVariant(), {1, "a"}, &r, "done", "failed"); }, "entities/probes/attach",
         "{\"Items\":[1,\"a\"],\"Note\":null,\"id\":42}"},
        {[&] { return probes.doStatus(&r, "done", "failed"); }, "entities/probes/status", "{}"},
    };
    // Counts requests rather than cases: 13 cases make 14 requests, as one of them puts twice.
    int requests = 0;
    for (const Case& c : cases) {
        c.call();
        QJsonArray expected{json(c.parameters)};
        if (c.alsoSent)
            expected.append(json(c.alsoSent));
        QJsonArray sent;
        for (int i = 0; i < expected.size(); ++i, ++requests) {
            const QJsonObject document = RpcServer::document(server.nextRequest());
            EXPECT_EQ(document.value("method").toString(), QString::fromLatin1(c.method));
            sent.append(document.value("parameters").toObject());
        }
        // Puts a swapped pair into the expected order. If the first request already matches,
        // nothing is moved and a wrong second one still fails below.
        if (sent.size() == 2 && sent.at(0) != expected.at(0))
            sent = QJsonArray{sent.at(1), sent.at(0)};
        EXPECT_EQ(sent, expected) << c.method << " " << c.parameters;
    }
    // Waits for at least one call per request, so that answers still under way do not outlast the
    // test. The comparison is >= because one answer may give two calls.
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.calls.size() >= requests; }, 10000));
}

TEST_F(DocumentEntityTest, OverloadsAnswerThroughTheirOwnSlots)
{
    const QMetaObject* meta = probes.metaObject();
    EXPECT_STREQ(meta->superClass()->className(), "Nuvra::Entity");
    QStringList declared;
    // Starting at methodOffset() leaves out inherited methods. The list is compared completely and
    // in order, so a slot added to Probes has to be added here too. Overloads are told apart by a
    // number: the two forms of rename answer through onRename0 and onRename1.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        declared << QString::fromLatin1(meta->method(i).methodSignature());
    EXPECT_EQ(declared, (QStringList{
                         "onFailure(QNetworkReply*,QVariantMap)", "onGet(QNetworkReply*,QVariantMap)",
                         "onPut(QNetworkReply*,QVariantMap)", "onDelete(QNetworkReply*,QVariantMap)",
                         "onCount(QNetworkReply*,QVariantMap)", "onDiscover(QNetworkReply*,QVariantMap)",
                         "onPing0(QNetworkReply*,QVariantMap)", "onRename0(QNetworkReply*,QVariantMap)",
                         "onRename1(QNetworkReply*,QVariantMap)", "onAttach0(QNetworkReply*,QVariantMap)",
                         "onStatus0(QNetworkReply*,QVariantMap)"}));
    QNetworkReply* one = probes.doRename("one", &receiver, "done", "failed");
    QNetworkReply* two = probes.doRename("two", false, &receiver, "done", "failed");
    ASSERT_TRUE(waitForCalls(receiver, 2));
    EXPECT_EQ(receiver.forms(), (QStringList{"value", "value"}));
    // Both requests are under way together and may be answered in either order, but each reply has
    // to turn up exactly once.
    EXPECT_TRUE((receiver.calls.at(0).reply == one && receiver.calls.at(1).reply == two) ||
                (receiver.calls.at(0).reply == two && receiver.calls.at(1).reply == one));
}

TEST_F(DocumentEntityTest, TypedAccessorsWriteEveryRecordAndReadTheFirst)
{
    // A fresh set already holds one default record, so these become the second and third.
    probes.add({{"ID", 2}});
    probes.add({{"ID", 3}});
    // A setter returns the set itself, which makes chaining possible, and writes to the three
    // records alike.
    EXPECT_EQ(probes.setScore(1.5)->setTags({1})->setActive(true), &probes);
    for (Nuvra::ProbesRecord* record : probes.records) {
        EXPECT_EQ(record->getScore(), 1.5);
        EXPECT_TRUE(record->getActive());
    }
    // Comes from the default record in front; the added IDs 2 and 3 are not looked at.
    EXPECT_EQ(probes.getID(), 0);
    EXPECT_EQ(probes.getTags(), QVariantList{1});
    // From here on the set is empty, unlike a fresh one. The first getter then appends a record
    // and the second one reads it, which leaves a single record.
    probes.clear();
    probes.setName("nowhere");
    EXPECT_TRUE(probes.records.isEmpty()) << "a setter writes nothing without records";
    EXPECT_EQ(probes.getName(), QString());
    EXPECT_FALSE(probes.getNote().isValid());
    EXPECT_EQ(probes.records.size(), 1) << "a getter appends one default record";
}

TEST_F(DocumentEntityTest, GetReplacesTheRecordsByTheResult)
{
    // One object updates the typed fields it names. The null for Score is passed over, while Note
    // can hold a null and takes it, so the put below sends Note but neither Score nor the
    // undeclared Bogus.
    answer("{\"ID\":5,\"Name\":\"x\",\"Note\":null,\"Score\":null,\"Bogus\":1}",
           [&] { probes.doGet(&receiver, "done", "failed"); }, 2);
    EXPECT_EQ(receiver.forms(), (QStringList{"typed", "value"}));
    EXPECT_EQ(receiver.calls.at(0).entity, &probes);
    EXPECT_EQ(probes.getID(), 5);
    EXPECT_EQ(probes.getName(), QStringLiteral("x"));
    // Keys that came back are sent back; a null never overwrote a typed field.
    probes.doPut(&receiver, "done", "failed");
    EXPECT_EQ(nextParameters(), json("{\"document\":{\"ID\":5,\"Name\":\"x\",\"Note\":null,\"id\":5}}"));
    ASSERT_TRUE(waitForCalls(receiver, 3));

    // An array gives one record per element, in order, and replaces the record of the previous
    // get.
    answer("[{\"ID\":1},{\"ID\":2,\"Name\":\"b\"},7]", [&] { probes.doGet(&receiver, "done", "failed"); }, 2);
    ASSERT_EQ(probes.records.size(), 3);
    EXPECT_EQ(probes.records.at(1)->getName(), QStringLiteral("b"));
    EXPECT_EQ(probes.records.at(2)->getID(), 0) << "an element that is no object gives a default record";

    // A result that holds no records is still a success: the set is emptied and both success calls
    // are made.
    for (const char* nothing : {"[]", "\"text\"", "12"}) {
        receiver.calls.clear();
        answer(nothing, [&] { probes.doGet(&receiver, "done", "failed"); }, 2);
        EXPECT_EQ(receiver.forms(), (QStringList{"typed", "value"})) << nothing;
        EXPECT_TRUE(probes.records.isEmpty()) << nothing;
    }
    // Reading the ID of the empty set appends a default record. Together with the one added next
    // this makes the two records counted in the loop below.
    EXPECT_EQ(probes.getID(), 0);

    probes.add({{"ID", 9}});
    for (const char* invalid : {"{\"result\":null}", "{}"}) {
        receiver.calls.clear();
        // Sent without answer(), which would wrap the text into a "result" of its own. A missing
        // or null result is a failure, unlike the empty array above, and must leave the set
        // untouched.
        server.reply(invalid);
        probes.doGet(&receiver, "done", "failed");
        ASSERT_TRUE(waitForCalls(receiver)) << invalid;
        EXPECT_EQ(receiver.forms(), QStringList{"failure"}) << invalid;
        EXPECT_EQ(receiver.calls.at(0).value.toMap(), QVariantMap()) << invalid;
        EXPECT_EQ(probes.records.size(), 2) << "the records stay";
    }
}

TEST_F(DocumentEntityTest, PutStoresTheReturnedId)
{
    // The last field is the document the failure slot gets: the result if it was an object, an
    // empty map if it was text.
    struct Case {
        const char* result;
        int idBefore;
        bool succeeds;
        int idAfter;
        QVariantMap failure;
    };
    // A returned ID is stored if it is positive and fits an int. 4294967297 is 2^32 + 1 and would
    // become 1 if cut to 32 bits, so it has to be refused. The text "SUCCESS" names no ID and
    // leaves the 7 in place, while "success" for a record with ID 0 is a failure. After a failure
    // the record keeps the ID it had before.
    const Case cases[] = {
        {"{\"ID\":42}", 0, true, 42, {}},
        {"\"SUCCESS\"", 7, true, 7, {}},
        {"\"success\"", 0, false, 0, {}},
        {"{\"ID\":0}", 3, false, 3, {{"ID", 0}}},
        {"{\"ID\":-3}", 3, false, 3, {{"ID", -3}}},
        {"{\"ID\":4294967297}", 3, false, 3, {{"ID", 4294967297LL}}},
        {"\"done\"", 3, false, 3, {}},
    };
    for (const Case& c : cases) {
        receiver.calls.clear();
        probes.setID(c.idBefore);
        answer(c.result, [&] { probes.doPut(&receiver, "done", "failed"); }, c.succeeds ? 2 : 1);
        EXPECT_EQ(probes.getID(), c.idAfter) << c.result;
        if (c.succeeds) {
            EXPECT_EQ(receiver.forms(), (QStringList{"typed", "value"})) << c.result;
            // Sending the put takes the flag that setID() raised, so a flag found here was raised
            // again by the answer.
            EXPECT_TRUE(probes.getFirst()->getChanged("ID")) << c.result;
        } else {
            EXPECT_EQ(receiver.forms(), QStringList{"failure"}) << c.result;
            EXPECT_EQ(receiver.calls.at(0).value.toMap(), c.failure) << c.result;
        }
    }
}

TEST_F(DocumentEntityTest, DeleteSucceedsOnlyOnSuccess)
{
    probes.setID(4);
    answer("\"Success\"", [&] { probes.doDelete(&receiver, "done", "failed"); }, 2);
    EXPECT_EQ(receiver.forms(), (QStringList{"typed", "value"}));
    EXPECT_EQ(probes.getID(), 4) << "the deleted record stays";
    // Another text is a failure even though the server reported no error, and the slot gets an
    // empty map because there is no document to pass on.
    answer("\"gone\"", [&] { probes.doDelete(&receiver, "done", "failed"); });
    EXPECT_EQ(receiver.forms().last(), QStringLiteral("failure"));
    EXPECT_EQ(receiver.calls.last().value.toMap(), QVariantMap());
}

TEST_F(DocumentEntityTest, CountDiscoverAndOperationsPassTheResultOn)
{
    answer("12", [&] { probes.doCount(&receiver, "done", "failed"); });
    // A count without a number reaches the caller as 0, not as a failure.
    answer("null", [&] { probes.doCount(&receiver, "done", "failed"); });
    answer("{\"a\":1}", [&] { probes.doDiscover(&receiver, "done", "failed"); });
    QNetworkReply* ping = nullptr;
    answer("7", [&] { ping = probes.doPing(&receiver, "done", "failed"); });
    // The forms differ by kind of request: a count passes an int, a discover the bare value, and
    // an operation the reply together with the value. One call is made for each.
    EXPECT_EQ(receiver.forms(), (QStringList{"int", "int", "value-only", "value"}));
    EXPECT_EQ(receiver.calls.at(0).value, QVariant(12));
    EXPECT_EQ(receiver.calls.at(1).value, QVariant(0));
    EXPECT_EQ(receiver.calls.at(2).value, QVariant(QVariantMap{{"a", 1}}));
    EXPECT_EQ(receiver.calls.at(3).reply, ping);
    EXPECT_EQ(receiver.calls.at(3).value, QVariant(7));
}

TEST_F(DocumentEntityTest, FailuresReachTheCallersFailureSlotWhole)
{
    probes.setID(3);
    // With both keys present the error decides. The slot gets the document including its result,
    // but the ID 8 must not reach the record.
    server.reply("{\"error\":{\"code\":9},\"result\":{\"ID\":8}}");
    probes.doGet(&receiver, "done", "failed");
    ASSERT_TRUE(waitForCalls(receiver));
    EXPECT_EQ(receiver.calls.at(0).value.toMap(),
              (QVariantMap{{"error", QVariantMap{{"code", 9}}}, {"result", QVariantMap{{"ID", 8}}}}));
    EXPECT_EQ(probes.getID(), 3);

    // The body would be acceptable JSON; the HTTP status turns it into the adapter's own network
    // error document.
    server.reply("{}", 503);
    probes.doPing(&receiver, "done", "failed");
    ASSERT_TRUE(waitForCalls(receiver, 2));
    EXPECT_EQ(receiver.forms(), (QStringList{"failure", "failure"}));
    EXPECT_EQ(receiver.calls.at(1).value.toMap().value("error").toMap().value("type"), QVariant("network"));
}

TEST_F(DocumentEntityTest, RequestsInFlightReachTheirOwnCallers)
{
    Receiver other;
    // The answers are picked by the text of the request, so each caller's expected value is fixed
    // whatever order the two arrive in.
    server.script({{"match", "rename"}, {"body", "{\"result\":\"renamed\"}"}});
    server.script({{"match", "ping"}, {"body", "{\"result\":\"pong\"}"}});
    QNetworkReply* rename = probes.doRename("r", &receiver, "done", "failed");
    QNetworkReply* ping = probes.doPing(&other, "done", "failed");
    ASSERT_TRUE(waitForCalls(receiver));
    ASSERT_TRUE(waitForCalls(other));
    EXPECT_EQ(receiver.calls.at(0).reply, rename);
    EXPECT_EQ(receiver.calls.at(0).value, QVariant("renamed"));
    EXPECT_EQ(other.calls.at(0).reply, ping);
    EXPECT_EQ(other.calls.at(0).value, QVariant("pong"));
    // A total of two means that neither receiver was also called for the other's request.
    EXPECT_EQ(receiver.calls.size() + other.calls.size(), 2);
}

TEST_F(DocumentEntityTest, DestroyedEntitiesAndReceiversAreNotCalled)
{
    auto* gone = new Probes();
    QPointer<QNetworkReply> reply = gone->doPing(&receiver, "done", "failed");
    // Here the entity goes while its receiver lives. It stands between the adapter and the caller,
    // so the answer has nowhere to go and the receiver hears nothing.
    delete gone;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reply || reply->isFinished(); }, 10000));
    QTest::qWait(0);
    EXPECT_TRUE(receiver.calls.isEmpty());

    // Reset because static counters outlive a test and would carry over when it is repeated.
    Vanishing::typedCalls = Vanishing::valueCalls = 0;
    server.reply("{\"result\":{\"ID\":1}}");
    probes.doGet(new Vanishing(), "done", "failed");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Vanishing::typedCalls == 1; }, 10000));
    QTest::qWait(0);
    EXPECT_EQ(Vanishing::valueCalls, 0) << "the receiver was gone before the second call";
    // The result is stored although the receiver vanished during the notification.
    EXPECT_EQ(probes.getID(), 1);
}

TEST_F(DocumentEntityTest, BlockingCallsReturnOnEveryAnswer)
{
    {
        // The blocks limit the life of the blocking helper to one call, while the receiver
        // collects the outcomes of the three.
        Nuvra::AdapterSync sync(&receiver, "done", "failed");
        server.reply("{\"result\":7}");
        probes.doPing(&sync, "success", "failure");
        sync.wait();
        EXPECT_EQ(receiver.forms(), QStringList{"value"});
        EXPECT_EQ(receiver.calls.at(0).value, QVariant(7));
    }
    {
        Nuvra::AdapterSync sync(&receiver, "done", "failed");
        server.reply("{\"error\":\"busy\"}");
        probes.doPing(&sync, "success", "failure");
        sync.wait();
        EXPECT_EQ(receiver.forms().last(), QStringLiteral("failure"));
    }
    {
        // Set after the two answered calls, so it bears on the silent one, which would otherwise
        // keep wait() blocked for the whole delay.
        Nuvra::Adapter::get()->setTransferTimeout(300);
        server.script({{"delay", 60}});
        Nuvra::AdapterSync sync(&receiver, "done", "failed");
        probes.doPing(&sync, "success", "failure");
        sync.wait();
        // One call per block: the cancelled request must be reported once, not twice.
        ASSERT_EQ(receiver.calls.size(), 3);
        EXPECT_EQ(receiver.calls.at(2).value.toMap().value("error").toMap().value("code"),
                  QVariant(int(QNetworkReply::OperationCanceledError)));
    }
}

#include "DocumentEntityTest.moc"
