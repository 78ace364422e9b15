/*
 * Tests the records on their own, without a server: setters raise changed flags, getDelta()
 * collects the flagged fields and lowers the flags, and write() feeds a map back through the
 * setters. Documents stored in another document's fields are held as pointers and contribute their
 * own deltas, so taking one delta also uses up the flags of the documents below it. The order of
 * the getDelta() calls therefore matters in these tests.
 */
#include "Probe_note.h"
#include "ProbesRecord.h"

#include <QDateTime>
#include <QPointer>
#include <QStringList>

#include "TestPrinters.h"

#include <gtest/gtest.h>

using Nuvra::Probe_note;
using Nuvra::ProbesRecord;

TEST(DocumentRecord, DeltaHoldsWhatWasSetSinceTheLastOneInKeyOrder)
{
    ProbesRecord record;
    EXPECT_TRUE(record.getDelta().isEmpty());
    record.setName("x");
    record.setID(2);
    const QVariantMap delta = record.getDelta();
    EXPECT_EQ(delta.keys(), (QStringList{"ID", "Name"}));
    EXPECT_EQ(delta.value("ID"), QVariant(2));
    EXPECT_TRUE(record.getDelta().isEmpty()) << "a delta is taken once";
    record.setActive(false);
    EXPECT_EQ(record.getDelta(), (QVariantMap{{"Active", false}})) << "an unchanged value is flagged all the same";
    EXPECT_STREQ(record.metaObject()->className(), "Nuvra::ProbesRecord");
    EXPECT_NE(record.qt_metacast("DocumentRecord"), nullptr);
}

TEST(DocumentRecord, ChangedFlagsCanBeSetByName)
{
    ProbesRecord record;
    EXPECT_FALSE(record.getChanged("Name"));
    EXPECT_TRUE(record.getDelta().isEmpty());
    // Raising a flag by hand puts the field into the delta with its current value, here the
    // default 0.0. Lowering one keeps a written field out. A name that is not declared is still
    // listed, with an invalid value.
    record.setChanged("Score", true);
    record.setName("kept out");
    record.setChanged("Name", false);
    record.setChanged("Nope", true);
    const QVariantMap delta = record.getDelta();
    EXPECT_EQ(delta.keys(), (QStringList{"Nope", "Score"}));
    EXPECT_FALSE(delta.value("Nope").isValid());
    EXPECT_EQ(delta.value("Score"), QVariant(0.0));
}

TEST(DocumentRecord, NestedDocumentsBecomeTheirOwnDeltas)
{
    Probe_note a, b, c;
    a.setText("a");
    b.setWeight(0.5);
    c.setText("deep");
    ProbesRecord record;
    // Mixes documents, a repeated document, a null object pointer and plain values, to show that
    // the list keeps its length and order even where an element has nothing to report.
    record.setTags({a.toVariant(), b.toVariant(), a.toVariant(), QVariant::fromValue<QObject*>(nullptr), 5, "s"});
    // A pointer of the document's own type counts as an object too.
    record.setExtra({{"doc", QVariant::fromValue(&c)}, {"n", 3}});
    // Changed after being stored, yet both changes show up below, because the fields hold pointers
    // and the deltas are formed when getDelta() runs.
    c.setParts({QVariantMap{{"deeper", b.toVariant()}}});
    b.setText("b");

    // "Extra" comes before "Tags": it takes b's delta, deep inside.
    const QVariantMap delta = record.getDelta();
    EXPECT_EQ(delta.value("Extra"),
              QVariant(QVariantMap{
                  {"doc", QVariantMap{{"Parts", QVariantList{QVariantMap{
                                                    {"deeper", QVariantMap{{"Text", "b"}, {"Weight", 0.5}}}}}},
                                      {"Text", "deep"}}},
                  {"n", 3}}));
    const QVariantList tags = delta.value("Tags").toList();
    ASSERT_EQ(tags.size(), 6);
    EXPECT_EQ(tags.at(0), QVariant(QVariantMap{{"Text", "a"}}));
    EXPECT_EQ(tags.at(1), QVariant(QVariantMap())) << "b's delta was taken already";
    EXPECT_EQ(tags.at(2), QVariant(QVariantMap())) << "the same document twice";
    EXPECT_EQ(tags.at(3), QVariant(QVariantMap())) << "a null object";
    EXPECT_EQ(tags.at(4), QVariant(5));
    EXPECT_EQ(tags.at(5), QVariant("s"));
}

TEST(DocumentRecord, PlainValuesAreCarriedWhole)
{
    QObject object;
    QVariantHash hash;
    // A hash is carried as it is: the object inside stays a pointer and is not turned into a
    // delta, as it would be in a map or list.
    hash.insert("o", QVariant::fromValue(&object));
    const QVariant values[] = {
        2.5,
        QVariant::fromValue<float>(1.25f),
        QVariant::fromValue<qlonglong>(1LL << 40),
        QVariant::fromValue<qulonglong>(1ULL << 63),
        QVariant::fromValue<short>(-7),
        QVariant::fromValue<ushort>(7),
        QVariant::fromValue<long>(-70000),
        QVariant::fromValue('c'),
        QVariant::fromValue<signed char>(-1),
        QVariant::fromValue<uchar>(255),
        QVariant(QChar(0x263a)),
        QString("text"),
        QStringList{"a", "b"},
        QVariant(hash),
        QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
        QByteArray("bytes"),
        QVariant(),
    };
    Nuvra::DocumentRecord rules;
    for (const QVariant& value : values) {
        const QVariant delta = rules.getDeltaValue(value);
        // Compared separately because QVariant's equality converts between number types, so a
        // short turned into an int would still compare equal.
        EXPECT_EQ(delta.userType(), value.userType()) << value.typeName();
        EXPECT_EQ(delta, value) << value.typeName();
    }
}

TEST(DocumentRecord, ARecordHoldingItselfEnds)
{
    ProbesRecord record;
    // The outer call has already taken the flag of Note when it meets the record again. The inner
    // delta is thus empty, and the recursion ends after one level.
    record.setNote(record.toVariant());
    EXPECT_EQ(record.getDelta(), (QVariantMap{{"Note", QVariantMap()}}));
}

TEST(DocumentRecord, WriteGoesThroughTheSetters)
{
    ProbesRecord record;
    record.setName("kept");
    // Discards the flag of "kept", so that the later delta shows what write() raised and nothing
    // else.
    record.getDelta();
    QVariantMap map;
    map.insert("ID", 5);
    map.insert("Bogus", 1);
    map.insert("Name", QVariant());   // null: neither "" nor a flag
    map.insert("Score", "abc");       // no number: untouched
    // 4294967296 is 2^32, whose lower 32 bits are zero. It must still become true, so the value
    // may not be cut to an int first.
    map.insert("Active", QVariant::fromValue<qlonglong>(4294967296LL));
    Nuvra::DocumentRecord::write(map, &record);
    EXPECT_EQ(record.getID(), 5);
    EXPECT_EQ(record.getName(), QStringLiteral("kept"));
    EXPECT_EQ(record.property("Bogus"), QVariant(1)) << "an undeclared key becomes a dynamic property";
    // Bogus is missing although it was stored: a dynamic property has no changed flag and is not
    // sent.
    EXPECT_EQ(record.getDelta(), (QVariantMap{{"Active", true}, {"ID", 5}}));

    // 2^32 + 1 would wrap to 1. The value is dropped, and since the previous delta lowered the
    // flags, the check below proves that no new one was raised.
    Nuvra::DocumentRecord::writeValue("ID", QVariant::fromValue<qlonglong>(4294967297LL), &record);
    EXPECT_EQ(record.getID(), 5) << "an ID outside the int range must not wrap";
    EXPECT_FALSE(record.getChanged("ID"));
    EXPECT_EQ(Nuvra::DocumentRecord::readValue("ID", &record), QVariant(5));
    EXPECT_FALSE(Nuvra::DocumentRecord::readValue("Missing", &record).isValid());
}

TEST(DocumentRecord, ADocumentDoesNotOwnWhatItRefersTo)
{
    // The QPointer would turn null if deleting the record deleted the note as well. The note
    // therefore stays the caller's to delete.
    QPointer<Probe_note> note = new Probe_note();
    auto* record = new ProbesRecord();
    record->setTags({note->toVariant()});
    delete record;
    ASSERT_TRUE(note);
    delete note.data();
}
