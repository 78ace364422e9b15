// One LaTeX to MathML conversion: a tokenizer and a recursive-descent parser
// for the small LaTeX subset that handsets and network peers send. Built on
// the stack for each call; see Transcode::translateLatexToMml.
#pragma once

#include <QString>
#include <QStringList>

class LatexTranscoder
{
public:
    // Groups and brackets nested beyond this depth fail the conversion, so
    // that hostile nesting cannot exhaust the stack.
    static constexpr int MaxDepth = 128;

    LatexTranscoder();
    ~LatexTranscoder();

    // True means failure; mathml is then untouched.
    bool translateLatexToXml(const QString& latex, QString& mathml, bool expressionV2LatexFormat);

    QString parseLatex(bool expressionV2LatexFormat);
    // The MathML of the tokens up to the closing token equal to terminator, or
    // up to the end of the tokens when terminator is empty.
    QString parseLatex(const QString& terminator, bool expressionV2LatexFormat);

    void validate(bool condition, QString message);
    QString nextToken();
    QString peekNextToken() const;

    static QStringList tokenize(const QString& latex);

private:
    // parseLatex, where closesBeforeScript lets the terminator end the
    // sequence even when "^" or "_" follows it.
    QString parseSequence(const QString& terminator, bool expressionV2LatexFormat, bool closesBeforeScript);
    // Appends the MathML of a command of the command table; false when the
    // command is not one of them and is to be taken as an ordinary token.
    bool parseCommand(const QString& command, bool expressionV2LatexFormat, QString& result);
    QString parseGroup(bool expressionV2LatexFormat);

    QStringList m_tokens;
    int m_position;
    bool m_failed;
    int m_depth; // current nesting of parseLatex
};
