// The library's cloud account operations against a loopback lesson service
// (rest_peer.py), through the real libquilletclient.
#include "QuilletController.h"

#include "PresenterClient.h"
#include "QuilletTestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using Nuvrasystem::QuilletController;
using QuilletTest::Peer;

namespace {

// Runs QuilletController against a fresh local service in each test and judges it by its return
// values and by the requests the service recorded. reply() sets the answer to one call beforehand,
// and requests(), paths() and lastBody() read back what the client sent. The tests cover how long
// clients live, calls made without a client, the device identity taken from the environment, and
// the order of login, session and logout. Text that is not a JSON object is parsed to an empty
// map, so a lookup in it gives an empty value.
QVariantMap parsed(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).toVariant().toMap();
}

// Sets or clears an environment variable for one test and restores it.
class EnvValue {
public:
    // had_ is needed because qgetenv gives an empty result both for an unset variable and for an
    // empty one. Only the pointer to the name is kept, so the name must outlive the object; the
    // tests pass literals.
    EnvValue(const char* name, const char* value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        old_ = qgetenv(name);
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~EnvValue()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

class QuilletControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.start(QStringLiteral("python3"), {QuilletTest::peersDir() + "/rest_peer.py"}));
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/lesson").arg(service.port()); }
    // Tells the service what to answer to one call from now on. The body travels as a string
    // inside the JSON, so it may be any text, such as the plain "unavailable" of the refused
    // logout.
    void reply(const QString& call, const QString& body, int status = 200)
    {
        QuilletTest::RestProbe probe(QStringLiteral("http://127.0.0.1:%1").arg(service.port()));
        probe.call(QStringLiteral("/config") + call,
                   QString::fromUtf8(QJsonDocument::fromVariant(QVariantMap{{"status", status}, {"body", body}})
                                         .toJson(QJsonDocument::Compact)));
        ASSERT_TRUE(probe.succeeded);
    }
    // The service also records the /config calls made by reply(). Only paths under /lesson come
    // from the client, so the others are left out and do not disturb the counts.
    QVariantList requests() const
    {
        QVariantList out;
        for (const QVariant& request : QuilletTest::RestProbe::seenBy(service.port()))
            if (request.toMap().value("path").toString().startsWith(QLatin1String("/lesson")))
                out.append(request);
        return out;
    }
    QStringList paths() const
    {
        QStringList out;
        // The common prefix is cut off, so "/lesson/nuvrafoundation/session/stop" becomes
        // "/session/stop" and a request to the root becomes an empty string.
        for (const QVariant& request : requests())
            out.append(request.toMap().value("path").toString().mid(int(strlen("/lesson/nuvrafoundation"))));
        return out;
    }
    // Needs at least one recorded request, since last() must not be called on an empty list.
    QVariantMap lastBody() const { return parsed(requests().last().toMap().value("body").toString()); }

    Peer service;
};

} // namespace

TEST_F(QuilletControllerTest, OneClientPerUrlAndEarlierClientsStayAlive)
{
    EXPECT_EQ(QuilletController::instance(), QuilletController::instance());

    QuilletController controller;
    // The controller owns the client as its QObject parent, and it hands out the same one as long
    // as the URL stays the same.
    PresenterClient* first = controller.getPresenter(base());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parent(), &controller);
    EXPECT_EQ(first->currentBaseUrl(), base());
    EXPECT_EQ(first->version, QStringLiteral("2.2.19"));
    EXPECT_EQ(controller.getPresenter(base()), first);

    // Another URL: a new client; the earlier one is still a live child.
    PresenterClient* second = controller.getPresenter(base() + "/other");
    EXPECT_NE(second, first);
    EXPECT_EQ(second->currentBaseUrl(), base() + "/other");
    EXPECT_EQ(second->version, QStringLiteral("2.2.19"));
    EXPECT_TRUE(controller.children().contains(first));
    EXPECT_EQ(first->currentBaseUrl(), base());
    // Going back to the first URL makes a new client again.
    PresenterClient* third = controller.getPresenter(base());
    // Only the latest URL is remembered. The first client is still alive here, so its address
    // cannot have been used again and the comparison is meaningful.
    EXPECT_NE(third, first);

    // After deletePresenter the same URL makes a new client.
    controller.deletePresenter();
    // contains() compares addresses only, so third is not dereferenced after the deletion.
    EXPECT_FALSE(controller.children().contains(third));
    EXPECT_TRUE(controller.getLastError().isNull());
    PresenterClient* fourth = controller.getPresenter(base());
    // Not compared with third, whose address the new client may happen to get.
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(fourth->version, QStringLiteral("2.2.19"));
    EXPECT_EQ(controller.getPresenter(base()), fourth);
}

TEST_F(QuilletControllerTest, EveryOperationWithoutAClientAnswersFalseOrEmptyAndSendsNothing)
{
    QuilletController controller;
    // An output parameter with a known value, to show that the refused OAuth calls leave it alone.
    QString registration = QStringLiteral("kept");
    EXPECT_FALSE(controller.doLogin("u", "p"));
    EXPECT_FALSE(controller.doLoginWithToken("u", "t"));
    EXPECT_FALSE(controller.doLoginWithOAuth("google", "c", registration));
    EXPECT_TRUE(controller.doGetAccessToken("u", "p").isEmpty());
    EXPECT_TRUE(controller.doGetOAuthAccessToken("google", "c", registration).isEmpty());
    EXPECT_EQ(registration, QStringLiteral("kept"));
    EXPECT_FALSE(controller.doLogout());
    EXPECT_FALSE(controller.stopSession());
    EXPECT_FALSE(controller.startSession());
    EXPECT_TRUE(controller.doGetUserName().isEmpty());
    EXPECT_TRUE(controller.getLastError().isEmpty());
    EXPECT_TRUE(requests().isEmpty());

    // After deletePresenter the same holds.
    controller.getPresenter(base());
    controller.deletePresenter();
    EXPECT_FALSE(controller.doLogin("u", "p"));
    EXPECT_FALSE(controller.startSession());
    EXPECT_TRUE(requests().isEmpty());
}

TEST_F(QuilletControllerTest, DeviceIdentityFromUserThenUsername)
{
    // An empty USER counts like an unset one: with "" and "bert" the identity is "bert". When
    // neither variable gives a name the identity is empty, and the calls are made all the same.
    struct Case {
        const char* user;       // null: unset
        const char* username;
        const char* expected;
    };
    const Case cases[] = {
        {"anna", "bert", "anna"},
        {"anna", nullptr, "anna"},
        {"", "bert", "bert"},
        {nullptr, "bert", "bert"},
        {nullptr, nullptr, ""},
        {"", "", ""},
        {nullptr, "b\xc3\xa9rt", "b\xc3\xa9rt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user ? c.user : "(unset)") + " / " + (c.username ? c.username : "(unset)"));
        EnvValue user("USER", c.user);
        EnvValue username("USERNAME", c.username);
        // The variable's bytes are expected to be read as Latin-1, one character for each byte.
        // The two bytes C3 A9 of the last case therefore give two characters, not one accented
        // letter.
        const QString expected = QString::fromLatin1(c.expected);
        EXPECT_EQ(QuilletController::getDeviceId(), expected);
        EXPECT_EQ(QuilletController::getDeviceName(), expected);

        // The identity goes with every device-token call, empty or not.
        QuilletController controller;
        controller.getPresenter(base());
        EXPECT_TRUE(controller.doLoginWithToken("u", "T0k"));
        QVariantMap body = lastBody();
        // A missing key would also read as an empty string, so in the cases with an empty identity
        // only this check shows that the field was sent.
        ASSERT_TRUE(body.contains("deviceId"));
        EXPECT_EQ(body.value("deviceId").toString(), expected);
        EXPECT_EQ(body.value("deviceAccessToken").toString(), QStringLiteral("T0k"));

        reply("/nuvrafoundation/login/submit", "{\"data\":{\"deviceAccessToken\":\"D3v\"}}");
        EXPECT_EQ(controller.doGetAccessToken("u", "p"), QStringLiteral("D3v"));
        body = lastBody();
        EXPECT_EQ(body.value("deviceId").toString(), expected);
        EXPECT_EQ(body.value("deviceName").toString(), expected);
        EXPECT_EQ(body.value("password").toString(), QStringLiteral("p"));

        reply("/nuvrafoundation/login/oauth/google/callback", "{\"data\":{\"deviceAccessToken\":\"0Au\"}}");
        QString registration;
        EXPECT_EQ(controller.doGetOAuthAccessToken("google", "c", registration), QStringLiteral("0Au"));
        body = lastBody();
        EXPECT_EQ(body.value("deviceId").toString(), expected);
        EXPECT_EQ(body.value("deviceName").toString(), expected);
        // The service runs through all the cases and keeps its scripted replies. Both calls are
        // given answers without a token again, so that the next case does not start with those of
        // this one.
        reply("/nuvrafoundation/login/submit", "{\"infoMsgs\":[\"login.success\"],\"data\":{}}");
        reply("/nuvrafoundation/login/oauth/google/callback", "{\"infoMsgKeys\":[\"login.success\"]}");
    }
}

TEST_F(QuilletControllerTest, LoginsSessionsUserNameErrorsAndLogout)
{
    QuilletController controller;
    reply("/nuvrafoundation", "{}");
    EXPECT_TRUE(controller.checkServer(base(), "presenter", "s3cret"));
    PresenterClient* client = controller.getPresenter(base());
    // The check of the server is one request to the root, and fetching the client sends none.
    EXPECT_EQ(paths(), (QStringList{""}));

    // A refused login leaves the service's error text.
    reply("/nuvrafoundation/login/submit", "{\"errorMsgKeys\":[\"error.login.invalid\"]}", 401);
    EXPECT_FALSE(controller.doLogin("teacher", "wrong"));
    EXPECT_EQ(controller.getLastError(), QStringLiteral("error.login.invalid"));
    reply("/nuvrafoundation/login/submit", "{\"infoMsgs\":[\"login.success\"],\"data\":{}}");
    EXPECT_TRUE(controller.doLogin("teacher", "right"));
    EXPECT_EQ(lastBody().value("password").toString(), QStringLiteral("right"));

    QString registration;
    EXPECT_TRUE(controller.doLoginWithOAuth("google", "c0de", registration));
    EXPECT_EQ(paths().last(), QStringLiteral("/login/oauth/google/callback"));
    EXPECT_EQ(lastBody().value("code").toString(), QStringLiteral("c0de"));

    EXPECT_EQ(controller.doGetUserName(), QStringLiteral("teacher@example.org"));

    // A session: the version text goes with the session start.
    EXPECT_FALSE(controller.stopSession());
    EXPECT_TRUE(controller.startSession());
    EXPECT_EQ(client->sessionCode, QStringLiteral("ABC123"));
    EXPECT_EQ(paths().last(), QStringLiteral("/session/create"));
    reply("/nuvrafoundation/session/getcollabserverurl", "{\"data\":{\"url\":\"http://127.0.0.1:1\"}}");
    client->startWebsocket(nullptr);
    QVariantMap start;
    // The start request need not be the last one sent, so it is searched for by the end of its
    // path. If it is missing, start stays empty and the version check fails.
    for (const QVariant& request : requests())
        if (request.toMap().value("path").toString().endsWith(QLatin1String("/session/start")))
            start = parsed(request.toMap().value("body").toString());
    EXPECT_EQ(start.value("version").toString(), QStringLiteral("2.2.19"));
    EXPECT_TRUE(controller.stopSession());
    EXPECT_EQ(paths().last(), QStringLiteral("/session/stop"));
    EXPECT_FALSE(controller.stopSession());

    // The session is stopped before the logout.
    ASSERT_TRUE(controller.startSession());
    client->startWebsocket(nullptr);
    // requests() and paths() have one entry for each request, so cutting off this many leaves just
    // what the logout sent.
    const int before = requests().size();
    EXPECT_TRUE(controller.doLogout());
    EXPECT_EQ(paths().mid(before), (QStringList{"/session/stop", "/login/logout"}));
    EXPECT_FALSE(client->bLoggedIn);

    // A logout the service refuses answers false.
    ASSERT_TRUE(controller.doLogin("teacher", "right"));
    reply("/nuvrafoundation/login/logout", "unavailable", 503);
    EXPECT_FALSE(controller.doLogout());
}
