// Both directions together: exact round trips, and pandoc as an independent
// reader of what the LaTeX means.
#include "MathTestTools.h"
#include "Transcode.h"

#include <gtest/gtest.h>

namespace {

// Checks the LaTeX and MathML translations against each other and against pandoc. The round trip
// goes from LaTeX to MathML and back, and demands the same text, with xmllint looking at the
// MathML in between. The pandoc tests compare meaning instead: both sides pass through normalised,
// so the comparison is between normal forms and not raw markup. They are skipped where pandoc is
// not installed.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(TranscodeRoundTrip, LatexComesBackFromMathmlUnchanged)
{
    struct Case {
        const char* latex;
        bool handset;
    };
    // The text is compared character for character on its return, so only spellings that the
    // reverse translation itself produces belong here. The handset flag selects another notation:
    // a cube root is \sqrt[3]{x} without it and \sqrt2{3}{x} with it.
    const Case cases[] = {
        {"\\frac{1}{2}", false}, {"x^{2}", false}, {"x_{i}", false}, {"\\sqrt{x+1}", false},
        {"\\sqrt[3]{x}", false}, {"(a+b)", false}, {"[x]", false}, {"\\sum_{i=1}^{n}i", false},
        {"\\prod_{k=1}^{n}k", false}, {"\\int_{0}^{1}x", false}, {"\\cos x", false}, {"a<b", false},
        {"1.25+xy", false}, {"\\alpha+\\beta", false}, {"\\frac{\\sqrt{2}}{2}", false},
        {"\\frac{1}{2}", true}, {"x^{2}", true}, {"x_{i}", true}, {"\\sqrt{x}", true},
        {"\\sqrt2{3}{x}", true}, {"\\ss{x}{1}{2}", true}, {"\\sum{i=1}{n}", true}, {"\\int{}{1}", true},
        {"\\int{1}{}", true}, {"cos", true}, {"(a+b)", true}, {"\xCE\xB1<\xCE\xB2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.latex) + (c.handset ? " (handset)" : " (standard)"));
        QString mathml;
        // The translate calls return false on success. A failure here ends the whole test, so
        // later cases are not tried.
        ASSERT_FALSE(Transcode::translateLatexToMml(q(c.latex), mathml, c.handset));
        EXPECT_EQ(MathTestTools::xmllintErrors(mathml), QString());
        QString latex;
        ASSERT_FALSE(Transcode::translateMmlToLatex(mathml, latex, c.handset));
        EXPECT_EQ(latex, q(c.latex));
    }
}

std::string normalised(const QString& mathml)
{
    QString error;
    const QString form = MathTestTools::normalForm(mathml, &error);
    // Without this check, two documents that both fail to parse would give two empty strings and
    // compare as equal.
    EXPECT_FALSE(form.isEmpty()) << mathml.toStdString() << ": " << error.toStdString();
    return form.toStdString();
}

TEST(TranscodePandoc, LatexToMathmlMeansWhatPandocReads)
{
    if (!MathTestTools::pandocAvailable())
        GTEST_SKIP() << "pandoc is not installed";
    const QStringList formulas = {
        "x^2", "x^{2}", "x_{i}+1", "\\frac{1}{2}", "\\frac{a+b}{2}", "\\sqrt{x}", "\\sqrt[3]{x}", "(a+b)",
        "\\sum_{i=1}^{n} i", "\\int_{0}^{1} x", "\\cos x", "a<b", "1.25xy", "\\frac{\\sqrt{2}}{2}",
    };
    QString error;
    const QStringList theirs = MathTestTools::pandocMathml(formulas, &error);
    // One pandoc run converts the whole list and the answers are paired by index, so the sizes
    // must agree before the loop.
    ASSERT_EQ(theirs.size(), formulas.size()) << error.toStdString();
    for (int i = 0; i < formulas.size(); ++i) {
        SCOPED_TRACE(formulas.at(i).toStdString());
        QString ours;
        ASSERT_FALSE(Transcode::translateLatexToMml(formulas.at(i), ours, false));
        EXPECT_EQ(normalised(ours), normalised(theirs.at(i)));
    }
}

TEST(TranscodePandoc, MathmlToLatexMeansTheSameToPandoc)
{
    if (!MathTestTools::pandocAvailable())
        GTEST_SKIP() << "pandoc is not installed";
    const QStringList documents = {
        "<math><msup><mi>x</mi><mn>2</mn></msup></math>",
        "<math><mfrac><msqrt><mn>2</mn></msqrt><mn>2</mn></mfrac></math>",
        "<math><mroot><mi>x</mi><mn>3</mn></mroot></math>",
        "<math><munderover><mo>&sum;</mo><mrow><mi>i</mi><mo>=</mo><mn>1</mn></mrow><mi>n</mi></munderover>"
        "<mi>i</mi></math>",
        "<math><mi>sin</mi><mi>x</mi></math>",
        "<math><msub><mi>x</mi><mi>i</mi></msub><mo>+</mo><mn>1</mn></math>",
        "<math><msubsup><mi>x</mi><mn>1</mn><mn>2</mn></msubsup></math>",
        "<math><mi>a</mi><mo>&lt;</mo><mi>b</mi></math>",
    };
    QStringList latex;
    for (const QString& document : documents) {
        QString converted;
        ASSERT_FALSE(Transcode::translateMmlToLatex(document, converted, false)) << document.toStdString();
        latex.append(converted);
    }
    QString error;
    const QStringList theirs = MathTestTools::pandocMathml(latex, &error);
    ASSERT_EQ(theirs.size(), documents.size()) << error.toStdString();
    for (int i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(latex.at(i).toStdString());
        // The original document is compared with pandoc's reading of our LaTeX, so an error in our
        // own LaTeX reader cannot hide one in the writer.
        EXPECT_EQ(normalised(documents.at(i)), normalised(theirs.at(i)));
    }
}

} // namespace
