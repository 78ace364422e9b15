/*
 * Passes on the parent; the fields keep their header defaults.
 */
#include "QuestionFeedback.h"

namespace Quillet {

QuestionFeedback::QuestionFeedback(QObject* parent)
    : QObject(parent)
{
}

} // namespace Quillet
