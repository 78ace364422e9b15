// A caller of the response-server client: records every slot invoked on it,
// one slot name with every parameter form, so a test sees which form was chosen.
#pragma once

#include "Probes.h"

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

struct Call {
    QString form;  // "map", "value", "map-only", "value-only", "typed", "int", "failure"
    QNetworkReply* reply = nullptr;
    QVariant value;
    Nuvra::Probes* entity = nullptr;
};

class Receiver : public QObject {
    Q_OBJECT
public:
    QList<Call> calls;
    // Runs after each recorded call (to start requests or delete things from a slot).
    std::function<void(const Call&)> then;

    QStringList forms() const
    {
        QStringList list;
        for (const Call& call : calls)
            list << call.form;
        return list;
    }

public slots:
    void done(QNetworkReply* reply, QVariantMap json) { record({"map", reply, json}); }
    void done(QNetworkReply* reply, QVariant result) { record({"value", reply, result}); }
    void done(QVariantMap json) { record({"map-only", nullptr, json}); }
    void done(QVariant result) { record({"value-only", nullptr, result}); }
    void done(Nuvra::Probes* entity) { record({"typed", nullptr, QVariant(), entity}); }
    void done(int count) { record({"int", nullptr, count}); }
    void failed(QNetworkReply* reply, QVariantMap json) { record({"failure", reply, json}); }
    // A failure is always passed as a map: this form must never be chosen.
    void failed(QNetworkReply* reply, QVariant json) { record({"failure-value", reply, json}); }

private:
    void record(const Call& call)
    {
        calls.append(call);
        if (then)
            then(call);
    }
};
