// JSON text of a QObject's Qt properties, for the event bus of the lesson service.
#pragma once

#include "QuilletExport.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class QObject;

namespace Quillet {

class QUILLET_EXPORT JsonSerializer {
public:
    static const int MAX_RECURSE_DEPTH = 4;

    static QStringList getIgnorePropertiesList();
    static QString serializeToJson(const QObject* object);
    static QVariantMap buildObjectMap(const QObject* object, QStringList ignored, int depth);
    static QString serializeToJson(const QVariantMap& map);
    static QVariantList buildArrayObjectMap(QList<QObject*> objects);

    // Any value as JSON text: strings escaped, everything above U+007F as \u
    // escapes, so the text is pure ASCII.
    static QByteArray toJson(const QVariant& value);
    static QByteArray quoted(const QString& text);
};

} // namespace Quillet
