// The process-wide JSON helper of the response-server client: JSON text to Qt
// values and back, and JSON objects onto the Qt properties of a QObject.
//
// JSON text crosses this helper as a QString of one character per byte
// (Latin-1), so the parser reads a reply's own bytes and the bytes sent are
// the writer's own (UTF-8).
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

class QObject;

namespace Nuvra {

class JSON {
public:
    static JSON* get();
    static void destroy();

    // The top-level JSON object; an empty map on any failure or for any other top level.
    // JSON null becomes an invalid QVariant.
    QVariantMap deserialize(const QString& text);
    void deserialize(const QString& text, QObject* object);
    // Writes the declared writable properties named by the map's keys, in key order.
    void deserialize(const QVariantMap& map, QObject* object);

    // The readable declared properties except objectName, as one JSON object.
    QString serialize(const QObject* object);
    QString serialize(const QVariantMap& map);
    QString serialize(const QVariant& value);
    // Each serialize gives an empty text when a value cannot be written as JSON
    // (an object pointer, a non-finite number, a type without a text form).

    virtual ~JSON();

private:
    JSON();
    JSON(const JSON&) = delete;
    JSON& operator=(const JSON&) = delete;

    static JSON* self;
};

}  // namespace Nuvra
