/*
 * Talks to the lesson server over HTTP and opens the collaboration channel of a session. Public
 * calls clear the members they expect, run doRequest with a response handler, wait in a local
 * event loop and then read what the handler stored; a timeout thus shows up as a value still
 * missing. Replies arrive in slotRequestFinished, which follows permitted redirects or picks the
 * handler. The usual order is login, doStartSession, startWebsocket, then doStopSession and
 * doLogout. Login state, lastError and the session values are shared by these calls, so
 * overlapping requests can affect each other's results.
 */
#include "PresenterClient.h"

#include "Lzma.h"
#include "MessageTemplates.h"
#include "PresenterCollab.h"
#include "QuilletCollabMessage.h"
#include "Redact.h"
#include "SockJSConnector.h"
#include "TlsSettings.h"

#include <QAuthenticator>
#include <QDebug>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QUrl>
#include <QUuid>

#include <zlib.h>

using Quillet::redacted;

const QString PresenterClient::MULTIPART_BOUNDARY = QStringLiteral("----boundary");

// Inflates a response body in blocks of 1024 bytes. Bad data or a result over the limit gives an
// empty array; a stream that ends early gives the part inflated so far.
QByteArray gUncompress(const QByteArray& data)
{
    if (data.size() <= 4) {
        qWarning("gUncompress: Input data is truncated");
        return QByteArray();
    }
    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    // 15 is the largest window, and adding 32 makes zlib detect a gzip or zlib header by itself.
    if (inflateInit2(&stream, 15 + 32) != Z_OK)
        return QByteArray();

    QByteArray result;
    char out[1024];
    int status = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = sizeof(out);
        status = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR is left out on purpose: it appears when the previous round exactly filled
        // the buffer and nothing is left, and then the loop ends normally with zero bytes added.
        if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR) {
            inflateEnd(&stream);
            return QByteArray();
        }
        result.append(out, int(sizeof(out) - stream.avail_out));
        // A small body must not inflate without bound.
        if (result.size() > PresenterClient::MAX_INFLATED_SIZE) {
            qWarning("gUncompress: Inflated data exceeds the size limit");
            inflateEnd(&stream);
            return QByteArray();
        }
    } while (stream.avail_out == 0 && status != Z_STREAM_END);
    inflateEnd(&stream);
    return result;
}

PresenterClient::PresenterClient(QObject* parent, QString baseUrl_)
    : QObject(parent), version(Quillet::QuilletCollabMessage::PROTOCOL_VERSION), baseUrl(std::move(baseUrl_))
{
    // The paths appended later start with a slash, so a base ending in one would give a double
    // slash.
    if (baseUrl.endsWith(QLatin1Char('/')))
        baseUrl.chop(1);
    networkManager = new QNetworkAccessManager(this);
    networkManager->setCookieJar(new Quillet::SecureCookieJar(this));
    // The jar is the client's child; the manager must not delete it.
    networkManager->cookieJar()->setParent(this);
    // Redirects are decided in followRedirect, which checks the target before a body is sent
    // there.
    networkManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(networkManager, &QNetworkAccessManager::finished, this, &PresenterClient::slotRequestFinished);
    connect(networkManager, &QNetworkAccessManager::sslErrors, this, &PresenterClient::slotSslErrors);
    connect(networkManager, &QNetworkAccessManager::authenticationRequired, this,
            &PresenterClient::authenticationRequired);
    keepAliveTimer.setInterval(KEEP_ALIVE_INTERVAL_MS);
    connect(&keepAliveTimer, &QTimer::timeout, this, &PresenterClient::onPingTimer);
}

// Tears down in a fixed order: the session is stopped while requests still work, then the replies
// are cut off, and the manager goes last.
PresenterClient::~PresenterClient()
{
    // Stopping waits for a network reply, so it needs the manager and its signal connections
    // intact.
    if (!sessionCode.isNull() || !sessionToken.isNull())
        doStopSession();
    keepAliveTimer.stop();
    // abort() below makes the manager report finished; without this disconnect slotRequestFinished
    // would run handlers on a half-destroyed client.
    if (networkManager)
        networkManager->disconnect(this);
    // keys() is a copy, so the loop does not depend on the map staying unchanged.
    for (QNetworkReply* reply : pendingReplies.keys())
        reply->abort();
    pendingReplies.clear();
    sentRequests.clear();
    learners.clear();
    if (networkManager) {
        networkManager->deleteLater();
        networkManager = nullptr;
    }
    collab = nullptr;
}

bool PresenterClient::checkServer(QString const& user, QString const& pass)
{
    // Empty arguments keep the credentials given earlier.
    if (!user.isEmpty())
        authUser = user;
    if (!pass.isEmpty())
        authPassword = pass;
    lastError = QString();
    // Reset first, because a failed or timed-out request does not reach serverCheckResponse and
    // must count as not ok.
    bServerOk = false;
    doRequest(true, baseUrl + QStringLiteral("/nuvrafoundation"), QString(), &PresenterClient::serverCheckResponse);
    return bServerOk;
}

bool PresenterClient::LzmaDecompress64(QString text, QString* out)
{
    return Lzma::decompress64(text, out);
}

void PresenterClient::onPingTimer()
{
    sendKeepAlive();
}

// Waits for its reply like the other calls, so the timer slot can run a nested event loop. It
// shares the response handler with checkServer and so also updates bServerOk.
void PresenterClient::sendKeepAlive()
{
    doRequest(true, baseUrl + QStringLiteral("/nuvrafoundation/login/keepSessionAlive"), QString(),
              &PresenterClient::serverCheckResponse);
}

void PresenterClient::serverCheckResponse(QString text)
{
    QVariant value;
    // Any well-formed JSON document counts as a working server; its content is not looked at.
    bServerOk = parseJson(text, &value);
}

bool PresenterClient::parseJson(QString const& text, QVariant* value)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return false;
    if (value)
        *value = document.toVariant();
    return true;
}

// Looks at the first key alone. The error is cleared even when nothing is found, so a caller
// passing lastError loses the earlier text.
bool PresenterClient::isErrorInErrorMsgKeys(QVariant const& reply, QString& error)
{
    error = QString();
    const QVariantList keys = reply.toMap().value(QStringLiteral("errorMsgKeys")).toList();
    if (keys.isEmpty())
        return false;
    const QString first = keys.first().toString();
    if (!first.contains(QLatin1String("error")))
        return false;
    error = first;
    return true;
}

bool PresenterClient::isSuccessInInfoMsgs(QVariant const& reply)
{
    const QVariantMap top = reply.toMap();
    for (const char* key : {"infoMsgs", "infoMsgKeys"}) {
        const QVariantList list = top.value(QLatin1String(key)).toList();
        if (!list.isEmpty() && list.first().toString().contains(QLatin1String("success")))
            return true;
    }
    return false;
}

// Returns null for a missing member and an empty string for one that is present without text.
// Callers such as doUploadResource rely on isNull() to tell the two apart.
QString PresenterClient::dataField(QVariant const& reply, QString const& key)
{
    const QVariantMap data = reply.toMap().value(QStringLiteral("data")).toMap();
    const auto it = data.constFind(key);
    if (it == data.constEnd())
        return QString();
    const QString text = it.value().toString();
    // A member present with an empty string is empty, not null.
    return text.isNull() ? QStringLiteral("") : text;
}

void PresenterClient::doRequest(bool wait, QString url, QString body, SuccessHandler success)
{
    doRequest(wait, std::move(url), body.toUtf8(), success, nullptr, false);
}

void PresenterClient::doRequest(bool wait, QString url, QString body, SuccessHandler success,
                                FailureHandler failure, bool multipart)
{
    doRequest(wait, std::move(url), body.toUtf8(), success, failure, multipart);
}

// Sends a POST and, if asked to wait, returns after the handler has run or the time is up. If
// send() refuses the request, neither handler is called and lastError alone tells why.
void PresenterClient::doRequest(bool wait, QString url, QByteArray body, SuccessHandler success,
                                FailureHandler failure, bool multipart)
{
    const QUrl target(url);
    Outgoing outgoing;
    // The number stays with the call across redirects, where the reply object changes, so the wait
    // below goes by it.
    outgoing.call = ++callCounter;
    outgoing.body = body;
    outgoing.multipart = multipart;
    // nextBoundary holds for one request: it is taken and cleared here, so a later request falls
    // back to the default.
    outgoing.boundary = nextBoundary.isEmpty() ? MULTIPART_BOUNDARY : nextBoundary;
    nextBoundary.clear();
    if (!send(target, outgoing, CALLBACKS{success, failure}) || !wait)
        return;

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Other replies handled meanwhile do not end this wait; a redirect hands it on to the request sent again.
    const quint64 call = outgoing.call;
    // The signal fires for every handled reply, so the number decides whether this wait is over.
    // Using the loop as context object removes the connection when this function returns.
    connect(this, &PresenterClient::requestProcessed, &loop, [this, call, &loop] {
        if (!replyOfCall(call))
            loop.quit();
    });
    timer.start(REQUEST_TIMEOUT_MS);
    // Checked first, since a call that is already done would emit no further signal to end the
    // loop. User input is held back so that clicks cannot start new calls in the middle of this
    // one.
    if (replyOfCall(call))
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Still pending after the loop means the timer ended it. abort() finishes the reply with an
    // error, which removes its entries and runs the failure handler.
    if (QNetworkReply* reply = replyOfCall(call)) {
        qWarning().noquote() << "[PresenterClient] Request timed out:" << redacted(reply->url().toString());
        reply->abort();
    }
}

bool PresenterClient::send(const QUrl& target, Outgoing outgoing, CALLBACKS callbacks)
{
    // Request bodies carry credentials and tokens: never in clear text to another machine.
    if (!outgoing.body.isEmpty() && !Quillet::isSecureChannel(target)) {
        qWarning().noquote() << "[PresenterClient] Refused to send a request body over an insecure connection to"
                             << target.host();
        lastError = QStringLiteral("InsecureConnection");
        return false;
    }
    QNetworkRequest request(target);
    // Asks for uncompressed replies. Setting this header by hand also turns off Qt's own
    // decompression, which is why slotRequestFinished unpacks gzip itself.
    request.setRawHeader("accept-encoding", "identity");
    // The boundary named here must be the one inside the body; uploadBody chooses it and doRequest
    // passes it along.
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      outgoing.multipart
                          ? QStringLiteral("multipart/form-data; charset=UTF-8; boundary=") + outgoing.boundary
                          : QStringLiteral("application/json; charset=UTF-8"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(Quillet::TlsSettings::configuration());

    QNetworkReply* reply = networkManager->post(request, outgoing.body);
    // Both maps are keyed by the reply: one holds the handlers, the other what is needed to send
    // the request again after a redirect.
    pendingReplies.insert(reply, callbacks);
    sentRequests.insert(reply, outgoing);
    return true;
}

// Finds the reply now serving a call, or null once it is done. After a redirect this is the newer
// reply, because the old one has left both maps.
QNetworkReply* PresenterClient::replyOfCall(quint64 call) const
{
    for (auto it = sentRequests.constBegin(); it != sentRequests.constEnd(); ++it)
        if (it.value().call == call && pendingReplies.contains(it.key()))
            return it.key();
    return nullptr;
}

bool PresenterClient::redirectAllowed(QUrl const& from, QUrl const& to)
{
    const QString fromScheme = from.scheme().toLower();
    const QString toScheme = to.scheme().toLower();
    auto defaultPort = [](const QString& scheme) { return scheme == QLatin1String("https") ? 443 : 80; };
    for (const QString& scheme : {fromScheme, toScheme})
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return false;
    if (from.host().isEmpty() || from.host().compare(to.host(), Qt::CaseInsensitive) != 0)
        return false;
    const int fromPort = from.port(defaultPort(fromScheme));
    const int toPort = to.port(defaultPort(toScheme));
    if (fromScheme == toScheme)
        return fromPort == toPort;
    return fromScheme == QLatin1String("http") && fromPort == 80 && toPort == 443;
}

// Sends the same request to the new place and returns true, or returns false with lastError set
// when the target is not permitted, the limit is reached or send() refuses.
bool PresenterClient::followRedirect(QNetworkReply* reply, const Outgoing& outgoing, const CALLBACKS& callbacks)
{
    const QUrl from = reply->url();
    const QUrl to = from.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    if (!redirectAllowed(from, to) || outgoing.redirects >= MAX_REDIRECTS) {
        qWarning().noquote() << "[PresenterClient] Redirect not followed:" << redacted(to.toString(QUrl::RemoveUserInfo))
                             << (outgoing.redirects >= MAX_REDIRECTS ? "(too many redirects)" : "");
        lastError = QStringLiteral("RedirectRefused");
        return false;
    }
    // An upgrade to TLS moves the base and later calls with it; its path stays.
    QUrl base(baseUrl);
    if (from.scheme().compare(to.scheme(), Qt::CaseInsensitive) != 0
        && redirectAllowed(base, to)) {
        base.setScheme(to.scheme());
        base.setPort(-1);
        const QString newBase = base.toString();
        if (newBase != baseUrl) {
            qDebug().noquote() << "[PresenterClient] Base URL moved to" << newBase;
            baseUrl = newBase;
        }
    }
    // The copy keeps body, boundary and call number, so a waiting doRequest carries on with the
    // new reply. The raised count ends redirect loops.
    Outgoing again = outgoing;
    ++again.redirects;
    return send(to, again, callbacks);
}

// Handles every finished request: it takes the reply out of the maps, tries a redirect, decodes
// the body, runs one handler and then reports with requestProcessed.
void PresenterClient::slotRequestFinished(QNetworkReply* reply)
{
    const auto it = pendingReplies.constFind(reply);
    const CALLBACKS callbacks = it != pendingReplies.constEnd() ? it.value() : CALLBACKS{};
    // The entries go before any handler runs, so replyOfCall no longer finds this reply when a
    // handler starts a further request or the signal below is received.
    const Outgoing outgoing = sentRequests.take(reply);
    const bool redirected = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()
                            && reply->error() == QNetworkReply::NoError;
    pendingReplies.remove(reply);
    if (redirected && followRedirect(reply, outgoing, callbacks)) {
        reply->deleteLater();
        // The waiting call finds the new reply under its number and keeps waiting.
        emit requestProcessed();
        return;
    }

    QByteArray body = reply->readAll();
    const QByteArray encoding = reply->rawHeader("content-encoding").trimmed();
    if (encoding.compare("gzip", Qt::CaseInsensitive) == 0) {
        qDebug() << "[REST Responze.gzip] Compressed size:" << body.size();
        body = gUncompress(body);
    }
    // The text ends at the first zero byte; anything behind it is dropped.
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    const QString text = QString::fromUtf8(body);
    qDebug().noquote() << "[REST Response]" << redacted(text);

    if (redirected) {
        // Not sent to its new place: the call failed, whatever the redirect's body says.
        const QString reason = lastError;
        if (callbacks.failure)
            (this->*callbacks.failure)(reply, text);
        // The failure handler may clear or replace lastError from the redirect's body, so the
        // reason for refusing is put back.
        lastError = reason;
    } else if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << QStringLiteral("ERROR: %0\nRESPONSE: %1").arg(redacted(reply->errorString()), redacted(text));
        if (callbacks.failure)
            (this->*callbacks.failure)(reply, text);
    } else if (callbacks.success) {
        (this->*callbacks.success)(text);
    }
    // The reply is still emitting its signal here, so it must not be deleted at once.
    reply->deleteLater();
    // Comes after the handler, so the members it sets are ready when the waiting call wakes up.
    emit requestProcessed();
}

void PresenterClient::slotSslErrors(QNetworkReply* reply, QList<QSslError> errors)
{
    qDebug() << "+++ SSL Config +++";
    for (const QSslError& error : errors)
        qDebug().noquote() << "ssl error" << error.errorString();
    const QSslConfiguration config = reply->sslConfiguration();
    const QList<QSslCertificate> chain = config.peerCertificateChain();
    qDebug() << "peer certificate list";
    for (const QSslCertificate& certificate : chain)
        qDebug().noquote() << "CommonName:" << certificate.issuerInfo(QSslCertificate::CommonName).join(", ");
    qDebug() << "certificate list";
    const QList<QSslCertificate> authorities = config.caCertificates();
    for (const QSslCertificate& certificate : authorities)
        qDebug().noquote() << "CommonName:" << certificate.issuerInfo(QSslCertificate::CommonName).join(", ");
    // The chain's last certificate names the root as its issuer, whether or not the server sent
    // the root itself.
    const QString root = chain.isEmpty() ? QString()
                                         : chain.last().issuerInfo(QSslCertificate::CommonName).join(", ");
    bool known = false;
    // Compares names only, to choose an error text; it has no say in whether the connection is
    // accepted.
    for (const QSslCertificate& certificate : authorities)
        known = known || certificate.issuerInfo(QSslCertificate::CommonName).join(", ") == root;
    if (!known)
        lastError = QStringLiteral("SSLRootCertificateMissing");
    // The errors are never ignored: the request fails as a network error.
}

// Leaving the authenticator untouched means the challenge goes unanswered and the request ends
// with an authentication error.
void PresenterClient::authenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator)
{
    const QUrl url = reply->url();
    const QUrl base(baseUrl);
    // Credentials only to the configured host, and only under TLS.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || url.host().compare(base.host(), Qt::CaseInsensitive) != 0) {
        qWarning().noquote() << "[PresenterClient] Authentication challenge not answered for" << url.host();
        return;
    }
    if (!authUser.isEmpty())
        authenticator->setUser(authUser);
    if (!authPassword.isEmpty())
        authenticator->setPassword(authPassword);
}

// The call catalogue.

namespace {

using Quillet::MessageTemplates;

const QString kPath = QStringLiteral("/nuvrafoundation");
const QString kDataKey = QStringLiteral("\"data\":");
const QString kCrlf = QStringLiteral("\r\n");

// Tests the first entry of the list alone; a missing or empty list gives false.
bool firstContains(const QVariant& reply, const char* list, const char* word)
{
    const QVariantList values = reply.toMap().value(QLatin1String(list)).toList();
    return !values.isEmpty() && values.first().toString().contains(QLatin1String(word));
}

} // namespace

QString PresenterClient::oauthPath(const QString& provider)
{
    // Encoding keeps the provider within one path segment: "a/b" becomes "a%2Fb".
    return QStringLiteral("/nuvrafoundation/login/oauth/%1/callback")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(provider)));
}

// The login and the access token request both take the address from here, so they send the same
// text for a provider.
QString PresenterClient::oauthCallbackUrl(const QString& provider) const
{
    return provider == QLatin1String("facebook") ? baseUrl + QLatin1Char('/') : baseUrl;
}

// Cuts the data out as raw text, so it can be handed back unchanged: {"data":{"a":1}} gives
// {"a":1}. This needs data to be the last member and the closing brace to be the last character.
QString PresenterClient::registrationTextOf(const QString& reply)
{
    const int at = reply.indexOf(kDataKey);
    if (at < 0)
        return QString();
    const int from = at + kDataKey.size();
    return reply.mid(from, qMax(0, reply.size() - 1 - from));
}

// Text that does not parse leaves lastError alone, so a reason set earlier, such as
// SSLRootCertificateMissing, survives an empty reply. Valid JSON without an error key clears it.
void PresenterClient::errorFromReply(const QString& text)
{
    QVariant value;
    if (parseJson(text, &value))
        isErrorInErrorMsgKeys(value, lastError);
}

// Keeps the credentials for reLogin, even if this attempt fails. The result is bLoggedIn, which
// loginSuccessResponse sets while doRequest waits.
bool PresenterClient::doLogin(QString userId_, QString password_)
{
    lastError = QString();
    bLoggedIn = false;
    userId = userId_;
    password = password_;
    doRequest(true, baseUrl + kPath + QStringLiteral("/login/submit"),
              MessageTemplates::fill(MessageTemplates::PASSWORD_LOGIN, {userId_, password_}),
              &PresenterClient::loginSuccessResponse, &PresenterClient::loginFailureResponse, false);
    if (bLoggedIn)
        keepAliveTimer.start(KEEP_ALIVE_INTERVAL_MS);
    return bLoggedIn;
}

bool PresenterClient::doLogin(QString userId_, QString deviceId_, QString deviceAccessToken_)
{
    lastError = QString();
    bLoggedIn = false;
    userId = userId_;
    deviceId = deviceId_;
    // Kept apart from deviceAccessToken, which holds a token fetched from the server and is
    // cleared before each fetch.
    loginDeviceToken = deviceAccessToken_;
    doRequest(true, baseUrl + kPath + QStringLiteral("/login/submit"),
              MessageTemplates::fill(MessageTemplates::DEVICE_TOKEN_LOGIN, {userId_, deviceId_, deviceAccessToken_}),
              &PresenterClient::loginSuccessResponse, &PresenterClient::loginFailureResponse, false);
    if (bLoggedIn)
        keepAliveTimer.start(KEEP_ALIVE_INTERVAL_MS);
    return bLoggedIn;
}

// The registration text works both ways: empty on entry means a plain login, filled means a
// registration to submit. On return it holds the data the server wants completed, or is empty.
bool PresenterClient::doLoginWithOAuth(QString provider, QString code, QString& registration)
{
    lastError = QString();
    registrationText = QString();
    bLoggedIn = false;
    oauthProvider = provider;
    oauthCode = code;
    if (!registration.isEmpty()) {
        // Inserts the extra member after the last quotation mark: {"name":"Ann"} becomes
        // {"name":"Ann","sourceSystem":"Scrivo"}. The last value must therefore be a string; after
        // a number or an object the result would not be valid JSON.
        const int quote = registration.lastIndexOf(QLatin1Char('"'));
        registration.insert(quote < 0 ? 0 : quote + 1, MessageTemplates::REGISTRATION_PAIR);
        doRequest(true, baseUrl + kPath + QStringLiteral("/register/oauth/submit"), registration,
                  &PresenterClient::loginSuccessResponse, &PresenterClient::loginFailureResponse, false);
    } else {
        doRequest(true, baseUrl + oauthPath(provider),
                  MessageTemplates::fill(MessageTemplates::OAUTH_LOGIN, {code, oauthCallbackUrl(provider)}),
                  &PresenterClient::loginSuccessResponse, &PresenterClient::loginFailureResponse, false);
    }
    if (bLoggedIn)
        keepAliveTimer.start(KEEP_ALIVE_INTERVAL_MS);
    registration = registrationText;
    return bLoggedIn;
}

// Uses the login address with the device's data added. The handler also sets bLoggedIn, but the
// keep-alive timer is not started here.
QString PresenterClient::doGetAccessToken(QString userId_, QString password_, QString deviceId_, QString deviceName)
{
    userId = userId_;
    password = password_;
    // A failed call must not hand back an earlier token.
    deviceAccessToken = QString();
    registrationText = QString();
    doRequest(true, baseUrl + kPath + QStringLiteral("/login/submit"),
              MessageTemplates::fill(MessageTemplates::ACCESS_TOKEN, {userId_, password_, deviceId_, deviceName}),
              &PresenterClient::getDeviceAccessTokenResponse);
    return deviceAccessToken;
}

QString PresenterClient::doGetOAuthAccessToken(QString provider, QString code, QString deviceId_, QString deviceName,
                                               QString& registration)
{
    oauthProvider = provider;
    oauthCode = code;
    deviceAccessToken = QString();
    registrationText = QString();
    doRequest(true, baseUrl + oauthPath(provider),
              MessageTemplates::fill(MessageTemplates::OAUTH_ACCESS_TOKEN,
                                     {code, oauthCallbackUrl(provider), deviceId_, deviceName}),
              &PresenterClient::getDeviceAccessTokenResponse);
    // Filled when the reply has data but no token, which tells the caller that a registration is
    // needed.
    registration = registrationText;
    return deviceAccessToken;
}

// A reply that arrives replaces both userId and bLoggedIn, so this doubles as a check of the login
// state. If the request fails, both keep their values.
QString PresenterClient::doGetUserName()
{
    doRequest(true, baseUrl + kPath + QStringLiteral("/login/user"), MessageTemplates::EMPTY_OBJECT,
              &PresenterClient::userNameResponse);
    return userId;
}

bool PresenterClient::doLogout()
{
    keepAliveTimer.stop();
    // The session has to be stopped while the login still holds, since logging out comes next.
    if (!sessionCode.isNull() || !sessionToken.isNull())
        doStopSession();
    if (!bLoggedIn)
        return true;
    doRequest(true, baseUrl + kPath + QStringLiteral("/login/logout"), MessageTemplates::EMPTY_OBJECT,
              &PresenterClient::logoutResponse);
    return !bLoggedIn;
}

// Repeats a login with whatever was stored, trying password, device token and OAuth code in this
// order. The first complete set is used, without falling back to the next if it fails; the outcome
// is in bLoggedIn.
void PresenterClient::reLogin()
{
    if (userId.isEmpty())
        return;
    if (!password.isEmpty()) {
        doLogin(userId, password);
    } else if (!deviceId.isEmpty() && !loginDeviceToken.isEmpty()) {
        doLogin(userId, deviceId, loginDeviceToken);
    } else if (!oauthProvider.isEmpty() && !oauthCode.isEmpty()) {
        QString registration;
        doLoginWithOAuth(oauthProvider, oauthCode, registration);
    }
}

bool PresenterClient::doStartSession(QString)
{
    // Brings bLoggedIn up to date with the server before it is tested.
    doGetUserName();
    if (!bLoggedIn) {
        reLogin();
        if (!bLoggedIn)
            return false;
    }
    // Cleared so that a failed request cannot leave an earlier session's code to be taken for the
    // new one.
    sessionToken = QString();
    sessionCode = QString();
    lastError = QString();
    doRequest(true, baseUrl + kPath + QStringLiteral("/session/create"), MessageTemplates::EMPTY_OBJECT,
              &PresenterClient::sessionSuccessResponse, &PresenterClient::sessionFailureResponse, false);
    // Both tests are needed: a timeout may leave no error text but also no code.
    return lastError.isNull() && !sessionCode.isNull();
}

// Needs the session code from doStartSession. The steps build on each other: server URL, protocol
// list, session token, user token, channel; the protocol list may be missing, while any other
// failure ends the start.
bool PresenterClient::startWebsocket(PresenterCollab** channel)
{
    // Values of an earlier session must not open this one's channel.
    collabServerUrl = QString();
    sessionToken = QString();
    userToken = QString();

    doRequest(true, baseUrl + kPath + QStringLiteral("/session/getcollabserverurl"), MessageTemplates::EMPTY_OBJECT,
              &PresenterClient::getCollabUrlResponse);
    if (collabServerUrl.isEmpty()) {
        qDebug() << "ERROR: Failed to get collab server URL!";
        return false;
    }
    doRequest(true, baseUrl + kPath + QStringLiteral("/config/findTenantFeatureDetails"),
              MessageTemplates::EMPTY_OBJECT, &PresenterClient::getTenantFeatureDetailsResponse);
    // Applied after the server's list has been read, so the override wins.
    if (!overrideProtocols.isEmpty())
        sockJSProtocols = overrideProtocols;

    doRequest(true, baseUrl + kPath + QStringLiteral("/session/start"),
              MessageTemplates::fill(MessageTemplates::SESSION_START, {sessionCode, collabServerUrl, version}),
              &PresenterClient::sessionStartSuccessResponse, &PresenterClient::sessionStartFailureResponse, false);
    // lastError is not cleared in this method, so an error left by a preceding call ends the start
    // here as well.
    if (!lastError.isNull())
        return false;
    if (sessionToken.isEmpty()) {
        qDebug() << "ERROR: The session start brought no session token!";
        return false;
    }
    // Joins as a presenter, with the user id as part of the device name; the user token in the
    // reply is needed for the channel.
    doRequest(true, baseUrl + kPath + QStringLiteral("/classroom/session/join"),
              MessageTemplates::fill(MessageTemplates::PRESENTER_JOIN, {sessionCode, userId}),
              &PresenterClient::sessionJoinResponse);
    if (userToken.isEmpty()) {
        qDebug() << "ERROR: Joining the session brought no user token!";
        return false;
    }
    qDebug().noquote() << "[PresenterClient] Collaboration server:" << collabServerUrl;
    collab = new PresenterCollab(this, collabServerUrl, sessionCode, sessionToken, userToken);
    collab->open(sockJSProtocols);
    if (channel)
        *channel = collab;
    return true;
}

bool PresenterClient::doGetLearners()
{
    if (sessionToken.isNull()) {
        qDebug() << "[PresenterClient] No session to get users for!";
        return false;
    }
    // Separates a failed read from a session without learners: both can show an empty list, but
    // only a read one returns true.
    learnersRead = false;
    doRequest(true, baseUrl + kPath + QStringLiteral("/session/getusers"),
              MessageTemplates::fill(MessageTemplates::SESSION_TOKEN, {sessionToken}),
              &PresenterClient::getLearnersResponse);
    return learnersRead;
}

// Closes the channel, tells the server and forgets the session. The request's outcome is not
// examined, so true means that there was a session to stop.
bool PresenterClient::doStopSession()
{
    if (sessionToken.isNull()) {
        qDebug() << "[PresenterClient] No session to stop!";
        return false;
    }
    if (collab)
        collab->close();
    doRequest(true, baseUrl + kPath + QStringLiteral("/session/stop"),
              MessageTemplates::fill(MessageTemplates::SESSION_TOKEN, {sessionToken}), nullptr);
    qDebug() << "[PresenterClient] Stopping session, closing websocket...";
    // Cleared after the request, whose body needs the token. Null values also keep doLogout and
    // the destructor from stopping the session twice.
    sessionToken = QString();
    sessionCode = QString();
    return true;
}

// Writes the part's content and the delimiter after it, not the one before, so the text must
// follow a delimiter already written. With last set, two extra dashes close the whole body.
QString PresenterClient::addMultipartValue(QString name, QString value, bool last, const QString& boundary)
{
    return QStringLiteral("Content-Disposition: form-data; name=") + name + kCrlf
           + QStringLiteral("Content-Type: text/plain; charset=utf-8") + kCrlf + kCrlf + value + kCrlf
           + QStringLiteral("--") + boundary + (last ? QStringLiteral("--") : QString()) + kCrlf + kCrlf;
}

// Puts the file first and two text fields after it. The boundary is returned because the request
// header has to name the same one.
QByteArray PresenterClient::uploadBody(const QString& fileName, const QByteArray& data, QString* boundaryOut)
{
    QString boundary = MULTIPART_BOUNDARY;
    // A delimiter inside the file would end its part early.
    while (data.contains(QByteArray("--") + boundary.toLatin1()))
        boundary = MULTIPART_BOUNDARY + RANDSTRING::Generate(16);
    const QString delimiter = QStringLiteral("--") + boundary;
    QString name = fileName;
    // A quotation mark or line break in the name would end the header value early: a"b.txt is sent
    // as a%22b.txt.
    name.replace(QLatin1Char('"'), QLatin1String("%22"))
        .replace(QLatin1Char('\r'), QLatin1String("%0D"))
        .replace(QLatin1Char('\n'), QLatin1String("%0A"));

    QByteArray body;
    body += (delimiter + kCrlf).toLatin1();
    body += (QStringLiteral("Content-Disposition: form-data; name=files; filename=\"") + name + QLatin1Char('"')
             + kCrlf + kCrlf)
                .toLatin1();
    body += data;
    body += kCrlf.toLatin1();
    body += (delimiter + kCrlf + kCrlf).toLatin1();
    body += addMultipartValue(QStringLiteral("isTemporary"), QStringLiteral("true"), false, boundary).toLatin1();
    body += addMultipartValue(QStringLiteral("clientProvidedGUID"), QStringLiteral("false"), true, boundary).toLatin1();
    if (boundaryOut)
        *boundaryOut = boundary;
    return body;
}

bool PresenterClient::doUploadResource(QString fileName, QByteArray data, QString* resourceId_, QString* url)
{
    QString boundary;
    const QByteArray body = uploadBody(fileName, data, &boundary);
    resourceId = QString();
    resourcePath = QString();
    // Must be set right before doRequest, which uses it for the next request whatever that is.
    nextBoundary = boundary;
    doRequest(true, baseUrl + kPath + QStringLiteral("/resource/uploadResourceFile"), body,
              &PresenterClient::uploadResourceResponse, nullptr, true);
    // Null means that no id arrived, be it through a failed request, unreadable JSON or a missing
    // member.
    if (resourceId.isNull())
        return false;
    if (resourceId_)
        *resourceId_ = resourceId;
    // The address is relative; the base URL is not part of it.
    if (url)
        *url = QStringLiteral("/nuvrafoundation/resource/downloadResourceFile?resourceId=") + resourceId;
    return true;
}

// Takes effect at the next startWebsocket; an empty list brings back the server's choice.
void PresenterClient::setSockJSOverrideProtocols(QStringList names)
{
    overrideProtocols = names;
}

// Accepts success in either message list. Anything else leaves bLoggedIn false, as the login
// methods set it before sending.
void PresenterClient::loginSuccessResponse(QString text)
{
    QVariant reply;
    if (!parseJson(text, &reply))
        return;
    if (firstContains(reply, "infoMsgs", "success")) {
        bLoggedIn = true;
    } else if (firstContains(reply, "infoMsgKeys", "success")) {
        bLoggedIn = true;
        // In an OAuth login, a key with both "success" and "registration" means that the account
        // must be completed first. That is not a login yet, so the flag is taken back and the data
        // kept for the caller.
        if (!oauthProvider.isEmpty() && !oauthCode.isEmpty() && firstContains(reply, "infoMsgKeys", "registration")) {
            bLoggedIn = false;
            if (text.contains(kDataKey))
                registrationText = registrationTextOf(text);
        }
    }
}

void PresenterClient::loginFailureResponse(QNetworkReply*, QString text)
{
    errorFromReply(text);
}

void PresenterClient::getDeviceAccessTokenResponse(QString text)
{
    QVariant reply;
    if (!parseJson(text, &reply))
        return;
    deviceAccessToken = dataField(reply, QStringLiteral("deviceAccessToken"));
    if (!deviceAccessToken.isEmpty()) {
        bLoggedIn = true;
        return;
    }
    // A reply without a token counts as not logged in, and its data is kept as registration text.
    bLoggedIn = false;
    if (text.contains(kDataKey))
        registrationText = registrationTextOf(text);
}

void PresenterClient::userNameResponse(QString text)
{
    // Cleared before parsing, so an unreadable reply also means no user and no login.
    userId = QString();
    QVariant reply;
    if (parseJson(text, &reply))
        userId = dataField(reply, QStringLiteral("userLoginId"));
    bLoggedIn = !userId.isEmpty();
}

// Any readable reply ends the login; otherwise bLoggedIn stays true and doLogout returns false.
void PresenterClient::logoutResponse(QString text)
{
    QVariant reply;
    if (parseJson(text, &reply))
        bLoggedIn = false;
}

void PresenterClient::sessionSuccessResponse(QString text)
{
    QVariant reply;
    // A reply without the member stores null, which doStartSession treats as a failure.
    if (parseJson(text, &reply))
        sessionCode = dataField(reply, QStringLiteral("sessionCode"));
}

void PresenterClient::sessionFailureResponse(QNetworkReply*, QString text)
{
    errorFromReply(text);
}

void PresenterClient::getCollabUrlResponse(QString text)
{
    QVariant reply;
    if (parseJson(text, &reply))
        collabServerUrl = dataField(reply, QStringLiteral("url"));
}

void PresenterClient::getTenantFeatureDetailsResponse(QString text)
{
    QVariant reply;
    // A reply without the list stores an empty one, while a failed request leaves the previous
    // list in place.
    if (parseJson(text, &reply))
        sockJSProtocols =
            reply.toMap().value(QStringLiteral("data")).toMap().value(QStringLiteral("sockJSProtocols")).toStringList();
}

void PresenterClient::sessionStartSuccessResponse(QString text)
{
    QVariant reply;
    if (parseJson(text, &reply))
        sessionToken = dataField(reply, QStringLiteral("sessionToken"));
}

void PresenterClient::sessionStartFailureResponse(QNetworkReply*, QString text)
{
    errorFromReply(text);
}

void PresenterClient::sessionJoinResponse(QString text)
{
    QVariant reply;
    if (parseJson(text, &reply))
        userToken = dataField(reply, QStringLiteral("userToken"));
}

void PresenterClient::getLearnersResponse(QString text)
{
    QVariant reply;
    if (!parseJson(text, &reply))
        return;
    const QVariant users = reply.toMap().value(QStringLiteral("data")).toMap().value(QStringLiteral("users"));
    // Tested before the list is cleared, so an unexpected reply keeps the learners read earlier.
    if (users.userType() != QMetaType::QVariantList)
        return;
    learners.clear();
    for (const QVariant& element : users.toList()) {
        const QVariantMap user = element.toMap();
        // Users in other modes are skipped, among them the presenter that startWebsocket joined.
        if (user.value(QStringLiteral("mode")).toString() != QLatin1String("learner"))
            continue;
        Quillet::Learner learner;
        learner.userToken = user.value(QStringLiteral("userToken")).toString();
        learner.userName = user.value(QStringLiteral("userName")).toString();
        learner.deviceType = user.value(QStringLiteral("deviceType")).toString();
        learners.append(learner);
    }
    // Set last, once the list is complete; an empty list counts as read too.
    learnersRead = true;
}

void PresenterClient::uploadResourceResponse(QString text)
{
    QVariant reply;
    if (!parseJson(text, &reply))
        return;
    // Null if the reply has no id, which doUploadResource reports as a failed upload.
    resourceId = dataField(reply, QStringLiteral("id"));
    resourcePath = dataField(reply, QStringLiteral("path"));
}
