/*
 * A question with options that reports the JSON type "creative".
 */
#include "QuestionCreative.h"

namespace Quillet {

QuestionCreative::QuestionCreative(QObject* parent) : QuestionBaseWithOptions(parent)
{
}

QString QuestionCreative::getType() const
{
    return QStringLiteral("creative");
}

} // namespace Quillet
