/*
 * Formats device state as text without calling the library: routing values come through a function
 * the caller passes, and device data through a record it has filled.
 */
#include "MonitorReports.h"

namespace MonitorReports {

QString destinationName(int code)
{
    // Codes 3 and 4 share a name, so the text does not tell them apart.
    static const char* const names[] = {"System", "Private", "Dual", "Disabled", "Disabled", "Exclusive", "Multiple"};
    return code >= 0 && code < 7 ? QString(names[code]) : QString("Unknown");
}

QStringList routingLines(const QString& label, int count, const std::function<int(int pen)>& destination)
{
    QStringList lines;
    int first = 1;
    int current = count > 0 ? destination(1) : 0;
    // Runs one step past the last pen so that the final run is closed too. Destinations 2, 2, 1, 1
    // give pens 1 to 2 and 3 to 4; a count of 0 gives no lines.
    for (int pen = 2; pen <= count + 1; ++pen) {
        const int d = pen <= count ? destination(pen) : -1;
        if (pen > count || d != current) {
            lines << QString("%1 %2 to %3: %4").arg(label).arg(first).arg(pen - 1).arg(destinationName(current));
            first = pen;
            current = d;
        }
    }
    return lines;
}

QString touchLine(int destination, bool enabled, bool redirected)
{
    return QString("Touch: %1, Enabled: %2, System Redirect: %3")
        .arg(destinationName(destination))
        .arg(enabled ? 1 : 0)
        .arg(redirected ? 1 : 0);
}

QString deviceText(const _NUVRA_DEVICE_INFO& info)
{
    static const char* const kinds[] = {"Disconnected Serial ", "Serial ", "USB ", "Wireless ", "Network "};
    const int kind = info.deviceSubClass;
    const QString name = kind >= 0 && kind < 5 ? QString(kinds[kind]) : QString("Unknown ");
    // The version is held in hundredths, and the remainder is padded to two digits: 205 prints as
    // 2.05.
    return name + QString("%1%2.%3:%4, SN %5%6")
                      .arg(QChar::fromLatin1(info.versionLetter))
                      .arg(info.versionNumber / 100)
                      .arg(info.versionNumber % 100, 2, 10, QChar('0'))
                      .arg(info.revisionNumber)
                      .arg(info.serialHigh, 4, 16, QChar('0'))
                      .arg(info.serialLow, 8, 16, QChar('0'));
}

} // namespace MonitorReports
