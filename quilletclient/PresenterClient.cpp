#include "PresenterClient.h"

#include "Lzma.h"
#include "Redact.h"
#include "TlsSettings.h"

#include <QAuthenticator>
#include <QDebug>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QUrl>

#include <zlib.h>

namespace Quillet {

bool isSecureChannel(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return true;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QList<QNetworkCookie> SecureCookieJar::cookiesForUrl(const QUrl& url) const
{
    if (!isSecureChannel(url))
        return {};
    return QNetworkCookieJar::cookiesForUrl(url);
}

} // namespace Quillet

using Quillet::redacted;

const QString PresenterClient::MULTIPART_BOUNDARY = QStringLiteral("----boundary");

QByteArray gUncompress(const QByteArray& data)
{
    if (data.size() <= 4) {
        qWarning("gUncompress: Input data is truncated");
        return QByteArray();
    }
    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    if (inflateInit2(&stream, 15 + 32) != Z_OK)
        return QByteArray();

    QByteArray result;
    char out[1024];
    int status = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = sizeof(out);
        status = inflate(&stream, Z_NO_FLUSH);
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
    : QObject(parent), version(QStringLiteral("3.0.0")), baseUrl(std::move(baseUrl_))
{
    if (baseUrl.endsWith(QLatin1Char('/')))
        baseUrl.chop(1);
    networkManager = new QNetworkAccessManager(this);
    networkManager->setCookieJar(new Quillet::SecureCookieJar(this));
    // The jar is the client's child; the manager must not delete it.
    networkManager->cookieJar()->setParent(this);
    networkManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(networkManager, &QNetworkAccessManager::finished, this, &PresenterClient::slotRequestFinished);
    connect(networkManager, &QNetworkAccessManager::sslErrors, this, &PresenterClient::slotSslErrors);
    connect(networkManager, &QNetworkAccessManager::authenticationRequired, this,
            &PresenterClient::authenticationRequired);
    keepAliveTimer.setInterval(KEEP_ALIVE_INTERVAL_MS);
    connect(&keepAliveTimer, &QTimer::timeout, this, &PresenterClient::onPingTimer);
}

PresenterClient::~PresenterClient()
{
    keepAliveTimer.stop();
    if (networkManager)
        networkManager->disconnect(this);
    for (QNetworkReply* reply : pendingReplies.keys())
        reply->abort();
    pendingReplies.clear();
    learners.clear();
    if (networkManager) {
        networkManager->deleteLater();
        networkManager = nullptr;
    }
}

bool PresenterClient::checkServer(QString const& user, QString const& pass)
{
    if (!user.isEmpty())
        authUser = user;
    if (!pass.isEmpty())
        authPassword = pass;
    lastError = QString();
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

void PresenterClient::sendKeepAlive()
{
    doRequest(true, baseUrl + QStringLiteral("/nuvrafoundation/login/keepSessionAlive"), QString(),
              &PresenterClient::serverCheckResponse);
}

void PresenterClient::serverCheckResponse(QString text)
{
    QVariant value;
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

void PresenterClient::doRequest(bool wait, QString url, QByteArray body, SuccessHandler success,
                                FailureHandler failure, bool multipart)
{
    const QUrl target(url);
    // Request bodies carry credentials and tokens: never in clear text to another machine.
    if (!body.isEmpty() && !Quillet::isSecureChannel(target)) {
        qWarning().noquote() << "[PresenterClient] Refused to send a request body over an insecure connection to"
                             << target.host();
        lastError = QStringLiteral("InsecureConnection");
        return;
    }
    QNetworkRequest request(target);
    request.setRawHeader("accept-encoding", "identity");
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      multipart ? QStringLiteral("multipart/form-data; charset=UTF-8; boundary=") + MULTIPART_BOUNDARY
                                : QStringLiteral("application/json; charset=UTF-8"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(Quillet::TlsSettings::configuration());

    QNetworkReply* reply = networkManager->post(request, body);
    pendingReplies.insert(reply, CALLBACKS{success, failure});
    if (!wait)
        return;

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Other replies handled meanwhile do not end this wait.
    connect(this, &PresenterClient::requestProcessed, &loop, [this, reply, &loop] {
        if (!pendingReplies.contains(reply))
            loop.quit();
    });
    timer.start(REQUEST_TIMEOUT_MS);
    if (pendingReplies.contains(reply))
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (pendingReplies.contains(reply)) {
        qWarning().noquote() << "[PresenterClient] Request timed out:" << redacted(target.toString());
        reply->abort();
    }
}

bool PresenterClient::followRedirect(QNetworkReply* reply)
{
    const QVariant attribute = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!attribute.isValid())
        return false;
    const QUrl target = reply->url().resolved(attribute.toUrl());
    const QUrl base(baseUrl);
    const bool sameScheme = target.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0;
    const bool upgrade = target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (!sameScheme && !upgrade)
        return false;
    // Never move later calls, logins included, to another host.
    if (target.host().compare(base.host(), Qt::CaseInsensitive) != 0) {
        qWarning().noquote() << "[PresenterClient] Redirect to another host ignored:" << target.host();
        return false;
    }
    bServerOk = true;
    QString newBase = target.scheme() + QStringLiteral("://") + target.host();
    if (target.port() != -1 && target.port() != 80)
        newBase += QLatin1Char(':') + QString::number(target.port());
    if (newBase != baseUrl) {
        qDebug().noquote() << "[PresenterClient] Base URL moved to" << newBase;
        baseUrl = newBase;
    }
    return true;
}

void PresenterClient::slotRequestFinished(QNetworkReply* reply)
{
    if (followRedirect(reply)) {
        pendingReplies.remove(reply);
        reply->deleteLater();
        emit requestProcessed();
        return;
    }

    QByteArray body = reply->readAll();
    const QByteArray encoding = reply->rawHeader("content-encoding").trimmed();
    if (encoding.compare("gzip", Qt::CaseInsensitive) == 0) {
        qDebug() << "[REST Responze.gzip] Compressed size:" << body.size();
        body = gUncompress(body);
    }
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    const QString text = QString::fromUtf8(body);
    qDebug().noquote() << "[REST Response]" << redacted(text);

    const auto it = pendingReplies.constFind(reply);
    const CALLBACKS callbacks = it != pendingReplies.constEnd() ? it.value() : CALLBACKS{};
    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << QStringLiteral("ERROR: %0\nRESPONSE: %1").arg(redacted(reply->errorString()), redacted(text));
        if (callbacks.failure)
            (this->*callbacks.failure)(reply, text);
    } else if (callbacks.success) {
        (this->*callbacks.success)(text);
    }
    pendingReplies.remove(reply);
    reply->deleteLater();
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
    const QString root = chain.isEmpty() ? QString()
                                         : chain.last().issuerInfo(QSslCertificate::CommonName).join(", ");
    bool known = false;
    for (const QSslCertificate& certificate : authorities)
        known = known || certificate.issuerInfo(QSslCertificate::CommonName).join(", ") == root;
    if (!known)
        lastError = QStringLiteral("SSLRootCertificateMissing");
    // The errors are never ignored: the request fails as a network error.
}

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
