/*
 * Converts between JSON text and Qt values in both directions, and maps JSON objects onto the Qt
 * properties of a QObject. Reading lets Qt parse the text, turns the tree into plain variants
 * recursively and can then write them to an object's properties through VariantRules. Writing goes
 * through one recursive writer that appends UTF-8 bytes to a shared buffer. A value that cannot be
 * written makes every level return false, and the half-written buffer is dropped at the top.
 */
#include "JSON.h"

#include "VariantRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaProperty>
#include <QObject>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace Nuvra {

JSON* JSON::self = nullptr;

JSON::JSON() = default;
JSON::~JSON() = default;

JSON* JSON::get()
{
    if (!self)
        self = new JSON();
    return self;
}

void JSON::destroy()
{
    delete self;
    // Clearing the pointer lets a later get() create a new helper. Pointers obtained before
    // destroy() dangle.
    self = nullptr;
}

namespace {

// Recurses through arrays and objects, so the result holds only plain Qt values and no QJson
// types. Null and undefined end as an invalid QVariant, which keeps a null entry's key in its map.
QVariant fromJsonValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        // Qt keeps integers that fit in 64 bits exactly; hand small ones on as int.
        const QVariant number = value.toVariant();
        if (number.userType() == QMetaType::LongLong) {
            const qlonglong v = number.toLongLong();
            // For example 5 becomes an int, while 3000000000 is above 2147483647 and stays a
            // qlonglong. A fraction such as 1.5 is no LongLong and leaves as a double below.
            if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
                return int(v);
            return v;
        }
        return value.toDouble();
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        const QJsonArray array = value.toArray();
        list.reserve(array.size());
        for (const QJsonValue& element : array)
            list.append(fromJsonValue(element));
        return list;
    }
    case QJsonValue::Object: {
        QVariantMap map;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), fromJsonValue(it.value()));
        return map;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QVariant();
}

void writeString(const QString& text, QByteArray& out)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    // Escaping works on UTF-8 bytes. Every byte of a multi-byte character is 0x80 or higher, so
    // none is mistaken for a quote, backslash or control character, and they pass through
    // unescaped.
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        // The unsigned copy matters where char is signed: a byte such as 0xC3 would be negative
        // there and pass the test for control characters.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (u < 0x20) {
                out.append("\\u00");
                out.append(hex[u >> 4]);
                out.append(hex[u & 0xf]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

// std::to_chars ignores the locale, so the decimal separator is always a point, and it writes the
// shortest text that reads back as the same number.
template <typename T>
bool writeNumber(T number, QByteArray& out)
{
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(number))
            return false;  // JSON has no NaN or infinity
    }
    // Ample for the types used here: a 64-bit integer takes at most 20 characters and the shortest
    // form of a double about 24.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    if (result.ec != std::errc())
        return false;
    out.append(buffer, int(result.ptr - buffer));
    return true;
}

// Declared ahead because maps and lists call it for their elements while it calls them for nested
// containers.
bool writeValue(const QVariant& value, QByteArray& out);

// QVariantMap iterates in key order, so equal maps give equal text. On false the opening brace and
// earlier entries stay in out; the caller has to discard them.
bool writeMap(const QVariantMap& map, QByteArray& out)
{
    out.append('{');
    bool first = true;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first)
            out.append(',');
        first = false;
        writeString(it.key(), out);
        out.append(':');
        if (!writeValue(it.value(), out))
            return false;
    }
    out.append('}');
    return true;
}

bool writeList(const QVariantList& list, QByteArray& out)
{
    out.append('[');
    for (int i = 0; i < list.size(); ++i) {
        if (i)
            out.append(',');
        if (!writeValue(list.at(i), out))
            return false;
    }
    out.append(']');
    return true;
}

// Written by what each type means rather than by its type number: every
// number and character kind is carried, object pointers are refused.
bool writeValue(const QVariant& value, QByteArray& out)
{
    // Tested before the type switch, and only for invalid or nullptr values. A null QString is
    // still a text here and is written as "".
    if (VariantRules::isNull(value)) {
        out.append("null");
        return true;
    }
    switch (value.userType()) {
    case QMetaType::Bool:
        out.append(value.toBool() ? "true" : "false");
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        // All signed widths share one 64-bit path and the unsigned ones another, so a ulonglong
        // above the signed maximum keeps its value. SChar and UChar count as numbers, whereas
        // plain Char below becomes a one-character text.
        return writeNumber(value.toLongLong(), out);
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        return writeNumber(value.toULongLong(), out);
    case QMetaType::Double:
        return writeNumber(value.toDouble(), out);
    case QMetaType::Float:
        // Kept as float on purpose: 0.1f is written as 0.1, while widening it to double first
        // would give 0.10000000149011612.
        return writeNumber(value.value<float>(), out);
    case QMetaType::Char:
        writeString(QString(QChar::fromLatin1(value.value<char>())), out);
        return true;
    case QMetaType::QChar:
        writeString(QString(value.toChar()), out);
        return true;
    case QMetaType::QString:
        writeString(value.toString(), out);
        return true;
    case QMetaType::QVariantMap:
        return writeMap(value.toMap(), out);
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        // A hash has no fixed order; going through a map gives the same key order as writeMap()
        // has elsewhere.
        QVariantMap sorted;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            sorted.insert(it.key(), it.value());
        return writeMap(sorted, out);
    }
    case QMetaType::QVariantList:
        return writeList(value.toList(), out);
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString& s : value.toStringList())
            list.append(s);
        return writeList(list, out);
    }
    case QMetaType::QJsonValue:
        // The QJson types are first turned into variants, then written by the same rules as
        // everything else.
        return writeValue(value.toJsonValue().toVariant(), out);
    case QMetaType::QJsonObject:
        return writeMap(value.toJsonObject().toVariantMap(), out);
    case QMetaType::QJsonArray:
        return writeList(value.toJsonArray().toVariantList(), out);
    case QMetaType::QJsonDocument:
        return writeValue(value.toJsonDocument().toVariant(), out);
    case QMetaType::VoidStar:
    case QMetaType::QObjectStar:
        return false;
    default:
        break;
    }
    // Pointers to QObject subclasses have type ids of their own and miss the QObjectStar case
    // above. They must be refused before the text fallback.
    if (VariantRules::isObjectReference(value))
        return false;
    // Dates, times, URLs, byte arrays and the like go out in their text form.
    if (value.canConvert<QString>()) {
        // convert() changes the variant in place, so it works on a copy. canConvert() judges only
        // the type; converting this particular value can still fail, and then false is returned.
        QVariant text = value;
        if (text.convert(QMetaType::QString)) {
            writeString(text.toString(), out);
            return true;
        }
    }
    return false;
}

QString toText(const QVariant& value)
{
    QByteArray out;
    if (!writeValue(value, out))
        return QString();
    // Each UTF-8 byte becomes one character, so "é" is two characters in the result. Converting it
    // with toLatin1() restores the exact bytes.
    return QString::fromLatin1(out);
}

}  // namespace

QVariantMap JSON::deserialize(const QString& text)
{
    // One byte per character; characters above U+00FF become '?'.
    const QByteArray bytes = text.toLatin1();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A top-level array or a syntax error gives the same empty map as the text {}, so callers
    // cannot tell these apart.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QVariantMap();
    return fromJsonValue(document.object()).toMap();
}

void JSON::deserialize(const QString& text, QObject* object)
{
    // Text that fails to parse yields an empty map and so leaves the object unchanged.
    deserialize(deserialize(text), object);
}

void JSON::deserialize(const QVariantMap& map, QObject* object)
{
    const QMetaObject* meta = object->metaObject();
    // Only declared properties, inherited ones included, are accepted. Without this filter an
    // unknown key would become a dynamic property of the object.
    QStringList writable;
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.isWritable())
            writable.append(QString::fromLatin1(property.name()));
    }
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // The result is ignored: a value that writeProperty() refuses, such as null for an int
        // property, leaves the old value and the remaining keys are still written.
        if (writable.contains(it.key()))
            VariantRules::writeProperty(object, it.key(), it.value());
    }
}

QString JSON::serialize(const QObject* object)
{
    const QMetaObject* meta = object->metaObject();
    QVariantMap map;
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QString name = QString::fromLatin1(property.name());
        if (name == QLatin1String("objectName") || !property.isReadable())
            continue;
        // Collecting into a map orders the output by name instead of by declaration. Dynamic
        // properties are not part of the meta-object and are left out.
        map.insert(name, property.read(object));
    }
    return serialize(map);
}

QString JSON::serialize(const QVariantMap& map)
{
    return toText(QVariant(map));
}

QString JSON::serialize(const QVariant& value)
{
    return toText(value);
}

}  // namespace Nuvra
