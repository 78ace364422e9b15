#pragma once

// The end of a QThread as ThreadSanitizer sees it. As the thread finishes, Qt
// reads the QThread object on it to queue the finished signal's slots (and
// none of that is instrumented). handOffAtFinish adds a direct slot to
// finished that releases the thread object as key; connected after the
// owner's own finished connections, it runs after those reads, so the owner
// acquires everything the thread wrote once its queued slot or wait() returns:
// nuvra::handOffAcquire(thread).

#include "TsanHandoff.h"

#include <QThread>

namespace nuvra {

inline void handOffAtFinish(QThread *thread)
{
    QObject::connect(thread, &QThread::finished, thread, [thread] { handOffRelease(thread); },
                     Qt::DirectConnection);
}

} // namespace nuvra
