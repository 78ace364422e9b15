// The client side of the server's "beacon" set, through which a hub polls the
// signals the server holds for it. A bare request object: no records, no
// stored callbacks, no reply slots; each operation hands the caller's receiver
// and slot names to the request, so the whole reply document reaches the
// caller's (QNetworkReply*, QVariantMap) slots directly.
#pragma once

#include "Entity.h"

#include <QString>

class QNetworkReply;
class QObject;

namespace Nuvra {

class Beacon : public Entity {
public:
    // The signals held for the source of that hash.
    QNetworkReply* doGet(QString hash, QObject* receiver, const char* success, const char* failure);
    // These send whatever parameters the caller set since the last request.
    QNetworkReply* doPut(QObject* receiver, const char* success, const char* failure);
    QNetworkReply* doDelete(QObject* receiver, const char* success, const char* failure);
    QNetworkReply* doDiscover(QObject* receiver, const char* success, const char* failure);
    QNetworkReply* doCount(QObject* receiver, const char* success, const char* failure);
};

}  // namespace Nuvra
