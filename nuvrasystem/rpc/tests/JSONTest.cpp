/*
 * Fixes the contract of the JSON helper in both directions: text to map, value to text, and map or
 * text to the properties of a QObject. Text is held as UTF-8 bytes with one character per byte,
 * both when read and when written, so the output of serialize can be fed straight back to
 * deserialize. Failure is reported by an empty map or an empty text, not by an error value. Sample
 * supplies the properties and logs each setter call, which lets a test check the order of writes
 * as well as the values.
 */
#include "JSON.h"

#include <QObject>
#include <QStringList>

#include <cmath>
#include <limits>

#include "TestPrinters.h"

#include <gtest/gtest.h>

using Nuvra::JSON;

namespace {

// Total has no setter and stands for a read-only property. Stamp starts with a valid value, so
// that writing null to it makes a visible change.
class Sample : public QObject {
    Q_OBJECT
    Q_PROPERTY(int ID READ getID WRITE setID)
    Q_PROPERTY(QString Name READ getName WRITE setName)
    Q_PROPERTY(QVariant Stamp READ getStamp WRITE setStamp)
    Q_PROPERTY(int Total READ getTotal)
public:
    QStringList written;

    int getID() const { return id; }
    void setID(int value) { id = value; written << "ID"; }
    QString getName() const { return name; }
    void setName(QString value) { name = value; written << "Name"; }
    QVariant getStamp() const { return stamp; }
    void setStamp(QVariant value) { stamp = value; written << "Stamp"; }
    int getTotal() const { return 7; }

private:
    int id = 1;
    QString name = QStringLiteral("before");
    QVariant stamp = 1;
};

}  // namespace

TEST(JSON, TextThatIsNoObjectGivesAnEmptyMap)
{
    // A caller cannot tell an empty object from text that failed to parse: both give an empty map.
    // Arrays and bare values count as failures too, and so does an object that is cut short.
    for (const char* text : {"", "not json", "[1,2]", "{}", "\"text\"", "42", "null", "true", "{\"a\":"})
        EXPECT_TRUE(JSON::get()->deserialize(QString::fromLatin1(text)).isEmpty()) << text;
}

TEST(JSON, ReadsTheBytesOfTheTextAsTheyCame)
{
    // The reply's UTF-8 bytes, one character per byte, as the adapter hands them on.
    const QVariantMap map = JSON::get()->deserialize(QString::fromLatin1(
        "{\"text\":\"Zo\xc3\xab \xe2\x9c\x93\",\"none\":null,\"small\":5,\"big\":9007199254740993,"
        "\"real\":2.5,\"list\":[1,{\"a\":false}]}"));
    EXPECT_EQ(map.value("text").toString(), QString::fromUtf8("Zo\xc3\xab \xe2\x9c\x93"));
    // QVariantMap::value also returns an invalid QVariant for a missing key, so the key itself has
    // to be checked first.
    ASSERT_TRUE(map.contains("none"));
    EXPECT_FALSE(map.value("none").isValid()) << "JSON null must be an invalid QVariant";
    EXPECT_EQ(map.value("small").userType(), QMetaType::Int);
    // This is 2^53 + 1, the first whole number a double cannot hold; a detour through double would
    // give 9007199254740992.
    EXPECT_EQ(map.value("big").toLongLong(), 9007199254740993LL);
    EXPECT_EQ(map.value("real").toDouble(), 2.5);
    EXPECT_EQ(map.value("list").toList().at(1).toMap().value("a"), QVariant(false));

    // A character above U+00FF is no byte: a question mark inside a string, a parse error outside.
    const QString inside = QStringLiteral("{\"t\":\"a") + QChar(0x2713) + QStringLiteral("\"}");
    EXPECT_EQ(JSON::get()->deserialize(inside).value("t").toString(), QStringLiteral("a?"));
    const QString outside = QStringLiteral("{\"t\":1") + QChar(0x2713) + QStringLiteral("}");
    EXPECT_TRUE(JSON::get()->deserialize(outside).isEmpty());
}

TEST(JSON, WritesKeysInCodeUnitOrderAndEveryValueWhole)
{
    QVariantHash hash;
    hash.insert("y", 1);
    hash.insert("x", 2);
    QVariantMap nested;
    nested.insert("k", QVariantList{1, "two", QVariant()});
    QVariantMap map;
    // The keys go in unsorted and the types are mixed on purpose. A and Z must come out before a,
    // and numbers must keep their exact value whatever their C++ type.
    map.insert("b", QVariant::fromValue<qlonglong>(9007199254740993LL));
    map.insert("A", 0.1);
    map.insert("a", QVariant::fromValue(1.5f));
    map.insert("Z", QVariant::fromValue<short>(-3));
    // A plain char is written as text, while the uchar 200 below is written as a number.
    map.insert("c", QVariant::fromValue('x'));
    // The character 0xE9 becomes the two UTF-8 bytes C3 A9, each held as one character of the
    // resulting text.
    map.insert("d", QVariant(QChar(0xe9)));
    map.insert("e", QVariant::fromValue<uchar>(200));
    map.insert("f", QVariant());
    map.insert("g", QString::fromUtf8("q\"\\\n\xc3\xab"));
    map.insert("h", nested);
    map.insert("i", QStringList{"s"});
    map.insert("j", hash);
    // The largest unsigned 64-bit value, 18446744073709551615, does not fit a signed one, so it
    // needs unsigned handling all the way.
    map.insert("k", QVariant::fromValue<qulonglong>(std::numeric_limits<qulonglong>::max()));
    map.insert("l", true);
    const QString text = JSON::get()->serialize(map);
    EXPECT_EQ(text, QString::fromLatin1("{\"A\":0.1,\"Z\":-3,\"a\":1.5,\"b\":9007199254740993,\"c\":\"x\","
                                        "\"d\":\"\xc3\xa9\",\"e\":200,\"f\":null,\"g\":\"q\\\"\\\\\\n\xc3\xab\","
                                        "\"h\":{\"k\":[1,\"two\",null]},\"i\":[\"s\"],\"j\":{\"x\":2,\"y\":1},"
                                        "\"k\":18446744073709551615,\"l\":true}"));
    // Reading the text back undoes both the escapes and the byte form, so the quote, backslash,
    // line break and accented letter survive.
    EXPECT_EQ(JSON::get()->deserialize(text).value("g").toString(), map.value("g").toString());
    EXPECT_EQ(JSON::get()->serialize(QVariant(3)), QStringLiteral("3"));
}

TEST(JSON, WhatJsonCannotHoldGivesAnEmptyText)
{
    QObject object;
    QVariantMap deep;
    // The bad value sits two levels down, in a map inside a list. It must empty the whole text; a
    // partly written document would look valid to its reader.
    deep.insert("list", QVariantList{1, QVariantMap{{"o", QVariant::fromValue(&object)}}});
    EXPECT_TRUE(JSON::get()->serialize(deep).isEmpty());
    EXPECT_TRUE(JSON::get()->serialize(QVariantMap{{"n", std::nan("")}}).isEmpty());
    EXPECT_TRUE(JSON::get()->serialize(QVariantMap{{"inf", HUGE_VAL}}).isEmpty());
    EXPECT_TRUE(JSON::get()->serialize(QVariantMap{{"p", QVariant::fromValue<void*>(&object)}}).isEmpty());
}

TEST(JSON, WritesTheReadablePropertiesOfAnObject)
{
    Sample sample;
    // objectName is a property of every QObject, but it is left out of the text even when set.
    sample.setObjectName("never written");
    sample.setStamp(QVariant());
    EXPECT_EQ(JSON::get()->serialize(&sample),
              QStringLiteral("{\"ID\":1,\"Name\":\"before\",\"Stamp\":null,\"Total\":7}"));
    QObject plain;
    // With objectName left out, a bare QObject has nothing to write.
    EXPECT_EQ(JSON::get()->serialize(&plain), QStringLiteral("{}"));
}

TEST(JSON, MapToObjectWritesDeclaredWritablePropertiesOnlyAndKeepsWhatNullWouldDestroy)
{
    Sample sample;
    QVariantMap map;
    map.insert("id", 9);             // differs in case
    map.insert("Total", 5);          // read-only
    map.insert("Unknown", 1);        // not declared
    map.insert("objectName", "named");
    map.insert("Name", QVariant());  // null: Qt would write ""
    map.insert("Stamp", QVariant()); // a QVariant property takes null as it is
    JSON::get()->deserialize(map, &sample);
    EXPECT_EQ(sample.getID(), 1);
    EXPECT_EQ(sample.getName(), QStringLiteral("before"));
    EXPECT_FALSE(sample.getStamp().isValid());
    EXPECT_EQ(sample.objectName(), QStringLiteral("named"));
    // QObject::setProperty creates a dynamic property when a name is not declared, so id and
    // Unknown would show up here if they were passed to it unchecked.
    EXPECT_TRUE(sample.dynamicPropertyNames().isEmpty());

    // Drops the Stamp write recorded above, so that the list holds only what the next two calls
    // do.
    sample.written.clear();
    // The number is 2^32 + 1, which would wrap to 1, the value ID already has. The list of writes
    // checked below is therefore what shows that setID was not called.
    JSON::get()->deserialize(QStringLiteral("{\"Name\":\"n\",\"ID\":4294967297}"), &sample);
    EXPECT_EQ(sample.getID(), 1) << "an ID outside the int range must not wrap";
    JSON::get()->deserialize(QStringLiteral("{\"Name\":\"m\",\"ID\":3}"), &sample);
    // The first call writes Name alone, since its ID is refused; the second writes ID and then
    // Name, although its text has them the other way round.
    EXPECT_EQ(sample.written, (QStringList{"Name", "ID", "Name"})) << "keys go in ascending order";
    EXPECT_EQ(sample.getID(), 3);
}

TEST(JSON, OneHelperPerProcess)
{
    EXPECT_EQ(JSON::get(), JSON::get());
    JSON::destroy();
    // After destroy(), get() has to supply a working helper again.
    EXPECT_EQ(JSON::get()->serialize(QVariantMap{{"a", 1}}), QStringLiteral("{\"a\":1}"));
}

#include "JSONTest.moc"
