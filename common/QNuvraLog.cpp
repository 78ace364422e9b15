/*
 * Converts Qt strings to Latin-1 and hands them to the logging function pointer, doing nothing
 * while that pointer is unset.
 */
#include "QNuvraLog.h"

#include <QByteArray>

void QNuvraLog::log(const QString& text, CLog::LOG_LEVEL level)
{
    if (!log_logTextA)
        return;
    const QByteArray latin1 = text.toLatin1();
    log_logTextA(log_, latin1.constData(), level);
}

void QNuvraLog::log(const QList<QHostAddress>& addresses, CLog::LOG_LEVEL level)
{
    for (const QHostAddress& address : addresses)
        log(address.toString(), level);
}
