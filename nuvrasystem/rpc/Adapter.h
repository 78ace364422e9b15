// The process-wide HTTP transport of the response-server client: posts request
// documents, remembers who waits for each reply, and turns each finished reply
// into exactly one call of the waiting receiver's success or failure slot.
#pragma once

#include "AdapterResponse.h"

#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class QFile;
class QNetworkAccessManager;
class QNetworkCookieJar;

namespace Nuvra {

class Adapter : public QObject {
    Q_OBJECT
public:
    // A reply that stays silent this long (no byte moving) ends as a network failure.
    static constexpr int kDefaultTransferTimeoutMs = 30000;

    static Adapter* get();
    static void destroy();

    void setConnectionURL(QString url);
    QString getConnectionURL();

    void setTransferTimeout(int msecs);
    int getTransferTimeout() const;

    QNetworkReply* request(QString url, QString document, QObject* receiver, const char* onSuccess,
                           const char* onFailure);
    // The file passes to the adapter.
    QNetworkReply* requestUpload(QString url, QString document, QString partName, QFile* file,
                                 QObject* receiver, const char* onSuccess, const char* onFailure);

public slots:
    void onFinished();
    void log(QNetworkReply* reply, QVariantMap json);

private:
    Adapter();
    ~Adapter() override;

    QNetworkReply* track(QNetworkReply* reply, QObject* receiver, const char* onSuccess,
                         const char* onFailure);
    // A reply that was never posted and fails on the next pass of the event loop.
    QNetworkReply* refuse(const QUrl& url, QNetworkReply::NetworkError code, const QString& why,
                          QObject* receiver, const char* onSuccess, const char* onFailure);
    void attachCookieJar();

    QString connectionURL;
    QNetworkAccessManager* manager;
    QNetworkCookieJar* cookieJar;
    QMap<QNetworkReply*, AdapterResponse> pending;
    int transferTimeout = kDefaultTransferTimeoutMs;

    static Adapter* self;
};

}  // namespace Nuvra
