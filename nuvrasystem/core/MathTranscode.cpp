/*
 * Turns MathML into LaTeX by pulling tokens from a QXmlStreamReader in a recursive descent. The
 * string overload puts a document type with the entity declarations before the input; the reader
 * overload resets the state and calls parseMathML until the input ends, joining the items it
 * returns. parseMathML calls itself for operands, and parseChildren gathers the items of a row or
 * a root. They all share the reader's position, so the order of the calls decides which operand is
 * which. Both translate overloads return true for failure.
 */
#include "MathTranscode.h"

#include <QXmlStreamReader>

namespace {

// One XML entity: its name without the ampersand and semicolon, and the UTF-16 text it expands to.
struct EntityDeclaration {
    const char* name;
    const char16_t* replacement;
};

// Several values differ from the MathML entity set on purpose: the big
// operators become LaTeX commands, and setmn, macr, mid, circ and sim the
// ASCII characters that LaTeX uses for them.
const EntityDeclaration kEntities[] = {
    {"sum", u"\\sum"}, {"prod", u"\\prod"}, {"int", u"\\int"},
    {"minus", u"-"},
    {"times", u"\u00D7"}, {"divide", u"\u00F7"},
    {"plusmn", u"\u00B1"}, {"PlusMinus", u"\u00B1"},
    {"mnplus", u"\u2213"},
    {"InvisibleTimes", u"\u2062"},
    {"euro", u"\u20AC"},
    {"infin", u"\u221E"}, {"prop", u"\u221D"},
    {"ang", u"\u2220"}, {"angle", u"\u2220"},
    {"angrt", u"\u221F"}, {"vangrt", u"\u221F"}, {"angmsd", u"\u221F"},
    {"angrtvb", u"\u22BE"}, {"angrtvbd", u"\u22BE"}, {"angsph", u"\u22BE"},
    {"setmn", u"\\"},
    {"perp", u"\u22A5"},
    {"macr", u"_"},
    {"mid", u"|"},
    {"circ", u"^"}, {"Hat", u"^"},
    {"there4", u"\u2234"}, {"becaus", u"\u2235"}, {"forall", u"\u2200"}, {"isinv", u"\u2208"},
    {"cap", u"\u2229"}, {"cup", u"\u222A"}, {"uplus", u"\u228E"},
    {"Gamma", u"\u0393"}, {"Delta", u"\u0394"}, {"Theta", u"\u0398"}, {"Lambda", u"\u039B"},
    {"Xi", u"\u039E"}, {"Pi", u"\u03A0"}, {"Sigma", u"\u03A3"}, {"Upsilon", u"\u03A5"},
    {"Phi", u"\u03A6"}, {"Psi", u"\u03A8"}, {"Omega", u"\u03A9"},
    {"alpha", u"\u03B1"}, {"beta", u"\u03B2"}, {"gamma", u"\u03B3"}, {"delta", u"\u03B4"},
    {"epsi", u"\u03B5"}, {"zeta", u"\u03B6"}, {"eta", u"\u03B7"}, {"theta", u"\u03B8"},
    {"iota", u"\u03B9"}, {"kappa", u"\u03BA"}, {"lambda", u"\u03BB"}, {"mu", u"\u03BC"},
    {"nu", u"\u03BD"}, {"xi", u"\u03BE"}, {"omicron", u"\u03BF"}, {"pi", u"\u03C0"},
    {"rho", u"\u03C1"},
    {"sigmav", u"\u03C2"}, {"sigma", u"\u03C3"}, {"tau", u"\u03C4"}, {"upsi", u"\u03C5"},
    {"phi", u"\u03C6"}, {"chi", u"\u03C7"}, {"psi", u"\u03C8"}, {"omega", u"\u03C9"},
    {"larr", u"\u2190"}, {"rarr", u"\u2192"}, {"uarr", u"\u2191"}, {"darr", u"\u2193"},
    {"ne", u"\u2260"}, {"le", u"\u2264"}, {"ge", u"\u2265"}, {"equiv", u"\u2261"}, {"ap", u"\u2248"},
    {"sim", u"~"},
    {"thinsp", u"\u2009"},
    {"DifferentialD", u"d"},
    {"deg", u"\u00B0"},
};
// A row added or removed must be matched by this number, or the build stops.
static_assert(sizeof(kEntities) / sizeof(kEntities[0]) == 83, "entity table");

// Writes one declaration per table row, for example <!ENTITY ne '≠'>. A replacement must also be
// free of ampersands and percent signs, which XML treats specially inside an entity value.
QString buildEntityDeclarations()
{
    QString text = QStringLiteral("<!DOCTYPE mml [\n");
    for (const EntityDeclaration& entity : kEntities) {
        // No replacement contains an apostrophe, so it can delimit the value.
        text += QLatin1String("<!ENTITY ") + QLatin1String(entity.name) + QLatin1String(" '")
            + QString::fromUtf16(entity.replacement) + QLatin1String("'>\n");
    }
    text += QLatin1String("]>");
    return text;
}

// Keeps m_depth equal to the number of active parseMathML frames.
class DepthGuard
{
public:
    explicit DepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~DepthGuard() { --m_depth; }
    // A copy would lower the shared counter a second time when destroyed.
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& m_depth;
};

// Elements dropped together with everything inside them.
bool isSkippedElement(const QStringRef& name)
{
    return name == QLatin1String("mtext") || name == QLatin1String("mphantom")
        || name == QLatin1String("mspace") || name == QLatin1String("template");
}

} // namespace

// Built once, during static initialisation. Static initialisers in other source files must not
// convert MathML, since their order relative to this one is not fixed.
const QString MathTranscode::m_entityDeclarations = buildEntityDeclarations();

MathTranscode::MathTranscode()
    : m_functionNames({QStringLiteral("cos"), QStringLiteral("sin"), QStringLiteral("tan"),
                       QStringLiteral("sec"), QStringLiteral("cosec"), QStringLiteral("cot")})
    , m_failed(false)
    , m_insideMath(false)
    , m_depth(0)
{
}

MathTranscode::~MathTranscode() = default;

// Lets one object serve several conversions: without it, input that broke off inside a math
// element would leave m_insideMath set for the next one.
void MathTranscode::init()
{
    m_failed = false;
    m_insideMath = false;
    m_depth = 0;
}

bool MathTranscode::translateXmlToLatex(const QString& mathml, QString& latex, bool expressionV2LatexFormat)
{
    // No entity resolver is installed and the input cannot bring a document
    // type of its own (a second one is a reader error), so only the entities
    // declared above and XML's own five can ever be expanded.
    QXmlStreamReader reader(m_entityDeclarations + mathml);
    return translateXmlToLatex(&reader, latex, expressionV2LatexFormat);
}

bool MathTranscode::translateXmlToLatex(QXmlStreamReader* reader, QString& latex, bool expressionV2LatexFormat)
{
    init();
    // Cleared at once, so on failure the caller's old text is lost, and latex may hold the items
    // completed before the error.
    latex.clear();
    while (!reader->atEnd() && !reader->hasError()) {
        const QString item = parseMathML(reader, expressionV2LatexFormat);
        if (!m_failed && !item.isEmpty())
            latex += item;
    }
    return reader->hasError() ? true : m_failed;
}

// Reads up to the end of one item and returns its LaTeX. Outside a math element it returns after a
// single token, with an empty string, and the caller's loop tries again.
QString MathTranscode::parseMathML(QXmlStreamReader* reader, bool expressionV2LatexFormat)
{
    const DepthGuard guard(m_depth);
    if (m_depth > MaxDepth) {
        // A reader error ends every loop above this frame at once.
        reader->raiseError(QStringLiteral("Elements nested too deeply"));
        // Set here because this early return bypasses the error check at the end of the method.
        m_failed = true;
        return QString();
    }

    QString item;
    while (!reader->atEnd()) {
        const QXmlStreamReader::TokenType token = reader->readNext();
        // The reference points into the reader's buffer: use it before the
        // reader moves on.
        const QStringRef name = reader->name();

        if (token == QXmlStreamReader::StartElement && name == QLatin1String("math")) {
            m_insideMath = true;
            item.clear();
            continue;
        }
        if (!m_insideMath)
            return item;
        // Text directly between elements, such as indentation, is ignored; the text that counts is
        // read by readElementText below.
        if (token == QXmlStreamReader::Characters)
            continue;
        // Reached with an empty item at the end of a parent element, which tells parseChildren to
        // stop, or with a finished item when a fraction or script has consumed its operands and
        // continued the loop.
        if (token == QXmlStreamReader::EndElement) {
            if (name == QLatin1String("math"))
                m_insideMath = false;
            break;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;

        if (isSkippedElement(name)) {
            reader->skipCurrentElement();
            continue;
        }
        if (name == QLatin1String("mrow")) {
            item += parseChildren(reader, name, expressionV2LatexFormat);
            break;
        }
        if (name == QLatin1String("mi")) {
            // readElementText leaves the reader on the end tag and raises an error if it meets a
            // child element, which fails the conversion.
            const QString text = reader->readElementText().simplified();
            // The trailing space keeps a following letter out of the command: sin and then x give
            // "\sin x". In the V2 format the name stays bare, so as a base it does not count as a
            // command in the script branches below.
            if (!expressionV2LatexFormat && isFunctionName(text))
                item += QLatin1Char('\\') + text + QLatin1Char(' ');
            else
                item += text;
            break;
        }
        if (name == QLatin1String("mn") || name == QLatin1String("mo") || name == QLatin1String("latex")) {
            // Entities are already expanded in this text: an mo holding &sum; yields "\sum", whose
            // backslash selects the slot form for scripts in the V2 format.
            item += reader->readElementText().simplified();
            break;
        }
        if (name == QLatin1String("msqrt")) {
            const QString radicand = parseChildren(reader, name, expressionV2LatexFormat);
            item += QLatin1String("\\sqrt{") + radicand + QLatin1Char('}');
            break;
        }
        if (name == QLatin1String("mfrac")) {
            // Kept as separate statements because each call advances the reader, and the operands
            // of one expression could be evaluated in either order. 1 over 2 gives "\frac{1}{2}".
            const QString numerator = parseMathML(reader, expressionV2LatexFormat);
            const QString denominator = parseMathML(reader, expressionV2LatexFormat);
            item += QLatin1String("\\frac{") + numerator + QLatin1String("}{") + denominator + QLatin1Char('}');
            // Continues and does not break, so that the loop goes on to read the closing tag. This
            // relies on the element having exactly as many children as were read.
            continue;
        }
        if (name == QLatin1String("mroot")) {
            // MathML puts the radicand first, LaTeX the index: x with index 3 becomes
            // "\sqrt[3]{x}", or "\sqrt2{3}{x}" in the V2 format.
            const QString radicand = parseMathML(reader, expressionV2LatexFormat);
            const QString index = parseMathML(reader, expressionV2LatexFormat);
            if (expressionV2LatexFormat)
                item += QLatin1String("\\sqrt2{") + index + QLatin1String("}{") + radicand + QLatin1Char('}');
            else
                item += QLatin1String("\\sqrt[") + index + QLatin1String("]{") + radicand + QLatin1Char('}');
            continue;
        }
        if (name == QLatin1String("msup") || name == QLatin1String("mover")) {
            const QString base = parseMathML(reader, expressionV2LatexFormat);
            const QString sup = parseMathML(reader, expressionV2LatexFormat);
            // In the V2 format a command takes two slots, lower and then upper, so the unused
            // lower one is written empty: "\sum" with n above gives "\sum{}{n}", while x with 2
            // stays "x^{2}".
            if (expressionV2LatexFormat && base.startsWith(QLatin1Char('\\')))
                item += base + QLatin1String("{}{") + sup + QLatin1Char('}');
            else
                item += base + QLatin1String("^{") + sup + QLatin1Char('}');
            continue;
        }
        if (name == QLatin1String("msub") || name == QLatin1String("munder")) {
            const QString base = parseMathML(reader, expressionV2LatexFormat);
            const QString sub = parseMathML(reader, expressionV2LatexFormat);
            // The mirror case: the upper slot is empty, as in "\sum{i}{}".
            if (expressionV2LatexFormat && base.startsWith(QLatin1Char('\\')))
                item += base + QLatin1Char('{') + sub + QLatin1String("}{}");
            else
                item += base + QLatin1String("_{") + sub + QLatin1Char('}');
            continue;
        }
        if (name == QLatin1String("msubsup") || name == QLatin1String("munderover")) {
            const QString base = parseMathML(reader, expressionV2LatexFormat);
            const QString sub = parseMathML(reader, expressionV2LatexFormat);
            const QString sup = parseMathML(reader, expressionV2LatexFormat);
            // x with 1 below and 2 above gives "x_{1}^{2}"; in the V2 format it gives
            // "\ss{x}{1}{2}", and a command base such as "\sum" takes the two scripts directly as
            // "\sum{1}{2}".
            if (!expressionV2LatexFormat)
                item += base + QLatin1String("_{") + sub + QLatin1String("}^{") + sup + QLatin1Char('}');
            else if (base.startsWith(QLatin1Char('\\')))
                item += base + QLatin1Char('{') + sub + QLatin1String("}{") + sup + QLatin1Char('}');
            else
                item += QLatin1String("\\ss{") + base + QLatin1String("}{") + sub + QLatin1String("}{") + sup
                    + QLatin1Char('}');
            continue;
        }
        // Any other element: only its start tag is taken; the callers read its
        // content as if it stood in the element's place.
        break;
    }
    if (reader->hasError())
        m_failed = true;
    return item;
}

QString MathTranscode::parseChildren(QXmlStreamReader* reader, const QStringRef& name, bool expressionV2LatexFormat)
{
    // Copied because the reference points into the reader's buffer, which the next read may
    // change.
    const QString element = name.toString();
    QString result;
    for (;;) {
        result += parseMathML(reader, expressionV2LatexFormat);
        // For a root holding x, + and 1, three calls end on the children's end tags and add their
        // text; the fourth reads the root's own end tag, adds nothing and stops the loop with
        // "x+1". A reader error also stops it, since the token is then no end tag.
        if (reader->tokenType() != QXmlStreamReader::EndElement || reader->name() == element)
            break;
    }
    return result;
}

// Matches a name anywhere in the text and in either case, so "arcsin" counts as a function too and
// becomes "\arcsin ".
bool MathTranscode::isFunctionName(const QString& text) const
{
    for (const QString& function : m_functionNames) {
        if (text.contains(function, Qt::CaseInsensitive))
            return true;
    }
    return false;
}
