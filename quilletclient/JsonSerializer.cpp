#include "JsonSerializer.h"

#include <QDateTime>
#include <QDebug>
#include <QMetaProperty>
#include <QObject>

#include <cmath>

namespace Quillet {

namespace {

// Values nest only as deep as the object maps do; a deeper value is a cycle
// of lists or maps that cannot be written.
constexpr int kMaxValueDepth = 64;

void appendHex4(QByteArray* out, ushort unit)
{
    static const char kHex[] = "0123456789abcdef";
    out->append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out->append(kHex[(unit >> shift) & 0xf]);
}

void appendQuoted(QByteArray* out, const QString& text)
{
    out->append('"');
    for (const QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        case '"': out->append("\\\""); break;
        case '\\': out->append("\\\\"); break;
        case '\b': out->append("\\b"); break;
        case '\f': out->append("\\f"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        default:
            if (u < 0x20 || u > 0x7e)
                appendHex4(out, u);
            else
                out->append(static_cast<char>(u));
        }
    }
    out->append('"');
}

bool appendValue(QByteArray* out, const QVariant& value, int depth)
{
    if (depth > kMaxValueDepth)
        return false;
    const int type = value.userType();
    if (!value.isValid() || value.isNull()) {
        // A null string is still a string; everything else null is JSON null.
        if (type == QMetaType::QString) {
            out->append("\"\"");
            return true;
        }
        out->append("null");
        return true;
    }
    switch (type) {
    case QMetaType::Bool:
        out->append(value.toBool() ? "true" : "false");
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        out->append(QByteArray::number(value.toLongLong()));
        return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        out->append(QByteArray::number(value.toULongLong()));
        return true;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            out->append("null");   // JSON has no NaN or infinity
        else
            out->append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        out->append('{');
        bool first = true;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (!first)
                out->append(',');
            first = false;
            appendQuoted(out, it.key());
            out->append(':');
            if (!appendValue(out, it.value(), depth + 1))
                return false;
        }
        out->append('}');
        return true;
    }
    case QMetaType::QVariantHash: {
        // Written in key order like a map, so the text does not depend on hashing.
        const QVariantHash hash = value.toHash();
        QVariantMap map;
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            map.insert(it.key(), it.value());
        return appendValue(out, map, depth);
    }
    case QMetaType::QString:
        appendQuoted(out, value.toString());
        return true;
    case QMetaType::QByteArray:
        appendQuoted(out, QString::fromUtf8(value.toByteArray()));
        return true;
    case QMetaType::QDateTime:
        appendQuoted(out, value.toDateTime().toString(Qt::ISODateWithMs));
        return true;
    case QMetaType::QObjectStar:
        // Only reached when the object could not be mapped.
        out->append("null");
        return true;
    default:
        break;
    }
    if (type == qMetaTypeId<QList<QVariantMap>>()) {
        QVariantList list;
        for (const QVariantMap& m : value.value<QList<QVariantMap>>())
            list.append(m);
        return appendValue(out, list, depth);
    }
    if (value.canConvert<QVariantList>() && type != QMetaType::QString) {
        const QVariantList list = value.value<QVariantList>();
        out->append('[');
        for (int i = 0; i < list.size(); ++i) {
            if (i)
                out->append(',');
            if (!appendValue(out, list.at(i), depth + 1))
                return false;
        }
        out->append(']');
        return true;
    }
    if (value.canConvert<QString>()) {
        appendQuoted(out, value.toString());
        return true;
    }
    out->append("null");
    return true;
}

} // namespace

QStringList JsonSerializer::getIgnorePropertiesList()
{
    return QStringList{QStringLiteral("objectName")};
}

QString JsonSerializer::serializeToJson(const QObject* object)
{
    qRegisterMetaType<QList<QVariantMap>>("QList<QVariantMap>");
    return serializeToJson(buildObjectMap(object, getIgnorePropertiesList(), MAX_RECURSE_DEPTH));
}

QVariantMap JsonSerializer::buildObjectMap(const QObject* object, QStringList ignored, int depth)
{
    QVariantMap map;
    if (depth <= 0) {
        qDebug() << "[JsonSerializer] ERROR: Reached max depth! Increase MAX_RECURSE_DEPTH or check object references!";
        return map;
    }
    if (!object)
        return map;
    const QMetaObject* meta = object->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QString name = QString::fromLatin1(property.name());
        if (!property.isReadable() || ignored.contains(name))
            continue;
        map.insert(name, property.read(object));
    }
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (QByteArray(it.value().typeName()).trimmed() != "QObject*")
            continue;
        QObject* child = it.value().value<QObject*>();
        if (child) {
            qDebug().noquote() << "[JsonSerializer] Mapping sub-property:" << it.key();
            it.value() = buildObjectMap(child, ignored, depth - 1);
        } else {
            qDebug().noquote() << "[JsonSerializer] ERROR: Failed to map property:" << it.key();
        }
    }
    return map;
}

QString JsonSerializer::serializeToJson(const QVariantMap& map)
{
    QByteArray out;
    if (!appendValue(&out, map, 0)) {
        qDebug().noquote() << "[JsonSerializer] ERROR:" << "\"values nest too deeply\"";
        return QString();
    }
    return QString::fromLatin1(out);
}

QVariantList JsonSerializer::buildArrayObjectMap(QList<QObject*> objects)
{
    QVariantList list;
    for (QObject* object : objects)
        list.append(buildObjectMap(object, getIgnorePropertiesList(), 2));
    return list;
}

QByteArray JsonSerializer::toJson(const QVariant& value)
{
    QByteArray out;
    if (!appendValue(&out, value, 0))
        return QByteArray();
    return out;
}

QByteArray JsonSerializer::quoted(const QString& text)
{
    QByteArray out;
    appendQuoted(&out, text);
    return out;
}

} // namespace Quillet
