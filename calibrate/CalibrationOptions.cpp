/*
 * Reads the arguments once from left to right, so a repeated option keeps its last value.
 */
#include "CalibrationOptions.h"

#include <QRegularExpression>

CalibrationOptions parseCommandLine(const QStringList& arguments)
{
    // "--" must come before "-": "--points" then splits into an empty piece and "points", while
    // the reverse order would leave the second piece empty.
    static const QRegularExpression separators(QStringLiteral("--|-|/"));
    CalibrationOptions options;
    for (int i = 0; i < arguments.size(); ++i) {
        const QStringList pieces = arguments[i].split(separators);
        if (pieces.size() < 2)
            continue;
        const QString& name = pieces[1];
        if (name == QLatin1String("instance") || name == QLatin1String("points")) {
            // The next argument is the value, consumed even when it is missing.
            const QString value = i + 1 < arguments.size() ? arguments[++i] : QString();
            bool ok = false;
            if (name == QLatin1String("instance")) {
                // Hexadecimal, so "1F" gives 31. A missing value is an empty string, fails to
                // convert and gives 0.
                const uint v = value.trimmed().toUInt(&ok, 16);
                options.instance = ok ? v : 0;
            } else {
                const int v = value.toInt(&ok, 10);
                options.points = ok ? v : 0;
            }
        } else if (name == QLatin1String("touch")) {
            options.touch = true;
        }
    }
    return options;
}
