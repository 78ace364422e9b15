// One MathML to LaTeX conversion: a pull-reader walk over the document that
// writes LaTeX for what lies inside <math> elements. Built on the stack for
// each call; see Transcode::translateMmlToLatex.
#pragma once

#include <QString>
#include <QStringList>

class QXmlStreamReader;
class QStringRef;

class MathTranscode
{
public:
    // Nested table elements beyond this depth fail the conversion, so that
    // hostile nesting cannot exhaust the stack.
    static constexpr int MaxDepth = 128;

    MathTranscode();
    ~MathTranscode();

    void init();

    // The true results mean failure.
    bool translateXmlToLatex(const QString& mathml, QString& latex, bool expressionV2LatexFormat);
    bool translateXmlToLatex(QXmlStreamReader* reader, QString& latex, bool expressionV2LatexFormat);

    // The LaTeX of one item: one element of the table, or one ignored token.
    QString parseMathML(QXmlStreamReader* reader, bool expressionV2LatexFormat);
    // The LaTeX of every child of the element whose start tag was just read.
    QString parseChildren(QXmlStreamReader* reader, const QStringRef& name, bool expressionV2LatexFormat);

private:
    bool isFunctionName(const QString& text) const;

    QStringList m_functionNames;
    bool m_failed;
    bool m_insideMath;
    int m_depth; // current nesting of parseMathML

    // Document type declaration put before every input, declaring the named
    // entities that question texts may use.
    static const QString m_entityDeclarations;
};
