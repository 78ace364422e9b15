// Settings tests run against real INI files in a home of their own: the user
// scope goes where XDG_CONFIG_HOME points, the system scope to a folder that
// stands in for /etc/xdg. Both must be set before the first settings object.
#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    qputenv("NUVRA_TEST_SYSTEM_CONFIG", QFile::encodeName(home.path() + "/xdg"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, home.path() + "/xdg");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
