/*
 * Turns a typed line into one command by trying patterns in a fixed order, the first match
 * winning. An optional device prefix is cut off before that, so the patterns see only the rest of
 * the line. A line that matches nothing, or has an unusable device number or repeat count, comes
 * back with kind None.
 */
#include "MonitorCommand.h"

#include <QRegExp>

#include <climits>

namespace {

// In milliseconds; a shorter timer period is raised to this.
constexpr int kMinimumPeriod = 250;

int debugLevel(const QString& name)
{
    if (name == "off")
        return 0;
    if (name == "release")
        return 1;
    if (name == "information" || name == "info")
        return 4;
    if (name == "verbose")
        return 5;
    return 6;   // megaverbose, max
}

int destinationCode(QChar c)
{
    switch (c.toLatin1()) {
    case 's': return 0;
    case 'p': return 1;
    case 'd': return 2;
    default: return 3;   // n
    }
}

} // namespace

MonitorCommand MonitorCommand::parse(const QString& line, int deviceCount)
{
    MonitorCommand c;
    QString text = line == ":TC" ? QString("\\TC") : line;

    QRegExp prefix("@(\\d+)(.+)");
    if (prefix.indexIn(text) >= 0) {
        bool ok = false;
        const int n = prefix.cap(1).toInt(&ok);
        // A number that names no attached device addresses none, so a command
        // meant for a missing board never reaches another one.
        if (!ok || n < 1 || n > deviceCount)
            return c;
        // The user counts devices from 1: "@2:AB" gives position 1 and the text ":AB".
        c.position = n - 1;
        text = prefix.cap(2);
    }

    QRegExp r;
    // Leaves the matched expression in r, so its captures must be read before the next call.
    auto match = [&](const char* pattern) {
        r = QRegExp(pattern);
        return r.indexIn(text) >= 0;
    };

    // The order matters: the Send pattern accepts a colon and a word anywhere in the line, so it
    // has to come after timer and repeat, whose arguments look the same.
    if (match("^pens$")) {
        c.kind = Pens;
    } else if (match("coords\\s+([ps])\\s+(\\d+)\\s+([sdpn])")) {
        c.kind = Coords;
        c.slate = r.cap(1) == "s";
        // Reduced to 8 bits, whatever its size: 10^18 is a multiple of 256, so
        // the last 18 digits decide.
        const QString digits = r.cap(2).right(18);
        // For example, 300 becomes 300 & 0xFF = 44.
        c.pen = int(digits.toULongLong() & 0xFF);
        c.destination = destinationCode(r.cap(3).at(0));
    } else if (match("^(private|system|dual)$")) {
        c.kind = Routing;
        c.destination = r.cap(1) == "private" ? 1 : r.cap(1) == "system" ? 0 : 2;
    } else if (match("^(debug|dbg) (verbose|release|information|info|megaverbose|max|off)$")) {
        c.kind = Debug;
        c.level = debugLevel(r.cap(2));
    } else if (match("^LATE (on|off)$")) {
        c.kind = Late;
        c.on = r.cap(1) == "on";
    } else if (match("^systemtouch (on|off)$")) {
        c.kind = SystemTouch;
        c.on = r.cap(1) == "on";
    } else if (match("timer\\s+(\\d+)\\s+(:\\w+)")) {
        c.kind = Timer;
        bool ok = false;
        const int period = r.cap(1).toInt(&ok);
        // "timer 100 :AB" runs at 250 ms; a period past int becomes the longest one.
        c.period = ok ? qMax(period, kMinimumPeriod) : INT_MAX;
        c.text = r.cap(2) + "\r";
    } else if (match("timer off.*")) {
        c.kind = TimerOff;
    } else if (match("repeat\\s+(\\d+)\\s+(:.+)")) {
        bool ok = false;
        c.count = r.cap(1).toInt(&ok);
        // A count past int would block the window for good: ignored.
        if (!ok)
            return MonitorCommand();
        c.kind = Repeat;
        // ":AB:CD" gives the parts AB and CD; the colons are put back on sending.
        c.parts = r.cap(2).split(':', Qt::SkipEmptyParts);
    } else if (match("inject:(.+)")) {
        c.kind = Inject;
        c.text = r.cap(1);
    } else if (match("file:(.+)")) {
        c.kind = File;
        c.text = r.cap(1);
    } else if (match("touch:(.+)")) {
        c.kind = Touch;
        c.text = r.cap(1);
    } else if (match("^devices$")) {
        c.kind = Devices;
    } else if (match("([:\\\\]\\w+)")) {
        c.kind = Send;
        c.text = r.cap(1) + "\r";
    }
    return c;
}
