// The presenter's connection to the cloud lesson service: REST calls as
// POSTs under the service's base URL, each waited for in a nested event loop.
#pragma once

#include "QuilletExport.h"
#include "SecureChannel.h"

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

class PresenterCollab;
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

} // namespace Quillet

Q_DECLARE_METATYPE(Quillet::Learner)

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
    // Redirects followed for one call before it fails.
    static constexpr int MAX_REDIRECTS = 5;

    PresenterClient(QObject* parent, QString baseUrl);
    ~PresenterClient() override;

    bool checkServer(QString const& user, QString const& password);

    // The calls of the lesson service; each waits for its reply.
    bool doLogin(QString userId, QString password);
    bool doLogin(QString userId, QString deviceId, QString deviceAccessToken);
    bool doLoginWithOAuth(QString provider, QString code, QString& registration);
    QString doGetAccessToken(QString userId, QString password, QString deviceId, QString deviceName);
    QString doGetOAuthAccessToken(QString provider, QString code, QString deviceId, QString deviceName,
                                  QString& registration);
    QString doGetUserName();
    bool doLogout();
    bool doStartSession(QString unused);
    bool doStartSession() { return doStartSession(QString()); }
    bool startWebsocket(PresenterCollab** channel);
    bool doGetLearners();
    bool doStopSession();
    bool doUploadResource(QString fileName, QByteArray data, QString* resourceId, QString* url);
    void setSockJSOverrideProtocols(QStringList names);
    void reLogin();

    // The multipart body of an upload. The boundary is MULTIPART_BOUNDARY
    // unless its delimiter occurs in the file bytes; the one used is returned.
    static QByteArray uploadBody(const QString& fileName, const QByteArray& data, QString* boundary);
    // One text field of the upload with the delimiter line after it.
    static QString addMultipartValue(QString name, QString value, bool last,
                                     const QString& boundary = MULTIPART_BOUNDARY);
    // The OAuth path of a provider, the provider as one path segment.
    static QString oauthPath(const QString& provider);
    QString oauthCallbackUrl(const QString& provider) const;
    // The registration text of a reply: the text after the first "data": up
    // to the end less its last character; null without that key.
    static QString registrationTextOf(const QString& reply);

    PresenterCollab* channel() const { return collab; }
    bool LzmaDecompress64(QString text, QString* out);
    void sendKeepAlive();
    bool isErrorInErrorMsgKeys(QVariant const& reply, QString& error);
    static bool isSuccessInInfoMsgs(QVariant const& reply);
    // The value under "data" of a parsed reply, as text; null when missing.
    static QString dataField(QVariant const& reply, QString const& key);
    static bool parseJson(QString const& text, QVariant* value);
    // A redirect may be followed to the same host only: same scheme and port,
    // or from http on port 80 to https on port 443.
    static bool redirectAllowed(QUrl const& from, QUrl const& to);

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
    void loginSuccessResponse(QString text);
    void loginFailureResponse(QNetworkReply* reply, QString text);
    void getDeviceAccessTokenResponse(QString text);
    void userNameResponse(QString text);
    void logoutResponse(QString text);
    void sessionSuccessResponse(QString text);
    void sessionFailureResponse(QNetworkReply* reply, QString text);
    void getCollabUrlResponse(QString text);
    void getTenantFeatureDetailsResponse(QString text);
    void sessionStartSuccessResponse(QString text);
    void sessionStartFailureResponse(QNetworkReply* reply, QString text);
    void sessionJoinResponse(QString text);
    void getLearnersResponse(QString text);
    void uploadResourceResponse(QString text);
    // lastError from the error key of a failed reply whose body parses.
    void errorFromReply(const QString& text);

    // What a sent request needs to be sent again after a redirect.
    struct Outgoing {
        quint64 call = 0;   // one number for a call and its redirected requests
        QByteArray body;
        bool multipart = false;
        QString boundary;
        int redirects = 0;
    };
    // Posts one request of a call; false (lastError set) when its body may not travel to that place.
    bool send(const QUrl& url, Outgoing outgoing, CALLBACKS callbacks);
    QNetworkReply* replyOfCall(quint64 call) const;
    // Sends a redirected request again to its new place; false when the
    // redirect may not be followed.
    bool followRedirect(QNetworkReply* reply, const Outgoing& outgoing, const CALLBACKS& callbacks);

    QString baseUrl;
    QNetworkAccessManager* networkManager = nullptr;
    QMap<QNetworkReply*, CALLBACKS> pendingReplies;
    QMap<QNetworkReply*, Outgoing> sentRequests;
    quint64 callCounter = 0;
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
    PresenterCollab* collab = nullptr;
    // Boundary of the next multipart request; MULTIPART_BOUNDARY when empty.
    QString nextBoundary;
    bool learnersRead = false;
};
