// The system entity: login and the other operations of the "system" set, the
// session cookie of the login answer, and a whole session of a program that
// links the library.
#include "EntityFixture.h"

#include "DateTime.h"

namespace {
// Also searched for in everything the process prints (output-holds-no-secret.sh).
constexpr char kPassword[] = "pw-Zs7secret-4711";
}  // namespace

// googletest builds a new fixture object for each test, so `system` starts without parameters or
// results left over from another test.
class SystemTest : public EntityFixture {
protected:
    Nuvra::System system;
};

// The meta-objects are compared by address. A Q_OBJECT macro in System would give it a meta-object
// of its own and the two pointers would differ.
TEST_F(SystemTest, HasNoMetaObjectOrIdOfItsOwn)
{
    EXPECT_EQ(system.metaObject(), &Nuvra::Entity::staticMetaObject);
}

TEST_F(SystemTest, LoginSendsTheCredentialsOnlyInTheBody)
{
    server.reply(R"({"result":{"UserID":5}})");
    QNetworkReply* reply = system.doLogin("", kPassword, &receiver, "done", "failed");
    const QJsonObject request = server.nextRequest();
    const QJsonObject body = RpcServer::document(request);
    EXPECT_EQ(body.value("method").toString(), QStringLiteral("entities/system/login"));
    EXPECT_EQ(body.value("parameters").toObject(), (QJsonObject{{"username", ""}, {"password", kPassword}}));
    EXPECT_EQ(request.value("path").toString(), QStringLiteral("/rpc/1.0/json"));
    // The headers are searched as one JSON text, so the password is found under any header name
    // and also as part of a longer value.
    EXPECT_FALSE(QJsonDocument(request.value("headers").toObject()).toJson().contains(kPassword));
    EXPECT_TRUE(system.getParameters().isEmpty()) << "the credentials leave the object with the request";
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(receiver.forms(), QStringList{"map"});
    // The slot must get the same reply object that doLogin returned, so that a caller can match an
    // answer to its request.
    EXPECT_EQ(receiver.calls.at(0).reply, reply);
    // The value is the whole answer with its outer "result" key, not the content of "result".
    EXPECT_EQ(receiver.calls.at(0).value, json(R"({"result":{"UserID":5}})").toVariantMap());
}

TEST_F(SystemTest, EveryOperationWithItsMethodAndTheWholeAnswer)
{
    // `answer` serves twice: the server sends it, and the receiver must be handed the same
    // document.
    struct Case {
        std::function<QNetworkReply*()> call;
        const char* method;
        const char* answer;
    };
    EntityReceiver& r = receiver;
    // The answers cover different shapes of "result": boolean, number, null, text, list and no
    // "result" at all. The same "map" form is expected for each of them.
    const Case cases[] = {
        {[&] { return system.doLogout(&r, "done", "failed"); }, "entities/system/logout", R"({"result":true})"},
        {[&] { return system.doCurrentUserId(&r, "done", "failed"); }, "entities/system/currentUserId",
         R"({"result":5})"},
        {[&] { return system.doGet(&r, "done", "failed"); }, "entities/system/get", R"({"result":null})"},
        {[&] { return system.doPut(&r, "done", "failed"); }, "entities/system/put", R"({})"},
        {[&] { return system.doDelete(&r, "done", "failed"); }, "entities/system/delete", R"({"result":"x"})"},
        {[&] { return system.doDiscover(&r, "done", "failed"); }, "entities/system/discover", R"({"result":[]})"},
        {[&] { return system.doCount(&r, "done", "failed"); }, "entities/system/count", R"({"result":3})"},
    };
    for (const Case& c : cases) {
        // Without this the calls of the previous case would satisfy waitForCalls(1), and
        // calls.at(0) would be an old answer.
        receiver.calls.clear();
        server.reply(c.answer);
        c.call();
        const QJsonObject body = RpcServer::document(server.nextRequest());
        EXPECT_EQ(body.value("method").toString(), QString::fromLatin1(c.method));
        EXPECT_EQ(body.value("parameters").toObject(), QJsonObject()) << c.method << ": no \"id\"";
        ASSERT_TRUE(waitForCalls(1)) << c.method;
        EXPECT_EQ(receiver.forms(), QStringList{"map"}) << c.method;
        // The received map is turned back into JSON so that both sides compare as QJsonObject,
        // with null and lists included.
        EXPECT_EQ(QJsonObject::fromVariantMap(receiver.calls.at(0).value.toMap()), json(c.answer)) << c.method;
    }
}

// One System object has two requests open at once. The answers must be told apart by request, not
// by the object that sent them.
TEST_F(SystemTest, TwoLoginsAnswerTheirOwnCallersAndAFailureGoesToTheFailureSlot)
{
    EntityReceiver other;
    // The match texts are the two user names, which ties each script to one login. The delay holds
    // back the first login's answer so that the second can overtake it.
    server.script({{"match", "first"}, {"body", R"({"error":{"code":401,"message":"denied"}})"}, {"delay", 0.2}});
    server.script({{"match", "second"}, {"body", R"({"result":{"UserID":2}})"}});
    system.doLogin("first", kPassword, &receiver, "done", "failed");
    system.doLogin("second", kPassword, &other, "done", "failed");
    // Two receivers are involved, so both are polled here, for at most 10000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.calls.size() == 1 && other.calls.size() == 1; }, 10000));
    EXPECT_EQ(receiver.forms(), QStringList{"failure"});
    // The failure slot also gets the answer as a map, and the code is read from inside its "error"
    // object.
    EXPECT_EQ(receiver.calls.at(0).value.toMap().value("error").toMap().value("code"), QVariant(401));
    EXPECT_EQ(other.forms(), QStringList{"map"});
}

TEST_F(SystemTest, TheLoginCookieGoesWithLaterRequestsOfOtherEntities)
{
    // Path=/ makes the cookie apply to all paths of the server. It is an attribute for the client,
    // so later requests carry just the name and value.
    server.script({{"body", R"({"result":true})"}, {"set_cookie", QJsonArray{"session=s3ss10n; Path=/"}}});
    system.doLogin("teacher", kPassword, &receiver, "done", "failed");
    // The login request itself goes out before any cookie was set.
    EXPECT_FALSE(server.nextRequest().value("headers").toObject().contains("cookie"));
    // The cookie arrives with the login's answer, so the next request has to wait for it.
    ASSERT_TRUE(waitForCalls(1));

    // A separate object of another class is used, so the cookie cannot come from state held in
    // `system`.
    Nuvra::Networks networks;
    networks.doGet(&receiver, "done", "failed");
    EXPECT_EQ(server.nextRequest().value("headers").toObject().value("cookie").toString(),
              QStringLiteral("session=s3ss10n"));
    ASSERT_TRUE(waitForCalls(2));
    Nuvra::Items items;
    items.doCount(&receiver, "done", "failed");
    EXPECT_EQ(server.nextRequest().value("headers").toObject().value("cookie").toString(),
              QStringLiteral("session=s3ss10n"));
    ASSERT_TRUE(waitForCalls(3));
}

// What a program that links the library does with it from start to end.
TEST_F(SystemTest, SessionFromLoginToLogout)
{
    server.script({{"match", "system/login"}, {"body", R"({"result":{"UserID":5}})"},
                   {"set_cookie", QJsonArray{"sid=42; Path=/"}}});
    system.doLogin("teacher", kPassword, &receiver, "done", "failed");
    // The calls are never cleared in this test, so the awaited numbers add up: login 1, get 3, put
    // 5, list 7, three custom operations 10, logout 11.
    ASSERT_TRUE(waitForCalls(1));
    // Takes the login request off the server's list, so that the next nextRequest() returns the
    // get of the user.
    server.nextRequest();

    // Read a user, change it, put it back.
    Nuvra::Users users;
    users.setID(5);
    server.reply(R"({"result":{"ID":5,"NameFirst":"Ana","Email":"a@school","PasswordHash":"x1","Active":true}})");
    users.doGet(&receiver, "done", "failed");
    ASSERT_TRUE(waitForCalls(3));
    EXPECT_EQ(server.nextRequest().value("headers").toObject().value("cookie").toString(), QStringLiteral("sid=42"));
    EXPECT_EQ(users.getNameFirst(), QStringLiteral("Ana"));
    EXPECT_TRUE(users.getActive());
    users.getFirst()->getDelta();  // what the get delivered is not sent back
    server.reply(R"({"result":"success"})");
    users.setEmail("ana@school")->doPut(&receiver, "done", "failed");
    // The email is the one field set since getDelta(), so the document holds it and the id, but
    // not NameFirst or Active.
    EXPECT_EQ(RpcServer::document(server.nextRequest()).value("parameters").toObject(),
              json(R"({"document":{"Email":"ana@school","id":5}})"));
    ASSERT_TRUE(waitForCalls(5));
    // Login and get made calls 0 to 2, so index 3 is the first of the two calls that the put adds.
    EXPECT_EQ(receiver.calls.at(3).entity, &users);

    // List the networks of that user through a filter.
    Nuvra::Networks networks;
    server.reply(R"({"result":[{"ID":1,"Name":"Year 5"},{"ID":2,"Name":"Staff"}]})");
    // The filters return the entity for chaining, and both must end up side by side under
    // "filters" in one request.
    networks.networkMemberFilter(5, "Name")->pageFilter(50, 1)->doGet(&receiver, "done", "failed");
    EXPECT_EQ(RpcServer::document(server.nextRequest()).value("parameters").toObject(),
              json(R"({"filters":{"NetworkMemberFilter":{"IDUserAccount":5,"Sort":"Name"},
                                  "PageFilter":{"PageSize":50,"PageNumber":1}}})"));
    ASSERT_TRUE(waitForCalls(7));
    // Two records came back, and the getter reads the first one.
    EXPECT_EQ(networks.getName(), QStringLiteral("Year 5"));

    // Custom operations of several sets.
    server.reply(R"({"result":true})");
    networks.doIAmMember(&receiver, "done", "failed");
    // The id comes from the current record of the list just read, whose ID is 1.
    EXPECT_EQ(RpcServer::document(server.nextRequest()).value("parameters").toObject(), json(R"({"id":1})"));
    Nuvra::Items items;
    items.setID(40);
    server.reply(R"({"result":{"Locked":true}})");
    items.doLock(3, "editing", 5, &receiver, "done", "failed");
    server.nextRequest();
    Nuvra::Rallio_client client;
    server.reply(R"({"result":"ok"})");
    client.doSetVersionInfo("clicker", "1.5", &receiver, "done", "failed");
    server.nextRequest();
    ASSERT_TRUE(waitForCalls(10));
    // Skips the seven earlier calls; the three custom operations make one call each.
    EXPECT_EQ(receiver.forms().mid(7), (QStringList{"value", "value", "value"}));
    // Index 8 is the answer to doLock. It is the content of "result" alone, unlike the whole
    // answer that the System operations deliver.
    EXPECT_EQ(receiver.calls.at(8).value, QVariant(QVariantMap{{"Locked", true}}));

    server.reply(R"({"result":true})");
    system.doLogout(&receiver, "done", "failed");
    EXPECT_EQ(RpcServer::document(server.nextRequest()).value("method").toString(),
              QStringLiteral("entities/system/logout"));
    ASSERT_TRUE(waitForCalls(11));
}
