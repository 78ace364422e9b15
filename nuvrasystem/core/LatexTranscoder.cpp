/*
 * Translates a small LaTeX dialect to MathML by recursive descent over a token list. tokenize cuts
 * the text, then parseSequence and parseCommand call each other and move the shared m_position
 * forward. Errors are not thrown: they set m_failed, which stops the loops, and
 * translateLatexToXml then discards the partial result. The expressionV2LatexFormat flag travels
 * through every level and changes how function names and the limits of big operators are read.
 */
#include "LatexTranscoder.h"

#include <algorithm>

namespace {

constexpr ushort kEuro = 0x20AC;
constexpr ushort kDivide = 0x00F7;

bool isAsciiDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

bool isAsciiLetter(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool isGreek(QChar c) { return c.unicode() >= 0x0391 && c.unicode() <= 0x03D6; }

bool isSymbol(QChar c) { return c.unicode() >= 0x2153 && c.unicode() <= 0x22FF; }

bool isSign(QChar c)
{
    const ushort u = c.unicode();
    return u == '!' || u == '#' || u == '$' || u == '%' || u == '&' || u == kEuro;
}

// "+" to the multiplication sign: takes in ASCII letters, digits, the
// backslash and most of Latin-1 as well.
bool isInSingleRange(QChar c) { return c.unicode() >= 0x002B && c.unicode() <= 0x00D7; }

bool isSingle(QChar c)
{
    const ushort u = c.unicode();
    return u == '(' || u == ')' || u == '*' || u == kDivide || isInSingleRange(c);
}

// Counts the characters from at on that satisfy pred. A start at or past the end gives 0, so
// callers may pass at + 1 unchecked.
template <typename Pred>
int runLength(const QString& text, int at, Pred pred)
{
    int end = at;
    while (end < text.size() && pred(text.at(end)))
        ++end;
    return end - at;
}

// Length of the longest token starting at `at`, 0 when no class matches.
int tokenLength(const QString& text, int at)
{
    const QChar c = text.at(at);
    int best = 0;
    if (c == QLatin1Char('\\')) {
        // Digits belong to a command name, which is how \sqrt2 arrives as one token, distinct from
        // \sqrt.
        const int name = runLength(text, at + 1, [](QChar x) { return isAsciiDigit(x) || isAsciiLetter(x); });
        if (name > 0)
            best = 1 + name;
    }
    const int digits = runLength(text, at, isAsciiDigit);
    best = std::max(best, digits);
    // The point joins the number only with a digit after it: "3.14" is one token, "3." gives "3"
    // and ".".
    if (digits > 0 && at + digits < text.size() && text.at(at + digits) == QLatin1Char('.')) {
        const int fraction = runLength(text, at + digits + 1, isAsciiDigit);
        if (fraction > 0)
            best = std::max(best, digits + 1 + fraction);
    }
    best = std::max(best, runLength(text, at, isAsciiLetter));
    best = std::max(best, runLength(text, at, isGreek));
    best = std::max(best, runLength(text, at, isSymbol));
    best = std::max(best, runLength(text, at, isSign));
    // Only a fallback, so that letters and digits, which lie in the single range too, still form
    // runs. Brackets, "^", "_" and a lone backslash become one-character tokens here.
    if (best == 0 && isSingle(c))
        best = 1;
    return best;
}

bool isFunctionName(const QString& name)
{
    return name == QLatin1String("cos") || name == QLatin1String("sin") || name == QLatin1String("tan")
        || name == QLatin1String("sec") || name == QLatin1String("cosec") || name == QLatin1String("cot")
        || name == QLatin1String("csc");
}

// The whole token must be digits, with at most one point that has digits on both sides.
bool isNumber(const QString& token)
{
    const int digits = runLength(token, 0, isAsciiDigit);
    if (digits == 0)
        return false;
    if (digits == token.size())
        return true;
    if (token.at(digits) != QLatin1Char('.'))
        return false;
    const int fraction = runLength(token, digits + 1, isAsciiDigit);
    return fraction > 0 && digits + 1 + fraction == token.size();
}

// The single range also covers letters and digits, so this test is only meaningful after those for
// letters and numbers.
bool isOperator(const QString& token)
{
    if (token.size() == 1 && isSymbol(token.at(0)))
        return true;
    return std::all_of(token.begin(), token.end(), [](QChar c) {
        return isInSingleRange(c) || isSign(c) || c.unicode() == kDivide || c == QLatin1Char('*');
    });
}

// Text content of a token element. The operator forms of "<" and ">" are
// fixed and serve script bases and exponents too; "&" arrives in sign runs.
QString escaped(const QString& token)
{
    QString out;
    out.reserve(token.size());
    for (const QChar c : token) {
        if (c == QLatin1Char('<'))
            out += QLatin1String("&#x003c;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&#x003e;");
        else if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else
            out += c;
    }
    return out;
}

// Keeps m_depth equal to the number of active parseLatex frames.
class DepthGuard
{
public:
    explicit DepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~DepthGuard() { --m_depth; }
    // A copy would decrement the depth a second time without having incremented it.
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& m_depth;
};

} // namespace

LatexTranscoder::LatexTranscoder() : m_position(0), m_failed(false), m_depth(0) {}

LatexTranscoder::~LatexTranscoder() = default;

// Characters of no known class separate tokens but leave no trace: "a b" gives "a" and "b", while
// "ab" is one token.
QStringList LatexTranscoder::tokenize(const QString& latex)
{
    QStringList tokens;
    int at = 0;
    while (at < latex.size()) {
        const int length = tokenLength(latex, at);
        if (length == 0) {
            ++at; // white space, quotes and letters outside the known ranges
            continue;
        }
        tokens.append(latex.mid(at, length));
        at += length;
    }
    return tokens;
}

// Returns true on failure, not on success, and then leaves mathml untouched. Empty input is no
// failure and gives an empty math element. All parse state is set anew, so one object can
// translate repeatedly, but not from two threads at once.
bool LatexTranscoder::translateLatexToXml(const QString& latex, QString& mathml, bool expressionV2LatexFormat)
{
    m_tokens = tokenize(latex);
    m_position = 0;
    m_failed = false;
    m_depth = 0;
    const QString body = parseLatex(expressionV2LatexFormat);
    if (m_failed)
        return true;
    mathml = QLatin1String("<math>\n") + body + QLatin1String("</math>");
    return false;
}

QString LatexTranscoder::parseLatex(bool expressionV2LatexFormat)
{
    return parseLatex(QString(), expressionV2LatexFormat);
}

QString LatexTranscoder::parseLatex(const QString& terminator, bool expressionV2LatexFormat)
{
    return parseSequence(terminator, expressionV2LatexFormat, false);
}

// Reads items until the terminator; an empty terminator means the top level, which ends with the
// tokens. The terminator itself is consumed. With closesBeforeScript it is recognised before the
// look at a following "^" or "_".
QString LatexTranscoder::parseSequence(const QString& terminator, bool expressionV2LatexFormat, bool closesBeforeScript)
{
    const DepthGuard guard(m_depth);
    // Bounds the recursion, so deeply nested brackets end in a failed translation rather than an
    // exhausted stack.
    if (m_depth > MaxDepth) {
        validate(false, QStringLiteral("nesting depth"));
        return QString();
    }

    QString result;
    // Counts the elements in result. A closed sequence of two or more is wrapped in one mrow,
    // because parents such as mfrac take a fixed number of children: in \frac{a+b}{2} the
    // numerator has three items and must become one child.
    int items = 0;
    bool matched = false;
    while (m_position < m_tokens.size() && !m_failed) {
        const QString token = nextToken();

        if (closesBeforeScript && token == terminator) {
            matched = true;
            if (items >= 2)
                result = QLatin1String("<mrow>\n") + result + QLatin1String("</mrow>\n");
            break;
        }

        // A command that parseCommand does not know has consumed nothing further, so the token
        // goes on through the checks below.
        if (token.size() >= 2 && token.at(0) == QLatin1Char('\\')
            && parseCommand(token, expressionV2LatexFormat, result)) {
            ++items;
            continue;
        }

        // Scripts are looked for before the token is classified, since the token becomes the base
        // whatever its kind. The whole token is taken: in "ab^2" the base is "ab".
        const QString script = peekNextToken();
        if (script == QLatin1String("^") || script == QLatin1String("_")) {
            ++m_position;
            QString argument;
            if (peekNextToken() == QLatin1String("{")) {
                ++m_position;
                argument = parseLatex(QStringLiteral("}"), expressionV2LatexFormat);
            } else {
                // Without braces the whole next token is the argument, so "x^12" has the exponent
                // 12. With nothing left, nextToken marks the failure.
                argument = QLatin1String("<mn>") + escaped(nextToken()) + QLatin1String("</mn>");
            }
            // "x^{}" is refused, as a script element needs both children.
            validate(!argument.isEmpty(), QStringLiteral("script argument"));
            const QLatin1String element(script == QLatin1String("^") ? "msup" : "msub");
            result += QLatin1Char('<') + element + QLatin1String(">\n<mi>") + escaped(token)
                + QLatin1String("</mi>\n") + argument + QLatin1String("</") + element + QLatin1String(">\n");
            ++items;
            continue;
        }

        // Must come before the letter case, which would split "sin" into three identifiers.
        if (isFunctionName(token)) {
            result += QLatin1String("<mi>") + token + QLatin1String("</mi>\n");
            ++items;
            continue;
        }

        if (token == QLatin1String("[") || token == QLatin1String("{") || token == QLatin1String("(")) {
            const QString closer = token == QLatin1String("[") ? QStringLiteral("]")
                : token == QLatin1String("{")                  ? QStringLiteral("}")
                                                               : QStringLiteral(")");
            // The recursive call consumes the closer, so both brackets are written out here. An
            // empty pair such as "()" is accepted.
            const QString group = parseLatex(closer, expressionV2LatexFormat);
            result += QLatin1String("<mrow>\n<mo>") + token + QLatin1String("</mo>\n") + group
                + QLatin1String("<mo>") + closer + QLatin1String("</mo>\n</mrow>\n");
            ++items;
            continue;
        }

        if (token == QLatin1String("]") || token == QLatin1String("}") || token == QLatin1String(")")) {
            // Any closing bracket ends an open sequence, but only the expected one counts as
            // matched: "(a]" stops at "]" and fails after the loop.
            if (!terminator.isEmpty()) {
                if (token == terminator)
                    matched = true;
                if (items >= 2)
                    result = QLatin1String("<mrow>\n") + result + QLatin1String("</mrow>\n");
                break;
            }
            m_failed = true; // closes nothing
        }

        if (token.at(0).isLetter()) {
            // Neighbouring letters are separate variables: "ab" gives two mi elements and adds two
            // items, so it gets an mrow inside a group.
            for (const QChar c : token)
                result += QLatin1String("<mi>") + c + QLatin1String("</mi>\n");
            items += token.size();
            continue;
        }

        if (isNumber(token)) {
            result += QLatin1String("<mn>") + token + QLatin1String("</mn>\n");
            ++items;
            continue;
        }

        if (isOperator(token)) {
            result += QLatin1String("<mo>") + escaped(token) + QLatin1String("</mo>\n");
            ++items;
            continue;
        }
        // Anything else is dropped.
    }
    // Catches input that ends before its closer, such as "(a", as well as a wrong closer.
    if (!terminator.isEmpty() && !matched)
        m_failed = true;
    return result;
}

// Reads one braced argument. If the brace is missing, the failure flag makes the parse below
// return at once with an empty string.
QString LatexTranscoder::parseGroup(bool expressionV2LatexFormat)
{
    validate(nextToken() == QLatin1String("{"), QStringLiteral("group opens with {"));
    return parseLatex(QStringLiteral("}"), expressionV2LatexFormat);
}

// Appends the element for a known command to result and returns true, even if its arguments
// failed; m_failed carries that. Returning false means that no token was consumed and result is
// unchanged.
bool LatexTranscoder::parseCommand(const QString& command, bool expressionV2LatexFormat, QString& result)
{
    const QString name = command.mid(1);

    if (!expressionV2LatexFormat && isFunctionName(name)) {
        result += QLatin1String("<mi>") + name + QLatin1String("</mi>\n");
        return true;
    }

    if (name == QLatin1String("frac")) {
        // Each group is read in a statement of its own, because reading moves m_position and the
        // order of the groups matters.
        const QString numerator = parseGroup(expressionV2LatexFormat);
        validate(!numerator.isEmpty(), QStringLiteral("numerator"));
        const QString denominator = parseGroup(expressionV2LatexFormat);
        validate(!denominator.isEmpty(), QStringLiteral("denominator"));
        result += QLatin1String("<mfrac>\n") + numerator + denominator + QLatin1String("</mfrac>\n");
        return true;
    }

    if (name == QLatin1String("sqrt")) {
        // Both forms start here: \sqrt{x} has only a radicand, \sqrt[3]{x} has an index first.
        const QString open = nextToken();
        validate(open == QLatin1String("{") || open == QLatin1String("["), QStringLiteral("root opens with { or ["));
        QString index;
        if (open == QLatin1String("[")) {
            // The sequence consumes "]", so the next token must open the radicand.
            index = parseLatex(QStringLiteral("]"), expressionV2LatexFormat);
            validate(!index.isEmpty(), QStringLiteral("root index"));
            validate(nextToken() == QLatin1String("{"), QStringLiteral("radicand opens with {"));
        }
        const QString radicand = parseLatex(QStringLiteral("}"), expressionV2LatexFormat);
        validate(!radicand.isEmpty(), QStringLiteral("radicand"));
        if (open == QLatin1String("["))
            result += QLatin1String("<mroot>\n") + radicand + index + QLatin1String("</mroot>\n");
        else
            result += QLatin1String("<msqrt>\n") + radicand + QLatin1String("</msqrt>\n");
        return true;
    }

    // The braced form of an indexed root: \sqrt2{3}{x} reads the index 3, then x. The mroot
    // element wants them the other way round, radicand first.
    if (name == QLatin1String("sqrt2")) {
        const QString index = parseGroup(expressionV2LatexFormat);
        validate(!index.isEmpty(), QStringLiteral("root index"));
        const QString radicand = parseGroup(expressionV2LatexFormat);
        validate(!radicand.isEmpty(), QStringLiteral("radicand"));
        result += QLatin1String("<mroot>\n") + radicand + index + QLatin1String("</mroot>\n");
        return true;
    }

    // Two spellings are read: \sum_{a}^{b} normally, and \sum{a}{b}, the form expected with
    // expressionV2LatexFormat. The first step therefore takes "_" and "{" in the one case and just
    // "{" in the other.
    if (name == QLatin1String("sum") || name == QLatin1String("int") || name == QLatin1String("prod")) {
        // The brace tokens are taken unchecked: a big operator always consumes
        // two groups.
        if (nextToken() == QLatin1String("_") && !expressionV2LatexFormat)
            nextToken();
        // In \sum_{lower}^{upper} the closing brace of the lower limit is
        // followed by "^" and would otherwise be read as the base of a
        // superscript, leaving the limit unclosed.
        const QString lower = parseSequence(QStringLiteral("}"), expressionV2LatexFormat, !expressionV2LatexFormat);
        // The same step for the upper limit: "^" and its brace, or the brace alone.
        if (nextToken() == QLatin1String("^") && !expressionV2LatexFormat)
            nextToken();
        const QString upper = parseLatex(QStringLiteral("}"), expressionV2LatexFormat);
        // The command name becomes an entity reference, so sum yields &sum; as the operator.
        const QString op = QLatin1String("<mo>&") + name + QLatin1String(";</mo>\n");
        if (!lower.isEmpty() && !upper.isEmpty())
            result += QLatin1String("<munderover>\n") + op + lower + upper + QLatin1String("</munderover>\n");
        else if (!lower.isEmpty())
            result += QLatin1String("<munder>\n") + op + lower + QLatin1String("</munder>\n");
        else if (!upper.isEmpty())
            result += QLatin1String("<mover>\n") + op + upper + QLatin1String("</mover>\n");
        else
            result += op;
        return true;
    }

    // Takes three groups, base, subscript and superscript, and all three pairs of braces must be
    // there. Either script may be empty: \ss{x}{}{2} gives a plain msup, and with both empty only
    // the base remains.
    if (name == QLatin1String("ss")) {
        const QString base = parseGroup(expressionV2LatexFormat);
        validate(!base.isEmpty(), QStringLiteral("script base"));
        const QString sub = parseGroup(expressionV2LatexFormat);
        const QString sup = parseGroup(expressionV2LatexFormat);
        if (!sub.isEmpty() && !sup.isEmpty())
            result += QLatin1String("<msubsup>\n") + base + sub + sup + QLatin1String("</msubsup>\n");
        else if (!sup.isEmpty())
            result += QLatin1String("<msup>\n") + base + sup + QLatin1String("</msup>\n");
        else if (!sub.isEmpty())
            result += QLatin1String("<msub>\n") + base + sub + QLatin1String("</msub>\n");
        else
            result += base;
        return true;
    }

    return false;
}

// Only ever sets the flag, so an early failure survives later checks that pass. The message is not
// kept.
void LatexTranscoder::validate(bool condition, QString message)
{
    Q_UNUSED(message);
    if (!condition)
        m_failed = true;
}

// Running out of tokens is a failure here. The empty string returned also matches no expected
// bracket, so callers need no check of their own.
QString LatexTranscoder::nextToken()
{
    if (m_position >= m_tokens.size()) {
        m_failed = true;
        return QString();
    }
    return m_tokens.at(m_position++);
}

// Unlike nextToken, the end of input is no failure here, since a token may well be the last one.
QString LatexTranscoder::peekNextToken() const
{
    return m_position < m_tokens.size() ? m_tokens.at(m_position) : QString();
}
