/*
 * A question without an option list that reports the JSON type "math formula".
 */
#include "QuestionMathFormula.h"

namespace Quillet {

QuestionMathFormula::QuestionMathFormula(QObject* parent) : QuestionBase(parent)
{
}

QString QuestionMathFormula::getType() const
{
    return QStringLiteral("math formula");
}

} // namespace Quillet
