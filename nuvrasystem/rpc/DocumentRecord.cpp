#include "DocumentRecord.h"

#include "VariantRules.h"

#include <QMetaObject>
#include <QObject>
#include <QStringList>

namespace Nuvra {

bool DocumentRecord::getChanged(QString name) const
{
    return changedFields.value(name, false);
}

void DocumentRecord::setChanged(QString name, bool changed)
{
    changedFields.insert(name, changed);
}

QVariantMap DocumentRecord::getDeltaMap(QObject* object)
{
    QVariantMap delta;
    // Keys are taken up front: a nested object's delta may come back here.
    const QStringList keys = changedFields.keys();
    for (const QString& key : keys) {
        if (!changedFields.value(key))
            continue;
        // Cleared before the value is read, so that a record reached again
        // through its own value does not recurse without end.
        changedFields.insert(key, false);
        delta.insert(key, getDeltaValue(object->property(key.toLatin1().constData())));
    }
    return delta;
}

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
    return object->property(name.toLatin1().constData());
}

}  // namespace Nuvra
