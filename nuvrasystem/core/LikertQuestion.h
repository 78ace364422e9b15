// A Likert question of scaleValue points; the expected point is 0 for none.
#pragma once

#include "EnhancedQuestion.h"

namespace Nuvrasystem {

class LikertQuestion : public EnhancedQuestion {
public:
    LikertQuestion(int questionNumber, const QString& text, bool showQuestionNumber, bool deviceFlagBit2,
        bool deviceFlagBit1, int scaleValue, int correctAnswer)
        : EnhancedQuestion(questionNumber, text, showQuestionNumber, deviceFlagBit2, deviceFlagBit1, false)
        , m_scaleValue(scaleValue)
        , m_correctAnswer(correctAnswer)
    {
    }
    int type() const override { return 4; }

    int m_scaleValue;
    int m_correctAnswer;
};

} // namespace Nuvrasystem

