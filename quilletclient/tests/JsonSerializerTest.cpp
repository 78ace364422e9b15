/*
 * Checks the exact JSON text made from QObject trees and plain QVariant values. Small QObject
 * classes supply the properties: serializeToJson and buildObjectMap walk them, toJson writes a
 * bare value, and parsed() reads a text back where its content matters more than its spelling.
 * Maps come out sorted by key, which lets whole strings be compared.
 */
#include "JsonSerializer.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>

#include "QuilletTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using Quillet::JsonSerializer;

namespace {

// Q_OBJECT in a .cpp needs the moc include at the end of the file, after these classes.
class Leaf : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(int count READ count CONSTANT)
public:
    QString label() const { return QStringLiteral("leaf"); }
    int count() const { return 3; }
};

// Holds a bare pointer and never deletes it, so a test can keep the child on its stack, declared
// before the node.
class Node : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* child READ child CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
public:
    explicit Node(QObject* child_) : m_child(child_) {}
    QObject* child() const { return m_child; }
    QString name() const { return QStringLiteral("node"); }

private:
    QObject* m_child;
};

class Question : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(bool open READ open CONSTANT)
    Q_PROPERTY(double weight READ weight CONSTANT)
    Q_PROPERTY(QVariantList options READ options CONSTANT)
    Q_PROPERTY(QString writeOnly WRITE setWriteOnly)
public:
    QString text() const { return QString::fromUtf8("Qu'est-ce que «ça»?\n\"x\"\\"); }
    bool open() const { return true; }
    double weight() const { return 0.5; }
    // The getter is const but the list takes plain QObject pointers, hence the casts.
    QVariantList options() const { return JsonSerializer::buildArrayObjectMap(QList<QObject*>{const_cast<Leaf*>(&a), const_cast<Leaf*>(&b)}); }
    void setWriteOnly(const QString&) {}
    Leaf a, b;
};

QVariant parsed(const QString& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    return document.toVariant();
}

} // namespace

TEST(JsonSerializer, ObjectNameOnlyGivesEmptyObject)
{
    QObject object;
    object.setObjectName(QStringLiteral("ignored"));
    EXPECT_EQ(JsonSerializer::serializeToJson(&object), QStringLiteral("{}"));
    EXPECT_EQ(JsonSerializer::getIgnorePropertiesList(), QStringList{QStringLiteral("objectName")});
}

TEST(JsonSerializer, PropertiesNestedObjectsAndArrays)
{
    Question question;
    const QString json = JsonSerializer::serializeToJson(&question);
    for (QChar c : json)
        EXPECT_LT(c.unicode(), 0x80) << "not pure ASCII: " << json.toStdString();
    const QVariantMap map = parsed(json).toMap();
    // writeOnly has no READ function, so there is no value to write and no key.
    EXPECT_EQ(map.keys(), (QStringList{"open", "options", "text", "weight"}));
    EXPECT_EQ(map.value("text").toString(), question.text());
    EXPECT_EQ(map.value("open").toBool(), true);
    EXPECT_EQ(map.value("weight").toDouble(), 0.5);
    const QVariantList options = map.value("options").toList();
    ASSERT_EQ(options.size(), 2);
    EXPECT_EQ(options.at(1).toMap().value("label").toString(), QStringLiteral("leaf"));
    EXPECT_EQ(options.at(1).toMap().value("count").toInt(), 3);

    Leaf leaf;
    Node node(&leaf);
    EXPECT_EQ(JsonSerializer::serializeToJson(&node),
              QStringLiteral("{\"child\":{\"count\":3,\"label\":\"leaf\"},\"name\":\"node\"}"));
}

TEST(JsonSerializer, DepthBudgetStopsAChainOfFive)
{
    Leaf leaf;
    Node n4(&leaf), n3(&n4), n2(&n3), n1(&n2);
    const QVariantMap map = parsed(JsonSerializer::serializeToJson(&n1)).toMap();
    // The nodes n1 to n4 use up four levels, so the leaf, as the fifth, keeps its key but becomes
    // {} without label and count.
    const QVariantMap fourth = map["child"].toMap()["child"].toMap()["child"].toMap();
    EXPECT_EQ(fourth.value("name").toString(), QStringLiteral("node"));
    EXPECT_EQ(fourth.value("child"), QVariant(QVariantMap()));
}

TEST(JsonSerializer, NullChildStaysAndWritesNull)
{
    Node node(nullptr);
    const QVariantMap map = JsonSerializer::buildObjectMap(&node, JsonSerializer::getIgnorePropertiesList(), 4);
    // The null pointer keeps its type in the map, so it stays distinct from a child cut off by
    // depth, which becomes {}.
    EXPECT_EQ(QByteArray(map.value("child").typeName()), QByteArray("QObject*"));
    EXPECT_EQ(JsonSerializer::serializeToJson(&node), QStringLiteral("{\"child\":null,\"name\":\"node\"}"));
}

TEST(JsonSerializer, ValueTable)
{
    struct Case {
        QVariant value;
        QByteArray json;
    };
    // NaN has no JSON form and becomes null. A control character without a short escape takes four
    // hex digits, and the emoji, above U+FFFF, is written as the surrogate pair d83d, de00. data
    // precedes from although it was inserted second.
    const Case cases[] = {
        {QVariant(), "null"},
        {true, "true"},
        {false, "false"},
        {42, "42"},
        {-7LL, "-7"},
        {2.25, "2.25"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {QStringLiteral("a\"b\\c\b\f\n\r\t\x01"), "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\""},
        {QString::fromUtf8("é€😀"), "\"\\u00e9\\u20ac\\ud83d\\ude00\""},
        {QStringList{"x", "y"}, "[\"x\",\"y\"]"},
        {QVariantList{1, QVariant(), "z"}, "[1,null,\"z\"]"},
        {QVariantMap{{"from", 1}, {"data", 2}}, "{\"data\":2,\"from\":1}"},
        {QVariantMap(), "{}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonSerializer::toJson(c.value), c.json) << c.json.toStdString();
}

#include "JsonSerializerTest.moc"
