// The presenter's connection to the cloud lesson service: REST calls as
// POSTs under the service's base URL, each waited for in a nested event loop.
#pragma once

#include "QuilletExport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkCookieJar>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

namespace Quillet {

// One learner device of the live session.
struct QUILLET_EXPORT Learner {
    QString userToken;
    QString userName;
    QString deviceType;
};

// Cookies are held for every URL but handed out only over a secure channel,
// so a session cookie never travels in clear text to another machine.
class QUILLET_EXPORT SecureCookieJar : public QNetworkCookieJar {
    Q_OBJECT
public:
    explicit SecureCookieJar(QObject* parent = nullptr) : QNetworkCookieJar(parent) {}
    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const override;
};

// https, or plain http to a loopback address.
QUILLET_EXPORT bool isSecureChannel(const QUrl& url);

} // namespace Quillet

// Inflates gzip or zlib data; empty on any error.
QUILLET_EXPORT QByteArray gUncompress(const QByteArray& data);

class QUILLET_EXPORT PresenterClient : public QObject {
    Q_OBJECT
public:
    typedef void (PresenterClient::*SuccessHandler)(QString);
    typedef void (PresenterClient::*FailureHandler)(QNetworkReply*, QString);
    struct CALLBACKS {
        SuccessHandler success = nullptr;
        FailureHandler failure = nullptr;
    };

    static const QString MULTIPART_BOUNDARY;
    static const int REQUEST_TIMEOUT_MS = 10000;
    static const int KEEP_ALIVE_INTERVAL_MS = 60000;
    // Largest reply body accepted after inflating.
    static const int MAX_INFLATED_SIZE = 64 * 1024 * 1024;

    PresenterClient(QObject* parent, QString baseUrl);
    ~PresenterClient() override;

    bool checkServer(QString const& user, QString const& password);
    bool LzmaDecompress64(QString text, QString* out);
    void sendKeepAlive();
    bool isErrorInErrorMsgKeys(QVariant const& reply, QString& error);
    static bool isSuccessInInfoMsgs(QVariant const& reply);
    // The value under "data" of a parsed reply, as text; null when missing.
    static QString dataField(QVariant const& reply, QString const& key);
    static bool parseJson(QString const& text, QVariant* value);

    QString currentBaseUrl() const { return baseUrl; }
    bool serverOk() const { return bServerOk; }
    bool keepAliveActive() const { return keepAliveTimer.isActive(); }

    QTimer keepAliveTimer;
    bool bLoggedIn = false;
    bool bServerOk = false;
    QString sessionCode;
    QString deviceAccessToken;
    QString collabServerUrl;
    QString version;
    QStringList sockJSProtocols;
    QStringList overrideProtocols;
    QString sessionToken;
    QString userToken;
    QList<Quillet::Learner> learners;
    QString lastError;

signals:
    void requestProcessed();

protected slots:
    void slotRequestFinished(QNetworkReply* reply);
    void onPingTimer();
    void slotSslErrors(QNetworkReply* reply, QList<QSslError> errors);
    void authenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);

protected:
    void doRequest(bool wait, QString url, QString body, SuccessHandler success);
    void doRequest(bool wait, QString url, QString body, SuccessHandler success, FailureHandler failure,
                   bool multipart);
    void doRequest(bool wait, QString url, QByteArray body, SuccessHandler success, FailureHandler failure,
                   bool multipart);
    void serverCheckResponse(QString text);
    // Follows a redirect when it stays on the configured host; false when the
    // reply is to be handled as an ordinary one.
    bool followRedirect(QNetworkReply* reply);

    QString baseUrl;
    QNetworkAccessManager* networkManager = nullptr;
    QMap<QNetworkReply*, CALLBACKS> pendingReplies;
    QString userId;
    QString password;
    QString deviceId;
    QString loginDeviceToken;
    QString oauthProvider;
    QString oauthCode;
    QString registrationText;
    QString resourcePath;
    QString resourceId;
    QString authUser;
    QString authPassword;
};
