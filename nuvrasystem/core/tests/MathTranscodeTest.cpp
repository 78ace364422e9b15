// MathML to LaTeX, in the standard and the handset dialects.
#include "MathTranscode.h"
#include "Transcode.h"

#include <gtest/gtest.h>

namespace {

// Names for the last argument of the translate calls, where a bare true or false would not tell
// the dialect.
const bool Standard = false;
const bool Handset = true;

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// One input with the LaTeX expected in each dialect. Many rows expect the same text twice; they
// differ mainly for roots, double scripts, big operators and function names.
struct MmlCase {
    const char* mathml;
    const char* standard;
    const char* handset;
};

// For double scripts the handset form is a command with braces only, so an absent limit is written
// as "{}": "\\int{}{1}" against the standard "\\int^{1}". In the standard form a function name
// gets a backslash and a trailing space, which "basin" and "COS" get as well, while csc stays
// plain. An mstyle is outside the element table, so as a fraction's first argument it counts as
// empty, its own 1 becomes the second, and the 2 follows the fraction.
const MmlCase kConversions[] = {
    {"<math/>", "", ""},
    {"<p>Solve <math><mi>x</mi><mo>+</mo><mn>1</mn></math></p>", "x+1", "x+1"},
    {"<math><msup><mi>x</mi><mn>2</mn></msup></math>", "x^{2}", "x^{2}"},
    {"<math><mover><mi>x</mi><mi>y</mi></mover></math>", "x^{y}", "x^{y}"},
    {"<math><msub><mi>x</mi><mi>i</mi></msub></math>", "x_{i}", "x_{i}"},
    {"<math><munder><mi>x</mi><mi>i</mi></munder></math>", "x_{i}", "x_{i}"},
    {"<math><mroot><mi>x</mi><mn>3</mn></mroot></math>", "\\sqrt[3]{x}", "\\sqrt2{3}{x}"},
    {"<math><munderover><mo>&sum;</mo><mrow><mi>i</mi><mo>=</mo><mn>1</mn></mrow><mi>n</mi></munderover></math>",
     "\\sum_{i=1}^{n}", "\\sum{i=1}{n}"},
    {"<math><msubsup><mi>x</mi><mrow><mi>i</mi><mo>=</mo><mn>1</mn></mrow><mi>n</mi></msubsup></math>",
     "x_{i=1}^{n}", "\\ss{x}{i=1}{n}"},
    {"<math><msubsup><mrow/><mn>1</mn><mn>2</mn></msubsup></math>", "_{1}^{2}", "\\ss{}{1}{2}"},
    {"<math><msup><mo>&int;</mo><mn>1</mn></msup></math>", "\\int^{1}", "\\int{}{1}"},
    {"<math><msub><mo>&int;</mo><mn>1</mn></msub></math>", "\\int_{1}", "\\int{1}{}"},
    {"<math><munder><mo>&prod;</mo><mn>1</mn></munder></math>", "\\prod_{1}", "\\prod{1}{}"},
    {"<math><mi>sin</mi></math>", "\\sin ", "sin"},
    {"<math><mi>basin</mi></math>", "\\basin ", "basin"},
    {"<math><mi>COS</mi></math>", "\\COS ", "COS"},
    {"<math><mi>cosec</mi><mi>tan</mi><mi>sec</mi><mi>cot</mi></math>", "\\cosec \\tan \\sec \\cot ",
     "cosectanseccot"},
    {"<math><mi>csc</mi></math>", "csc", "csc"},
    {"<math><mn> 1  2 </mn></math>", "1 2", "1 2"},
    {"<math><mfrac><msqrt><mn>2</mn></msqrt><mn>2</mn></mfrac></math>", "\\frac{\\sqrt{2}}{2}", "\\frac{\\sqrt{2}}{2}"},
    {"<math><msqrt><mi>x</mi><mo>+</mo><mn>1</mn></msqrt></math>", "\\sqrt{x+1}", "\\sqrt{x+1}"},
    {"<math><mi>&Theta;</mi><mi>&theta;</mi></math>", "\xCE\x98\xCE\xB8", "\xCE\x98\xCE\xB8"},
    {"<div><math><mi>a</mi></math> and <math><mi>b</mi></math></div>", "ab", "ab"},
    {"<math><mstyle><mi>x</mi></mstyle></math>", "x", "x"},
    {"<math><mfrac><mstyle><mn>1</mn></mstyle><mn>2</mn></mfrac></math>", "\\frac{}{1}2", "\\frac{}{1}2"},
    {"<math><mrow><mstyle><mi>x</mi></mstyle><mi>y</mi></mrow></math>", "xy", "xy"},
    // Skipped elements leave no trace, even as arguments.
    {"<math><mi>x</mi><mtext>hi</mtext><mspace width='1em'/><mphantom><mi>y</mi></mphantom>"
     "<template><mi>z</mi></template><mn>2</mn></math>",
     "x2", "x2"},
    {"<math><mfrac><mtext>t</mtext><mn>1</mn><mn>2</mn></mfrac></math>", "\\frac{1}{2}", "\\frac{1}{2}"},
    {"<math><latex> \\alpha  x </latex></math>", "\\alpha x", "\\alpha x"},
    // Attributes, namespaces, comments and processing instructions play no part.
    {"<m:math xmlns:m='http://www.w3.org/1998/Math/MathML' display='block'><m:mi mathvariant='bold'>x</m:mi>"
     "<!-- note --><?pi data?><m:mn>2</m:mn></m:math>",
     "x2", "x2"},
    {"<math><mo>&lt;</mo><mo>&gt;</mo><mo>&amp;</mo><mo>&apos;</mo><mo>&quot;</mo><mo>&#x221E;</mo><mo>&#65;</mo></math>",
     "<>&'\"\xE2\x88\x9E" "A", "<>&'\"\xE2\x88\x9E" "A"},
    {"<math><mi><![CDATA[ a<b ]]></mi></math>", "a<b", "a<b"},
};

TEST(MmlToLatex, ConvertsTheTableInBothDialects)
{
    for (const MmlCase& c : kConversions) {
        SCOPED_TRACE(c.mathml);
        // Both strings start with old text to show that a conversion replaces the output. The
        // "<math/>" row depends on this, as its expected result is empty.
        QString standard = QStringLiteral("stale");
        QString handset = QStringLiteral("stale");
        // The return value is true on error, so EXPECT_FALSE checks for success.
        EXPECT_FALSE(Transcode::translateMmlToLatex(q(c.mathml), standard, Standard));
        EXPECT_EQ(standard, q(c.standard));
        EXPECT_FALSE(Transcode::translateMmlToLatex(q(c.mathml), handset, Handset));
        EXPECT_EQ(handset, q(c.handset));
    }
}

TEST(MmlToLatex, ExpandsEveryDeclaredEntity)
{
    struct Entity {
        const char* name;
        const char* replacement;
    };
    // Some entities share a replacement, such as ang and angle, and three expand to LaTeX commands
    // for the big operators. Others become characters with a meaning in LaTeX: setmn gives a
    // backslash, macr an underscore, circ and Hat a caret.
    const Entity entities[] = {
        {"sum", "\\sum"}, {"prod", "\\prod"}, {"int", "\\int"}, {"minus", "-"},
        {"times", "\xC3\x97"}, {"divide", "\xC3\xB7"}, {"plusmn", "\xC2\xB1"}, {"PlusMinus", "\xC2\xB1"},
        {"mnplus", "\xE2\x88\x93"}, {"InvisibleTimes", "\xE2\x81\xA2"}, {"euro", "\xE2\x82\xAC"},
        {"infin", "\xE2\x88\x9E"}, {"prop", "\xE2\x88\x9D"}, {"ang", "\xE2\x88\xA0"}, {"angle", "\xE2\x88\xA0"},
        {"angrt", "\xE2\x88\x9F"}, {"vangrt", "\xE2\x88\x9F"}, {"angmsd", "\xE2\x88\x9F"},
        {"angrtvb", "\xE2\x8A\xBE"}, {"angrtvbd", "\xE2\x8A\xBE"}, {"angsph", "\xE2\x8A\xBE"},
        {"setmn", "\\"}, {"perp", "\xE2\x8A\xA5"}, {"macr", "_"}, {"mid", "|"}, {"circ", "^"}, {"Hat", "^"},
        {"there4", "\xE2\x88\xB4"}, {"becaus", "\xE2\x88\xB5"}, {"forall", "\xE2\x88\x80"},
        {"isinv", "\xE2\x88\x88"}, {"cap", "\xE2\x88\xA9"}, {"cup", "\xE2\x88\xAA"}, {"uplus", "\xE2\x8A\x8E"},
        {"Gamma", "\xCE\x93"}, {"Delta", "\xCE\x94"}, {"Theta", "\xCE\x98"}, {"Lambda", "\xCE\x9B"},
        {"Xi", "\xCE\x9E"}, {"Pi", "\xCE\xA0"}, {"Sigma", "\xCE\xA3"}, {"Upsilon", "\xCE\xA5"},
        {"Phi", "\xCE\xA6"}, {"Psi", "\xCE\xA8"}, {"Omega", "\xCE\xA9"},
        {"alpha", "\xCE\xB1"}, {"beta", "\xCE\xB2"}, {"gamma", "\xCE\xB3"}, {"delta", "\xCE\xB4"},
        {"epsi", "\xCE\xB5"}, {"zeta", "\xCE\xB6"}, {"eta", "\xCE\xB7"}, {"theta", "\xCE\xB8"},
        {"iota", "\xCE\xB9"}, {"kappa", "\xCE\xBA"}, {"lambda", "\xCE\xBB"}, {"mu", "\xCE\xBC"},
        {"nu", "\xCE\xBD"}, {"xi", "\xCE\xBE"}, {"omicron", "\xCE\xBF"}, {"pi", "\xCF\x80"}, {"rho", "\xCF\x81"},
        {"sigmav", "\xCF\x82"}, {"sigma", "\xCF\x83"}, {"tau", "\xCF\x84"}, {"upsi", "\xCF\x85"},
        {"phi", "\xCF\x86"}, {"chi", "\xCF\x87"}, {"psi", "\xCF\x88"}, {"omega", "\xCF\x89"},
        {"larr", "\xE2\x86\x90"}, {"rarr", "\xE2\x86\x92"}, {"uarr", "\xE2\x86\x91"}, {"darr", "\xE2\x86\x93"},
        {"ne", "\xE2\x89\xA0"}, {"le", "\xE2\x89\xA4"}, {"ge", "\xE2\x89\xA5"}, {"equiv", "\xE2\x89\xA1"},
        {"ap", "\xE2\x89\x88"}, {"sim", "~"}, {"thinsp", "\xE2\x80\x89"}, {"DifferentialD", "d"},
        {"deg", "\xC2\xB0"},
    };
    // The count is spelled out so that a row lost or added by accident is noticed. A deliberate
    // change to the list has to change this number too.
    ASSERT_EQ(sizeof(entities) / sizeof(entities[0]), 83u);
    for (const Entity& e : entities) {
        SCOPED_TRACE(e.name);
        QString latex;
        // Brackets keep white space from being simplified away, though the
        // thin space still becomes a plain one.
        EXPECT_FALSE(Transcode::translateMmlToLatex(
            QStringLiteral("<math><mo>[&%1;]</mo></math>").arg(QLatin1String(e.name)), latex, Handset));
        // Only the thinsp row takes the first branch, since U+2009 counts as white space when the
        // text is simplified. Every other replacement is expected unchanged.
        const QString replacement = q(e.replacement) == QChar(0x2009) ? QStringLiteral(" ") : q(e.replacement);
        EXPECT_EQ(latex, QLatin1Char('[') + replacement + QLatin1Char(']'));
    }
}

TEST(MmlToLatex, RefusesMalformedAndHostileInput)
{
    // An XML declaration or a document type is refused even when harmless, so input can neither
    // declare entities of its own nor point to a file. The other rows cover a name missing from
    // the entity table, elements inside token elements, unclosed or mismatched tags, text or a
    // second element outside the root, an undeclared prefix, and characters that XML does not
    // allow.
    const char* const inputs[] = {
        "<?xml version=\"1.0\"?><math><mi>x</mi></math>",
        "<!DOCTYPE math><math/>",
        "<!DOCTYPE m [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><math><mi>&x;</mi></math>",
        "<!DOCTYPE m [<!ENTITY a 'aaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;'>]><math><mi>&b;</mi></math>",
        "<math><mi>&nbsp;</mi></math>",
        "<math><mi>x<mo>y</mo></mi></math>",
        "<math><mn><mi>1</mi></mn></math>",
        "<math><latex>a<b/></latex></math>",
        "<math><mi>x</mi>",
        "<math><mi>x</mo></math>",
        "Solve <math/>",
        "<math/> now",
        "<math/><math/>",
        "   ",
        "<m:math><m:mi>x</m:mi></m:math>",
        "<math><mi>&#0;</mi></math>",
        "<math><mi>\x01</mi></math>",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        QString standard;
        QString handset;
        // Only the return value is checked. An error met partway may leave text in the output, as
        // AnErrorStopsTheOutputWhereItWas shows.
        EXPECT_TRUE(Transcode::translateMmlToLatex(q(input), standard, Standard));
        EXPECT_TRUE(Transcode::translateMmlToLatex(q(input), handset, Handset));
    }
}

TEST(MmlToLatex, EmptyInputSucceedsWithoutTouchingTheOutput)
{
    QString latex = QStringLiteral("kept");
    // Empty input is the exception here: a string of spaces is among the refused inputs, while
    // this one succeeds and writes nothing.
    EXPECT_FALSE(Transcode::translateMmlToLatex(QString(), latex, Standard));
    EXPECT_EQ(latex, QStringLiteral("kept"));
}

TEST(MmlToLatex, AnErrorStopsTheOutputWhereItWas)
{
    QString latex;
    // The first formula gives "a" and the second gives "b" before its fraction meets the unknown
    // &nbsp;. The fraction leaves nothing behind, neither its command nor its finished numerator
    // c, and the third formula is not reached. Callers must therefore not take a nonempty string
    // as a sign of success.
    EXPECT_TRUE(Transcode::translateMmlToLatex(
        QStringLiteral("<div><math><mi>a</mi></math><math><mi>b</mi><mfrac><mi>c</mi><mi>&nbsp;</mi></mfrac></math>"
                       "<math><mi>d</mi></math></div>"),
        latex, Standard));
    EXPECT_EQ(latex, QStringLiteral("ab"));
}

// Repeats the opening and closing strings equally often around the inner text, so a depth of 2
// with "<mrow>" gives two opening tags, the inner text and two closing tags. The result is
// balanced only when close matches open.
QString nested(const QString& open, const QString& inner, const QString& close, int depth)
{
    return open.repeated(depth) + inner + close.repeated(depth);
}

TEST(MmlToLatex, BoundsNestingAndSize)
{
    QString latex;
    // A hundred levels must still convert. An mrow writes nothing of its own, so the result is
    // just the innermost "x".
    EXPECT_FALSE(Transcode::translateMmlToLatex(
        QLatin1String("<math>") + nested("<mrow>", "<mi>x</mi>", "</mrow>", 100) + QLatin1String("</math>"), latex,
        Standard));
    EXPECT_EQ(latex, QStringLiteral("x"));
    EXPECT_FALSE(Transcode::translateMmlToLatex(
        QLatin1String("<math>") + nested("<msqrt>", "<mi>x</mi>", "</msqrt>", 3) + QLatin1String("</math>"), latex,
        Standard));
    EXPECT_EQ(latex, QStringLiteral("\\sqrt{\\sqrt{\\sqrt{x}}}"));

    // Too deep for the walk: the reader's error ends it.
    for (const char* element : {"mrow", "mfrac", "msup", "msqrt"}) {
        // The elements cover a plain row, two constructs with arguments and the square root, so
        // each kind of recursion has to respect the depth limit.
        SCOPED_TRACE(element);
        const QString open = QStringLiteral("<%1>").arg(QLatin1String(element));
        const QString close = QStringLiteral("</%1>").arg(QLatin1String(element));
        EXPECT_TRUE(Transcode::translateMmlToLatex(
            QLatin1String("<math>") + nested(open, "<mi>x</mi>", close, 5000) + QLatin1String("</math>"), latex,
            Standard));
    }

    // Elements outside the table do not nest the walk, however deep they go.
    EXPECT_FALSE(Transcode::translateMmlToLatex(
        QLatin1String("<math>") + nested("<mstyle>", "<mi>x</mi>", "</mstyle>", 3000) + QLatin1String("</math>"),
        latex, Standard));
    // The string may hold anything after the failed calls above, so this also shows that a
    // successful call starts its output afresh.
    EXPECT_EQ(latex, QStringLiteral("x"));

    const QString frame = QStringLiteral("<math><mi>x</mi></math>");
    // The 11 characters set aside are "<p>" (3), "</p>" (4) and the four spaces at the end, so the
    // whole input comes to exactly MaxInputLength.
    const QString padding(Transcode::MaxInputLength - frame.size() - 11, QLatin1Char(' '));
    const QString largest = QLatin1String("<p>") + padding + frame + QLatin1String("</p>") + QLatin1String("    ");
    // Stops the test if that sum is off, as the two checks below mean something only at the exact
    // limit. Changing the wrapper text requires changing the 11.
    ASSERT_EQ(largest.size(), Transcode::MaxInputLength);
    EXPECT_FALSE(Transcode::translateMmlToLatex(largest, latex, Standard));
    EXPECT_EQ(latex, QStringLiteral("x"));

    latex = QStringLiteral("kept");
    // One more space would be harmless as XML, so only the length can cause this refusal. It comes
    // before any output is written, unlike errors found during the walk.
    EXPECT_TRUE(Transcode::translateMmlToLatex(largest + QLatin1Char(' '), latex, Standard));
    EXPECT_EQ(latex, QStringLiteral("kept"));
}

// The conversion object keeps nothing from one document to the next.
TEST(MmlToLatex, ReusedConverterStartsAfresh)
{
    // Uses the class directly, because one object has to serve several documents. The first call
    // fails on an unknown entity and the second on input that ends inside open elements. The third
    // must then succeed and give "y" alone, so neither an error state nor an open mrow or its "x"
    // may carry over.
    MathTranscode transcode;
    QString latex;
    EXPECT_TRUE(transcode.translateXmlToLatex(QStringLiteral("<math><mi>&nbsp;</mi></math>"), latex, Standard));
    EXPECT_TRUE(transcode.translateXmlToLatex(QStringLiteral("<math><mrow><mi>x</mi>"), latex, Standard));
    EXPECT_FALSE(transcode.translateXmlToLatex(QStringLiteral("<math><mi>y</mi></math>"), latex, Standard));
    EXPECT_EQ(latex, QStringLiteral("y"));
}

} // namespace
