// One question of an enhanced question session, as a client builds it. The
// text's MathML formulas are converted once, here, into the two LaTeX forms
// the devices read: with a length character before each formula's LaTeX
// (expression-V2 devices) and without. Immutable after construction; a
// failed conversion only clears m_valid.
#pragma once

#include "NuvraSystem.h"

#include <QString>

namespace Nuvrasystem {

class EnhancedQuestion {
public:
    virtual ~EnhancedQuestion() = default;
    // The kind: 1 multiple choice, 2 yes/no, 3 true/false, 4 Likert, 5 numeric, 6 text, 7 sort in order.
    virtual int type() const = 0;

    bool m_valid = false;
    int m_questionNumber = 0;
    QString m_latexTextV2;
    QString m_latexText;
    bool m_showQuestionNumber = false;
    bool m_deviceFlagBit2 = false;
    bool m_deviceFlagBit1 = false;
    bool m_mathAnswer = false;

protected:
    EnhancedQuestion(int questionNumber, const QString& text, bool showQuestionNumber, bool deviceFlagBit2,
                     bool deviceFlagBit1, bool mathAnswer)
        : m_questionNumber(questionNumber)
        , m_showQuestionNumber(showQuestionNumber)
        , m_deviceFlagBit2(deviceFlagBit2)
        , m_deviceFlagBit1(deviceFlagBit1)
        , m_mathAnswer(mathAnswer)
    {
        NuvraSystem* system = NuvraSystem::instance();
        const QString open = QStringLiteral("<LaTeX>");
        const QString close = QStringLiteral("</LaTeX>");
        const int v2 = system->translateTextMathmlToLatex(text, m_latexTextV2, open, close, true, true);
        const int v1 = system->translateTextMathmlToLatex(text, m_latexText, open, close, false, true);
        m_valid = v2 == 0 && v1 == 0;
    }
};

} // namespace Nuvrasystem
