// Qt-string front ends of the logging binding.
#pragma once

#include "CLog.h"

#include <QHostAddress>
#include <QList>
#include <QString>

class QNuvraLog : public CLog {
public:
    // Texts carry their own line ends; characters outside Latin-1 become '?'.
    void log(const QString& text, CLog::LOG_LEVEL level);
    // One line per address, in list order.
    void log(const QList<QHostAddress>& addresses, CLog::LOG_LEVEL level);
};
