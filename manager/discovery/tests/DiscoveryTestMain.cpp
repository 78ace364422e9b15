// The discovery tests run in a network namespace of their own
// (tests/tools/netns-run), with the user scope of the settings where
// XDG_CONFIG_HOME points, the system scope in a folder of the test's own and
// HOME elsewhere (where the client library finds virtualhubs.ini).
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestNetwork.h"

int main(int argc, char** argv)
{
    if (!enterTestNetwork(argc, argv))
        return 2;
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("HOME", QFile::encodeName(home.path() + "/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/elsewhere"));
    qputenv("NUVRA_TEST_SYSTEM_CONFIG", QFile::encodeName(home.path() + "/etc-xdg"));
    QDir().mkpath(home.path() + "/home");
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, home.path() + "/etc-xdg");
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
