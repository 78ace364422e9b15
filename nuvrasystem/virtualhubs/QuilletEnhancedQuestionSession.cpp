#include "QuilletEnhancedQuestionSession.h"

namespace Nuvrasystem {

const QString QuilletEnhancedQuestionSession::kSpanOpener =
    QStringLiteral("<span class=\"mathquill-embedded-latex\">");
const QString QuilletEnhancedQuestionSession::kSpanCloser = QStringLiteral("</span>");

QString QuilletEnhancedQuestionSession::convertToQuilletLatex(QString text)
{
    text.replace(QStringLiteral("<LaTeX>"), kSpanOpener, Qt::CaseSensitive);
    text.replace(QStringLiteral("</LaTeX>"), kSpanCloser, Qt::CaseSensitive);
    return text;
}

QString QuilletEnhancedQuestionSession::encodeAsQuilletLatex(const QString& text)
{
    if (text.contains(kSpanOpener) || text.contains(QLatin1String("<math")))
        return text;
    return kSpanOpener + text + kSpanCloser;
}

QString QuilletEnhancedQuestionSession::extractQuilletLatex(const QString& text)
{
    const int open = text.indexOf(kSpanOpener);
    if (open < 0)
        return text;
    const int start = open + kSpanOpener.size();
    const int close = text.indexOf(kSpanCloser, start);
    if (close < 0)
        return text;
    return text.mid(start, close - start);
}

} // namespace Nuvrasystem
