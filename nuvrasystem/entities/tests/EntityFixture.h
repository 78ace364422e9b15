// A fresh loopback server and adapter per test, and a caller that records
// every slot an entity or the system entity invokes on it.
#pragma once

#include "Adapter.h"
#include "Assessment_instance_segments.h"
#include "Assessment_instances.h"
#include "Assessments.h"
#include "Class_sections.h"
#include "Classes.h"
#include "Item_banks.h"
#include "Items.h"
#include "Networks.h"
#include "Rallio_client.h"
#include "Rallio_session.h"
#include "RpcServer.h"
#include "Schools.h"
#include "Staff_members.h"
#include "Student_assessments.h"
#include "Students.h"
#include "System.h"
#include "TestPrinters.h"
#include "Users.h"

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

// One recorded slot call. The form decides which other members are filled: "typed" sets only
// entity, "int" and "value-only" set only value, and the remaining forms set reply and value.
struct EntityCall {
    QString form;  // "typed", "value", "map", "int", "value-only", "failure"
    QNetworkReply* reply = nullptr;
    // The count, the result or the whole map, depending on the form, and invalid for "typed".
    QVariant value;
    // Points at the test's own set and isn't owned, so it may only be compared while that set is
    // alive.
    QObject* entity = nullptr;
};

// Offers every slot form under the one name done, so what gets recorded shows which forms an
// entity picked and in what order.
class EntityReceiver : public QObject {
    Q_OBJECT
public:
    // Grows in the order of the calls until a test clears it.
    QList<EntityCall> calls;

    QStringList forms() const
    {
        QStringList list;
        for (const EntityCall& call : calls)
            list << call.form;
        return list;
    }

public slots:
    // One overload per set, because the slot is chosen by the exact pointer type. A new set needs
    // its own line here, or its typed calls go unrecorded.
    void done(Nuvra::Users* e) { typed(e); }
    void done(Nuvra::Students* e) { typed(e); }
    void done(Nuvra::Student_assessments* e) { typed(e); }
    void done(Nuvra::Staff_members* e) { typed(e); }
    void done(Nuvra::Schools* e) { typed(e); }
    void done(Nuvra::Networks* e) { typed(e); }
    void done(Nuvra::Items* e) { typed(e); }
    void done(Nuvra::Item_banks* e) { typed(e); }
    void done(Nuvra::Rallio_session* e) { typed(e); }
    void done(Nuvra::Rallio_client* e) { typed(e); }
    void done(Nuvra::Classes* e) { typed(e); }
    void done(Nuvra::Class_sections* e) { typed(e); }
    void done(Nuvra::Assessments* e) { typed(e); }
    void done(Nuvra::Assessment_instances* e) { typed(e); }
    void done(Nuvra::Assessment_instance_segments* e) { typed(e); }
    void done(QNetworkReply* reply, QVariant result) { calls.append({"value", reply, result, nullptr}); }
    void done(QNetworkReply* reply, QVariantMap json) { calls.append({"map", reply, json, nullptr}); }
    void done(int count) { calls.append({"int", nullptr, count, nullptr}); }
    void done(QVariant result) { calls.append({"value-only", nullptr, result, nullptr}); }
    void failed(QNetworkReply* reply, QVariantMap json) { calls.append({"failure", reply, json, nullptr}); }

    // Callers that declare only the (reply, result) form, or only the typed one.
    void plain(QNetworkReply* reply, QVariant result) { calls.append({"value", reply, result, nullptr}); }
    void typedOnly(Nuvra::Schools* e) { typed(e); }

private:
    // Converts to QObject*, so one member can hold any set and tests can compare it with the set's
    // address.
    void typed(QObject* entity) { calls.append({"typed", nullptr, QVariant(), entity}); }
};

class EntityFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body.
        ASSERT_TRUE(server.running()) << "rpc_server.py did not start";
        Nuvra::Adapter::get()->setConnectionURL(server.url());
    }

    // Runs before the fixture's members are destroyed, so the adapter is gone before the server
    // and the receiver are.
    void TearDown() override { Nuvra::Adapter::destroy(); }

    // Generous: only a broken build waits this long.
    bool waitForCalls(int count) const
    {
        // Keeps the event loop running while it waits, which is what lets replies arrive and slots
        // run. It returns as soon as the count is reached.
        return QTest::qWaitFor([&] { return receiver.calls.size() >= count; }, 10000);
    }

    // Scripts {"result": <result>} for the next request.
    void answerWith(const char* result) { server.reply(QByteArray("{\"result\":") + result + "}"); }

    static QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }
    static QJsonValue jsonValue(const char* text)
    {
        // A JSON document has an array or object at its top, so a bare value is wrapped first: 5
        // is parsed as [5] and taken out again.
        return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
    }

    RpcServer server;
    EntityReceiver receiver;
};
