/*
 * Names the server path of each beacon operation and leaves id, serialization and sending to
 * Entity::method(). Parameters set beforehand travel with the next operation, whichever it is, and
 * are gone afterwards.
 */
#include "Beacon.h"

#include <QVariant>

namespace Nuvra {

QNetworkReply* Beacon::doGet(QString hash, QObject* receiver, const char* success, const char* failure)
{
    // Replaces only "hash"; other parameters set since the last request are sent along.
    setParameter(QStringLiteral("hash"), QVariant(hash));
    return method("entities/beacon/get", receiver, success, failure);
}

QNetworkReply* Beacon::doPut(QObject* receiver, const char* success, const char* failure)
{
    return method("entities/beacon/put", receiver, success, failure);
}

QNetworkReply* Beacon::doDelete(QObject* receiver, const char* success, const char* failure)
{
    return method("entities/beacon/delete", receiver, success, failure);
}

QNetworkReply* Beacon::doDiscover(QObject* receiver, const char* success, const char* failure)
{
    return method("entities/beacon/discover", receiver, success, failure);
}

QNetworkReply* Beacon::doCount(QObject* receiver, const char* success, const char* failure)
{
    return method("entities/beacon/count", receiver, success, failure);
}

}  // namespace Nuvra
