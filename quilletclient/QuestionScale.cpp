/*
 * Supplies the "scale" type string; everything else comes from QuestionBaseWithOptions.
 */
#include "QuestionScale.h"

namespace Quillet {

QuestionScale::QuestionScale(QObject* parent) : QuestionBaseWithOptions(parent)
{
}

QString QuestionScale::getType() const
{
    return QStringLiteral("scale");
}

} // namespace Quillet
