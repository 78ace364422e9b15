/*
 * Builds one argument list, from argv plus bundle arguments when argv brings none of its own, or
 * by tokenising a command line. Joining it back wraps elements with spaces in double quotes, which
 * the tokeniser strips again.
 */
#include "AsCommandLineArguments.h"

AsCommandLineArguments::AsCommandLineArguments(int argc, char** argv, const QString& bundleArguments)
{
    for (int i = 1; i < argc; ++i)
        m_args.append(QString::fromUtf8(argv[i]));
    const bool fromFinder = m_args.size() == 1 && m_args.first().startsWith(QLatin1String("-psn_"));
    if (!(m_args.isEmpty() || fromFinder) || bundleArguments.isNull())
        return;
    // ASCII in 256 bytes, as the bundle key is read; otherwise it reads as empty.
    QByteArray ascii = bundleArguments.toLatin1();
    bool fits = ascii.size() < 256;
    for (char c : ascii)
        fits = fits && (static_cast<unsigned char>(c) < 0x80);
    if (!fits || bundleArguments.contains(QChar(0xFFFD)))
        ascii.clear();
    // A "-psn_" argument stays first in the list. Empty parts are kept: two spaces in a row give
    // an empty element, and empty text gives one.
    m_args += QString::fromLatin1(ascii).split(QLatin1Char(' '));
}

AsCommandLineArguments::AsCommandLineArguments(const QString& commandLine)
{
    asProcessLine(commandLine);
}

QString AsCommandLineArguments::asArguments() const
{
    QStringList parts;
    for (const QString& a : m_args)
        parts.append(a.contains(QLatin1Char(' ')) ? QLatin1Char('"') + a + QLatin1Char('"') : a);
    return parts.join(QLatin1Char(' '));
}

void AsCommandLineArguments::asProcessLine(const QString& line)
{
    int i = 0;
    const int n = line.size();
    auto isQuote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
    for (;;) {
        while (i < n && line[i].isSpace())
            ++i;
        if (i >= n)
            return;
        QString token;
        QChar quote;   // null outside a quoted part
        // Quotes may open mid-token: a" b"c yields the single token a bc. An unclosed quote runs
        // to the end of the line.
        while (i < n) {
            const QChar c = line[i];
            if (!quote.isNull()) {
                ++i;
                if (c == quote)
                    quote = QChar();
                else
                    token += c;
            } else if (isQuote(c)) {
                quote = c;
                ++i;
            } else if (c == QLatin1Char('\\') && i + 1 < n && isQuote(line[i + 1])) {
                // Only outside quotes; within them a backslash is an ordinary character.
                token += line[i + 1];
                i += 2;
            } else if (c.isSpace()) {
                break;
            } else {
                token += c;
                ++i;
            }
        }
        // Appended even when empty, so a bare pair of quotes gives an empty argument.
        m_args.append(token);
    }
}
