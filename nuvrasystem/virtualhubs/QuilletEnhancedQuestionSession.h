// The enhanced question session of the cloud hub. Formulas travel to the
// learner devices inside a span of the embedded-LaTeX class.
#pragma once

#include <QString>

namespace Nuvrasystem {

class QuilletEnhancedQuestionSession {
public:
    static const QString kSpanOpener;
    static const QString kSpanCloser;

    // Every <LaTeX> marker becomes the span opener, every </LaTeX> the closer.
    static QString convertToQuilletLatex(QString text);
    // A text without the span opener or MathML, wrapped in one span.
    static QString encodeAsQuilletLatex(const QString& text);
    // The LaTeX of the first span; the text unchanged without one.
    static QString extractQuilletLatex(const QString& text);
};

} // namespace Nuvrasystem
