/*
 * Decides which variants count as null, as object pointers or as numbers that fit an int. Property
 * writes and int reads both go through these checks before Qt converts anything, because Qt's own
 * conversion could wrap or substitute values silently.
 */
#include "VariantRules.h"

#include <QMetaProperty>
#include <QObject>

#include <cmath>
#include <limits>

namespace Nuvra {
namespace VariantRules {

bool isNull(const QVariant& value)
{
    // QVariant::isNull() is not used because it is also true for a null QString, which counts as a
    // text here.
    return !value.isValid() || value.userType() == QMetaType::Nullptr;
}

bool isObjectReference(const QVariant& value)
{
    const int type = value.userType();
    return type == QMetaType::QObjectStar || (QMetaType::typeFlags(type) & QMetaType::PointerToQObject);
}

static bool fitsInt(const QVariant& value)
{
    constexpr qlonglong lo = std::numeric_limits<int>::min();
    constexpr qlonglong hi = std::numeric_limits<int>::max();
    switch (value.userType()) {
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::UInt: {
        const qlonglong v = value.toLongLong();
        return v >= lo && v <= hi;
    }
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        // Compared as unsigned, since a value above the signed 64-bit range could turn negative in
        // a qlonglong and slip through.
        return value.toULongLong() <= qulonglong(hi);
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // The half leaves room for rounding: 2147483647.4 rounds to the int maximum and fits,
        // 2147483647.5 does not.
        return std::isfinite(d) && d >= double(lo) - 0.5 && d < double(hi) + 0.5;
    }
    default:
        return true;  // smaller types fit; texts are checked by Qt's own conversion
    }
}

bool writeProperty(QObject* object, const QString& name, const QVariant& value)
{
    const QByteArray key = name.toLatin1();
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(key.constData());
    if (index >= 0) {
        const int type = meta->property(index).userType();
        if (type != QMetaType::QVariant) {
            if (isNull(value))
                return false;
            if (type == QMetaType::Int && !fitsInt(value))
                return false;
        }
    }
    // Qt returns false here also when it stores a dynamic property, so false does not always mean
    // that nothing was written.
    return object->setProperty(key.constData(), value);
}

int toCheckedInt(const QVariant& value)
{
    if (isNull(value) || !fitsInt(value))
        return 0;
    bool ok = false;
    const qlonglong v = value.toLongLong(&ok);
    // Needed for texts, which fitsInt() lets through: "4711" gives 4711, but "3000000000" parses
    // as a qlonglong and is rejected here.
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return 0;
    return int(v);
}

}  // namespace VariantRules
}  // namespace Nuvra
