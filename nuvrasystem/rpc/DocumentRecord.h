// The changed-field base of every record and value document: remembers which
// keys were set since the last delta, and builds the delta, in which a nested
// record or document is represented by its own delta.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QObject;

namespace Nuvra {

class DocumentRecord {
public:
    bool getChanged(QString name) const;
    void setChanged(QString name, bool changed);

    // The keys flagged changed with the object's values, in key order; the
    // flags it reports are cleared.
    QVariantMap getDeltaMap(QObject* object);
    // Lists and maps are walked, objects become their own delta, every other
    // value (numbers of any width, characters, texts, dates) is kept as it is.
    QVariant getDeltaValue(QVariant value);

    static void write(const QVariantMap& map, QObject* object);
    static void writeValue(QString name, QVariant value, QObject* object);
    static QVariant readValue(QString name, QObject* object);

protected:
    QMap<QString, bool> changedFields;
};

}  // namespace Nuvra
