// A caller's own context for each request it has sent, keyed by the reply.
#pragma once

#include "AdapterResponse.h"

#include <QMap>

namespace Nuvra {

class AdapterResponseMap {
public:
    AdapterResponseMap();

    void push(QNetworkReply* reply, QObject* receiver, const char* onSuccess, const char* onFailure);
    void push(QNetworkReply* reply, QObject* receiver, const char* onSuccess, const char* onFailure,
              QVariant context);
    // A copy of the entry, or an empty response.
    AdapterResponse peek(QNetworkReply* reply);
    // The entry, removed, or an empty response.
    AdapterResponse pop(QNetworkReply* reply);

private:
    QMap<QNetworkReply*, AdapterResponse> responses;
};

}  // namespace Nuvra
