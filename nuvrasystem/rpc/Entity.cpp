/*
 * Builds one JSON-RPC request at a time and hands it to the adapter. Callers fill the parameters
 * first, then method() gives the request its path and id, serializes the whole object through its
 * Qt properties and empties the parameters. An entity can therefore be used again, but each
 * request needs its parameters set anew. The id counter is shared by all entities of the process.
 */
#include "Entity.h"

#include "Adapter.h"
#include "JSON.h"

#include <QFile>

namespace Nuvra {

quint32 Entity::_requestIndex = 0;

static const QString kFilters = QStringLiteral("filters");
static const QString kFile = QStringLiteral("File");

Entity::Entity() : QObject(nullptr) {}

Entity::~Entity() = default;

int Entity::getRequestId() const
{
    return requestId;
}

void Entity::setRequestId(unsigned int id)
{
    requestId = int(id);
}

QString Entity::getMethod() const
{
    return rpcMethod;
}

void Entity::setMethod(QString method)
{
    rpcMethod = method;
}

QVariantMap Entity::getParameters() const
{
    return parameters;
}

void Entity::setParameters(QVariantMap parameters)
{
    this->parameters = parameters;
}

bool Entity::hasParameter(QString name) const
{
    return parameters.contains(name);
}

void Entity::setParameter(QString name, QVariant value)
{
    parameters.insert(name, value);
}

QVariant Entity::getParameter(QString name)
{
    // The non-const operator[] inserts a null entry for an absent name; hasParameter() asks
    // without this effect.
    return parameters[name];
}

void Entity::setFilterParameter(QString name, QVariantMap filter)
{
    // The stored variant hands out a copy, so the map is copied, extended and put back. With "a"
    // already stored, adding "b" keeps both; a "filters" value that is not a map is replaced.
    QVariantMap filters;
    const auto current = parameters.constFind(kFilters);
    if (current != parameters.constEnd() && current->userType() == QMetaType::QVariantMap)
        filters = current->toMap();
    filters.insert(name, filter);
    parameters.insert(kFilters, filters);
    filtersSet = true;
}

QVariantMap Entity::getFilterParameter(QString name) const
{
    const auto filters = parameters.constFind(kFilters);
    if (filters == parameters.constEnd() || filters->userType() != QMetaType::QVariantMap)
        return QVariantMap();
    const QVariantMap map = filters->toMap();
    const auto filter = map.constFind(name);
    if (filter == map.constEnd() || filter->userType() != QMetaType::QVariantMap)
        return QVariantMap();
    // An empty map comes back for a missing filter, for one that is not a map and for one stored
    // empty.
    return filter->toMap();
}

bool Entity::hasFilters() const
{
    // Tells whether setFilterParameter() ran since the last request. Filters put in through
    // setParameters() or setParameter() do not raise it.
    return filtersSet;
}

QNetworkReply* Entity::method(const char* path, QObject* receiver, const char* onSuccess,
                              const char* onFailure)
{
    filtersSet = false;
    rpcMethod = QString::fromLatin1(path);
    Adapter* adapter = Adapter::get();
    const QString url = adapter->getConnectionURL() + QStringLiteral("/rpc/1.0/json");
    // Path and id must be in place before serialize() below, which reads them as properties.
    requestId = int(++_requestIndex);

    QNetworkReply* reply;
    if (!parameters.contains(kFile)) {
        reply = adapter->request(url, JSON::get()->serialize(this), receiver, onSuccess, onFailure);
    } else {
        // Anything but a QFile here is refused by the adapter as an upload without a file.
        QFile* file = qobject_cast<QFile*>(qvariant_cast<QObject*>(parameters.take(kFile)));
        // take() has already removed the file from the parameters, since the JSON writer refuses
        // object pointers and would give an empty text.
        reply = adapter->requestUpload(url, JSON::get()->serialize(this), kFile, file, receiver,
                                       onSuccess, onFailure);
    }
    parameters = QVariantMap();
    return reply;
}

}  // namespace Nuvra
