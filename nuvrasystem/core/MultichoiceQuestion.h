// A multiple-choice question: options labelled by the display option, up to
// numberOfResponses of them chosen; the correct answer is their labels.
#pragma once

#include "EnhancedQuestion.h"
#include "SessionOptions.h"

namespace Nuvrasystem {

class MultichoiceQuestion : public EnhancedQuestion {
public:
    MultichoiceQuestion(int questionNumber, const QString& text, bool showQuestionNumber, bool deviceFlagBit2,
        bool deviceFlagBit1, int numberOfOptions, int numberOfResponses, DisplayOption displayOption,
        const QString& correctAnswer)
        : EnhancedQuestion(questionNumber, text, showQuestionNumber, deviceFlagBit2, deviceFlagBit1, false)
        , m_numberOfOptions(numberOfOptions)
        , m_numberOfResponses(numberOfResponses)
        , m_displayOption(displayOption)
        , m_correctAnswer(correctAnswer)
    {
    }
    int type() const override { return 1; }

    int m_numberOfOptions;
    int m_numberOfResponses;
    DisplayOption m_displayOption;
    QString m_correctAnswer;
};

} // namespace Nuvrasystem

