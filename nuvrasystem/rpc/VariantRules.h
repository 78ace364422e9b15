// Value rules shared by the JSON helper, the records and the entity template.
#pragma once

#include <QVariant>

class QObject;

namespace Nuvra {
namespace VariantRules {

// JSON null: an invalid QVariant, or a QVariant holding std::nullptr_t.
bool isNull(const QVariant& value);

// True for a QObject* and for pointers to QObject subclasses.
bool isObjectReference(const QVariant& value);

// Sets a property through the property system, refusing what Qt 5 would turn
// into wrong data: a null value is not written into a property that is not
// itself a QVariant (Qt writes 0 or "" there), and a number outside the int
// range is not wrapped into an int property. Names the object does not
// declare become dynamic properties, as QObject::setProperty makes them.
bool writeProperty(QObject* object, const QString& name, const QVariant& value);

// An int read from a value; 0 when the value is no number in the int range.
int toCheckedInt(const QVariant& value);

}  // namespace VariantRules
}  // namespace Nuvra
