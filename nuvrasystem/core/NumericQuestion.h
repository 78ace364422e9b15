// A numeric question: answers of at most maxResponseSize characters.
#pragma once

#include "EnhancedQuestion.h"

namespace Nuvrasystem {

// Adds an answer size limit and a correct answer, kept as text, to the common question data;
// neither is checked here. The last base argument is fixed at false, and type() is 5 where
// MultichoiceQuestion has 1.
class NumericQuestion : public EnhancedQuestion {
public:
    NumericQuestion(int questionNumber, const QString& text, bool showQuestionNumber, bool deviceFlagBit2,
        bool deviceFlagBit1, int maxResponseSize, const QString& correctAnswer)
        : EnhancedQuestion(questionNumber, text, showQuestionNumber, deviceFlagBit2, deviceFlagBit1, false)
        , m_maxResponseSize(maxResponseSize)
        , m_correctAnswer(correctAnswer)
    {
    }
    int type() const override { return 5; }

    int m_maxResponseSize;
    QString m_correctAnswer;
};

} // namespace Nuvrasystem

