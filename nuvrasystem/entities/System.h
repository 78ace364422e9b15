// The server's "system" operations: logging in and out, the session's user,
// and the standard operation names of the set. Holds no documents: every
// answer goes by name straight to the caller's slots, which take
// (QNetworkReply*, QVariantMap) with the whole decoded answer.
#pragma once

#include "Entity.h"

#include <QString>

class QNetworkReply;
class QObject;

namespace Nuvra {

class System : public Entity {
public:
    // The credentials travel only in the request body.
    QNetworkReply* doLogin(QString username, QString password, QObject* receiver, const char* success,
                           const char* failure);
    QNetworkReply* doLogout(QObject* receiver, const char* success, const char* failure);
    QNetworkReply* doCurrentUserId(QObject* receiver, const char* success, const char* failure);
    QNetworkReply* doGet(QObject* receiver, const char* success, const char* failure);
    QNetworkReply* doPut(QObject* receiver, const char* success, const char* failure);
    QNetworkReply* doDelete(QObject* receiver, const char* success, const char* failure);
    QNetworkReply* doDiscover(QObject* receiver, const char* success, const char* failure);
    QNetworkReply* doCount(QObject* receiver, const char* success, const char* failure);
};

}  // namespace Nuvra
