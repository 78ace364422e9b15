// A fresh loopback server and adapter per test, and a caller that records
// every slot the hub entity, the beacon or a blocking call invokes on it.
#pragma once

#include "Adapter.h"
#include "Rallio_hub.h"
#include "RpcServer.h"
#include "TestPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QVariant>
#include <QVariantMap>

#include <gtest/gtest.h>

struct HubCall {
    QString form;  // "map", "value", "value-only", "typed", "int", "failure"
    QNetworkReply* reply = nullptr;
    QVariant value;
    Nuvra::Rallio_hub* entity = nullptr;
};

class HubReceiver : public QObject {
    Q_OBJECT
public:
    QList<HubCall> calls;

    QStringList forms() const
    {
        QStringList list;
        for (const HubCall& call : calls)
            list << call.form;
        return list;
    }

public slots:
    void done(QNetworkReply* reply, QVariantMap json) { calls.append({"map", reply, json, nullptr}); }
    void done(QNetworkReply* reply, QVariant result) { calls.append({"value", reply, result, nullptr}); }
    void done(QVariant result) { calls.append({"value-only", nullptr, result, nullptr}); }
    void done(Nuvra::Rallio_hub* entity) { calls.append({"typed", nullptr, QVariant(), entity}); }
    void done(int count) { calls.append({"int", nullptr, count, nullptr}); }
    void failed(QNetworkReply* reply, QVariantMap json) { calls.append({"failure", reply, json, nullptr}); }
};

class HubFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running()) << "rpc_server.py did not start";
        Nuvra::Adapter::get()->setConnectionURL(server.url());
    }

    void TearDown() override { Nuvra::Adapter::destroy(); }

    // Generous: only a broken build waits this long.
    static bool waitForCalls(const HubReceiver& receiver, int count = 1)
    {
        return QTest::qWaitFor([&] { return receiver.calls.size() >= count; }, 10000);
    }

    static QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }
    static QJsonObject json(const QVariantMap& map) { return QJsonObject::fromVariantMap(map); }

    // Scripts the body of the next reply.
    void reply(const char* body) { server.reply(QByteArray(body)); }

    RpcServer server;
};
