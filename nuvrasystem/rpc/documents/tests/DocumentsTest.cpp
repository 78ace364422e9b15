/*
 * Checks that the document classes report just what was set on them and that their values survive
 * the trip to and from the server. Setters flag keys, getDelta() returns the flagged ones and
 * clears the flags, and sent() turns that map into JSON to compare with a literal. The
 * DocumentValuesTest cases stop there. The DocumentsTest cases either hand a delta to a Rallio_hub
 * operation and inspect the request the loopback server recorded, or script a reply and fill a
 * document from the result the receiver got. Since reading a delta empties it, the order of
 * getDelta() calls matters throughout.
 */
#include "HubFixture.h"

#include "DeviceInfo.h"
#include "DeviceNamingOptions.h"
#include "JSON.h"
#include "PossibleResponse.h"
#include "QuestionResponse.h"
#include "TestQuestionDocument.h"
#include "TestSessionParameters.h"

#include <QMetaProperty>
#include <QPointer>

#include <memory>

using namespace Nuvra;

namespace {

// Starts at propertyOffset(), so inherited properties such as QObject's objectName are left out
// and the class's own come in declared order.
QStringList keysOf(const QObject& object)
{
    const QMetaObject* meta = object.metaObject();
    QStringList keys;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        keys << QString::fromLatin1(meta->property(i).name());
    return keys;
}

// Parsed from the text the JSON helper writes, as the server would read it.
QJsonObject sent(const QVariantMap& delta)
{
    return QJsonDocument::fromJson(JSON::get()->serialize(delta).toUtf8()).object();
}

// Text that does not parse, or whose top level is not an object, gives an empty object, so a
// mistyped literal compares equal to an empty delta.
QJsonObject parsed(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

}  // namespace

// The documents alone; the tests that send them or fill them from a reply use the server.
class DocumentValuesTest : public ::testing::Test {
protected:
    // Drops the shared helper that sent() and the tests obtain through JSON::get(), so that no
    // test starts with the one an earlier test used.
    void TearDown() override { JSON::destroy(); }
};

class DocumentsTest : public HubFixture {};

TEST_F(DocumentValuesTest, NewDocumentsHaveTheirKeysInOrderAndAnEmptyDelta)
{
    // One row per document class. The unique_ptr makes a row move-only, which is why the rows sit
    // in a plain array: a QList built from an initializer list would have to copy them.
    struct Shape {
        std::unique_ptr<QObject> object;
        const char* className;
        QStringList keys;
    };
    // The key lists follow the order in which the properties are declared, not the alphabet, so a
    // property added to a class has to be added here at the same position.
    Shape shapes[] = {
        {std::make_unique<TestSessionParameters>(), "Nuvra::TestSessionParameters",
         {"StartingSection", "StartingQuestionNumber", "SectionCount", "TotalQuestions", "EnableQuestionCache",
          "BatchQuestions", "NavType", "SessionType", "NavTypeString", "Meta"}},
        {std::make_unique<TestQuestionDocument>(), "Nuvra::TestQuestionDocument",
         {"Set", "QuestionNumber", "AssessmentQuestionID", "ID", "QuestionType", "QuestionText", "Passage",
          "RenderFormat", "PossibleResponses", "StudentResponse", "MaxResponses", "ShowQuestionNumber", "MathFormat",
          "QuestionTypeString", "ContentResourceList", "HasMetadata", "IsDeleted", "CreationTime", "LastModified"}},
        {std::make_unique<PossibleResponse>(), "Nuvra::PossibleResponse", {"AnswerID", "Ordinal", "AnswerText"}},
        {std::make_unique<DeviceInfo>(), "Nuvra::DeviceInfo",
         {"ID", "Name", "Product", "Version", "Online", "Subscribed"}},
        {std::make_unique<DeviceNamingOptions>(), "Nuvra::DeviceNamingOptions",
         {"MaxLength", "CharLimit", "ForceMaxLength"}},
        {std::make_unique<QuestionResponse>(), "Nuvra::QuestionResponse",
         {"QuestionID", "Answer", "AnswerType", "MathFormat", "AnswerTypeString", "SecondsTaken",
          "StartSecondsOffset"}},
    };
    for (Shape& shape : shapes) {
        SCOPED_TRACE(shape.className);
        QObject* object = shape.object.get();
        EXPECT_STREQ(object->metaObject()->className(), shape.className);
        // Asks for the base by its name at run time, because the loop only holds a QObject
        // pointer. A null result would mean that the class does not declare it to the meta-object
        // system.
        EXPECT_NE(object->qt_metacast("DocumentRecord"), nullptr);
        EXPECT_EQ(object->parent(), nullptr);
        EXPECT_EQ(keysOf(*object), shape.keys);
        for (const QString& key : shape.keys) {
            const QVariant value = object->property(key.toLatin1());
            SCOPED_TRACE(key.toStdString());
            if (value.userType() == QMetaType::QString) {
                // isEmpty() is also true for a null string, and the two compare equal, so only the
                // isNull() test tells them apart.
                EXPECT_TRUE(value.toString().isEmpty() && !value.toString().isNull());
            } else if (value.userType() == QMetaType::Int || value.userType() == QMetaType::Double) {
                EXPECT_EQ(value.toDouble(), 0.0);
            } else if (value.userType() == QMetaType::Bool) {
                EXPECT_FALSE(value.toBool());
            } else if (value.isValid()) {
                // Reached by values that are neither text, number nor bool, such as lists and
                // maps. An invalid variant is accepted as a default and skips this check.
                EXPECT_TRUE(value.toList().isEmpty() && value.toMap().isEmpty());
            }
        }
        QVariantMap delta;
        // Called by name since QObject has no getDelta(). invokeMethod() returns false when the
        // method cannot be called that way, and the assert then stops before the unfilled map is
        // judged.
        ASSERT_TRUE(QMetaObject::invokeMethod(object, "getDelta", Q_RETURN_ARG(QVariantMap, delta)));
        EXPECT_TRUE(delta.isEmpty());
        EXPECT_EQ(sent(delta), QJsonObject());
    }
    EXPECT_EQ(DeviceInfo().getVersion(), 0.0);
    // The registered type name carries the namespace, which matters wherever the type is looked up
    // by its text.
    EXPECT_EQ(QString::fromLatin1(QMetaType::typeName(qMetaTypeId<PossibleResponse*>())),
              QStringLiteral("Nuvra::PossibleResponse*"));
    PossibleResponse option;
    // The variant holds a plain QObject pointer, not the PossibleResponse pointer type named
    // above, so code that unpacks it need not know the concrete class.
    EXPECT_EQ(option.toVariant().userType(), int(QMetaType::QObjectStar));
}

TEST_F(DocumentsTest, SessionParametersOfASingleQuestionGoToAllDevices)
{
    TestSessionParameters parameters;
    parameters.setSectionCount(1);
    parameters.setTotalQuestions(1);
    parameters.setStartingQuestionNumber(1);
    parameters.setNavType("NoQuestionNavigation");
    // Read once and kept: a second getDelta() would be empty, and the same map is needed for the
    // comparison and for the hub call.
    const QVariantMap delta = parameters.getDelta();
    const char* example =
        R"({"NavType": "NoQuestionNavigation", "SectionCount": 1, "StartingQuestionNumber": 1, "TotalQuestions": 1})";
    EXPECT_EQ(sent(delta), parsed(example));

    Rallio_hub hub;
    hub.setID(12);
    HubReceiver receiver;
    hub.doStartSessionAllDevices(QVariant(delta), &receiver, "done", "failed");
    // No reply is scripted or awaited here; the test ends with what the request contained.
    const QJsonObject document = RpcServer::document(server.nextRequest());
    EXPECT_EQ(document.value("method").toString(), QStringLiteral("entities/rallio_hub/startSessionAllDevices"));
    // The lower-case "id" is the hub's own ID, added beside the document. It is a different key
    // from the "ID" that some documents have.
    QJsonObject expected{{"SessionParameters", parsed(example)}, {"id", 12}};
    EXPECT_EQ(document.value("parameters").toObject(), expected);
}

TEST_F(DocumentsTest, MultipleChoiceQuestionGoesToADeviceWithItsOptions)
{
    TestQuestionDocument question;
    question.setID(7);
    question.setQuestionNumber(1);
    question.setMaxResponses(1);
    question.setQuestionType("MultipleChoice");
    // The question stores only pointers to its options, so this vector owns them and has to keep
    // them alive until the last getDelta() below.
    std::vector<std::unique_ptr<PossibleResponse>> options;
    QList<QVariant> list;
    for (int n = 1; n <= 3; ++n) {
        options.push_back(std::make_unique<PossibleResponse>());
        options.back()->setAnswerID(n);
        options.back()->setAnswerText(QString::number(n));
        // Labels count up from 'A': n = 1 gives 'A' + 0, and n = 3 gives 'A' + 2, which is 'C'.
        options.back()->setOrdinal(QString(QChar('A' + n - 1)));
        list << options.back()->toVariant();
    }
    question.setPossibleResponses(list);
    // Also reads the delta of each option in the list, which clears the options' flags along with
    // the question's.
    const QVariantMap delta = question.getDelta();
    const char* example = R"({"ID": 7, "MaxResponses": 1, "PossibleResponses": [{"AnswerID": 1, "AnswerText": "1", "Ordinal": "A"}, {"AnswerID": 2, "AnswerText": "2", "Ordinal": "B"}, {"AnswerID": 3, "AnswerText": "3", "Ordinal": "C"}], "QuestionNumber": 1, "QuestionType": "MultipleChoice"})";
    EXPECT_EQ(sent(delta), parsed(example));

    Rallio_hub hub;
    hub.setID(12);
    HubReceiver receiver;
    hub.doSendQuestion(5, QVariant(delta), &receiver, "done", "failed");
    const QJsonObject request = server.nextRequest();
    const QJsonObject document = RpcServer::document(request);
    EXPECT_EQ(document.value("method").toString(), QStringLiteral("entities/rallio_hub/sendQuestion"));
    QJsonObject expected{{"DeviceID", 5}, {"Question", parsed(example)}, {"id", 12}};
    EXPECT_EQ(document.value("parameters").toObject(), expected);
    // QJsonObject sorts its keys itself, so the comparison above cannot see the order on the wire.
    // The server records that separately, under dotted paths in which a list element is named by
    // its index.
    const QJsonObject order = request.value("key_order").toObject();
    EXPECT_EQ(order.value("parameters.Question").toArray(),
              QJsonArray({"ID", "MaxResponses", "PossibleResponses", "QuestionNumber", "QuestionType"}));
    EXPECT_EQ(order.value("parameters.Question.PossibleResponses.0").toArray(),
              QJsonArray({"AnswerID", "AnswerText", "Ordinal"}));

    // The first delta cleared the options' flags too.
    question.setPossibleResponses(list);
    // Setting the list again flags PossibleResponses, but nothing was set on the options since.
    // Each therefore becomes {} and keeps its place in the list instead of being dropped.
    EXPECT_EQ(sent(question.getDelta()), parsed(R"({"PossibleResponses": [{}, {}, {}]})"));
}

TEST_F(DocumentValuesTest, AnOptionWithOnlyItsLabel)
{
    PossibleResponse option;
    option.setOrdinal("Yes");
    // AnswerID and AnswerText were never set, so they are absent rather than sent as 0 and an
    // empty string.
    EXPECT_EQ(sent(option.getDelta()), parsed(R"({"Ordinal": "Yes"})"));
}

TEST_F(DocumentValuesTest, DeltaReportsEachSetKeyOnceWhateverItsValue)
{
    TestSessionParameters parameters;
    // Zero is already the default, yet the key is reported: the flag records that the setter was
    // called, not that the value changed.
    parameters.setStartingSection(0);
    EXPECT_EQ(sent(parameters.getDelta()), parsed(R"({"StartingSection": 0})"));
    EXPECT_TRUE(parameters.getDelta().isEmpty());

    parameters.setNavType("NoQuestionNavigation");
    parameters.setNavType("BetweenSectionsAndQuestions");
    // Two calls to the same setter leave one entry with the later value.
    EXPECT_EQ(sent(parameters.getDelta()), parsed(R"({"NavType": "BetweenSectionsAndQuestions"})"));
    EXPECT_EQ(parameters.getNavType(), QStringLiteral("BetweenSectionsAndQuestions"));

    DeviceNamingOptions options;
    options.setForceMaxLength(false);
    EXPECT_EQ(sent(options.getDelta()), parsed(R"({"ForceMaxLength": false})"));

    DeviceInfo info;
    // Writing back the value just read counts as setting it, so an ID of 0 is sent.
    info.setID(info.getID());
    EXPECT_EQ(sent(info.getDelta()), parsed(R"({"ID": 0})"));

    TestQuestionDocument question;
    question.setPossibleResponses(QList<QVariant>());
    // An empty list that was set goes out as [], which differs from leaving the key out.
    EXPECT_EQ(sent(question.getDelta()), parsed(R"({"PossibleResponses": []})"));
}

TEST_F(DocumentValuesTest, NestedValuesThatAreNoDocumentsBecomeEmptyMaps)
{
    PossibleResponse option;
    option.setAnswerID(2);
    QObject plain;
    TestQuestionDocument question;
    // Four kinds of element: a null object pointer and a QObject that is no document both become
    // {}, the option becomes its delta, and the number 4 passes through unchanged.
    question.setPossibleResponses(
        {QVariant::fromValue(static_cast<QObject*>(nullptr)), QVariant::fromValue(&plain), option.toVariant(), 4});
    // The same option again. Its flags are cleared while PossibleResponses is converted, which
    // happens first, so here it yields {} although its AnswerID is still 2.
    question.setStudentResponse(option.toVariant());
    const QVariantMap delta = question.getDelta();
    EXPECT_EQ(sent(delta), parsed(R"({"PossibleResponses": [{}, {}, {"AnswerID": 2}, 4], "StudentResponse": {}})"));

    TestSessionParameters parameters;
    PossibleResponse other;
    other.setOrdinal("?");
    // Documents are also converted when they sit inside a map, while the plain value beside them
    // stays as it is.
    parameters.setMeta({{"option", other.toVariant()}, {"count", 3}});
    EXPECT_EQ(sent(parameters.getDelta()), parsed(R"({"Meta": {"count": 3, "option": {"Ordinal": "?"}}})"));
}

TEST_F(DocumentValuesTest, DestroyingAQuestionLeavesItsOptionsAlive)
{
    // A QPointer turns null when its object is destroyed, so it can show after the inner scope
    // whether the question deleted the option.
    QPointer<PossibleResponse> option(new PossibleResponse());
    {
        TestQuestionDocument question;
        question.setPossibleResponses({option->toVariant()});
        question.setStudentResponse(option->toVariant());
    }
    ASSERT_FALSE(option.isNull());
    // Neither property took ownership, so the test has to free the option itself.
    delete option.data();
}

TEST_F(DocumentsTest, NamingOptionsGoOutAsTheOptionsOfALimitedRename)
{
    DeviceNamingOptions options;
    options.setMaxLength(8);
    options.setCharLimit("AlphaNumericUpper");
    options.setForceMaxLength(true);
    Rallio_hub hub;
    hub.setID(12);
    HubReceiver receiver;
    // The delta is taken while the arguments are built, which uses up the flags; the last check of
    // this test relies on that.
    hub.doChangeDeviceNameLimited(5, "ANN", QVariant(options.getDelta()), &receiver, "done", "failed");
    const QJsonObject request = server.nextRequest();
    const QJsonObject parameters = RpcServer::document(request).value("parameters").toObject();
    EXPECT_EQ(parameters.value("Options").toObject(),
              parsed(R"({"CharLimit": "AlphaNumericUpper", "ForceMaxLength": true, "MaxLength": 8})"));
    EXPECT_EQ(parameters.value("DeviceID"), QJsonValue(5));
    EXPECT_EQ(parameters.value("Name"), QJsonValue("ANN"));
    EXPECT_EQ(request.value("key_order").toObject().value("parameters.Options").toArray(),
              QJsonArray({"CharLimit", "ForceMaxLength", "MaxLength"}));
    EXPECT_TRUE(options.getDelta().isEmpty());
}

TEST_F(DocumentsTest, DeviceDetailsAreFilledFromTheServersResult)
{
    Rallio_hub hub;
    HubReceiver receiver;
    // Scripted before the call so that it is the body the server answers with. "Status" matches no
    // DeviceInfo key, and "id" differs from "ID" in case, so the 9 must not replace 812.
    reply(R"({"result": {"ID": 812, "Name": "Desk 4", "Online": true, "Version": 2, "Status": "x", "id": 9}})");
    hub.doGetDeviceInfo(812, &receiver, "done", "failed");
    EXPECT_EQ(RpcServer::document(server.nextRequest()).value("parameters").toObject(),
              parsed(R"({"DeviceID": 812, "id": 0})"));
    // Runs the event loop until the slot has been called; without it the list of calls could still
    // be empty when it is read below.
    ASSERT_TRUE(waitForCalls(receiver));
    DeviceInfo info;
    JSON::get()->deserialize(receiver.calls.at(0).value.toMap(), &info);
    EXPECT_EQ(info.getID(), 812);
    EXPECT_EQ(info.getName(), QStringLiteral("Desk 4"));
    EXPECT_TRUE(info.getOnline());
    EXPECT_EQ(info.getVersion(), 2.0);
    EXPECT_TRUE(info.getProduct().isEmpty());
    EXPECT_FALSE(info.getSubscribed());
    // Filling flags keys just as the setters do, so the delta names the four that matched, in the
    // sorted order of a QVariantMap.
    const QVariantMap delta = info.getDelta();
    EXPECT_EQ(delta.keys(), QStringList({"ID", "Name", "Online", "Version"}));
    // The JSON number 2 was converted to the property's own type, not stored in the type the
    // parser gave it.
    EXPECT_EQ(delta.value("Version").userType(), int(QMetaType::Double));
    EXPECT_TRUE(info.getDelta().isEmpty());
    // Reading the delta clears the flags only; the values stay.
    EXPECT_EQ(info.getID(), 812);
}

TEST_F(DocumentsTest, AnswersAreFilledFromTheServersResult)
{
    Rallio_hub hub;
    hub.setID(12);
    HubReceiver receiver;
    reply(R"({"result": {"QuestionID": 3, "Answer": "B", "SecondsTaken": 12, "StartSecondsOffset": 40}})");
    hub.doGetQuestionResponse(5, 3, &receiver, "done", "failed");
    EXPECT_EQ(RpcServer::document(server.nextRequest()).value("parameters").toObject(),
              parsed(R"({"DeviceID": 5, "QuestionID": 3, "id": 12})"));
    ASSERT_TRUE(waitForCalls(receiver));
    QuestionResponse answer;
    JSON::get()->deserialize(receiver.calls.at(0).value.toMap(), &answer);
    EXPECT_EQ(answer.getAnswer(), QStringLiteral("B"));
    EXPECT_EQ(answer.getQuestionID(), 3);
    EXPECT_EQ(answer.getSecondsTaken(), 12);
    EXPECT_EQ(answer.getStartSecondsOffset(), 40);
    // Keys missing from the result leave their properties at the defaults, and the check below
    // shows that they are not flagged either.
    EXPECT_TRUE(answer.getAnswerType().isEmpty() && answer.getMathFormat().isEmpty() &&
                answer.getAnswerTypeString().isEmpty());
    EXPECT_EQ(answer.getDelta().keys(), QStringList({"Answer", "QuestionID", "SecondsTaken", "StartSecondsOffset"}));
}

TEST_F(DocumentValuesTest, FillTakesOnlyExactKeysAndValuesThatConvert)
{
    struct Case {
        const char* result;  // the reply's "result"
        const char* delta;   // what the fill flagged, with its values
    };
    // Results that are a list, a string or null give an empty map, so nothing is filled. Otherwise
    // each key stands alone: "812" converts to the number 812, while "desk" does not, so ID stays
    // unflagged and Name is still filled.
    const Case deviceCases[] = {
        {R"({"id": 5, "name": "x", "Status": "on"})", "{}"},
        {R"([{"ID": 5}])", "{}"},
        {R"("ID")", "{}"},
        {R"(null)", "{}"},
        {R"({"Version": 2})", R"({"Version": 2.0})"},
        {R"({"ID": "812"})", R"({"ID": 812})"},
        {R"({"ID": "desk", "Name": "Desk 4"})", R"({"Name": "Desk 4"})"},
        {R"({"ID": null, "Online": null, "Version": null})", "{}"},
    };
    for (const Case& c : deviceCases) {
        SCOPED_TRACE(c.result);
        // Each result is wrapped in a whole reply and parsed from text, so the values have the
        // types that real replies produce.
        const QVariantMap reply =
            JSON::get()->deserialize(QStringLiteral("{\"result\": %1}").arg(QLatin1String(c.result)));
        DeviceInfo info;
        JSON::get()->deserialize(reply.value("result").toMap(), &info);
        EXPECT_EQ(sent(info.getDelta()), parsed(c.delta));
    }
    QuestionResponse answer;
    JSON::get()->deserialize(JSON::get()->deserialize(R"({"SecondsTaken": null, "Answer": "A"})"), &answer);
    // A null is skipped rather than converted to 0: the value is 0 because that is the default,
    // and the key is missing from the delta.
    EXPECT_EQ(answer.getSecondsTaken(), 0);
    EXPECT_EQ(answer.getDelta().keys(), QStringList{"Answer"});
}
