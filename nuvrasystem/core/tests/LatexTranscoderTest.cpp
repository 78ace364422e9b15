// LaTeX to MathML, in the standard and the handset dialects.
#include "LatexTranscoder.h"
#include "MathTestTools.h"
#include "Transcode.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// The values are bit flags, so BothDialects (3) is StandardOnly (1) or'ed with HandsetOnly (2). A
// table row runs in a dialect when its mask shares that dialect's bit: 3 & 2 is nonzero, while 1 &
// 2 is zero and the handset run is skipped.
enum Dialects { StandardOnly = 1, HandsetOnly = 2, BothDialects = 3 };

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// An empty error text is the only sign of success. When xmllint is not installed the text says so,
// and the test then fails instead of passing unchecked. EXPECT rather than ASSERT lets the
// caller's loop go on to its next case, and the MathML is printed with the complaint because
// xmllint reads it from standard input.
void expectWellFormed(const QString& mathml)
{
    const QString errors = MathTestTools::xmllintErrors(mathml);
    EXPECT_TRUE(errors.isEmpty()) << mathml.toStdString() << "\n" << errors.toStdString();
}

TEST(LatexTokenizer, TakesTheLongestMatch)
{
    struct Case {
        const char* latex;
        QStringList tokens;
    };
    // These rows pin down where a token ends. A number takes one decimal point, and only with a
    // digit after it, so "1.2.3" gives "1.2", "." and "3", and "1." gives "1" and ".". A backslash
    // word takes digits in, which is why "\\frac12" stays whole. White space, quotes and the
    // accented letter yield no token. The euro row splits its literal because a hex escape would
    // otherwise swallow the digit 5.
    const Case cases[] = {
        {"\\frac{12.5}{x}", {"\\frac", "{", "12.5", "}", "{", "x", "}"}},
        {"ab2", {"ab", "2"}},
        {"1.", {"1", "."}},
        {"1.2.3", {"1.2", ".", "3"}},
        {"<=", {"<", "="}},
        {"!!&$", {"!!&$"}},
        {"\\frac12", {"\\frac12"}},
        {"\\ \\\\", {"\\", "\\", "\\"}},
        {"x \t\n'y\"", {"x", "y"}},
        {"\xCE\xB1\xCE\xB2+\xE2\x88\x9E\xE2\x88\x9E", {"\xCE\xB1\xCE\xB2", "+", "\xE2\x88\x9E\xE2\x88\x9E"}},
        {"(*)\xC3\xB7\xC3\xA9@", {"(", "*", ")", "\xC3\xB7", "@"}},
        {"\xE2\x82\xAC" "5", {"\xE2\x82\xAC", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latex);
        // The expected tokens are built by QString's const char* constructor, which decodes UTF-8
        // just as q() does, so both sides hold the same characters.
        EXPECT_EQ(LatexTranscoder::tokenize(q(c.latex)), c.tokens);
    }
}

struct LatexCase {
    // The formula as the converter receives it, before q() decodes it from UTF-8. It also serves
    // as the trace label that names a failing row.
    const char* latex;
    Dialects dialects;
    const char* body; // between "<math>\n" and "</math>"
};

// Bodies are compared as exact text, so line breaks count: a bare exponent ends "</mn></msup>"
// while a braced one has a newline between the two tags. A script base is written as mi even when
// it is a number, as in "2^3". After "x_1" a further "^" is an ordinary operator. Empty limits are
// dropped and choose the element: "\\int{}{1}" gives mover, "\\prod{k}{}" gives munder, and
// "\\sum{}{}" leaves the bare operator. An unknown command such as "\\alpha" comes out as an mo
// holding its own name.
const LatexCase kConversions[] = {
    {"x^2", BothDialects, "<msup>\n<mi>x</mi>\n<mn>2</mn></msup>\n"},
    {"x^{2}", BothDialects, "<msup>\n<mi>x</mi>\n<mn>2</mn>\n</msup>\n"},
    {"x_{i}", BothDialects, "<msub>\n<mi>x</mi>\n<mi>i</mi>\n</msub>\n"},
    {"x_1^2", BothDialects, "<msub>\n<mi>x</mi>\n<mn>1</mn></msub>\n<mo>^</mo>\n<mn>2</mn>\n"},
    {"2^3", BothDialects, "<msup>\n<mi>2</mi>\n<mn>3</mn></msup>\n"},
    {"\\frac{1}{2}", BothDialects, "<mfrac>\n<mn>1</mn>\n<mn>2</mn>\n</mfrac>\n"},
    {"\\frac{a+b}{2}", BothDialects,
     "<mfrac>\n<mrow>\n<mi>a</mi>\n<mo>+</mo>\n<mi>b</mi>\n</mrow>\n<mn>2</mn>\n</mfrac>\n"},
    {"\\frac12", BothDialects, "<mo>\\frac12</mo>\n"},
    {"a+b", BothDialects, "<mi>a</mi>\n<mo>+</mo>\n<mi>b</mi>\n"},
    {"(a+b)", BothDialects,
     "<mrow>\n<mo>(</mo>\n<mrow>\n<mi>a</mi>\n<mo>+</mo>\n<mi>b</mi>\n</mrow>\n<mo>)</mo>\n</mrow>\n"},
    {"{x}", BothDialects, "<mrow>\n<mo>{</mo>\n<mi>x</mi>\n<mo>}</mo>\n</mrow>\n"},
    {"[xy]", BothDialects,
     "<mrow>\n<mo>[</mo>\n<mrow>\n<mi>x</mi>\n<mi>y</mi>\n</mrow>\n<mo>]</mo>\n</mrow>\n"},
    {"(cos)", BothDialects, "<mrow>\n<mo>(</mo>\n<mi>cos</mi>\n<mo>)</mo>\n</mrow>\n"},
    {"\\sqrt{x}", BothDialects, "<msqrt>\n<mi>x</mi>\n</msqrt>\n"},
    {"\\sqrt[3]{x}", BothDialects, "<mroot>\n<mi>x</mi>\n<mn>3</mn>\n</mroot>\n"},
    {"\\sqrt2{3}{x}", BothDialects, "<mroot>\n<mi>x</mi>\n<mn>3</mn>\n</mroot>\n"},
    {"\\sum_{i=1}^{n}", StandardOnly,
     "<munderover>\n<mo>&sum;</mo>\n<mrow>\n<mi>i</mi>\n<mo>=</mo>\n<mn>1</mn>\n</mrow>\n<mi>n</mi>\n</munderover>\n"},
    {"\\sum{i=1}{n}", BothDialects,
     "<munderover>\n<mo>&sum;</mo>\n<mrow>\n<mi>i</mi>\n<mo>=</mo>\n<mn>1</mn>\n</mrow>\n<mi>n</mi>\n</munderover>\n"},
    {"\\sum{}{}", BothDialects, "<mo>&sum;</mo>\n"},
    {"\\int_{0}^{}", StandardOnly, "<munder>\n<mo>&int;</mo>\n<mn>0</mn>\n</munder>\n"},
    {"\\int{}{1}", BothDialects, "<mover>\n<mo>&int;</mo>\n<mn>1</mn>\n</mover>\n"},
    {"\\prod{k}{}", BothDialects, "<munder>\n<mo>&prod;</mo>\n<mi>k</mi>\n</munder>\n"},
    {"\\ss{x}{1}{2}", BothDialects, "<msubsup>\n<mi>x</mi>\n<mn>1</mn>\n<mn>2</mn>\n</msubsup>\n"},
    {"\\ss{x}{}{2}", BothDialects, "<msup>\n<mi>x</mi>\n<mn>2</mn>\n</msup>\n"},
    {"\\ss{x}{1}{}", BothDialects, "<msub>\n<mi>x</mi>\n<mn>1</mn>\n</msub>\n"},
    {"\\ss{x}{}{}", BothDialects, "<mi>x</mi>\n"},
    {"\\cos x", StandardOnly, "<mi>cos</mi>\n<mi>x</mi>\n"},
    {"\\csc\\cosec", StandardOnly, "<mi>csc</mi>\n<mi>cosec</mi>\n"},
    {"\\cos x", HandsetOnly, "<mo>\\cos</mo>\n<mi>x</mi>\n"},
    {"cos", BothDialects, "<mi>cos</mi>\n"},
    {"cosx", BothDialects, "<mi>c</mi>\n<mi>o</mi>\n<mi>s</mi>\n<mi>x</mi>\n"},
    {"xy", BothDialects, "<mi>x</mi>\n<mi>y</mi>\n"},
    {"\xCE\xB1\xCE\xB2", BothDialects, "<mi>\xCE\xB1</mi>\n<mi>\xCE\xB2</mi>\n"},
    {"1.25", BothDialects, "<mn>1.25</mn>\n"},
    {"a<b", BothDialects, "<mi>a</mi>\n<mo>&#x003c;</mo>\n<mi>b</mi>\n"},
    {"a>b", BothDialects, "<mi>a</mi>\n<mo>&#x003e;</mo>\n<mi>b</mi>\n"},
    {"\\alpha", BothDialects, "<mo>\\alpha</mo>\n"},
    {"\\", BothDialects, "<mo>\\</mo>\n"},
    {"5!", BothDialects, "<mn>5</mn>\n<mo>!</mo>\n"},
    {"a&b", BothDialects, "<mi>a</mi>\n<mo>&amp;</mo>\n<mi>b</mi>\n"},
    {"&^<", BothDialects, "<msup>\n<mi>&amp;</mi>\n<mn>&#x003c;</mn></msup>\n"},
    {"\xE2\x82\xAC" "3\xC3\xB7\xE2\x88\x9E", BothDialects,
     "<mo>\xE2\x82\xAC</mo>\n<mn>3</mn>\n<mo>\xC3\xB7</mo>\n<mo>\xE2\x88\x9E</mo>\n"},
    {"\xE2\x88\x9E\xE2\x88\x9E", BothDialects, ""},
    {"\xC3\xA9", BothDialects, ""},
    {" ", BothDialects, ""},
};

TEST(LatexToMml, ConvertsTheTableInBothDialects)
{
    for (const LatexCase& c : kConversions) {
        for (const bool handset : {false, true}) {
            // Picks the flag of the dialect being run and skips the row when its mask lacks it.
            // "\\cos x" therefore needs two rows, one for each dialect, because the expected
            // bodies differ.
            if (!(c.dialects & (handset ? HandsetOnly : StandardOnly)))
                continue;
            SCOPED_TRACE(std::string(c.latex) + (handset ? " (handset)" : " (standard)"));
            QString mathml;
            // The converter returns true on error, so EXPECT_FALSE is the check for success
            // throughout these tests.
            EXPECT_FALSE(Transcode::translateLatexToMml(q(c.latex), mathml, handset));
            // The table leaves out the math wrapper, which is added here. A row with an empty body
            // still expects "<math>\n</math>", not an empty string.
            EXPECT_EQ(mathml, QLatin1String("<math>\n") + q(c.body) + QLatin1String("</math>"));
            expectWellFormed(mathml);
        }
    }
}

TEST(LatexToMml, FailsWithoutTouchingTheOutput)
{
    // The rows cover missing or empty arguments, brackets that never open, never close or close
    // with another kind, and scripts without a usable operand. A script after a closed group is an
    // error too, as in "(x+1)^2" or "\\frac{1}{2}^2", although "x_1^2" in the conversion table
    // succeeds.
    const char* const inputs[] = {
        "\\frac{}{2}", "\\frac{1}{}", "\\frac{1}", "\\frac{1}2",
        "\\sqrt", "\\sqrt x", "\\sqrt{}", "\\sqrt[]{x}", "\\sqrt[3]x", "\\sqrt[3]{}", "\\sqrt{x",
        "\\sqrt2{}{x}", "\\sqrt2{3}{}", "\\sqrt2{3}",
        "\\ss{}{1}{2}", "\\ss{x}{1}", "\\ss{x}", "\\sum", "\\sum{i}", "\\int{i", "\\prod x",
        "}", ")", "]", "a)", "{x", "(x", "[x", "(a]", "[a)", "{a)",
        "x^", "x_", "x^{}", "x_{}", "x^{2", "(x+1)^2", "{x}^2", "x_{i}^{2}", "\\frac{1}{2}^2",
    };
    for (const char* input : inputs) {
        for (const bool handset : {false, true}) {
            SCOPED_TRACE(std::string(input) + (handset ? " (handset)" : " (standard)"));
            // The marker text shows that a failed call leaves the caller's string alone; a partial
            // result or a cleared string would both differ from it.
            QString mathml = QStringLiteral("kept");
            EXPECT_TRUE(Transcode::translateLatexToMml(q(input), mathml, handset));
            EXPECT_EQ(mathml, QStringLiteral("kept"));
        }
    }
}

TEST(LatexToMml, TheDialectDecidesHowBigOperatorLimitsAreRead)
{
    QString mathml = QStringLiteral("kept");
    // The handset dialect takes "_" for the lower limit's brace, so the group
    // that follows opens a bracket that never closes.
    EXPECT_TRUE(Transcode::translateLatexToMml(QStringLiteral("\\sum_{i=1}^{n}"), mathml, true));
    EXPECT_EQ(mathml, QStringLiteral("kept"));
}

TEST(LatexToMml, EmptyInputSucceedsWithoutTouchingTheOutput)
{
    QString mathml = QStringLiteral("kept");
    // Success does not mean that something was written: for empty input the caller's old text
    // stays in place. A caller that reuses one string has to clear it beforehand if old text
    // matters.
    EXPECT_FALSE(Transcode::translateLatexToMml(QString(), mathml, false));
    EXPECT_EQ(mathml, QStringLiteral("kept"));
}

TEST(LatexToMml, PassesMathmlThroughWithBareMathTags)
{
    struct Case {
        const char* input;
        const char* output;
    };
    // Input that already holds a math tag is copied, not converted: the LaTeX inside the
    // "<mathematics" row comes out unchanged. Each opening tag is cut down to "<math>", which
    // drops its attributes, while a "<math" with no ">" after it stays as it is. The last row
    // shows both in one string.
    const Case cases[] = {
        {"<math display=\"block\"><mi>x</mi></math>", "<math><mi>x</mi></math>"},
        {"<math xmlns='http://www.w3.org/1998/Math/MathML'><mi>a</mi></math> and <math>\n<mn>1</mn></math>",
         "<math><mi>a</mi></math> and <math>\n<mn>1</mn></math>"},
        {"<mathematics x='1'>\\frac{1}{2}</mathematics>", "<math>\\frac{1}{2}</mathematics>"},
        {"x <math", "x <math"},
        {"<math a='1'> <math", "<math> <math"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        for (const bool handset : {false, true}) {
            QString mathml;
            EXPECT_FALSE(Transcode::translateLatexToMml(q(c.input), mathml, handset));
            EXPECT_EQ(mathml, q(c.output));
        }
    }
    QString mathml;
    // This row has two math elements with text between them, so it gets a p element as its single
    // root before xmllint sees it. ASSERT ends the test on failure, since an empty string inside
    // the p would pass as well-formed.
    ASSERT_FALSE(Transcode::translateLatexToMml(q(cases[1].input), mathml, false));
    expectWellFormed(QLatin1String("<p>") + mathml + QLatin1String("</p>"));
}

TEST(LatexToMml, BoundsNestingAndSize)
{
    // One string serves the whole test. It is set back to the marker before each call that must
    // fail, because the earlier successes overwrite it.
    QString mathml;
    EXPECT_FALSE(Transcode::translateLatexToMml(
        QString(100, QLatin1Char('(')) + QLatin1Char('x') + QString(100, QLatin1Char(')')), mathml, false));
    expectWellFormed(mathml);
    // Builds fifty fractions, each in the numerator of the one outside it. With two levels the
    // input would be "\\frac{\\frac{x}{2}}{2}".
    EXPECT_FALSE(Transcode::translateLatexToMml(QStringLiteral("\\frac{").repeated(50) + QLatin1Char('x')
                                                    + QStringLiteral("}{2}").repeated(50),
                                                mathml, false));
    expectWellFormed(mathml);

    // Nesting through brackets, command arguments and scripts must each end in an error return
    // rather than run out of stack. The last input is nothing but opening braces and exactly
    // MaxInputLength long, so the length check alone does not refuse it.
    const QString deepInputs[] = {
        QString(5000, QLatin1Char('(')) + QLatin1Char('x') + QString(5000, QLatin1Char(')')),
        QStringLiteral("\\sqrt{").repeated(5000) + QLatin1Char('x') + QString(5000, QLatin1Char('}')),
        QStringLiteral("x^{").repeated(5000) + QLatin1Char('2') + QString(5000, QLatin1Char('}')),
        QString(Transcode::MaxInputLength, QLatin1Char('{')),
    };
    for (const QString& input : deepInputs) {
        mathml = QStringLiteral("kept");
        EXPECT_TRUE(Transcode::translateLatexToMml(input, mathml, false));
        EXPECT_EQ(mathml, QStringLiteral("kept"));
    }

    // With an even MaxInputLength this input has exactly the permitted length and must pass, which
    // makes the limit inclusive. One more "x" below takes it a single character over. An odd limit
    // would leave both inputs within it, so the second check relies on the constant being even.
    EXPECT_FALSE(Transcode::translateLatexToMml(QStringLiteral("x+").repeated(Transcode::MaxInputLength / 2),
                                                mathml, false));
    mathml = QStringLiteral("kept");
    EXPECT_TRUE(Transcode::translateLatexToMml(
        QStringLiteral("x+").repeated(Transcode::MaxInputLength / 2) + QLatin1Char('x'), mathml, false));
    EXPECT_EQ(mathml, QStringLiteral("kept"));
}

// Whatever the mix of tokens, a conversion that succeeds writes well-formed
// XML: escaping is where a token of one kind lands in the place of another.
TEST(LatexToMml, AnySuccessfulOutputIsWellFormed)
{
    // The list mixes markup characters, brackets, scripts, commands and characters that the
    // tokenizer drops. The last entry is U+0085, a control character outside ASCII.
    const QStringList pieces = {
        "x", "2", "1.5", "<", ">", "&", "!&", "\xE2\x82\xAC", "^", "_", "{", "}", "(", ")", "[", "]", "+",
        "\\frac", "\\sqrt", "\\sqrt2", "\\sum", "\\int", "\\ss", "\\cos", "\\alpha", "\\", "cos", " ",
        "\xCE\xB1", "\xE2\x88\x9E", "\xC3\x97", "@", "'", "\"", "\xC2\x85",
    };
    // A constant seed gives the same sequence of formulas on each run, so a failure can be
    // repeated. Changing the pieces, their order or the number of random draws changes every
    // formula that follows.
    QRandomGenerator random(20240611);
    // Successful results are gathered under one root element so that xmllint is started once
    // rather than for each formula.
    QString document = QStringLiteral("<cases>\n");
    int converted = 0;
    for (int i = 0; i < 4000; ++i) {
        QString latex;
        // bounded(12) yields 0 to 11, so a formula has 1 to 12 pieces and is never the empty input
        // that succeeds without output.
        const int length = 1 + random.bounded(12);
        for (int j = 0; j < length; ++j)
            latex += pieces.at(random.bounded(pieces.size()));
        QString mathml;
        // The dialect is drawn at random for each formula, after its pieces. Failed conversions
        // are simply left out, as most random mixtures need not be valid LaTeX.
        if (!Transcode::translateLatexToMml(latex, mathml, random.bounded(2) == 1)) {
            document += mathml + QLatin1Char('\n');
            ++converted;
        }
    }
    document += QLatin1String("</cases>");
    // Guards against an empty proof: if nearly every formula were refused, the document would be
    // well-formed whatever the converter did. More than one in ten of the 4000 must succeed.
    EXPECT_GT(converted, 400);
    expectWellFormed(document);
}

} // namespace
