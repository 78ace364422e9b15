// The one QCoreApplication of a test program, and an event pump that waits for
// a condition.
#pragma once

#include "QtTestSupport.h"

#include <QCoreApplication>

inline QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "halvmacgestures_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return instance;
}

using qttest::pump;
