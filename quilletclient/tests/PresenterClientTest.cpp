#include "PresenterClient.h"
#include "QuilletTestSupport.h"
#include "TlsSettings.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QTimer>

#include <gtest/gtest.h>

using QuilletTest::Peer;

namespace {

// Reaches the request machinery the way the catalogue of calls does.
class Probe : public PresenterClient {
public:
    explicit Probe(const QString& base) : PresenterClient(nullptr, base) {}

    void call(const QString& path, const QString& body = QString(), bool withFailure = true)
    {
        successText = failureText = QString();
        succeeded = failed = false;
        doRequest(true, baseUrl + path, body, static_cast<SuccessHandler>(&Probe::onSuccess),
                  withFailure ? static_cast<FailureHandler>(&Probe::onFailure) : nullptr, false);
    }
    void callAsync(const QString& path)
    {
        doRequest(false, baseUrl + path, QString(), static_cast<SuccessHandler>(&Probe::onSuccess));
    }
    void onSuccess(QString text)
    {
        succeeded = true;
        successText = text;
    }
    void onFailure(QNetworkReply*, QString text)
    {
        failed = true;
        failureText = text;
        QVariant value;
        if (parseJson(text, &value))
            isErrorInErrorMsgKeys(value, lastError);
    }

    bool succeeded = false, failed = false;
    QString successText, failureText;
};

class PresenterClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(http.start(QStringLiteral("python3"), {QuilletTest::peersDir() + "/rest_peer.py"}));
    }
    QString base(const QString& scenario) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(http.port()).arg(scenario);
    }
    Peer http;
};

} // namespace

TEST_F(PresenterClientTest, BaseUrlLosesOneTrailingSlash)
{
    EXPECT_EQ(Probe("http://h/a/").currentBaseUrl(), QStringLiteral("http://h/a"));
    EXPECT_EQ(Probe("http://h/a//").currentBaseUrl(), QStringLiteral("http://h/a/"));
    Probe fresh("http://h");
    EXPECT_FALSE(fresh.bLoggedIn);
    EXPECT_EQ(fresh.version, QStringLiteral("3.0.0"));
    EXPECT_TRUE(fresh.lastError.isNull());
}

TEST_F(PresenterClientTest, ProbeParsesJsonAndTextIsUtf8)
{
    Probe client(base("json"));
    EXPECT_TRUE(client.checkServer(QString(), QString()));
    client.call("/x");
    ASSERT_TRUE(client.succeeded);
    QVariant value;
    ASSERT_TRUE(PresenterClient::parseJson(client.successText, &value));
    EXPECT_EQ(PresenterClient::dataField(value, "name"), QString::fromUtf8("café"));
    EXPECT_TRUE(PresenterClient::dataField(value, "missing").isNull());

    Probe notFound(base("nothing"));
    EXPECT_FALSE(notFound.checkServer(QString(), QString()));
}

TEST_F(PresenterClientTest, RedirectsStayOnTheConfiguredHost)
{
    struct Case {
        const char* scenario;
        bool ok;
        QString newBase;   // empty: unchanged
    };
    const Case cases[] = {
        {"redir443", true, QStringLiteral("https://127.0.0.1:443")},
        {"redir80", true, QStringLiteral("http://127.0.0.1")},
        {"redirother", false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        Probe client(base(c.scenario));
        EXPECT_EQ(client.checkServer(QString(), QString()), c.ok);
        EXPECT_EQ(client.currentBaseUrl(), c.newBase.isEmpty() ? base(c.scenario) : c.newBase);
    }
}

TEST_F(PresenterClientTest, GzipBodiesAreInflated)
{
    Probe client(base("gzip"));
    client.call("/x");
    ASSERT_TRUE(client.succeeded);
    EXPECT_EQ(client.successText, QStringLiteral("{\"data\":{\"zipped\":\"yes\"}}"));

    Probe shortBody(base("gzipshort"));
    shortBody.call("/x");
    ASSERT_TRUE(shortBody.succeeded);
    EXPECT_TRUE(shortBody.successText.isEmpty());
    EXPECT_TRUE(gUncompress(QByteArray("\x1f\x8b\x08\x00", 4)).isEmpty());
    EXPECT_TRUE(gUncompress(QByteArray("not a gzip stream at all")).isEmpty());
}

TEST_F(PresenterClientTest, ErrorKeysOfFailedReplies)
{
    Probe client(base("err500"));
    client.call("/x");
    ASSERT_TRUE(client.failed);
    EXPECT_EQ(client.lastError, QStringLiteral("error.session.unknown"));

    Probe plain(base("err500plain"));
    plain.lastError = QStringLiteral("previous");
    plain.call("/x");
    ASSERT_TRUE(plain.failed);
    EXPECT_TRUE(plain.lastError.isNull());

    EXPECT_TRUE(PresenterClient::isSuccessInInfoMsgs(QVariantMap{{"infoMsgKeys", QVariantList{"login.success"}}}));
    EXPECT_FALSE(PresenterClient::isSuccessInInfoMsgs(QVariantMap{{"infoMsgs", QVariantList{}}}));
}

TEST_F(PresenterClientTest, OtherRepliesDoNotEndAWait)
{
    Probe client(base("slow"));
    bool keepAliveDone = false;
    QTimer::singleShot(100, &client, [&] {
        // A keep-alive (and its own wait) runs inside the slow call's wait.
        client.sendKeepAlive();
        keepAliveDone = true;
    });
    client.call("/x");
    EXPECT_TRUE(keepAliveDone);
    ASSERT_TRUE(client.succeeded);
    EXPECT_EQ(client.successText, QStringLiteral("{\"data\":{\"slow\":\"done\"}}"));
}

TEST_F(PresenterClientTest, AReplyThatNeverComesIsAbortedAfterTheTimeout)
{
    Probe client(base("never"));
    QElapsedTimer timer;
    timer.start();
    client.call("/x");
    EXPECT_GE(timer.elapsed(), PresenterClient::REQUEST_TIMEOUT_MS - 100);
    EXPECT_TRUE(client.failed);
    EXPECT_TRUE(client.failureText.isEmpty());
}

TEST_F(PresenterClientTest, SecretsGoOnlyOverSecureChannels)
{
    EXPECT_TRUE(Quillet::isSecureChannel(QUrl("https://example.org/x")));
    EXPECT_TRUE(Quillet::isSecureChannel(QUrl("http://127.0.0.1:8080/x")));
    EXPECT_TRUE(Quillet::isSecureChannel(QUrl("http://[::1]/x")));
    EXPECT_FALSE(Quillet::isSecureChannel(QUrl("http://example.org/x")));
    EXPECT_FALSE(Quillet::isSecureChannel(QUrl("http://10.0.0.1/x")));

    // A body (credentials, tokens) is never sent to another machine in clear text.
    Probe remote("http://192.0.2.1:9/api");
    remote.call("/login", QStringLiteral("{\"password\":\"x\"}"));
    EXPECT_FALSE(remote.succeeded || remote.failed);
    EXPECT_EQ(remote.lastError, QStringLiteral("InsecureConnection"));

    // Cookies are kept but handed out only over secure channels.
    Quillet::SecureCookieJar jar;
    QNetworkCookie cookie("session", "abc");
    jar.setCookiesFromUrl({cookie}, QUrl("http://example.org/"));
    EXPECT_TRUE(jar.cookiesForUrl(QUrl("http://example.org/")).isEmpty());
    jar.setCookiesFromUrl({cookie}, QUrl("http://127.0.0.1/"));
    EXPECT_EQ(jar.cookiesForUrl(QUrl("http://127.0.0.1/")).size(), 1);
}

TEST_F(PresenterClientTest, AuthenticationIsAnsweredOnlyOverTls)
{
    // Plain http: the challenge stays unanswered, the call fails.
    Probe plain(base("auth"));
    EXPECT_FALSE(plain.checkServer(QStringLiteral("presenter"), QStringLiteral("s3cret")));

    QuilletTest::TestAuthority authority;
    ASSERT_TRUE(authority.create());
    ASSERT_TRUE(Quillet::TlsSettings::setExtraCaFile(authority.caFile()));
    Peer tls;
    ASSERT_TRUE(tls.start(QStringLiteral("python3"), {QuilletTest::peersDir() + "/rest_peer.py", "--cert",
                                                      authority.certFile(), "--key", authority.keyFile()}));
    Probe secure(QStringLiteral("https://127.0.0.1:%1/auth").arg(tls.port()));
    EXPECT_TRUE(secure.checkServer(QStringLiteral("presenter"), QStringLiteral("s3cret")));
    Probe wrong(QStringLiteral("https://127.0.0.1:%1/auth").arg(tls.port()));
    EXPECT_FALSE(wrong.checkServer(QStringLiteral("presenter"), QStringLiteral("wrong")));

    // An https base redirected to plain http is an ordinary reply.
    Peer redirecting;
    ASSERT_TRUE(redirecting.start(QStringLiteral("python3"),
                                  {QuilletTest::peersDir() + "/rest_peer.py", "--cert", authority.certFile(), "--key",
                                   authority.keyFile(), "--redirect-port", QString::number(http.port())}));
    Probe down(QStringLiteral("https://127.0.0.1:%1/redirhttp").arg(redirecting.port()));
    EXPECT_FALSE(down.checkServer(QString(), QString()));
    EXPECT_EQ(down.currentBaseUrl(), QStringLiteral("https://127.0.0.1:%1/redirhttp").arg(redirecting.port()));
    Quillet::TlsSettings::setExtraCaFile(QString());
}

TEST_F(PresenterClientTest, UnknownAuthorityFailsVerification)
{
    QuilletTest::TestAuthority authority;
    ASSERT_TRUE(authority.create());
    Peer tls;
    ASSERT_TRUE(tls.start(QStringLiteral("python3"), {QuilletTest::peersDir() + "/rest_peer.py", "--cert",
                                                      authority.certFile(), "--key", authority.keyFile()}));
    Quillet::TlsSettings::setExtraCaFile(QString());
    Probe client(QStringLiteral("https://127.0.0.1:%1/json").arg(tls.port()));
    EXPECT_FALSE(client.checkServer(QString(), QString()));
    EXPECT_EQ(client.lastError, QStringLiteral("SSLRootCertificateMissing"));
}
