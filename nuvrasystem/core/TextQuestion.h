// A text question. With mathAnswer the expected answer is one MathML formula,
// kept as given and in both LaTeX forms; without it all three are the answer.
#pragma once

#include "EnhancedQuestion.h"

namespace Nuvrasystem {

class TextQuestion : public EnhancedQuestion {
public:
    TextQuestion(int questionNumber, const QString& text, bool showQuestionNumber, bool deviceFlagBit2,
        bool deviceFlagBit1, int maxResponseSize, const QString& correctAnswer, bool mathAnswer)
        : EnhancedQuestion(questionNumber, text, showQuestionNumber, deviceFlagBit2, deviceFlagBit1, mathAnswer)
        , m_maxResponseSize(maxResponseSize)
        , m_correctAnswerLatexV2(correctAnswer)
        , m_correctAnswerLatex(correctAnswer)
        , m_correctAnswer(correctAnswer)
    {
        if (!m_mathAnswer)
            return;
        NuvraSystem* system = NuvraSystem::instance();
        const int v2 = system->translateTextMathmlToLatex(correctAnswer, m_correctAnswerLatexV2, true, false);
        const int v1 = system->translateTextMathmlToLatex(correctAnswer, m_correctAnswerLatex, false, false);
        m_valid = m_valid && v2 == 0 && v1 == 0;
    }
    int type() const override { return 6; }

    int m_maxResponseSize;
    QString m_correctAnswerLatexV2;
    QString m_correctAnswerLatex;
    QString m_correctAnswer;
};

} // namespace Nuvrasystem
