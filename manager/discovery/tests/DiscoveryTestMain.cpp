// The discovery tests run in a network namespace of their own
// (tests/tools/netns-run), with the user scope of the settings where
// XDG_CONFIG_HOME points, the system scope in a folder of the test's own and
// HOME elsewhere (where the client library finds virtualhubs.ini).
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    // Once more in a network namespace of its own, where the loader finds
    // the fake logging library as libnuvralog.so (it reads LD_LIBRARY_PATH
    // at start only).
    if (!getenv("NUVRA_TEST_NETNS")) {
        std::string path = NUVRA_FAKE_NUVRALOG_DIR;
        if (const char* old = getenv("LD_LIBRARY_PATH"))
            path += std::string(":") + old;
        setenv("LD_LIBRARY_PATH", path.c_str(), 1);
        setenv("NUVRA_TEST_NETNS", "1", 1);
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return 2;
        self[n] = '\0';
        std::vector<char*> arguments{const_cast<char*>(NUVRA_NETNS_RUN), self};
        for (int i = 1; i < argc; ++i)
            arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        execv(NUVRA_NETNS_RUN, arguments.data());
        return 2;
    }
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
