/*
 * Runs the hub entity against the loopback server and checks both directions of each exchange. A
 * table pairs every operation's wire name and expected parameters with a lambda that makes the
 * call; one test sends all rows and matches each request and result, and another derives the
 * expected reply slots from the same rows. The remaining tests cover the standard entity
 * operations, failures, and the records behind the typed accessors. The hub's ID ties these
 * together: it is read from its records and goes out as "id" with the operations in the table.
 */
#include "HubFixture.h"

#include "Entity.h"
#include "Rallio_hub.h"
#include "Rallio_hubRecord.h"

#include <QMetaMethod>
#include <QMetaObject>

#include <functional>

using Nuvra::Rallio_hub;
using Nuvra::Rallio_hubRecord;

namespace {

using Call = std::function<QNetworkReply*(Rallio_hub&, QObject*)>;

// The position of a row counts as well as its content, because ClassShapeAndReplySlotOrder expects
// the reply slots in the order of the table.
struct Operation {
    const char* name;        // as sent after "entities/rallio_hub/"
    const char* parameters;  // JSON
    Call call;
};

// A map with one arbitrary key, used wherever an operation takes a document or options. It has to
// arrive as the nested object {"Any":1}, which shows that the hub passes such maps on without
// checking their keys.
const QVariantMap kMap{{"Any", 1}};

// Every operation of the set, in declared order, as a hub whose ID is 12 sends it.
const QList<Operation> kOperations = {
    {"getServerID", R"({"id":12})", [](Rallio_hub& h, QObject* r) { return h.doGetServerID(r, "done", "failed"); }},
    {"generateSerialNumber", R"({"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doGenerateSerialNumber(r, "done", "failed"); }},
    {"setVersionInfo", R"({"Product":"P","Version":"2.1","id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doSetVersionInfo("P", "2.1", r, "done", "failed"); }},
    {"setHubName", R"({"Name":"Room 5","id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doSetHubName("Room 5", r, "done", "failed"); }},
    {"checkOutPin", R"({"id":12})", [](Rallio_hub& h, QObject* r) { return h.doCheckOutPin(r, "done", "failed"); }},
    {"releasePin", R"({"Pin":"4711","id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doReleasePin("4711", r, "done", "failed"); }},
    {"startRegistrationSession", R"({"Pin":"4711","IncludeExistingDevices":true,"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doStartRegistrationSession("4711", true, r, "done", "failed"); }},
    {"endRegistrationSession", R"({"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doEndRegistrationSession(r, "done", "failed"); }},
    {"resetHub", R"({"id":12})", [](Rallio_hub& h, QObject* r) { return h.doResetHub(r, "done", "failed"); }},
    {"renameDevice", R"({"DeviceID":5,"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doRenameDevice(5, r, "done", "failed"); }},
    {"changeDeviceName", R"({"DeviceID":5,"Name":"Ann","id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doChangeDeviceName(5, "Ann", r, "done", "failed"); }},
    {"changeDeviceNameLimited", R"({"DeviceID":5,"Name":"Ann","Options":{"Any":1},"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doChangeDeviceNameLimited(5, "Ann", QVariant(kMap), r, "done", "failed"); }},
    {"startSessionAllDevices", R"({"SessionParameters":{"Any":1},"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doStartSessionAllDevices(QVariant(kMap), r, "done", "failed"); }},
    {"startSessionForDevice", R"({"DeviceID":5,"SessionParameters":{"Any":1},"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doStartSessionForDevice(5, QVariant(kMap), r, "done", "failed"); }},
    {"startSession", R"({"SessionParameters":{"Any":1},"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doStartSession(QVariant(kMap), r, "done", "failed"); }},
    {"endSessionAllDevices", R"({"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doEndSessionAllDevices(r, "done", "failed"); }},
    {"endSession", R"({"DeviceID":5,"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doEndSession(5, r, "done", "failed"); }},
    {"getDeviceList", R"({"id":12})", [](Rallio_hub& h, QObject* r) { return h.doGetDeviceList(r, "done", "failed"); }},
    {"getDeviceInfo", R"({"DeviceID":5,"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doGetDeviceInfo(5, r, "done", "failed"); }},
    {"getQuestionResponse", R"({"DeviceID":5,"QuestionID":3,"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doGetQuestionResponse(5, 3, r, "done", "failed"); }},
    {"sendQuestion", R"({"DeviceID":5,"Question":{"Any":1},"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doSendQuestion(5, QVariant(kMap), r, "done", "failed"); }},
    {"sendMessage", R"({"DeviceID":5,"Message":"Hands up","CanDismiss":false,"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doSendMessage(5, "Hands up", false, r, "done", "failed"); }},
    {"sendMessageMeta", R"({"DeviceID":5,"Message":"Hands up","CanDismiss":true,"Meta":["yesNo","reviewAnswers"],"id":12})",
     [](Rallio_hub& h, QObject* r) {
         // The list has to reach the server as a JSON array of strings in the given order.
         return h.doSendMessageMeta(5, "Hands up", true, QVariantList{"yesNo", "reviewAnswers"}, r, "done", "failed");
     }},
    {"removeDevice", R"({"DeviceID":5,"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doRemoveDevice(5, r, "done", "failed"); }},
    {"convertQuestionContent", R"({"question":{"Any":1},"id":12})",
     [](Rallio_hub& h, QObject* r) { return h.doConvertQuestionContent(QVariant(kMap), r, "done", "failed"); }},
};

// Returns the normalized signatures of the methods the class itself declares to the meta-object
// system, in declared order. Starting at methodOffset() leaves out the inherited ones, such as
// QObject's deleteLater().
QStringList slotsOf(const QMetaObject& meta)
{
    QStringList names;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        names << QString::fromLatin1(meta.method(i).methodSignature());
    return names;
}

// Exposes the records, to see that a typed setter writes every one.
class OpenHub : public Rallio_hub {
public:
    using Rallio_hub::records;
};

}  // namespace

// Adds nothing to the fixture; it gives these tests a group name of their own.
class RallioHubTest : public HubFixture {};

TEST_F(RallioHubTest, EveryOperationSendsItsPathAndParametersAndHandsTheResultOn)
{
    // Stops a row from being dropped unnoticed, since the loop below would simply test fewer
    // operations.
    ASSERT_EQ(kOperations.size(), 25);
    Rallio_hub hub;
    // Has to agree with the "id":12 written into every row of the table.
    hub.setID(12);
    int n = 0;
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        // A new receiver for each row, so the first recorded call can only belong to this
        // operation.
        HubReceiver receiver;
        // Each operation gets its own number as result, from 1 for getServerID to 25 for
        // convertQuestionContent, so a result delivered for the wrong operation would not match.
        server.reply(QStringLiteral("{\"result\": %1}").arg(++n).toLatin1());
        QNetworkReply* sent = op.call(hub, &receiver);
        const QJsonObject request = server.nextRequest();
        EXPECT_EQ(request.value("path").toString(), QStringLiteral("/rpc/1.0/json"));
        const QJsonObject document = RpcServer::document(request);
        EXPECT_EQ(document.value("method").toString(), QStringLiteral("entities/rallio_hub/") + op.name);
        // Compares content only, as QJsonObject ignores the order of keys; the next test looks at
        // the order.
        EXPECT_EQ(document.value("parameters").toObject(), json(op.parameters));
        ASSERT_TRUE(waitForCalls(receiver));
        // Exactly one call is expected, on the overload that takes the reply and a QVariant. The
        // receiver has other slots named "done", so the form tells which of them was chosen.
        ASSERT_EQ(receiver.forms(), QStringList{"value"});
        // The caller can match a result to its request, because the slot gets the same pointer
        // that the operation returned.
        EXPECT_EQ(receiver.calls.at(0).reply, sent);
        EXPECT_EQ(receiver.calls.at(0).value, QVariant(n));
    }
}

TEST_F(RallioHubTest, ParametersAreWrittenInKeyOrder)
{
    Rallio_hub hub;
    HubReceiver receiver;
    hub.doSendMessageMeta(5, "m", true, QVariantList{"yesNo"}, &receiver, "done", "failed");
    QJsonObject order = server.nextRequest().value("key_order").toObject();
    // The arguments were given in another order, starting with the device. The keys are sorted by
    // character code, so capitals come first and "id" follows "Meta".
    EXPECT_EQ(order.value("parameters").toArray(),
              QJsonArray({"CanDismiss", "DeviceID", "Message", "Meta", "id"}));
    hub.doConvertQuestionContent(QVariant(kMap), &receiver, "done", "failed");
    order = server.nextRequest().value("key_order").toObject();
    EXPECT_EQ(order.value("parameters").toArray(), QJsonArray({"id", "question"}));
    // The empty path stands for the outermost object of the request.
    EXPECT_EQ(order.value("").toArray(), QJsonArray({"id", "method", "parameters"}));
}

TEST_F(RallioHubTest, StandardOperationsOfANewHub)
{
    // One standard operation: what is sent, what comes back, and the forms of the slots that are
    // called, in order.
    struct Case {
        const char* name;
        const char* parameters;
        const char* replyBody;
        QStringList forms;
        std::function<QNetworkReply*(Rallio_hub&, QObject*)> call;
    };
    // The rows share one hub and depend on their order. It starts with ID 0, which "get" sends;
    // the reply sets ID 5 and Name "x", which "put" sends back; the reply to that sets ID 42,
    // which "delete" sends. "count" and "discover" send no ID at all.
    const QList<Case> cases = {
        {"get", R"({"id":0})", R"({"result":{"ID":5,"Name":"x"}})", {"typed", "value"},
         [](Rallio_hub& h, QObject* r) { return h.doGet(r, "done", "failed"); }},
        {"put", R"({"document":{"ID":5,"Name":"x","id":5}})", R"({"result":{"ID":42}})", {"typed", "value"},
         [](Rallio_hub& h, QObject* r) { return h.doPut(r, "done", "failed"); }},
        {"delete", R"({"id":42})", R"({"result":"Success"})", {"typed", "value"},
         [](Rallio_hub& h, QObject* r) { return h.doDelete(r, "done", "failed"); }},
        {"count", R"({})", R"({"result":12})", {"int"},
         [](Rallio_hub& h, QObject* r) { return h.doCount(r, "done", "failed"); }},
        {"discover", R"({})", R"({"result":{"a":1}})", {"value-only"},
         [](Rallio_hub& h, QObject* r) { return h.doDiscover(r, "done", "failed"); }},
    };
    // Declared outside the loop so that each operation sees what the replies before it changed.
    Rallio_hub hub;
    EXPECT_EQ(hub.getID(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HubReceiver receiver;
        server.reply(c.replyBody);
        c.call(hub, &receiver);
        const QJsonObject document = RpcServer::document(server.nextRequest());
        EXPECT_EQ(document.value("method").toString(), QStringLiteral("entities/rallio_hub/") + c.name);
        EXPECT_EQ(document.value("parameters").toObject(), json(c.parameters));
        // Waits for as many calls as the row expects, since "get", "put" and "delete" each call
        // two slots: the typed one, then the one with the plain value.
        ASSERT_TRUE(waitForCalls(receiver, c.forms.size()));
        EXPECT_EQ(receiver.forms(), c.forms);
        if (c.forms.first() == QLatin1String("typed")) {
            // The typed slot receives the hub the operation was called on, not a new entity.
            EXPECT_EQ(receiver.calls.at(0).entity, &hub);
        }
    }
    // The ID is still 42 after "delete", so deleting on the server leaves the local record as it
    // was.
    EXPECT_EQ(hub.getID(), 42);
    // The reply to "put" held only an ID, so the name that "get" brought is kept.
    EXPECT_EQ(hub.getName(), QStringLiteral("x"));
}

TEST_F(RallioHubTest, FailuresAndMissingResultsReachTheCaller)
{
    Rallio_hub hub;
    HubReceiver receiver;
    // An error sends the whole body to the failure slot, including the null result beside it.
    reply(R"({"error":{"code":3,"message":"unknown hub"},"result":null})");
    QNetworkReply* failing = hub.doGetServerID(&receiver, "done", "failed");
    // This body has neither an error nor a result. That counts as success, and the caller gets an
    // invalid variant.
    reply(R"({"id":2})");
    QNetworkReply* bare = hub.doGetServerID(&receiver, "done", "failed");
    ASSERT_TRUE(waitForCalls(receiver, 2));
    // Both requests are under way at once, so the calls are told apart by their reply pointer
    // instead of by the order in which they arrive.
    for (const HubCall& call : receiver.calls) {
        if (call.reply == failing) {
            EXPECT_EQ(call.form, QStringLiteral("failure"));
            EXPECT_EQ(json(call.value.toMap()), json(R"({"error":{"code":3,"message":"unknown hub"},"result":null})"));
        } else {
            EXPECT_EQ(call.reply, bare);
            EXPECT_EQ(call.form, QStringLiteral("value"));
            EXPECT_FALSE(call.value.isValid());
        }
    }
}

TEST_F(RallioHubTest, ClassShapeAndReplySlotOrder)
{
    const QMetaObject& meta = Rallio_hub::staticMetaObject;
    EXPECT_STREQ(meta.className(), "Nuvra::Rallio_hub");
    EXPECT_EQ(meta.superClass(), &Nuvra::Entity::staticMetaObject);
    // Equal counts mean that the class declares no properties beyond those of Entity; its fields
    // are reached through accessors on the records.
    EXPECT_EQ(meta.propertyCount(), Nuvra::Entity::staticMetaObject.propertyCount());

    // The handlers of the standard operations come first, followed by one for each row of the
    // table.
    QStringList expected;
    for (const char* name : {"onFailure", "onGet", "onPut", "onDelete", "onCount", "onDiscover"})
        expected << QStringLiteral("%1(QNetworkReply*,QVariantMap)").arg(name);
    for (const Operation& op : kOperations) {
        QString slot = QString::fromLatin1(op.name);
        slot[0] = slot[0].toUpper();
        // The row name with its first letter raised, between "on" and a final 0: getServerID gives
        // onGetServerID0(QNetworkReply*,QVariantMap).
        expected << QStringLiteral("on%1%2(QNetworkReply*,QVariantMap)").arg(slot).arg(0);
    }
    // Compares the complete list, so an extra signal, slot or invokable method in the class fails
    // the test too.
    EXPECT_EQ(slotsOf(meta), expected);
}

TEST_F(RallioHubTest, RecordKeysDefaultsAndDelta)
{
    Rallio_hubRecord record;
    const QMetaObject* meta = record.metaObject();
    EXPECT_STREQ(meta->className(), "Nuvra::Rallio_hubRecord");
    EXPECT_NE(record.qt_metacast("DocumentRecord"), nullptr);
    QStringList keys;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        keys << QString::fromLatin1(meta->property(i).name());
    const QStringList declared = {"Set", "ID", "Name", "ProductVersion", "Status", "IsOnline",
                                  "CurrentRegistrationPin", "TemporaryPin", "HasMetadata", "IsDeleted",
                                  "CreationTime", "LastModified"};
    EXPECT_EQ(keys, declared);
    EXPECT_EQ(slotsOf(*meta), QStringList{"getDelta()"});
    EXPECT_TRUE(record.getDelta().isEmpty());
    EXPECT_FALSE(record.getName().isNull());
    // The time starts as an invalid variant, unlike the name, which starts as an empty string that
    // is not null.
    EXPECT_FALSE(record.getCreationTime().isValid());
    EXPECT_EQ(record.toVariant().userType(), int(QMetaType::QObjectStar));
    // The variant refers to the record itself, so it is usable only while the record lives.
    EXPECT_EQ(record.toVariant().value<QObject*>(), &record);

    for (const QString& key : declared)
        record.setProperty(key.toLatin1(), record.property(key.toLatin1()));  // same value: still flagged
    // All twelve keys come back, sorted by the map rather than in declared order. CreationTime is
    // among them although its value is still an invalid variant, so being set is what counts and
    // not having a value.
    EXPECT_EQ(record.getDelta().keys(),
              QStringList({"CreationTime", "CurrentRegistrationPin", "HasMetadata", "ID", "IsDeleted", "IsOnline",
                           "LastModified", "Name", "ProductVersion", "Set", "Status", "TemporaryPin"}));
    EXPECT_TRUE(record.getDelta().isEmpty());
}

TEST_F(RallioHubTest, TypedAccessorsWriteEveryRecordAndReadTheFirst)
{
    // The subclass is needed to look at the single records, because the getters of the hub show
    // only the first.
    OpenHub hub;
    HubReceiver receiver;
    reply(R"({"result":[{"ID":1,"Name":"a"},{"ID":2,"Name":"b"},{"ID":3,"Name":"c"}]})");
    hub.doGet(&receiver, "done", "failed");
    // Two calls, the typed one and the one with the value. The records have been filled once both
    // have arrived.
    ASSERT_TRUE(waitForCalls(receiver, 2));
    ASSERT_EQ(hub.records.size(), 3);
    EXPECT_EQ(hub.getName(), QStringLiteral("a"));
    // The setter returns the hub, which is what allows the chained calls further down.
    EXPECT_EQ(hub.setName("x"), &hub);
    for (Rallio_hubRecord* record : hub.records)
        EXPECT_EQ(record->getName(), QStringLiteral("x"));
    // The IDs still differ between the records, and the getter answers with the first of 1, 2 and
    // 3.
    EXPECT_EQ(hub.getID(), 1);

    const QVariant stamp(QStringLiteral("2026-12-16T11:00:00"));
    hub.setCreationTime(stamp)->setIsOnline(true);
    // The text is kept as it was given and is not turned into a date, so a caller reads back the
    // very type it stored.
    EXPECT_EQ(hub.getCreationTime(), stamp);  // not converted
    EXPECT_EQ(hub.getCreationTime().userType(), int(QMetaType::QString));
    EXPECT_TRUE(hub.getIsOnline());
    EXPECT_FALSE(hub.getLastModified().isValid());
}

TEST_F(RallioHubTest, SerialNumberResultReachesTheCallerWithItsReply)
{
    Rallio_hub hub;
    HubReceiver receiver;
    reply(R"({"result":7})");
    QNetworkReply* sent = hub.doGenerateSerialNumber(&receiver, "done", "failed");
    // No ID was set on this hub, so the request carries 0.
    EXPECT_EQ(RpcServer::document(server.nextRequest()).value("parameters").toObject(), json(R"({"id":0})"));
    ASSERT_TRUE(waitForCalls(receiver));
    EXPECT_EQ(receiver.calls.at(0).reply, sent);
    EXPECT_EQ(receiver.calls.at(0).value.toInt(), 7);
    // The result of the first call becomes the ID of the hub by hand; the operation does not store
    // it. From here on requests carry "id":7.
    hub.setID(receiver.calls.at(0).value.toInt());
    hub.doRemoveDevice(9, &receiver, "done", "failed");
    const QJsonObject document = RpcServer::document(server.nextRequest());
    EXPECT_EQ(document.value("method").toString(), QStringLiteral("entities/rallio_hub/removeDevice"));
    EXPECT_EQ(document.value("parameters").toObject(), json(R"({"DeviceID":9,"id":7})"));
}
