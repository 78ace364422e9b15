// The calls of the presenter client against a loopback lesson service over
// TLS (rest_peer.py), trusted through the client's test authority setting.
#include "PresenterClient.h"
#include "PresenterCollab.h"
#include "QuilletTestSupport.h"
#include "TlsSettings.h"

#include <QJsonDocument>
#include <QNetworkReply>

#include <memory>

#include <gtest/gtest.h>

using QuilletTest::Peer;

namespace {

// Reaches the members the calls leave their results in.
class Client : public PresenterClient {
public:
    explicit Client(const QString& base) : PresenterClient(nullptr, base) {}
    using PresenterClient::registrationText;
    using PresenterClient::resourceId;
    using PresenterClient::resourcePath;
    using PresenterClient::userId;
};

// Text that is not a JSON object gives an empty map, so a comparison with the expected values
// fails instead of crashing.
QVariantMap parsed(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).toVariant().toMap();
}

// Fixture with one certificate authority for the whole suite and a new peer process for each test.
// Replies set through reply() and the requests recorded by the peer therefore do not carry over
// from one test to the next.
class PresenterCallsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        authority = new QuilletTest::TestAuthority;
        ASSERT_TRUE(authority->create());
    }
    static void TearDownTestSuite()
    {
        delete authority;
        authority = nullptr;
    }
    void SetUp() override
    {
        // Must come before any call, including those of reply() and requests(), since they also
        // use TLS with a certificate of this authority.
        ASSERT_TRUE(Quillet::TlsSettings::setExtraCaFile(authority->caFile()));
        ASSERT_TRUE(service.start(QStringLiteral("python3"),
                                  {QuilletTest::peersDir() + "/rest_peer.py", "--cert", authority->certFile(), "--key",
                                   authority->keyFile()}));
    }
    void TearDown() override { Quillet::TlsSettings::setExtraCaFile(QString()); }

    // The /lesson part marks the calls of the client under test; requests() filters on it.
    QString base() const { return QStringLiteral("https://127.0.0.1:%1/lesson").arg(service.port()); }
    // Replaces the service's reply to one call.
    void reply(const QString& call, const QString& body, int status = 200)
    {
        // The peer is set up over its own interface: a call to /config plus the path stores a
        // status and a body for that path. The body travels as a string inside the JSON, so it may
        // be empty or no JSON at all. It stays in force until the next reply() for the same call.
        QuilletTest::RestProbe probe(QStringLiteral("https://127.0.0.1:%1").arg(service.port()));
        probe.call(QStringLiteral("/config/nuvrafoundation") + call,
                   QString::fromUtf8(QJsonDocument::fromVariant(QVariantMap{{"status", status}, {"body", body}})
                                         .toJson(QJsonDocument::Compact)));
        ASSERT_TRUE(probe.succeeded);
    }
    // The requests the service has seen, without the test's own.
    QVariantList requests() const
    {
        // Asks the peer afresh each time and keeps the order of arrival. Tests therefore note the
        // size before an action and look only at what was added after it.
        QVariantList out;
        for (const QVariant& request : QuilletTest::RestProbe::seenBy(service.port(), QStringLiteral("https")))
            if (request.toMap().value("path").toString().startsWith(QLatin1String("/lesson")))
                out.append(request);
        return out;
    }
    QStringList paths() const
    {
        QStringList out;
        // Cuts the common prefix, so /lesson/nuvrafoundation/login/submit is listed as
        // /login/submit.
        for (const QVariant& request : requests())
            out.append(request.toMap().value("path").toString().mid(int(strlen("/lesson/nuvrafoundation"))));
        return out;
    }
    // Needs at least one recorded request, because last() must not be called on an empty list.
    QVariantMap lastBody() const { return parsed(requests().last().toMap().value("body").toString()); }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite; null outside that span.
    static QuilletTest::TestAuthority* authority;
    Peer service;
};

QuilletTest::TestAuthority* PresenterCallsTest::authority = nullptr;

// Quotes of both kinds, a backslash, texts that look like placeholders and characters beyond
// ASCII, for any value that ends up in a JSON body.
const QString kTricky = QString::fromUtf8("o'\"quote\" \\back %1 %0 ünï 😀");

} // namespace

TEST_F(PresenterCallsTest, PasswordAndDeviceLoginsSendTheirValuesAsJson)
{
    Client client(base());
    // Both values contain %1. If the filled text were searched for placeholders a second time, the
    // password would end up inside the user name.
    EXPECT_TRUE(client.doLogin(kTricky, QStringLiteral("pa%1ss\"wörd")));
    EXPECT_TRUE(client.bLoggedIn);
    EXPECT_TRUE(client.keepAliveActive());
    // Milliseconds, so the session is kept alive once a minute.
    EXPECT_EQ(client.keepAliveTimer.interval(), 60000);
    QVariantMap request = requests().last().toMap();
    EXPECT_EQ(request.value("path").toString(), QStringLiteral("/lesson/nuvrafoundation/login/submit"));
    EXPECT_EQ(request.value("contentType").toString(), QStringLiteral("application/json; charset=UTF-8"));
    // "identity" asks the service for an uncompressed body.
    EXPECT_EQ(request.value("acceptEncoding").toString(), QStringLiteral("identity"));
    // Compared after parsing, so the order of the keys and the style of escaping are left open.
    EXPECT_EQ(parsed(request.value("body").toString()),
              (QVariantMap{{"userId", kTricky}, {"password", QString::fromUtf8("pa%1ss\"wörd")}, {"sourceSystem", "Scrivo"}}));

    // The overload with three values logs in by device id and device token, and no password is
    // sent.
    EXPECT_TRUE(client.doLogin("u", "dev\"1", "tok%0"));
    EXPECT_EQ(lastBody(), (QVariantMap{{"userId", "u"}, {"deviceId", "dev\"1"}, {"deviceAccessToken", "tok%0"},
                                       {"sourceSystem", "Scrivo"}}));

    // The keep-alive probes its own path.
    client.sendKeepAlive();
    EXPECT_EQ(paths().last(), QStringLiteral("/login/keepSessionAlive"));
    EXPECT_TRUE(client.serverOk());
}

// A login counts only if login.success stands in infoMsgs or infoMsgKeys; status 200 alone is not
// enough. A reply that cannot be read is a plain failure without lastError. Of the two error
// replies, error.login.invalid reaches lastError and warning.login does not.
TEST_F(PresenterCallsTest, LoginReplies)
{
    struct Case {
        const char* body;
        int status;
        bool loggedIn;
        const char* error;   // lastError afterwards; "keep" leaves the earlier one
    };
    const Case cases[] = {
        {"{\"infoMsgs\":[\"login.success\"]}", 200, true, nullptr},
        {"{\"infoMsgs\":[],\"infoMsgKeys\":[\"login.success\"]}", 200, true, nullptr},
        {"{\"infoMsgs\":[\"welcome\"],\"infoMsgKeys\":[\"welcome\"]}", 200, false, nullptr},
        {"not json", 200, false, nullptr},
        {"{\"errorMsgKeys\":[\"error.login.invalid\"]}", 401, false, "error.login.invalid"},
        {"{\"errorMsgKeys\":[\"warning.login\"]}", 500, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        reply("/login/submit", QString::fromLatin1(c.body), c.status);
        // A new client for each row, so neither the login nor the lastError of the row before can
        // show through.
        Client client(base());
        EXPECT_EQ(client.doLogin("u", "p"), c.loggedIn);
        // The timer runs exactly when the login was accepted.
        EXPECT_EQ(client.keepAliveActive(), c.loggedIn);
        if (c.error) {
            EXPECT_EQ(client.lastError, QString::fromLatin1(c.error));
        } else {
            EXPECT_TRUE(client.lastError.isNull()) << client.lastError.toStdString();
        }
    }
}

TEST_F(PresenterCallsTest, OAuthPathsCallbacksAndRegistration)
{
    Client client(base());
    QString registration;
    EXPECT_TRUE(client.doLoginWithOAuth("facebook", "c\"1", registration));
    EXPECT_TRUE(registration.isNull());
    EXPECT_EQ(paths().last(), QStringLiteral("/login/oauth/facebook/callback"));
    // For "facebook" the callback address ends in a slash.
    EXPECT_EQ(lastBody(), (QVariantMap{{"code", "c\"1"}, {"callbackUrl", base() + "/"}, {"sourceSystem", "Scrivo"}}));
    EXPECT_TRUE(client.keepAliveActive());

    EXPECT_TRUE(client.doLoginWithOAuth("Facebook", "c", registration));
    // The provider name is compared with its case: "Facebook" gets the plain base address without
    // the slash.
    EXPECT_EQ(lastBody().value("callbackUrl").toString(), base());
    // The provider is one path segment, whatever it holds.
    client.doLoginWithOAuth("a/b?c d", "c", registration);
    // Unescaped, the slash would add a path segment and the question mark would start a query.
    EXPECT_EQ(paths().last(), QStringLiteral("/login/oauth/a%2Fb%3Fc%20d/callback"));

    // The service asks for a registration: the object under "data" comes back.
    reply("/login/oauth/google/callback",
          "{\"infoMsgKeys\":[\"login.success.registration\"],\"data\":{\"email\":\"t@x\",\"name\":\"T\"}}");
    // A wanted registration is not a login, so the answer is false and the caller gets the text to
    // complete and submit.
    EXPECT_FALSE(client.doLoginWithOAuth("google", "c", registration));
    EXPECT_EQ(parsed(registration), (QVariantMap{{"email", "t@x"}, {"name", "T"}}));
    reply("/login/oauth/google/callback", "{\"infoMsgKeys\":[\"login.success.registration\"]}");
    // Reset on purpose: a text passed in is submitted as a registration, and the one from the call
    // before is still in the variable.
    registration = QString();
    EXPECT_FALSE(client.doLoginWithOAuth("google", "c", registration));
    // The service asked for a registration but sent no object for it, so the text stays null.
    EXPECT_TRUE(registration.isNull());

    // Submitting the registration: the pair goes after the last quotation mark.
    QString text = QStringLiteral("{\"email\":\"t@x\",\"name\":\"T\"}");
    // The filled text switches the call from the provider's callback path to the registration
    // path.
    EXPECT_TRUE(client.doLoginWithOAuth("google", "c", text));
    EXPECT_EQ(paths().last(), QStringLiteral("/register/oauth/submit"));
    EXPECT_EQ(requests().last().toMap().value("body").toString(),
              QStringLiteral("{\"email\":\"t@x\",\"name\":\"T\",\"sourceSystem\":\"Scrivo\"}"));
    EXPECT_TRUE(text.isNull());   // no further registration asked for
    text = QStringLiteral("{}");
    client.doLoginWithOAuth("google", "c", text);
    EXPECT_EQ(requests().last().toMap().value("body").toString(), QStringLiteral(",\"sourceSystem\":\"Scrivo\"{}"));
}

// The replies here carry no login.success. The token alone decides: with one the client counts as
// logged in, without one it does not. The token calls differ from doLogin in this and in starting
// no keep-alive.
TEST_F(PresenterCallsTest, AccessTokensNeverHandBackAnEarlierOne)
{
    Client client(base());
    reply("/login/submit", "{\"data\":{\"deviceAccessToken\":\"D3viceT0ken\"}}");
    EXPECT_EQ(client.doGetAccessToken("u\"", "p", "dev", QString::fromUtf8("Tafel ü")), QStringLiteral("D3viceT0ken"));
    EXPECT_TRUE(client.bLoggedIn);
    EXPECT_EQ(lastBody(), (QVariantMap{{"userId", "u\""}, {"password", "p"}, {"deviceId", "dev"},
                                       {"deviceName", QString::fromUtf8("Tafel ü")}, {"sourceSystem", "Scrivo"}}));
    EXPECT_FALSE(client.keepAliveActive());

    reply("/login/submit", "{\"data\":{\"reason\":\"expired\"}}");
    EXPECT_EQ(client.doGetAccessToken("u", "p", "dev", "n"), QString(""));
    EXPECT_FALSE(client.bLoggedIn);
    // With no token in the reply, the object under "data" is kept as text instead, for a
    // registration.
    EXPECT_EQ(parsed(client.registrationText), (QVariantMap{{"reason", "expired"}}));

    // A failed call answers an empty token and no stale registration text.
    reply("/login/submit", "{\"data\":{\"deviceAccessToken\":\"D3viceT0ken\"}}");
    // Fetches a token first, so there is an earlier one that the failing call could wrongly hand
    // back.
    client.doGetAccessToken("u", "p", "dev", "n");
    reply("/login/submit", "down", 503);
    EXPECT_TRUE(client.doGetAccessToken("u", "p", "dev", "n").isEmpty());

    // Goes in filled and must come out null. Unlike doLoginWithOAuth, this call does not submit
    // the text; it still asks the callback path.
    QString registration = QStringLiteral("old");
    reply("/login/oauth/google/callback", "{\"data\":{\"deviceAccessToken\":\"0AuthT0ken\"}}");
    EXPECT_EQ(client.doGetOAuthAccessToken("google", "c", "dev", "n", registration), QStringLiteral("0AuthT0ken"));
    EXPECT_TRUE(registration.isNull());
    EXPECT_EQ(lastBody(), (QVariantMap{{"code", "c"}, {"callbackUrl", base()}, {"deviceId", "dev"},
                                       {"deviceName", "n"}, {"sourceSystem", "Scrivo"}}));
    reply("/login/oauth/google/callback", "{\"data\":{\"email\":\"t@x\"}}");
    EXPECT_TRUE(client.doGetOAuthAccessToken("google", "c", "dev", "n", registration).isEmpty());
    EXPECT_EQ(parsed(registration), (QVariantMap{{"email", "t@x"}}));
    reply("/login/oauth/google/callback", "", 500);
    EXPECT_TRUE(client.doGetOAuthAccessToken("google", "c", "dev", "n", registration).isEmpty());
    // The object from the call before is still in the variable, so the failing call has to clear
    // it.
    EXPECT_TRUE(registration.isNull());
}

// doStartSession first asks who is logged in and keeps the user id, then creates the session. The
// later replies take away one part at a time to show which of them it needs.
TEST_F(PresenterCallsTest, SessionCreation)
{
    Client client(base());
    ASSERT_TRUE(client.doLogin("u", "p"));
    EXPECT_TRUE(client.doStartSession());
    EXPECT_EQ(client.sessionCode, QStringLiteral("ABC123"));
    // Position 0 is the /login/submit of doLogin, so the comparison starts at 1.
    EXPECT_EQ(paths().mid(1), (QStringList{"/login/user", "/session/create"}));
    EXPECT_EQ(requests().last().toMap().value("body").toString(), QStringLiteral("{}"));
    EXPECT_EQ(client.userId, QStringLiteral("teacher@example.org"));

    // An empty code that is present counts as success and is stored as empty but not null. A reply
    // without the key is a failure.
    reply("/session/create", "{\"data\":{\"sessionCode\":\"\"}}");
    EXPECT_TRUE(client.doStartSession());
    EXPECT_TRUE(client.sessionCode.isEmpty() && !client.sessionCode.isNull());
    reply("/session/create", "{\"data\":{}}");
    EXPECT_FALSE(client.doStartSession());
    reply("/session/create", "{\"errorMsgKeys\":[\"error.session.limit\"]}", 500);
    EXPECT_FALSE(client.doStartSession());
    EXPECT_EQ(client.lastError, QStringLiteral("error.session.limit"));

    // No user: the re-login with the kept password runs, and the user check still fails.
    reply("/login/user", "{\"data\":{}}");
    const int before = requests().size();
    EXPECT_FALSE(client.doStartSession());
    EXPECT_TRUE(client.userId.isEmpty());
    // One request is all that goes out: with no user id in the reply, neither /login/submit nor
    // /session/create follows.
    EXPECT_EQ(paths().mid(before), (QStringList{"/login/user"}));
}

TEST_F(PresenterCallsTest, ReLoginBeforeTheSessionWhenTheServiceForgotUs)
{
    Client client(base());
    ASSERT_TRUE(client.doLogin("u", "p\""));
    reply("/login/user", "{}");
    // With no user id from the service nothing is retried...
    EXPECT_FALSE(client.doStartSession());
    // ...with one, the kept password logs in again first.
    reply("/login/user", "{\"data\":{\"userLoginId\":\"\"}}");
    EXPECT_FALSE(client.doStartSession());
    reply("/login/user", "{\"errorMsgKeys\":[\"error.nologin\"]}", 401);
    // Sets up by hand a client that knows its user while the service has dropped the login: an id
    // is there, bLoggedIn is false, and /login/user answers 401.
    client.userId = QStringLiteral("u");
    client.bLoggedIn = false;
    const int before = requests().size();
    EXPECT_TRUE(client.doStartSession());
    // After the new login the session is created at once. The user is not asked for again, and the
    // 401 still set for that path does no harm.
    EXPECT_EQ(paths().mid(before), (QStringList{"/login/user", "/login/submit", "/session/create"}));
    // The request at before + 1 is the new login. Its password is the one given to doLogin above,
    // quotation mark included.
    EXPECT_EQ(parsed(requests().at(before + 1).toMap().value("body").toString()).value("password").toString(),
              QStringLiteral("p\""));
}

TEST_F(PresenterCallsTest, StartWebsocketSendsItsFourRequestsInOrder)
{
    Client client(base());
    ASSERT_TRUE(client.doLogin("u", "p"));
    ASSERT_TRUE(client.doStartSession());
    // No bus has to listen at this address. startWebsocket answers true once its requests have
    // succeeded and the channel exists, not when the channel is connected.
    reply("/session/getcollabserverurl", "{\"data\":{\"url\":\"https://127.0.0.1:1/bus\"}}");
    client.setSockJSOverrideProtocols({"xhr-polling"});
    const int before = requests().size();
    PresenterCollab* channel = nullptr;
    EXPECT_TRUE(client.startWebsocket(&channel));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel, client.channel());
    EXPECT_EQ(channel->sessionToken, QStringLiteral("Sess10nT0kenXYZ"));
    EXPECT_EQ(client.userToken, QStringLiteral("Us3rT0kenABC"));
    EXPECT_EQ(client.sockJSProtocols, QStringList{"xhr-polling"});
    EXPECT_EQ(paths().mid(before), (QStringList{"/session/getcollabserverurl", "/config/findTenantFeatureDetails",
                                                "/session/start", "/classroom/session/join"}));
    // Read once, so the four indices below refer to the same list.
    const QVariantList sent = requests().mid(before);
    EXPECT_EQ(sent[0].toMap().value("body").toString(), QStringLiteral("{}"));
    EXPECT_EQ(sent[1].toMap().value("body").toString(), QStringLiteral("{}"));
    EXPECT_EQ(parsed(sent[2].toMap().value("body").toString()),
              (QVariantMap{{"sessionCode", "ABC123"}, {"serverUrl", "https://127.0.0.1:1/bus"},
                           {"sourceSystem", "Scrivo"}, {"version", "3.0.0"}}));
    // A parsed map has lost the order of the keys, so the raw text is checked: sessionCode comes
    // first, with a space after the colon.
    EXPECT_TRUE(sent[2].toMap().value("body").toString().startsWith("{\"sessionCode\": \"ABC123\""));
    // deviceName joins the user id fetched by doStartSession and the userName with an underscore.
    EXPECT_EQ(parsed(sent[3].toMap().value("body").toString()),
              (QVariantMap{{"userName", "SessionStarter"}, {"sessionCode", "ABC123"}, {"mode", "presenter"},
                           {"deviceName", "teacher@example.org_SessionStarter"}, {"deviceType", "presenter"}}));

    // Without an override the tenant's list is used.
    client.setSockJSOverrideProtocols({});
    reply("/config/findTenantFeatureDetails", "{\"data\":{\"sockJSProtocols\":[\"xhr-streaming\"]}}");
    EXPECT_TRUE(client.startWebsocket(&channel));
    EXPECT_EQ(client.sockJSProtocols, QStringList{"xhr-streaming"});
    channel->close();
}

// Each row starts a channel with good replies, spoils one reply and starts again. The number of
// requests shows where the sequence stops: after 1 without a server address, after 3 without a
// session token, after 4 without a user token.
TEST_F(PresenterCallsTest, StartWebsocketMakesNoChannelWithoutItsTokens)
{
    struct Case {
        const char* call;
        const char* body;
        int status;
        int requests;   // of the four
    };
    const Case cases[] = {
        {"/session/getcollabserverurl", "{\"data\":{}}", 200, 1},
        {"/session/getcollabserverurl", "", 500, 1},
        {"/session/start", "{\"data\":{}}", 200, 3},
        {"/session/start", "{\"errorMsgKeys\":[\"error.session\"]}", 500, 3},
        {"/session/start", "gone", 500, 3},   // no error key: still no token
        {"/classroom/session/join", "{\"data\":{\"userToken\":\"\"}}", 200, 4},
        {"/classroom/session/join", "", 502, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.body);
        Client client(base());
        // Replies stay in force on the peer, so the one spoiled by the row before has to be put
        // right first.
        reply("/session/getcollabserverurl", "{\"data\":{\"url\":\"https://127.0.0.1:1/bus\"}}");
        reply("/session/start", "{\"data\":{\"sessionToken\":\"Sess10nT0kenXYZ\"}}");
        reply("/classroom/session/join", "{\"data\":{\"userToken\":\"Us3rT0kenABC\"}}");
        PresenterCollab* channel = nullptr;
        ASSERT_TRUE(client.startWebsocket(&channel));   // values of an earlier session
        channel->close();
        reply(c.call, QString::fromLatin1(c.body), c.status);
        const int before = requests().size();
        PresenterCollab* second = nullptr;
        EXPECT_FALSE(client.startWebsocket(&second));
        EXPECT_EQ(second, nullptr);
        // A failed start neither replaces nor removes the earlier channel.
        EXPECT_EQ(client.channel(), channel);
        EXPECT_EQ(requests().size() - before, c.requests);
        // Values from the failed step onward must be empty and not left over from the first start.
        // A stop after 1 request clears the address and both tokens, after 3 both tokens, after 4
        // only the user token.
        if (c.requests < 3) {
            EXPECT_TRUE(client.collabServerUrl.isEmpty());
        }
        if (c.requests < 4) {
            EXPECT_TRUE(client.sessionToken.isEmpty());
        }
        EXPECT_TRUE(client.userToken.isEmpty());
    }
}

TEST_F(PresenterCallsTest, LearnersStopAndLogout)
{
    Client client(base());
    EXPECT_TRUE(client.doLogout());   // not logged in: nothing sent
    EXPECT_EQ(requests().size(), 0);
    // With no session token, both calls answer false before anything is sent, while doLogout above
    // counts as done.
    EXPECT_FALSE(client.doGetLearners());
    EXPECT_FALSE(client.doStopSession());
    EXPECT_EQ(requests().size(), 0);

    ASSERT_TRUE(client.doLogin("u", "p"));
    ASSERT_TRUE(client.doStartSession());
    reply("/session/getcollabserverurl", "{\"data\":{\"url\":\"https://127.0.0.1:1/bus\"}}");
    PresenterCollab* channel = nullptr;
    ASSERT_TRUE(client.startWebsocket(&channel));
    reply("/session/getusers",
          QString::fromUtf8("{\"data\":{\"users\":[{\"mode\":\"learner\",\"userToken\":\"L1\",\"userName\":\"Zoë\","
                            "\"deviceType\":\"tablet\"},{\"mode\":\"presenter\",\"userToken\":\"P\"},"
                            "{\"mode\":\"learner\",\"userToken\":\"L2\",\"userName\":\"Ben\",\"deviceType\":\"phone\"}]}}"));
    EXPECT_TRUE(client.doGetLearners());
    EXPECT_EQ(lastBody(), (QVariantMap{{"sessionToken", "Sess10nT0kenXYZ"}}));
    // The presenter entry between the two learners is dropped, and the learners keep the order of
    // the reply.
    ASSERT_EQ(client.learners.size(), 2);
    EXPECT_EQ(client.learners[0].userToken, QStringLiteral("L1"));
    EXPECT_EQ(client.learners[0].userName, QString::fromUtf8("Zoë"));
    EXPECT_EQ(client.learners[1].deviceType, QStringLiteral("phone"));
    // A failed or unreadable reply answers false and keeps the list.
    for (const char* body : {"", "{\"data\":{}}", "[1]"}) {
        // Only the empty body comes with status 500. The other two arrive with 200, so they are
        // refused for their content.
        reply("/session/getusers", QString::fromLatin1(body), *body ? 200 : 500);
        EXPECT_FALSE(client.doGetLearners()) << body;
        EXPECT_EQ(client.learners.size(), 2);
    }

    EXPECT_TRUE(client.doLogout());
    EXPECT_FALSE(client.bLoggedIn);
    EXPECT_FALSE(client.keepAliveActive());
    // The session is stopped before the logout.
    EXPECT_EQ(paths().mid(paths().size() - 2), (QStringList{"/session/stop", "/login/logout"}));
    EXPECT_EQ(parsed(requests().at(requests().size() - 2).toMap().value("body").toString()),
              (QVariantMap{{"sessionToken", "Sess10nT0kenXYZ"}}));
    EXPECT_TRUE(client.sessionToken.isNull());
    EXPECT_TRUE(client.sessionCode.isNull());
}

// The inner blocks end the client's life before the check, so the requests include whatever its
// destructor sends.
TEST_F(PresenterCallsTest, DestroyingTheClientStopsItsSession)
{
    {
        Client client(base());
        client.sessionCode = QStringLiteral("ABC123");   // a code but no token: nothing to stop
    }
    EXPECT_EQ(requests().size(), 0);
    {
        Client client(base());
        // A token alone is enough for the destructor to stop the session, even though this client
        // never logged in.
        client.sessionToken = QStringLiteral("Sess10nT0kenXYZ");
    }
    EXPECT_EQ(paths(), QStringList{"/session/stop"});
}

TEST_F(PresenterCallsTest, UploadBodyByteForByte)
{
    // The length is given because the literal contains zero bytes and would otherwise end at the
    // first one. The 3000 ff bytes are not valid UTF-8, so a detour through text would change
    // them.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n\0\0", 10) + QByteArray(3000, '\xff');
    Client client(base());
    QString id = QStringLiteral("untouched"), url = QStringLiteral("untouched");
    EXPECT_TRUE(client.doUploadResource(QString::fromUtf8("a\"b\r\nc ü€.png"), png, &id, &url));
    EXPECT_EQ(id, QStringLiteral("R1"));
    EXPECT_EQ(url, QStringLiteral("/nuvrafoundation/resource/downloadResourceFile?resourceId=R1"));
    EXPECT_EQ(client.resourcePath, QStringLiteral("/files/R1"));
    const QVariantMap request = requests().last().toMap();
    EXPECT_EQ(request.value("contentType").toString(),
              QStringLiteral("multipart/form-data; charset=UTF-8; boundary=----boundary"));
    // The file name is sent as Latin-1: ü becomes the byte fc, and the euro sign, which Latin-1
    // lacks, becomes a question mark. The quote and the line break are percent-escaped, as they
    // would otherwise end the name or the header line.
    const QByteArray expected =
        QByteArray("------boundary\r\n"
                   "Content-Disposition: form-data; name=files; filename=\"a%22b%0D%0Ac \xfc?.png\"\r\n\r\n")
        + png
        + "\r\n------boundary\r\n\r\n"
          "Content-Disposition: form-data; name=isTemporary\r\nContent-Type: text/plain; charset=utf-8\r\n\r\ntrue\r\n"
          "------boundary\r\n\r\n"
          "Content-Disposition: form-data; name=clientProvidedGUID\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
          "false\r\n------boundary--\r\n\r\n";
    EXPECT_EQ(QByteArray::fromBase64(request.value("bodyBase64").toByteArray()), expected);

    // A file holding the delimiter gets a boundary of its own, in the header and the body.
    const QByteArray tricky = "x\r\n------boundary--\r\ny";
    EXPECT_TRUE(client.doUploadResource("t.txt", tricky, &id, &url));
    const QVariantMap second = requests().last().toMap();
    const QString type = second.value("contentType").toString();
    // 9 is the length of "boundary=".
    const QString boundary = type.mid(type.indexOf("boundary=") + 9);
    EXPECT_NE(boundary, QStringLiteral("----boundary"));
    EXPECT_TRUE(boundary.startsWith("----boundary"));
    const QByteArray body = QByteArray::fromBase64(second.value("bodyBase64").toByteArray());
    EXPECT_TRUE(body.startsWith("--" + boundary.toLatin1() + "\r\n"));
    EXPECT_TRUE(body.endsWith("--" + boundary.toLatin1() + "--\r\n\r\n"));
    // Three parts open with the delimiter and one closes the body. A fifth match would mean that
    // the file still contains it.
    EXPECT_EQ(body.count("--" + boundary.toLatin1()), 4);
    EXPECT_TRUE(body.contains(tricky));

    // No id in the reply: false, the out-parameters as they were.
    reply("/resource/uploadResourceFile", "{\"data\":{\"path\":\"/p\"}}");
    // Both were filled by the uploads above, so they are reset to make a wrong write visible.
    id = url = QStringLiteral("untouched");
    EXPECT_FALSE(client.doUploadResource("t.jpg", png, &id, &url));
    EXPECT_EQ(id, QStringLiteral("untouched"));
    EXPECT_EQ(url, QStringLiteral("untouched"));
}

TEST_F(PresenterCallsTest, NoTokenOrPasswordReachesTheLog)
{
    // Set up before the client and read after its end, so the messages of its constructor and
    // destructor are covered too.
    QuilletTest::LogCapture log;
    {
        Client client(base());
        // One reply serves two calls: doLogin looks for login.success, and doGetAccessToken takes
        // the device token.
        reply("/login/submit", "{\"infoMsgs\":[\"login.success\"],\"data\":{\"deviceAccessToken\":\"D3viceT0ken\"}}");
        ASSERT_TRUE(client.doLogin("u", "S3cretPassw0rd"));
        client.doGetAccessToken("u", "S3cretPassw0rd", "dev", "n");
        ASSERT_TRUE(client.doStartSession());
        reply("/session/getcollabserverurl", "{\"data\":{\"url\":\"https://127.0.0.1:1/bus\"}}");
        reply("/session/getusers", "{\"data\":{\"users\":[{\"mode\":\"learner\",\"userToken\":\"LearnerT0ken\"}]}}");
        PresenterCollab* channel = nullptr;
        ASSERT_TRUE(client.startWebsocket(&channel));
        EXPECT_TRUE(client.doGetLearners());
        client.doStopSession();
        client.doLogout();
    }
    const QString text = log.text();
    // Shows that replies are logged at all. Without this, the missing secrets below would prove
    // nothing.
    EXPECT_TRUE(text.contains("[REST Response]"));
    // The password is sent by the client; the tokens arrive in replies, two of them in replies the
    // test leaves at the peer's defaults.
    for (const char* secret : {"S3cretPassw0rd", "D3viceT0ken", "Sess10nT0kenXYZ", "Us3rT0kenABC", "LearnerT0ken"})
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret;
}
