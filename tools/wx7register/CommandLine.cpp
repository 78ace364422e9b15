/*
 * Picks close requests out of the arguments by dropping one character from each and comparing the
 * lower-cased rest.
 */
#include "CommandLine.h"

namespace commandline {

QStringList closeMessages(const QStringList& arguments)
{
    QStringList messages;
    for (const QString& argument : arguments)
        if (argument.mid(1).toLower() == QLatin1String("close"))
            messages << QStringLiteral("!close");
    return messages;
}

} // namespace commandline
