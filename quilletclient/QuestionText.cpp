/*
 * Supplies the "text" type string; maxChars is handled inline in the header.
 */
#include "QuestionText.h"

namespace Quillet {

QuestionText::QuestionText(QObject* parent) : QuestionBase(parent)
{
}

QString QuestionText::getType() const
{
    return QStringLiteral("text");
}

} // namespace Quillet
