/*
 * A question without options that reports the JSON type "number".
 */
#include "QuestionNumeric.h"

namespace Quillet {

QuestionNumeric::QuestionNumeric(QObject* parent) : QuestionBase(parent)
{
}

QString QuestionNumeric::getType() const
{
    return QStringLiteral("number");
}

} // namespace Quillet
