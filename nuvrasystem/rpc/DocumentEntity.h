// The client side of one entity set over its record type R: keeps the
// records the client works on, sends get, put and delete, stores the caller's
// callback for every request in flight, and turns each reply into changes of
// the records and calls of the caller's slots by name.
//
// R is a record class: QObject first base, DocumentRecord second, a default
// constructor that flags nothing, an int member ID readable here and setID().
#pragma once

#include "AdapterResponse.h"
#include "DocumentRecord.h"
#include "Entity.h"
#include "VariantRules.h"

#include <QList>
#include <QNetworkReply>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <map>

namespace Nuvra {

template <class R>
class DocumentEntity : public Entity {
public:
    DocumentEntity() { add(QVariantMap()); }

    ~DocumentEntity() override
    {
        callbacks.clear();
        sentPuts.clear();
        clear();
    }

    // Into every record.
    void setValue(QString name, QVariant value)
    {
        for (R* record : qAsConst(records))
            DocumentRecord::writeValue(name, value, record);
    }

    // From the first record.
    QVariant getValue(QString name) { return DocumentRecord::readValue(name, getFirst()); }

    R* getFirst()
    {
        if (records.isEmpty())
            add(QVariantMap());
        return records.first();
    }

    void add(QVariantMap map)
    {
        R* record = new R();
        DocumentRecord::write(map, record);
        records.append(record);
    }

    void clear()
    {
        qDeleteAll(records);
        records.clear();
    }

    // path is sent; multiPath is accepted and not used; slot and failureSlot
    // are this entity's reply slots, receiver/success/failure the caller's.
    QNetworkReply* invokeGet(const char* path, const char* multiPath, const char* slot,
                             const char* failureSlot, QObject* receiver, const char* success,
                             const char* failure)
    {
        Q_UNUSED(multiPath);
        // A filter turns the get into a query: no "id" then.
        if (!hasFilters())
            setParameter(QStringLiteral("id"), QVariant(int(getFirst()->ID)));
        return setResponse(method(path, this, slot, failureSlot), receiver, success, failure);
    }

    QNetworkReply* invokePut(const char* path, const char* multiPath, const char* slot,
                             const char* failureSlot, QObject* receiver, const char* success,
                             const char* failure)
    {
        Q_UNUSED(multiPath);
        R* first = getFirst();
        QVariantMap delta = first->getDeltaMap(first);
        // Noted before "id" is added: a failed put raises these flags again,
        // so that a retry sends the change once more.
        DocumentRecord::Carried carried = DocumentRecord::carried(first, delta);
        if (VariantRules::isNull(delta.value(QStringLiteral("id"))))
            delta.insert(QStringLiteral("id"), QVariant(int(first->ID)));
        setParameter(QStringLiteral("document"), delta);
        QNetworkReply* reply = method(path, this, slot, failureSlot);
        sentPuts.insert_or_assign(reply, std::move(carried));
        return setResponse(reply, receiver, success, failure);
    }

    QNetworkReply* invokeDelete(const char* path, const char* multiPath, const char* slot,
                                const char* failureSlot, QObject* receiver, const char* success,
                                const char* failure)
    {
        Q_UNUSED(multiPath);
        setParameter(QStringLiteral("id"), QVariant(int(getFirst()->ID)));
        return setResponse(method(path, this, slot, failureSlot), receiver, success, failure);
    }

    QNetworkReply* setResponse(QNetworkReply* reply, QObject* receiver, const char* success,
                               const char* failure)
    {
        callbacks.insert_or_assign(reply, AdapterResponse(receiver, success, failure));
        return reply;
    }

    // Each handler takes the reply's callback out before it calls anyone, so a
    // caller's slot may start requests or destroy this entity.

    void handleFailure(QNetworkReply* reply, QVariantMap json)
    {
        const AdapterResponse callback = takeCallback(reply);
        putFailed(reply);
        callback.failure(reply, json);
    }

    void handleGet(QNetworkReply* reply, QVariant result, QGenericArgument typed)
    {
        const AdapterResponse callback = takeCallback(reply);
        if (VariantRules::isNull(result)) {
            callback.failure(reply, QVariantMap());
            return;
        }
        clear();
        if (result.userType() == QMetaType::QVariantMap) {
            add(result.toMap());
        } else {
            for (const QVariant& element : result.toList())
                add(element.toMap());
        }
        succeed(callback, reply, result, typed);
    }

    void handlePut(QNetworkReply* reply, QVariant result, QGenericArgument typed)
    {
        const AdapterResponse callback = takeCallback(reply);
        // An ID that is no int (too large, say) is no ID: the put failed.
        int id = VariantRules::toCheckedInt(result.toMap().value(QStringLiteral("ID")));
        if (result.toString().compare(QLatin1String("success"), Qt::CaseInsensitive) == 0)
            id = getFirst()->ID;
        if (id < 1) {
            putFailed(reply);
            callback.failure(reply, result.toMap());
            return;
        }
        sentPuts.erase(reply);
        getFirst()->setID(id);
        succeed(callback, reply, result, typed);
    }

    void handleDelete(QNetworkReply* reply, QVariant result, QGenericArgument typed)
    {
        const AdapterResponse callback = takeCallback(reply);
        if (result.toString().compare(QLatin1String("success"), Qt::CaseInsensitive) == 0)
            succeed(callback, reply, result, typed);
        else
            callback.failure(reply, result.toMap());
    }

    void handleCount(QNetworkReply* reply, QVariant result)
    {
        const AdapterResponse callback = takeCallback(reply);
        int count = result.toInt();
        AdapterResponse::invoke(callback.getReciever(), callback.getOnSuccess(),
                                QGenericArgument("int", &count));
    }

    void handleDiscover(QNetworkReply* reply, QVariant result)
    {
        const AdapterResponse callback = takeCallback(reply);
        AdapterResponse::invoke(callback.getReciever(), callback.getOnSuccess(),
                                QGenericArgument("QVariant", &result));
    }

    void handleGeneric(QNetworkReply* reply, QVariant result)
    {
        takeCallback(reply).successValue(reply, result);
    }

protected:
    QList<R*> records;
    std::map<QNetworkReply*, AdapterResponse> callbacks;
    // What each put in flight carried.
    std::map<QNetworkReply*, DocumentRecord::Carried> sentPuts;

private:
    void putFailed(QNetworkReply* reply)
    {
        const auto found = sentPuts.find(reply);
        if (found == sentPuts.end())
            return;
        const DocumentRecord::Carried carried = found->second;
        sentPuts.erase(found);
        DocumentRecord::raiseAgain(carried);
    }

    AdapterResponse takeCallback(QNetworkReply* reply)
    {
        const auto found = callbacks.find(reply);
        if (found == callbacks.end())
            return AdapterResponse();
        const AdapterResponse callback = found->second;
        callbacks.erase(found);
        return callback;
    }

    // The typed call first, then (reply, result); the receiver is looked up
    // again for the second, since the first may have destroyed it.
    static void succeed(const AdapterResponse& callback, QNetworkReply* reply, QVariant result,
                        QGenericArgument typed)
    {
        AdapterResponse::invoke(callback.getReciever(), callback.getOnSuccess(), typed);
        callback.successValue(reply, result);
    }
};

}  // namespace Nuvra
