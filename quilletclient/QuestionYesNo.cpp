/*
 * Serves two question types from one class: the public isTrueFalse flag picks the string.
 */
#include "QuestionYesNo.h"

namespace Quillet {

QuestionYesNo::QuestionYesNo(QObject* parent) : QuestionBaseWithOptions(parent)
{
}

QString QuestionYesNo::getType() const
{
    return isTrueFalse ? QStringLiteral("true-false") : QStringLiteral("yes-no-other");
}

} // namespace Quillet
