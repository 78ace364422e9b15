// The shape of every generated class at run time: properties with their exact
// names, types and order, the record slot, the entity slots in order, and the
// defaults of a new record.
#include "ExpectedClasses.h"
#include "TestPrinters.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Starts at propertyOffset to leave out what QObject contributes, such as objectName. Entries read
// "int ID", the same layout as the expected text, and keep declaration order.
QStringList declaredProperties(const QMetaObject* meta)
{
    QStringList list;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        list << QStringLiteral("%1 %2").arg(QLatin1String(p.typeName()), QLatin1String(p.name()));
    }
    return list;
}

// Lists signals, slots and invokable methods alike, so an extra one of any kind makes the
// comparison fail. Inherited methods lie below methodOffset.
QStringList declaredMethods(const QMetaObject* meta)
{
    QStringList list;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        list << QString::fromLatin1(meta->method(i).methodSignature());
    return list;
}

// moc names QList<QVariant> by its registered name.
QStringList expectedProperties(const char* text)
{
    QStringList list = QString::fromLatin1(text).split(QStringLiteral(", "));
    // The trailing space ties the replacement to the type part of an entry: "QList<QVariant> Tags"
    // becomes "QVariantList Tags".
    list.replaceInStrings(QStringLiteral("QList<QVariant> "), QStringLiteral("QVariantList "));
    return list;
}

// Maps a property's type name to the value a new object must hold. QVariant, and any type not
// listed here, yields an invalid variant, which expectDefaults reads as "must be invalid". A new
// property type therefore needs its own branch.
QVariant defaultOf(const QString& type)
{
    if (type == QLatin1String("QString"))
        return QString(QLatin1String(""));
    if (type == QLatin1String("int"))
        return 0;
    if (type == QLatin1String("bool"))
        return false;
    if (type == QLatin1String("double"))
        return 0.0;
    if (type == QLatin1String("QVariantMap"))
        return QVariantMap();
    if (type == QLatin1String("QVariantList"))
        return QVariantList();
    return QVariant();
}

}  // namespace

TEST(ClassShape, RecordsAndValueDocuments)
{
    for (const ExpectedClass& c : kExpectedClasses) {
        // Adds the class name to each failure below, as the loop runs the same checks for every
        // row.
        SCOPED_TRACE(c.name);
        const QMetaObject* meta = c.meta;
        EXPECT_STREQ(meta->className(), c.name);
        EXPECT_STREQ(meta->superClass()->className(), "QObject");
        const QStringList expected = expectedProperties(c.properties);
        EXPECT_EQ(declaredProperties(meta), expected);
        // Exactly one method is allowed, which is why the checks that follow may take the one at
        // methodOffset to be getDelta.
        EXPECT_EQ(declaredMethods(meta), QStringList{"getDelta()"});
        EXPECT_EQ(meta->method(meta->methodOffset()).access(), QMetaMethod::Public);
        EXPECT_EQ(meta->method(meta->methodOffset()).methodType(), QMetaMethod::Slot);
        EXPECT_STREQ(meta->method(meta->methodOffset()).typeName(), "QVariantMap");
    }
}

// These attributes are what moc assigns to a plain READ and WRITE property. Without a notify
// signal, nobody is told of a change: it shows only in getDelta.
TEST(ClassShape, PropertiesAreStoredDesignableScriptableWithoutNotify)
{
    for (const ExpectedClass& c : kExpectedClasses) {
        for (int i = c.meta->propertyOffset(); i < c.meta->propertyCount(); ++i) {
            const QMetaProperty p = c.meta->property(i);
            SCOPED_TRACE(std::string(c.name) + "::" + p.name());
            EXPECT_TRUE(p.isReadable() && p.isWritable());
            EXPECT_TRUE(p.isStored() && p.isDesignable() && p.isScriptable());
            EXPECT_FALSE(p.hasNotifySignal());
        }
    }
}

TEST(ClassShape, EntitiesDeclareTheirReplySlotsInOrder)
{
    const QStringList family{"onFailure", "onGet", "onPut", "onDelete", "onCount", "onDiscover"};
    for (const ExpectedEntity& e : kExpectedEntities) {
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(e.meta->className(), e.name);
        EXPECT_STREQ(e.meta->superClass()->className(), "Nuvra::Entity");
        // Equal offset and count mean that the class adds none. The data lives in the records, and
        // those have the properties.
        EXPECT_EQ(e.meta->propertyOffset(), e.meta->propertyCount()) << "no properties of its own";
        QStringList expected;
        QStringList names = family;
        // Splitting an empty string yields one empty name, which would turn into a bogus expected
        // slot for the sets without custom operations.
        if (*e.customSlots)
            names += QString::fromLatin1(e.customSlots).split(QLatin1Char(' '));
        for (const QString& name : names)
            expected << name + QStringLiteral("(QNetworkReply*,QVariantMap)");
        // Compares the lists as a whole, so a missing, additional or reordered slot fails. For
        // Item_banks there are seven: the six of the family and onItemCount0.
        EXPECT_EQ(declaredMethods(e.meta), expected);
        for (int i = e.meta->methodOffset(); i < e.meta->methodCount(); ++i) {
            EXPECT_EQ(e.meta->method(i).methodType(), QMetaMethod::Slot);
            EXPECT_EQ(e.meta->method(i).access(), QMetaMethod::Public);
        }
    }
}

// A new record of every set and every value document holds the family defaults.
template <class T>
void expectDefaults(T& object, const char* name)
{
    const QMetaObject* meta = object.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        const QVariant value = p.read(&object);
        // The type is compared apart from the value because QVariant's == converts between numeric
        // types: a false could otherwise pass for an int 0.
        const QVariant expected = defaultOf(QLatin1String(p.typeName()));
        if (expected.isValid())
            EXPECT_EQ(value.userType(), expected.userType()) << name << "::" << p.name();
        else
            EXPECT_FALSE(value.isValid()) << name << "::" << p.name();
        EXPECT_EQ(value, expected) << name << "::" << p.name();
    }
    EXPECT_TRUE(object.getDelta().isEmpty()) << name << ": a new object has nothing to send";
}

TEST(ClassShape, NewRecordsAndDocumentsHoldTheDefaults)
{
// A meta-object alone can't create these objects, so the classes are named here one by one. A
// class added to kExpectedClasses must be added here too. The inner braces give each object its
// own scope, and #T puts the class name into the messages.
#define DEFAULTS(T)                                                                                                    \
    {                                                                                                                  \
        Nuvra::T object;                                                                                               \
        expectDefaults(object, #T);                                                                                    \
    }
    DEFAULTS(UsersRecord)
    DEFAULTS(StudentsRecord)
    DEFAULTS(Student_assessmentsRecord)
    DEFAULTS(Staff_membersRecord)
    DEFAULTS(SchoolsRecord)
    DEFAULTS(NetworksRecord)
    DEFAULTS(ItemsRecord)
    DEFAULTS(Item_banksRecord)
    DEFAULTS(Rallio_sessionRecord)
    DEFAULTS(Rallio_clientRecord)
    DEFAULTS(ClassesRecord)
    DEFAULTS(Class_sectionsRecord)
    DEFAULTS(AssessmentsRecord)
    DEFAULTS(Assessment_instancesRecord)
    DEFAULTS(Assessment_instance_segmentsRecord)
    DEFAULTS(TimeSpan)
    DEFAULTS(SchoolStaffEnrollment)
    DEFAULTS(ResourceType)
    DEFAULTS(DateTime)
    DEFAULTS(AssessmentResponseBase)
#undef DEFAULTS
}
