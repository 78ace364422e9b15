/*
 * Checks and compares MathML by running outside programs and by reducing a document to one flat
 * string. Both programs go through run(), which feeds standard input and hands back the exit code,
 * the output and the error text. For the flat string, readElement() builds a tree of nodes and
 * render() turns it into a list of items. The entity doctype goes in front of the document on both
 * XML paths, because an XML parser does not know names such as &sum; by itself. Problems are
 * returned as text, so the calling test decides what fails.
 */
#include "MathTestTools.h"

#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

namespace MathTestTools {

namespace {

// Character data directly inside the element is gathered in one string apart from the children, so
// the order of text and child elements is not kept. Attributes are not stored.
struct Node {
    QString name;
    QString text;
    QVector<Node> children;
};

// Expects the reader to stand on a start tag and returns true once the matching end tag is
// consumed, which leaves a parent's loop at the right place for the next sibling. It returns false
// when input ends or an error occurs first, since atEnd() is true in both cases. The name comes
// without its namespace prefix.
bool readElement(QXmlStreamReader& reader, Node& node)
{
    node.name = reader.name().toString();
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            Node child;
            if (!readElement(reader, child))
                return false;
            node.children.append(child);
        } else if (token == QXmlStreamReader::Characters) {
            // Appended rather than assigned, because a comment or child element splits the text
            // into several Characters tokens.
            node.text += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            return true;
        }
    }
    return false;
}

bool isRow(const QString& name)
{
    return name == QLatin1String("math") || name == QLatin1String("mrow") || name == QLatin1String("semantics")
        || name == QLatin1String("mstyle");
}

bool isFunctionName(const QString& text)
{
    static const QStringList names = {QStringLiteral("sin"), QStringLiteral("cos"), QStringLiteral("tan"),
                                      QStringLiteral("sec"), QStringLiteral("csc"), QStringLiteral("cot")};
    return names.contains(text);
}

QString scriptName(const QString& name)
{
    if (name == QLatin1String("munderover"))
        return QStringLiteral("msubsup");
    if (name == QLatin1String("munder"))
        return QStringLiteral("msub");
    if (name == QLatin1String("mover"))
        return QStringLiteral("msup");
    return name;
}

// Declared ahead because render() and renderArgument() call each other.
void render(const Node& node, QStringList& items);

// Brackets keep an argument of several items together, so a fraction of a+b over 2 reads
// "mfrac([i:a o:+ i:b],n:2)". A single item goes without them, which makes a lone token equal to
// the same token inside an mrow. An argument with no items becomes "[]" and so keeps its position.
QString renderArgument(const Node& node)
{
    QStringList items;
    render(node, items);
    return items.size() == 1 ? items.first() : QLatin1Char('[') + items.join(QLatin1Char(' ')) + QLatin1Char(']');
}

void render(const Node& node, QStringList& items)
{
    const QString& name = node.name;
    if (name.startsWith(QLatin1String("annotation")))
        return;
    if (isRow(name)) {
        for (const Node& child : node.children)
            render(child, items);
        return;
    }
    if (name == QLatin1String("mi") || name == QLatin1String("mn") || name == QLatin1String("mo")) {
        const QString text = node.text.trimmed();
        // U+2061 to U+2063 are function application, invisible times and invisible separator,
        // which one producer may write and another leave out.
        if (text.isEmpty() || text == QChar(0x2061) || text == QChar(0x2062) || text == QChar(0x2063))
            return;
        // Drops the leading "m" of the tag, so an mi holding x becomes "i:x". Function names get
        // "fn" instead, whether they came as mi or mo.
        const QString kind = isFunctionName(text) ? QStringLiteral("fn") : name.mid(1);
        items.append(kind + QLatin1Char(':') + text);
        return;
    }
    // A square root takes any number of children as one implied row, so they are listed without
    // brackets and an inner mrow makes no difference.
    if (name == QLatin1String("msqrt")) {
        QStringList inner;
        for (const Node& child : node.children)
            render(child, inner);
        items.append(QLatin1String("sqrt(") + inner.join(QLatin1Char(' ')) + QLatin1Char(')'));
        return;
    }
    QStringList arguments;
    for (const Node& child : node.children)
        arguments.append(renderArgument(child));
    items.append(scriptName(name) + QLatin1Char('(') + arguments.join(QLatin1Char(',')) + QLatin1Char(')'));
}

// Writes *exitCode and *out only when the program has finished. Callers therefore start the code
// at -1, which keeps a program that did not start or ran out of time from looking successful.
QString run(const QString& program, const QStringList& arguments, const QByteArray& input, int* exitCode,
            QByteArray* out)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return program + QLatin1String(" did not start");
    process.write(input);
    // Signals the end of input; a program reading to the end of standard input would otherwise
    // wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed process to end before the QProcess object is destroyed.
        process.waitForFinished();
        return program + QLatin1String(" did not finish");
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    *out = process.readAllStandardOutput();
    // A successful run may also leave text here, such as warnings, so callers go by the exit code.
    return QString::fromUtf8(process.readAllStandardError());
}

} // namespace

QString mathmlEntityDoctype()
{
    return QStringLiteral("<!DOCTYPE math [<!ENTITY sum '&#x2211;'><!ENTITY int '&#x222B;'>"
                          "<!ENTITY prod '&#x220F;'>]>\n");
}

QString xmllintErrors(const QString& mathml)
{
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty())
        return QStringLiteral("xmllint not found (Debian package libxml2-utils)");
    int exitCode = -1;
    QByteArray out;
    const QString errors = run(xmllint, {QStringLiteral("--noout"), QStringLiteral("-")},
                               (mathmlEntityDoctype() + mathml).toUtf8(), &exitCode, &out);
    if (exitCode == 0)
        return QString();
    // An empty string means success to the caller, so a silent failure needs a message of its own.
    return errors.isEmpty() ? QStringLiteral("xmllint failed") : errors;
}

bool pandocAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pandoc")).isEmpty();
}

QStringList pandocMathml(const QStringList& formulas, QString* error)
{
    // One paragraph per formula, so one run serves the whole table.
    QString document;
    // A formula must not contain a dollar sign or a blank line, as either would upset the
    // paragraphs and the count checked below.
    for (const QString& formula : formulas)
        document += QLatin1Char('$') + formula + QLatin1String("$\n\n");
    int exitCode = -1;
    QByteArray html;
    const QString errors = run(QStandardPaths::findExecutable(QStringLiteral("pandoc")),
                               {QStringLiteral("-f"), QStringLiteral("latex"), QStringLiteral("-t"),
                                QStringLiteral("html"), QStringLiteral("--mathml")},
                               document.toUtf8(), &exitCode, &html);
    if (exitCode != 0) {
        *error = errors;
        return {};
    }
    QStringList result;
    const QString text = QString::fromUtf8(html);
    int from = 0;
    for (;;) {
        const int start = text.indexOf(QLatin1String("<math"), from);
        if (start < 0)
            break;
        const int end = text.indexOf(QLatin1String("</math>"), start);
        if (end < 0)
            break;
        // Steps over the 7 characters of "</math>", so the copied piece includes its end tag and
        // the next search starts behind it.
        from = end + 7;
        result.append(text.mid(start, from - start));
    }
    // Results are matched to formulas by position alone. One formula without a math element would
    // shift all later ones, so a differing count discards everything.
    if (result.size() != formulas.size()) {
        *error = QStringLiteral("pandoc gave %1 formulas for %2").arg(result.size()).arg(formulas.size());
        return {};
    }
    return result;
}

QString normalForm(const QString& mathml, QString* error)
{
    QXmlStreamReader reader(mathmlEntityDoctype() + mathml);
    Node root;
    bool read = false;
    // Stops after the root element is complete; what follows the root is not read and cannot raise
    // an error.
    while (!reader.atEnd() && !read) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            read = readElement(reader, root);
    }
    if (!read || reader.hasError()) {
        if (error)
            *error = reader.errorString();
        return QString();
    }
    QStringList items;
    render(root, items);
    return items.join(QLatin1Char(' '));
}

} // namespace MathTestTools
