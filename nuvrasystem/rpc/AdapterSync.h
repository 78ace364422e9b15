// The blocking form of a request: stands in as its receiver, forwards the
// answer to the real receiver's slots by name and ends wait().
#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace Nuvra {

class AdapterSync : public QObject {
    Q_OBJECT
public:
    AdapterSync(QObject* receiver, const char* onSuccess, const char* onFailure);

    // Runs a nested event loop until an answer has been forwarded; returns at
    // once when it already was.
    void wait();
    // Whether the answer forwarded was a success.
    bool succeeded() const { return synced && !failed; }

signals:
    void onSync();

public slots:
    void success(QNetworkReply* reply, QVariant result);
    void success(QNetworkReply* reply, QVariantMap result);
    void failure(QNetworkReply* reply, QVariantMap json);

private:
    void answered();

    QPointer<QObject> receiver;
    QString onSuccess;
    QString onFailure;
    bool synced = false;
    bool failed = false;
};

}  // namespace Nuvra
