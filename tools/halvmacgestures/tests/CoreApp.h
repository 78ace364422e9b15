// The one QCoreApplication of a test program, and an event pump that waits for
// a condition.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

inline QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "halvmacgestures_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return instance;
}

inline bool pump(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}
