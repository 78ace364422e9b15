/*
 * Tracks which properties of a record have changed and turns them into the map a put sends.
 * getDeltaMap() collects the flagged properties, nested records included, and clears their flags
 * as it goes. carried() then notes the raise count of each key in that delta, and raiseAgain()
 * uses the counts after a failed put to restore just the flags that nothing has touched since. The
 * raise counts only grow, which is what makes that comparison work.
 */
#include "DocumentRecord.h"

#include "VariantRules.h"

#include <QMetaObject>
#include <QObject>
#include <QStringList>

namespace Nuvra {

bool DocumentRecord::getChanged(QString name) const
{
    // A name never set counts as unchanged.
    return changedFields.value(name, false);
}

void DocumentRecord::setChanged(QString name, bool changed)
{
    changedFields.insert(name, changed);
    // Counts each raise, even of a flag already up; lowering a flag leaves the count alone.
    if (changed)
        ++raiseCounts[name];
}

quint32 DocumentRecord::getRaiseCount(QString name) const
{
    return raiseCounts.value(name, 0);
}

namespace {

// Pairs a value as the object holds it with its form in a delta, and notes
// every nested document together with the part of the delta it gave.
void collectNested(const QVariant& value, const QVariant& delta, QList<DocumentRecord::Carried>& nested)
{
    switch (value.userType()) {
    case QMetaType::QVariantList: {
        const QVariantList values = value.toList();
        const QVariantList deltas = delta.toList();
        // Elements are paired by index, and the shorter list sets the end.
        for (int i = 0; i < values.size() && i < deltas.size(); ++i)
            collectNested(values.at(i), deltas.at(i), nested);
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap values = value.toMap();
        const QVariantMap deltas = delta.toMap();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            collectNested(it.value(), deltas.value(it.key()), nested);
        return;
    }
    default:
        break;
    }
    if (!VariantRules::isObjectReference(value))
        return;
    // A null reference is skipped, as it has no flags to restore.
    if (QObject* object = qvariant_cast<QObject*>(value))
        nested.append(DocumentRecord::carried(object, delta.toMap()));
}

}  // namespace

DocumentRecord::Carried DocumentRecord::carried(QObject* object, const QVariantMap& delta)
{
    Carried carried;
    carried.object = object;
    // Finds the DocumentRecord base beside QObject. An object without one, or a null pointer,
    // gives an entry with no raises.
    auto* record = dynamic_cast<DocumentRecord*>(object);
    if (!record)
        return carried;
    for (auto it = delta.cbegin(); it != delta.cend(); ++it) {
        carried.raises.insert(it.key(), record->getRaiseCount(it.key()));
        // The property is read again because the delta holds only maps where the object holds
        // references to records. The walk follows the delta, which is finite even when records
        // refer to each other.
        collectNested(object->property(it.key().toLatin1().constData()), it.value(), carried.nested);
    }
    return carried;
}

void DocumentRecord::raiseAgain(const Carried& carried)
{
    // Null once the record has been destroyed; its nested records are then skipped too.
    auto* record = dynamic_cast<DocumentRecord*>(carried.object.data());
    if (!record)
        return;
    // Example: a put carried "name" at count 3. If it fails and the count is still 3, the flag
    // goes up and the count becomes 4. Had the caller set "name" meanwhile, the count would
    // already be 4 and the key would be left alone.
    for (auto it = carried.raises.cbegin(); it != carried.raises.cend(); ++it) {
        // A key set again since has its flag up, or a later delta carried it.
        if (record->getRaiseCount(it.key()) == it.value())
            record->setChanged(it.key(), true);
    }
    for (const Carried& nested : carried.nested)
        raiseAgain(nested);
}

// Reading the delta uses it up: a second call with no change in between returns an empty map. The
// object is this same record seen as a QObject, needed to read its properties.
QVariantMap DocumentRecord::getDeltaMap(QObject* object)
{
    QVariantMap delta;
    // Keys are taken up front: a nested object's delta may come back here.
    const QStringList keys = changedFields.keys();
    for (const QString& key : keys) {
        // Checked again for each key, since a nested call that came back here may already have
        // taken the key into its own part of the delta.
        if (!changedFields.value(key))
            continue;
        // Cleared before the value is read, so that a record reached again
        // through its own value does not recurse without end.
        changedFields.insert(key, false);
        delta.insert(key, getDeltaValue(object->property(key.toLatin1().constData())));
    }
    return delta;
}

// Lists and maps are rebuilt element by element, references to objects become the delta of the
// object, and other values go whole. A null object, or one without getDelta(), becomes an empty
// map.
QVariant DocumentRecord::getDeltaValue(QVariant value)
{
    switch (value.userType()) {
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant& element : value.toList())
            list.append(getDeltaValue(element));
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it)
            map.insert(it.key(), getDeltaValue(it.value()));
        return map;
    }
    default:
        break;
    }
    if (!VariantRules::isObjectReference(value))
        return value;
    QVariantMap nested;
    QObject* object = qvariant_cast<QObject*>(value);
    // The direct connection is required for the return value; a queued call could not deliver one.
    if (object && object->metaObject()->indexOfMethod("getDelta()") >= 0)
        QMetaObject::invokeMethod(object, "getDelta", Qt::DirectConnection, Q_RETURN_ARG(QVariantMap, nested));
    return nested;
}

void DocumentRecord::write(const QVariantMap& map, QObject* object)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        VariantRules::writeProperty(object, it.key(), it.value());
}

void DocumentRecord::writeValue(QString name, QVariant value, QObject* object)
{
    VariantRules::writeProperty(object, name, value);
}

QVariant DocumentRecord::readValue(QString name, QObject* object)
{
    // The object must not be null. A name it has no property for gives an invalid QVariant.
    return object->property(name.toLatin1().constData());
}

}  // namespace Nuvra
