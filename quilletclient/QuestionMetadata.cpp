/*
 * Starts with an empty ordinal type and no option numbers.
 */
#include "QuestionMetadata.h"

namespace Quillet {

QuestionMetadata::QuestionMetadata(QObject* parent)
    : QObject(parent),
      m_ordinalType(QStringLiteral(""))
{
}

} // namespace Quillet
