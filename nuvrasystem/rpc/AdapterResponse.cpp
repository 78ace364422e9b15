/*
 * Holds a receiver with two slot names and calls them through Qt's meta-object system. Each
 * success or failure method differs only in the type names it attaches to its arguments; invoke()
 * does the call for all of them, and a slot is found only if its parameter types match those
 * names.
 */
#include "AdapterResponse.h"

#include <QMetaObject>
#include <QNetworkReply>

namespace Nuvra {

// Null receiver and empty names: calling success or failure on it does nothing.
AdapterResponse::AdapterResponse() = default;

AdapterResponse::AdapterResponse(QObject* receiver, const char* onSuccess, const char* onFailure)
    : AdapterResponse(receiver, onSuccess, onFailure, QVariant())
{
}

AdapterResponse::AdapterResponse(QObject* receiver, const char* onSuccess, const char* onFailure,
                                 QVariant context)
    : receiver(receiver),
      onSuccess(onSuccess ? QString::fromLatin1(onSuccess) : QString()),
      onFailure(onFailure ? QString::fromLatin1(onFailure) : QString()),
      context(context)
{
}

AdapterResponse::AdapterResponse(const AdapterResponse& other) = default;
AdapterResponse& AdapterResponse::operator=(const AdapterResponse& other) = default;

void AdapterResponse::invoke(QObject* receiver, const QString& slot, QGenericArgument first,
                             QGenericArgument second)
{
    if (!receiver || slot.isEmpty())
        return;
    const QByteArray name = slot.toLatin1();
    // Qt builds the signature from the name and the tags: "onGet" with a reply and a map looks for
    // onGet(QNetworkReply*,QVariantMap). A receiver in this thread is called at once, one in
    // another thread through its event loop.
    QMetaObject::invokeMethod(receiver, name.constData(), Qt::AutoConnection, first, second);
}

void AdapterResponse::success(QNetworkReply* reply, QVariantMap json) const
{
    invoke(receiver, onSuccess, QGenericArgument("QNetworkReply*", &reply),
           QGenericArgument("QVariantMap", &json));
}

void AdapterResponse::successValue(QNetworkReply* reply, QVariant result) const
{
    invoke(receiver, onSuccess, QGenericArgument("QNetworkReply*", &reply),
           QGenericArgument("QVariant", &result));
}

void AdapterResponse::successWithNoReply(QVariantMap json) const
{
    // With the second argument left empty, the signature has one parameter.
    invoke(receiver, onSuccess, QGenericArgument("QVariantMap", &json));
}

void AdapterResponse::successValueWithNoReply(QVariant result) const
{
    invoke(receiver, onSuccess, QGenericArgument("QVariant", &result));
}

void AdapterResponse::failure(QNetworkReply* reply, QVariantMap json) const
{
    invoke(receiver, onFailure, QGenericArgument("QNetworkReply*", &reply),
           QGenericArgument("QVariantMap", &json));
}

QObject* AdapterResponse::getReciever() const
{
    return receiver.data();
}

QString AdapterResponse::getOnSuccess() const
{
    return onSuccess;
}

QString AdapterResponse::getOnFailure() const
{
    return onFailure;
}

QVariant AdapterResponse::getContextData() const
{
    return context;
}

}  // namespace Nuvra
