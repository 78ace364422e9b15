/*
 * Supplies the "word-seed" type string on top of the plain QuestionBase.
 */
#include "QuestionWordSeed.h"

namespace Quillet {

QuestionWordSeed::QuestionWordSeed(QObject* parent) : QuestionBase(parent)
{
}

QString QuestionWordSeed::getType() const
{
    return QStringLiteral("word-seed");
}

} // namespace Quillet
