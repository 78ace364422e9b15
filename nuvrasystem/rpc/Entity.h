// The JSON-RPC request object: its Qt properties id, method and parameters
// are, property for property, the request document that goes to the server.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QNetworkReply;

namespace Nuvra {

class Entity : public QObject {
    Q_OBJECT
    Q_PROPERTY(int id READ getRequestId WRITE setRequestId)
    Q_PROPERTY(QString method READ getMethod WRITE setMethod)
    Q_PROPERTY(QVariantMap parameters READ getParameters WRITE setParameters)
public:
    Entity();
    ~Entity() override;

    int getRequestId() const;
    void setRequestId(unsigned int id);
    QString getMethod() const;
    void setMethod(QString method);
    QVariantMap getParameters() const;
    void setParameters(QVariantMap parameters);

    bool hasParameter(QString name) const;
    void setParameter(QString name, QVariant value);
    // An absent name is added with a null value, which the next request carries.
    QVariant getParameter(QString name);

    // Filters live in the parameters under "filters", one map per filter name.
    void setFilterParameter(QString name, QVariantMap filter);
    QVariantMap getFilterParameter(QString name) const;
    bool hasFilters() const;

    // Sends the request with a new id and empties the parameters; the reply's
    // document reaches receiver's success or failure slot by name.
    QNetworkReply* method(const char* path, QObject* receiver, const char* onSuccess,
                          const char* onFailure);

private:
    int requestId = 0;
    QString rpcMethod;
    QVariantMap parameters;
    bool filtersSet = false;

    // Shared by every entity of the process; the first request has id 1.
    static quint32 _requestIndex;
};

}  // namespace Nuvra
