// The changed-field base of every record and value document: remembers which
// keys were set since the last delta, and builds the delta, in which a nested
// record or document is represented by its own delta.
#pragma once

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QObject;

namespace Nuvra {

class DocumentRecord {
public:
    // The keys that one delta carried, each with the number of times its flag
    // had been raised, for an object and for the documents nested in it.
    struct Carried {
        QPointer<QObject> object;
        QMap<QString, quint32> raises;
        QList<Carried> nested;
    };

    bool getChanged(QString name) const;
    void setChanged(QString name, bool changed);
    // How often the key's flag has been raised so far.
    quint32 getRaiseCount(QString name) const;

    // The keys flagged changed with the object's values, in key order; the
    // flags it reports are cleared.
    QVariantMap getDeltaMap(QObject* object);
    // Lists and maps are walked, objects become their own delta, every other
    // value (numbers of any width, characters, texts, dates) is kept as it is.
    QVariant getDeltaValue(QVariant value);

    // What delta, just taken from object, carried; and raising those flags
    // again on every object still alive whose key has not been set since.
    static Carried carried(QObject* object, const QVariantMap& delta);
    static void raiseAgain(const Carried& carried);

    static void write(const QVariantMap& map, QObject* object);
    static void writeValue(QString name, QVariant value, QObject* object);
    static QVariant readValue(QString name, QObject* object);

protected:
    QMap<QString, bool> changedFields;
    QMap<QString, quint32> raiseCounts;
};

}  // namespace Nuvra
