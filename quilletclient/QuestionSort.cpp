/*
 * Reports the type "sort" and hands a prior answer to the per-character routine,
 * setPriorAnswerPerCharacter().
 */
#include "QuestionSort.h"

namespace Quillet {

QuestionSort::QuestionSort(QObject* parent) : QuestionBaseWithOptions(parent)
{
}

QString QuestionSort::getType() const
{
    return QStringLiteral("sort");
}

void QuestionSort::setPriorAnswer(QString answer)
{
    setPriorAnswerPerCharacter(answer);
}

} // namespace Quillet
