/*
 * Pins down how an entity turns its parameters into one JSON request and how the outcome reaches
 * the caller's slots. The tests fill an entity, call method() with a Receiver and two slot names,
 * and then read from the loopback server what went over the wire. Replies come in only while the
 * event loop runs, so each test waits with waitForCalls for as many calls as it made requests
 * before its Receiver goes out of scope.
 */
#include "Entity.h"
#include "Probes.h"
#include "RpcFixture.h"

#include <QFile>
#include <QTemporaryDir>

using Nuvra::Entity;

using EntityTest = RpcFixture;

TEST_F(EntityTest, TheObjectIsTheRequestDocument)
{
    Receiver receiver;
    Entity entity;
    entity.setParameter("b", 1);
    entity.setParameter("id", 2);
    entity.setParameter("A", "x");
    entity.setParameter("Name", QVariantMap{{"z", 1}, {"Y", 2}});
    QNetworkReply* reply = entity.method("entities/probes/get", &receiver, "done", "failed");
    // The parameters are gone as soon as method() returns, before the event loop has run, so the
    // entity can be filled again at once.
    EXPECT_TRUE(entity.getParameters().isEmpty());
    EXPECT_EQ(entity.getMethod(), QStringLiteral("entities/probes/get"));

    const QJsonObject request = server.nextRequest();
    EXPECT_EQ(request.value("path").toString(), QStringLiteral("/rpc/1.0/json"));
    const QJsonObject document = RpcServer::document(request);
    // The parameter named id stays inside parameters and leaves the document's own id alone.
    EXPECT_EQ(document, json(QStringLiteral("{\"id\":%1,\"method\":\"entities/probes/get\",\"parameters\":"
                                            "{\"A\":\"x\",\"Name\":{\"Y\":2,\"z\":1},\"b\":1,\"id\":2}}")
                                 .arg(entity.getRequestId())
                                 .toLatin1()
                                 .constData()));
    // QJsonObject keeps its keys sorted, so the comparison above cannot see the order on the wire;
    // the server's key_order can. The names were set as b, id, A, Name and must go out as A, Name,
    // b, id, since upper case comes before lower case by character code.
    const QJsonObject order = request.value("key_order").toObject();
    EXPECT_EQ(order.value("").toArray(), (QJsonArray{"id", "method", "parameters"}));
    EXPECT_EQ(order.value("parameters").toArray(), (QJsonArray{"A", "Name", "b", "id"}));
    EXPECT_EQ(order.value("parameters.Name").toArray(), (QJsonArray{"Y", "z"}));
    ASSERT_TRUE(waitForCalls(receiver));
    // The slot gets the same pointer that method() returned, so a caller can match replies to
    // requests.
    EXPECT_EQ(receiver.calls.at(0).reply, reply);
}

TEST_F(EntityTest, RequestIdsContinueOneSequenceAcrossEntities)
{
    Receiver receiver;
    Entity plain;
    Nuvra::Probes probes;
    plain.method("entities/beacon/get", &receiver, "done", "failed");
    // Ids are compared with the first one seen, not with fixed numbers, because earlier tests in
    // the same process may have used some up. If first is 5, the Probes request must carry 6 and
    // the next plain one 7.
    const int first = RpcServer::document(server.nextRequest()).value("id").toInt();
    // A missing id would read as 0, so this bound also shows that the document has one.
    EXPECT_GE(first, 1);
    probes.doCount(&receiver, "done", "failed");
    EXPECT_EQ(RpcServer::document(server.nextRequest()).value("id").toInt(), first + 1);
    plain.method("entities/beacon/get", &receiver, "done", "failed");
    EXPECT_EQ(RpcServer::document(server.nextRequest()).value("id").toInt(), first + 2);
    EXPECT_EQ(plain.getRequestId(), first + 2);
    ASSERT_TRUE(waitForCalls(receiver, 3));
}

TEST_F(EntityTest, FiltersAndParametersLastOneRequest)
{
    Receiver receiver;
    Entity entity;
    // The plain 5 gives way to the map that the filter calls build under the same name; the
    // request below shows no trace of it.
    entity.setParameter("filters", 5);
    EXPECT_FALSE(entity.hasFilters()) << "setParameter does not raise the flag";
    entity.setFilterParameter("PageFilter", {{"PageNumber", 1}});
    entity.setFilterParameter("QueryFilter", {{"Query", "x"}});
    // Setting PageFilter again takes the place of the first setting: PageNumber goes out as 2,
    // beside the untouched QueryFilter.
    entity.setFilterParameter("PageFilter", {{"PageNumber", 2}, {"PageSize", 20}});
    EXPECT_TRUE(entity.hasFilters());
    EXPECT_EQ(entity.getFilterParameter("QueryFilter"), (QVariantMap{{"Query", "x"}}));
    EXPECT_TRUE(entity.getFilterParameter("Other").isEmpty());
    EXPECT_FALSE(entity.hasParameter("absent"));
    EXPECT_FALSE(entity.getParameter("absent").isValid());
    EXPECT_TRUE(entity.hasParameter("absent")) << "reading an absent name adds it";
    entity.method("entities/probes/get", &receiver, "done", "failed");
    EXPECT_FALSE(entity.hasFilters());
    // The name absent goes out as null because the read above added it with an invalid value.
    EXPECT_EQ(nextParameters(), json("{\"absent\":null,\"filters\":{\"PageFilter\":{\"PageNumber\":2,"
                                     "\"PageSize\":20},\"QueryFilter\":{\"Query\":\"x\"}}}"));

    entity.method("entities/probes/get", &receiver, "done", "failed");
    EXPECT_EQ(nextParameters(), QJsonObject()) << "nothing leaks into the next request";
    ASSERT_TRUE(waitForCalls(receiver, 2));
}

TEST_F(EntityTest, TheBaseUrlIsTakenAsItStands)
{
    Receiver receiver;
    Entity entity;
    // The base now ends in a slash and the request path begins with one, so the reply's URL must
    // show both.
    Nuvra::Adapter::get()->setConnectionURL(server.url() + "/");
    // Plain text substitution; Qt itself folds the double slash on the wire.
    QNetworkReply* reply = entity.method("entities/probes/get", &receiver, "done", "failed");
    EXPECT_EQ(reply->url().toString(), server.url() + QStringLiteral("//rpc/1.0/json"));
    ASSERT_TRUE(waitForCalls(receiver));
}

TEST_F(EntityTest, AFileParameterMakesTheRequestAnUpload)
{
    // Declared first so that the folder is removed last, after the entity is gone.
    QTemporaryDir dir;
    auto* file = new QFile(dir.filePath("picture.png"));
    ASSERT_TRUE(file->open(QIODevice::WriteOnly));
    file->write("png");
    // Closing flushes the buffered bytes to disk before the entity is given the file.
    file->close();

    Receiver receiver;
    Entity entity;
    entity.setParameter("x", 1);
    entity.setParameter("File", QVariant::fromValue<QObject*>(file));
    entity.method("entities/items/createMedia", &receiver, "done", "failed");
    const QJsonArray parts = server.nextRequest().value("parts").toArray();
    // The JSON document comes first and the file second. This is an ASSERT because the lines below
    // index both parts.
    ASSERT_EQ(parts.size(), 2);
    const QByteArray document = QByteArray::fromBase64(parts.at(0).toObject().value("body_b64").toString().toLatin1());
    // File travels as a part of its own and is left out of the JSON parameters.
    EXPECT_EQ(QJsonDocument::fromJson(document).object().value("parameters").toObject(), json("{\"x\":1}"));
    EXPECT_EQ(parts.at(1).toObject().value("filename").toString(), QStringLiteral("picture.png"));
    ASSERT_TRUE(waitForCalls(receiver));

    // Anything but a file under "File" is refused, and the parameters still go.
    entity.setParameter("File", 5);
    entity.method("entities/items/createMedia", &receiver, "done", "failed");
    EXPECT_TRUE(entity.getParameters().isEmpty());
    ASSERT_TRUE(waitForCalls(receiver, 2));
    EXPECT_EQ(receiver.forms().last(), QStringLiteral("failure"));
}

TEST_F(EntityTest, ParametersThatCannotBeWrittenAreAFailureNotAnEmptyPost)
{
    Receiver receiver;
    QObject notJson;
    Entity entity;
    // A QObject pointer has no JSON form, so the request document cannot be written.
    entity.setParameter("object", QVariant::fromValue(&notJson));
    entity.method("entities/probes/put", &receiver, "done", "failed");
    ASSERT_TRUE(waitForCalls(receiver));
    ASSERT_EQ(receiver.forms(), QStringList{"failure"});
    // The failure value is a map holding an error map, whose code is the number of the Qt network
    // error.
    EXPECT_EQ(receiver.calls.at(0).value.toMap().value("error").toMap().value("code"),
              QVariant(int(QNetworkReply::ProtocolInvalidOperationError)));
    EXPECT_TRUE(entity.getParameters().isEmpty());

    entity.setParameter("marker", 1);
    entity.method("entities/probes/put", &receiver, "done", "failed");
    // Requests are handed out in the order they were logged, so one sent for the failed call would
    // turn up here first, without marker.
    EXPECT_EQ(nextParameters(), json("{\"marker\":1}")) << "the failed request never went out";
    ASSERT_TRUE(waitForCalls(receiver, 2));
}
