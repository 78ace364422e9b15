// A yes/no question, with a don't-know answer when asked for.
#pragma once

#include "EnhancedQuestion.h"

#include <QMetaType>

namespace Nuvrasystem {

class YesNoQuestion : public EnhancedQuestion {
public:
    // The values travel to the devices and back: 1 is "B", 2 "A", 3 "C"; none is sent as "?".
    enum Answer { Answer_None = 0, Answer_No = 1, Answer_Yes = 2, Answer_DontKnow = 3 };

    YesNoQuestion(int questionNumber, const QString& text, bool showQuestionNumber, bool deviceFlagBit2,
        bool deviceFlagBit1, bool dontKnowOption, Answer correctAnswer)
        : EnhancedQuestion(questionNumber, text, showQuestionNumber, deviceFlagBit2, deviceFlagBit1, false)
        , m_dontKnowOption(dontKnowOption)
        , m_correctAnswer(correctAnswer)
    {
    }
    int type() const override { return 2; }

    bool m_dontKnowOption;
    Answer m_correctAnswer;
};

} // namespace Nuvrasystem

Q_DECLARE_METATYPE(Nuvrasystem::YesNoQuestion::Answer)
