// The texts of the command language's reports, as pure functions.
#pragma once

#include "NuvraDeviceInfo.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace MonitorReports {

// Name of a pen or touch destination code; "Unknown" outside 0 to 6.
QString destinationName(int code);

// "Pen %1 to %2: %3" lines for pens 1 to count, one per run of consecutive
// pens with the same destination; label is "Pen" or "Slate".
QStringList routingLines(const QString& label, int count, const std::function<int(int pen)>& destination);

// "Touch: %1, Enabled: %2, System Redirect: %3".
QString touchLine(int destination, bool enabled, bool redirected);

// The Data column of a device report row.
QString deviceText(const _NUVRA_DEVICE_INFO& info);

} // namespace MonitorReports
