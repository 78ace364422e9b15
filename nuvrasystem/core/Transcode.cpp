#include "Transcode.h"

#include "LatexTranscoder.h"
#include "MathTranscode.h"

namespace {

// Same result as replacing every match of <math([^>]*)> by <math>, in one
// pass: a regular expression rescans to the end of the text for every "<math"
// that has no '>' after it, which is quadratic.
QString stripMathAttributes(const QString& text)
{
    static const QString open = QStringLiteral("<math");
    QString out;
    out.reserve(text.size());
    int from = 0;
    for (;;) {
        const int start = text.indexOf(open, from);
        if (start < 0)
            break;
        const int close = text.indexOf(QLatin1Char('>'), start + open.size());
        if (close < 0)
            break; // no later "<math" can have a '>' after it either
        out += text.midRef(from, start - from);
        out += QLatin1String("<math>");
        from = close + 1;
    }
    out += text.midRef(from);
    return out;
}

} // namespace

bool Transcode::translateMmlToLatex(const QString& mathml, QString& latex, bool expressionV2LatexFormat)
{
    if (mathml.isEmpty())
        return false;
    if (mathml.size() > MaxInputLength)
        return true;
    MathTranscode transcode;
    return transcode.translateXmlToLatex(mathml, latex, expressionV2LatexFormat);
}

bool Transcode::translateLatexToMml(const QString& latex, QString& mathml, bool expressionV2LatexFormat)
{
    if (latex.size() > MaxInputLength)
        return true;
    if (latex.contains(QLatin1String("<math"))) {
        mathml = stripMathAttributes(latex);
        return false;
    }
    if (latex.isEmpty())
        return false;
    LatexTranscoder transcoder;
    return transcoder.translateLatexToXml(latex, mathml, expressionV2LatexFormat);
}
