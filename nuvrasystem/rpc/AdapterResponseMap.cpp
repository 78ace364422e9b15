/*
 * Stores callbacks by reply pointer from push() until pop(); nothing here notices a deleted reply,
 * so its entry stays until popped.
 */
#include "AdapterResponseMap.h"

namespace Nuvra {

AdapterResponseMap::AdapterResponseMap() = default;

void AdapterResponseMap::push(QNetworkReply* reply, QObject* receiver, const char* onSuccess,
                              const char* onFailure)
{
    // A second push for the same reply replaces the first. The pointer serves only as a key.
    responses.insert(reply, AdapterResponse(receiver, onSuccess, onFailure));
}

void AdapterResponseMap::push(QNetworkReply* reply, QObject* receiver, const char* onSuccess,
                              const char* onFailure, QVariant context)
{
    responses.insert(reply, AdapterResponse(receiver, onSuccess, onFailure, context));
}

AdapterResponse AdapterResponseMap::peek(QNetworkReply* reply)
{
    return responses.value(reply);
}

AdapterResponse AdapterResponseMap::pop(QNetworkReply* reply)
{
    return responses.take(reply);
}

}  // namespace Nuvra
