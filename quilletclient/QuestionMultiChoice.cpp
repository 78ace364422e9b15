/*
 * Reports the JSON type "multiple" and splits a prior answer into characters, each taken as one
 * option id.
 */
#include "QuestionMultiChoice.h"

namespace Quillet {

QuestionMultiChoice::QuestionMultiChoice(QObject* parent) : QuestionBaseWithOptions(parent)
{
}

QString QuestionMultiChoice::getType() const
{
    return QStringLiteral("multiple");
}

void QuestionMultiChoice::setPriorAnswer(QString answer)
{
    setPriorAnswerPerCharacter(answer);
}

} // namespace Quillet
