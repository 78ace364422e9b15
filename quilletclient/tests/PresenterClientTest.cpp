/*
 * Runs a PresenterClient, wrapped by QuilletTest::RestProbe, against small HTTP servers started as
 * Python processes, and checks what it reports and what the servers received. The path in the base
 * URL picks the scenario a server plays. A checkServer() or call() returns once its wait is over,
 * after which the test reads fields such as succeeded, failed, successText and lastError from the
 * probe. The redirect rule, the gzip helper and the secure channel rules are also checked
 * directly, without a request. The extra CA file is a setting shared between tests, so a test that
 * needs it set or empty must arrange that before its first https request.
 */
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

using Probe = QuilletTest::RestProbe;

// GoogleTest builds a new fixture object for each TEST_F, so each test talks to its own server
// process and no request recorded for one test shows up in another.
class PresenterClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so a missing interpreter shows
        // up as one clear failure rather than as a string of refused connections.
        ASSERT_TRUE(http.start(QStringLiteral("python3"), {QuilletTest::peersDir() + "/rest_peer.py"}));
    }
    QString base(const QString& scenario) const
    {
        // The port is known only after start() has succeeded, so the URL is built on demand.
        // Request paths are appended to the scenario: base("json") with call("/x") asks for
        // /json/x.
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
    // Null, not merely empty, is the state for "no error key"; ErrorKeysOfFailedReplies relies on
    // the same distinction.
    EXPECT_TRUE(fresh.lastError.isNull());
}

TEST_F(PresenterClientTest, ProbeParsesJsonAndTextIsUtf8)
{
    Probe client(base("json"));
    EXPECT_TRUE(client.checkServer(QString(), QString()));
    client.call("/x");
    ASSERT_TRUE(client.succeeded);
    QVariant value;
    // Fatal, because the dataField() checks below mean nothing if value was never filled.
    ASSERT_TRUE(PresenterClient::parseJson(client.successText, &value));
    // The accented letter takes two bytes in UTF-8. Read as Latin-1, the name would come out five
    // characters long instead of four and the comparison would fail.
    EXPECT_EQ(PresenterClient::dataField(value, "name"), QString::fromUtf8("café"));
    EXPECT_TRUE(PresenterClient::dataField(value, "missing").isNull());

    Probe notFound(base("nothing"));
    EXPECT_FALSE(notFound.checkServer(QString(), QString()));
}

TEST_F(PresenterClientTest, RedirectsAreFollowedOnlyOnTheSameHostAndPort)
{
    Peer other;   // the port named by "redirport": it must never be asked
    ASSERT_TRUE(other.start(QStringLiteral("python3"), {QuilletTest::peersDir() + "/rest_peer.py"}));
    Peer redirecting;
    // The other peer has to be running first, because its port is handed to this one on the
    // command line as the redirect target.
    ASSERT_TRUE(redirecting.start(QStringLiteral("python3"), {QuilletTest::peersDir() + "/rest_peer.py",
                                                              "--redirect-port", QString::number(other.port())}));
    struct Case {
        const char* scenario;
        bool ok;   // sent again to the new place, and answered there
    };
    const Case cases[] = {
        {"movepath", true},     // same scheme, host and port, another path
        {"relative", true},     // a relative target is resolved on the request
        {"redir443", false},    // https on 443 from http on another port than 80
        {"redir80", false},     // the same scheme on another port
        {"redirport", false},
        {"redirother", false},  // another host name, though its body is JSON
        {"loop", false},        // never ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // This local name hides the fixture's base(): the requests must go to the redirecting
        // peer, not to the one started in SetUp().
        const QString base = QStringLiteral("http://127.0.0.1:%1/%2").arg(redirecting.port()).arg(c.scenario);
        Probe client(base);
        EXPECT_EQ(client.checkServer(QString(), QString()), c.ok);
        EXPECT_EQ(client.currentBaseUrl(), base);   // no scheme change: the base stays
        // Every call, with its body, goes to the new place or fails.
        client.call("/x", QStringLiteral("{\"n\":1}"));
        EXPECT_EQ(client.succeeded, c.ok);
        EXPECT_EQ(client.failed, !c.ok);
        if (c.ok)
            EXPECT_TRUE(client.successText.startsWith(QStringLiteral("{\"data\":{\"name\"")));
        else
            EXPECT_EQ(client.lastError, QStringLiteral("RedirectRefused"));
    }

    // What the peers saw: bodies sent again, the loop cut short, nothing on the other port.
    const QVariantList requests = Probe::seenBy(redirecting.port());
    QStringList paths;
    for (const QVariant& request : requests) {
        const QVariantMap entry = request.toMap();
        paths << entry.value("path").toString();
        // Redirected calls arrive here under their new path. HTTP clients commonly turn a
        // redirected POST into a GET without a body, which this comparison would catch.
        if (entry.value("path").toString().startsWith(QLatin1String("/json/x"))) {
            EXPECT_EQ(entry.value("body").toString(), QStringLiteral("{\"n\":1}"));
        }
    }
    // Needed beside the body check above, which would pass without comparing anything if no call
    // had reached /json/x.
    EXPECT_TRUE(paths.contains(QStringLiteral("/json/x")));
    EXPECT_TRUE(paths.contains(QStringLiteral("/json/relative")));
    // The first request plus one for each redirect followed. A limit that is off by one in either
    // direction changes this count.
    EXPECT_EQ(paths.count(QStringLiteral("/loop/nuvrafoundation")), 1 + PresenterClient::MAX_REDIRECTS);
    const QVariantList otherSeen = Probe::seenBy(other.port());
    // Fatal, since at(0) on an empty list is out of range. Asking a peer what it has seen is
    // itself recorded, so one entry means the client sent it nothing.
    ASSERT_EQ(otherSeen.size(), 1);   // the "seen" request itself
    EXPECT_EQ(otherSeen.at(0).toMap().value("path").toString(), QStringLiteral("/seen"));
}

// Tests the redirect rule as a plain function of two URLs, so no server is started. Scheme, host
// and port must stay the same, with one exception: http on port 80 may move to https on port 443
// of the same host. The path plays no part.
TEST(PresenterClientRedirect, RuleTable)
{
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    const Case cases[] = {
        {"http://h/a", "https://h/a", true},
        {"http://h:80/a", "https://h:443/a", true},
        {"http://h/a", "https://h:443/b", true},
        {"HTTP://H/a", "https://h/a", true},
        {"https://h:8443/a", "https://h:8443/b", true},
        {"http://h:8080/a", "http://h:8080/b", true},
        {"http://h:8080/a", "https://h:8443/a", false},   // upgrade off the default ports
        {"http://h:8080/a", "https://h/a", false},
        {"http://h/a", "https://h:8443/a", false},
        {"https://h/a", "http://h/a", false},              // downgrade
        {"http://h/a", "http://h:81/a", false},
        {"http://h/a", "https://g/a", false},
        {"http://h/a", "ftp://h/a", false},
        {"http://h/a", "https://h.example/a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PresenterClient::redirectAllowed(QUrl(c.from), QUrl(c.to)), c.allowed) << c.from << " -> " << c.to;
}

TEST_F(PresenterClientTest, GzipBodiesAreInflated)
{
    Probe client(base("gzip"));
    client.call("/x");
    ASSERT_TRUE(client.succeeded);
    EXPECT_EQ(client.successText, QStringLiteral("{\"data\":{\"zipped\":\"yes\"}}"));

    // A body that yields no text still ends as a success. Code that uses successText therefore has
    // to cope with an empty string even when succeeded is set.
    Probe shortBody(base("gzipshort"));
    shortBody.call("/x");
    ASSERT_TRUE(shortBody.succeeded);
    EXPECT_TRUE(shortBody.successText.isEmpty());
    // The explicit length keeps the trailing zero byte, which the constructor would drop if it
    // measured the literal as a C string.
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
    // Given a value beforehand to show that a failed reply without an error key clears lastError,
    // so that an old key is not taken for the new failure's.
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
    // The timer can only fire while call() below is running events in its wait. The slow reply has
    // to take longer than these 100 ms, or keepAliveDone would still be false when call() returns.
    QTimer::singleShot(100, &client, [&] {
        // A keep-alive (and its own wait) runs inside the slow call's wait.
        client.sendKeepAlive();
        keepAliveDone = true;
    });
    client.call("/x");
    EXPECT_TRUE(keepAliveDone);
    ASSERT_TRUE(client.succeeded);
    // The text must be that of the slow reply. Had the keep-alive's reply ended the outer wait,
    // this would be missing or belong to the wrong request.
    EXPECT_EQ(client.successText, QStringLiteral("{\"data\":{\"slow\":\"done\"}}"));
}

TEST_F(PresenterClientTest, AReplyThatNeverComesIsAbortedAfterTheTimeout)
{
    Probe client(base("never"));
    QElapsedTimer timer;
    timer.start();
    client.call("/x");
    // The 100 ms of slack allow for a timer that fires slightly early. Only the lower bound is
    // checked, and the test takes the whole timeout to run.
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
    struct Host {
        const char* name;
        bool loopback;
    };
    // The whole 127.x.x.x range is loopback, not just 127.0.0.1. IPv6 is accepted with or without
    // brackets and the name in either case, but localhost.example merely begins with the name and
    // is refused, as is an empty host.
    const Host hosts[] = {{"127.0.0.1", true}, {"127.200.3.4", true}, {"::1", true}, {"[::1]", true},
                          {"localhost", true}, {"LocalHost", true},  {"128.0.0.1", false},
                          {"192.0.2.1", false}, {"localhost.example", false}, {"::2", false}, {"", false}};
    for (const Host& h : hosts)
        EXPECT_EQ(Quillet::isLoopbackHost(QString::fromLatin1(h.name)), h.loopback) << h.name;

    // Cookies are kept but handed out only over secure channels.
    Quillet::SecureCookieJar jar;
    QNetworkCookie cookie("session", "abc");
    jar.setCookiesFromUrl({cookie}, QUrl("http://example.org/"));
    // Asks for the very URL the cookie was set from, so the empty answer comes from the channel
    // rule and not from a domain mismatch.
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
    // Must come before the https requests below, whose server certificate is issued by this test
    // authority and would otherwise fail verification.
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
    // The target is the fixture's own running http peer, so the failure comes from the client
    // refusing the downgrade and not from a dead port.
    ASSERT_TRUE(redirecting.start(QStringLiteral("python3"),
                                  {QuilletTest::peersDir() + "/rest_peer.py", "--cert", authority.certFile(), "--key",
                                   authority.keyFile(), "--redirect-port", QString::number(http.port())}));
    Probe down(QStringLiteral("https://127.0.0.1:%1/redirhttp").arg(redirecting.port()));
    EXPECT_FALSE(down.checkServer(QString(), QString()));
    EXPECT_EQ(down.currentBaseUrl(), QStringLiteral("https://127.0.0.1:%1/redirhttp").arg(redirecting.port()));
    // Put back to empty because the setting outlives this test and would change what later ones
    // accept.
    Quillet::TlsSettings::setExtraCaFile(QString());
}

// The counterpart of the TLS part above: the same kind of server and certificate, but with no
// extra CA file, so the chain ends in an unknown root and the request fails.
TEST_F(PresenterClientTest, UnknownAuthorityFailsVerification)
{
    QuilletTest::TestAuthority authority;
    ASSERT_TRUE(authority.create());
    Peer tls;
    ASSERT_TRUE(tls.start(QStringLiteral("python3"), {QuilletTest::peersDir() + "/rest_peer.py", "--cert",
                                                      authority.certFile(), "--key", authority.keyFile()}));
    // Cleared here as well, so that the result does not depend on which tests ran earlier in the
    // same process.
    Quillet::TlsSettings::setExtraCaFile(QString());
    Probe client(QStringLiteral("https://127.0.0.1:%1/json").arg(tls.port()));
    EXPECT_FALSE(client.checkServer(QString(), QString()));
    EXPECT_EQ(client.lastError, QStringLiteral("SSLRootCertificateMissing"));
}
