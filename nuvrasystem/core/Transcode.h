// Mathematics transcoder: presentation MathML to LaTeX and LaTeX to MathML.
//
// Two LaTeX dialects are spoken, chosen by expressionV2LatexFormat: false for
// ordinary LaTeX, true for the form the 2.4 GHz handsets read and write
// (\sqrt2{index}{radicand}, \ss{base}{sub}{sup}, \sum{lower}{upper}).
//
// Every bool result is a failure flag: false means the conversion succeeded.
#pragma once

#include <QString>

class Transcode
{
public:
    // Longer inputs fail without being parsed. Question texts and answers are
    // far shorter; the cap keeps hostile input from costing seconds (the XML
    // reader's attribute checks grow with the square of a tag's length) or
    // megabytes of output.
    static constexpr int MaxInputLength = 65536;

    // An empty text succeeds at once and leaves latex untouched. On failure
    // latex may hold a partial conversion, which callers discard.
    static bool translateMmlToLatex(const QString& mathml, QString& latex, bool expressionV2LatexFormat);

    // A text that already holds "<math" is passed through with the attributes
    // of its math start tags removed. An empty text succeeds and leaves mathml
    // untouched; on failure mathml is untouched as well.
    static bool translateLatexToMml(const QString& latex, QString& mathml, bool expressionV2LatexFormat);
};
