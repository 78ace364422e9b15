// The callback of one request: a receiver and the names of its success and
// failure slots, invoked by name with arguments tagged by exact type names.
#pragma once

#include <QGenericArgument>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QNetworkReply;

namespace Nuvra {

class AdapterResponse {
public:
    AdapterResponse();
    AdapterResponse(QObject* receiver, const char* onSuccess, const char* onFailure);
    AdapterResponse(QObject* receiver, const char* onSuccess, const char* onFailure, QVariant context);
    AdapterResponse(const AdapterResponse& other);
    AdapterResponse& operator=(const AdapterResponse& other);

    // success slot (QNetworkReply*, QVariantMap)
    void success(QNetworkReply* reply, QVariantMap json) const;
    // success slot (QNetworkReply*, QVariant)
    void successValue(QNetworkReply* reply, QVariant result) const;
    // success slot (QVariantMap)
    void successWithNoReply(QVariantMap json) const;
    // success slot (QVariant)
    void successValueWithNoReply(QVariant result) const;
    // failure slot (QNetworkReply*, QVariantMap)
    void failure(QNetworkReply* reply, QVariantMap json) const;

    // Null for an empty response and once the receiver has been destroyed.
    QObject* getReciever() const;
    QString getOnSuccess() const;
    QString getOnFailure() const;
    QVariant getContextData() const;

    // Invokes slot of receiver by name (automatic connection, result ignored).
    // A null receiver or an empty name makes it a no-op.
    static void invoke(QObject* receiver, const QString& slot, QGenericArgument first,
                       QGenericArgument second = QGenericArgument());

private:
    // Guarded: a receiver destroyed while its request is in flight is never called.
    QPointer<QObject> receiver;
    QString onSuccess;
    QString onFailure;
    QVariant context;
};

}  // namespace Nuvra
