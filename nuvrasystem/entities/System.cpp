/*
 * Maps each operation on the system entity to a request path below entities/system and hands it to
 * method, returning the reply that method yields. The receiver and the success and failure names
 * pass through unchanged. Login is the one operation here that sets parameters first.
 */
#include "System.h"

namespace Nuvra {

QNetworkReply* System::doLogin(QString username, QString password, QObject* receiver, const char* success,
                               const char* failure)
{
    // Both values must be set before method is called, because the call itself carries only the
    // path and the callbacks.
    setParameter(QStringLiteral("username"), QVariant(username));
    setParameter(QStringLiteral("password"), QVariant(password));
    return method("entities/system/login", receiver, success, failure);
}

QNetworkReply* System::doLogout(QObject* receiver, const char* success, const char* failure)
{
    return method("entities/system/logout", receiver, success, failure);
}

QNetworkReply* System::doCurrentUserId(QObject* receiver, const char* success, const char* failure)
{
    return method("entities/system/currentUserId", receiver, success, failure);
}

QNetworkReply* System::doGet(QObject* receiver, const char* success, const char* failure)
{
    return method("entities/system/get", receiver, success, failure);
}

// Takes no entity data as arguments, so anything to be sent has to be set on the object before the
// call.
QNetworkReply* System::doPut(QObject* receiver, const char* success, const char* failure)
{
    return method("entities/system/put", receiver, success, failure);
}

QNetworkReply* System::doDelete(QObject* receiver, const char* success, const char* failure)
{
    return method("entities/system/delete", receiver, success, failure);
}

QNetworkReply* System::doDiscover(QObject* receiver, const char* success, const char* failure)
{
    return method("entities/system/discover", receiver, success, failure);
}

QNetworkReply* System::doCount(QObject* receiver, const char* success, const char* failure)
{
    return method("entities/system/count", receiver, success, failure);
}

}  // namespace Nuvra
