// The real nuvrahardwareservice binary: single instance and pid file, log
// file, privileges, signals and its boards on the simulated bus. Every test
// runs in its own mount and IPC namespace (tmpfs on /tmp/nuvraboard).
#include "SimHarness.h"

#include "NuvraBoardProtocol.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int32_t pidInFile()
{
    int fd = open(nuvra::kPidPath, O_RDONLY);
    if (fd < 0)
        return -1;
    int32_t pid = -1;
    if (read(fd, &pid, sizeof pid) != sizeof pid)
        pid = -1;
    close(fd);
    return pid;
}

std::string logPath(pid_t pid)
{
    char path[128];
    std::snprintf(path, sizeof path, nuvra::kLogPathFormat, int(pid));
    return path;
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// "Uid:" or "Gid:" line of /proc/<pid>/status: real, effective, saved, filesystem.
std::string statusLine(pid_t pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return line;
    return "";
}

TEST(ServiceProcess, SecondInstanceRefusesAndLeavesTheFirst)
{
    ServiceProcess first;
    ASSERT_TRUE(first.start({}, {{"HVWLOG", "0"}}));
    ASSERT_TRUE(waitUntil(5000, [&] { return pidInFile() == first.pid(); }));

    ServiceProcess second;
    ASSERT_TRUE(second.start({}, {{"HVWLOG", "0"}}));
    EXPECT_EQ(second.wait(), 255);
    EXPECT_EQ(second.errors(), "Halvane: nuvrahardwareservice already running.");
    EXPECT_TRUE(first.running());
    EXPECT_EQ(pidInFile(), first.pid());

    first.kill(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
}

TEST(ServiceProcess, StalePidFileIsTakenOver)
{
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    mkdir(nuvra::kBoardDir, 0777);
    {
        std::ofstream out(nuvra::kPidPath, std::ios::binary);
        int32_t pid = dead;
        out.write(reinterpret_cast<const char*>(&pid), sizeof pid);
    }
    ServiceProcess service;
    ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}}));
    EXPECT_TRUE(waitUntil(5000, [&] { return pidInFile() == service.pid(); }));
    struct stat st;
    ASSERT_EQ(lstat(nuvra::kPidPath, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "nobody else may rewrite the pid file";
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

TEST(ServiceProcess, PlantedLinksAreNotFollowed)
{
    mkdir(nuvra::kBoardDir, 0777);
    const std::string victim = "/tmp/nuvraboard/victim";
    { std::ofstream(victim) << "keep me"; }
    ASSERT_EQ(symlink(victim.c_str(), nuvra::kPidPath), 0);
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(waitUntil(5000, [&] { return pidInFile() == service.pid(); }));
    ASSERT_TRUE(waitUntil(5000, [&] { return exists(logPath(service.pid())); }));
    EXPECT_EQ(readFile(victim), "keep me");
    struct stat st;
    ASSERT_EQ(lstat(nuvra::kPidPath, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(lstat(nuvra::kBoardDir, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

TEST(ServiceProcess, LogFileFollowsHVWLOG)
{
    struct Case { const char* value; bool logFile; };
    const Case cases[] = {{nullptr, true}, {"1", true}, {"0", false}, {"-3", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        std::map<std::string, std::string> env;
        if (c.value)
            env["HVWLOG"] = c.value;
        ServiceProcess service;
        ASSERT_TRUE(service.start({}, env));
        const std::string expected = "Halvane: Looking for devices matching vendor ID=0xd48 and product ID=0x1\n";
        if (c.logFile) {
            ASSERT_TRUE(waitUntil(5000, [&] {
                return readFile(logPath(service.pid())).find(expected) != std::string::npos;
            }));
            EXPECT_EQ(service.errors().find(expected), std::string::npos);
        } else {
            ASSERT_TRUE(waitUntil(5000, [&] { return service.errors().find(expected) != std::string::npos; }));
            EXPECT_FALSE(exists(logPath(service.pid())));
        }
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
    }
}

TEST(ServiceProcess, UidDropsEveryPrivilege)
{
    mkdir(nuvra::kBoardDir, 0777);
    chmod(nuvra::kBoardDir, 01777);
    ServiceProcess service;
    ASSERT_TRUE(service.start({"-uid", "65534"}, {{"HVWLOG", "0"}}));
    ASSERT_TRUE(waitUntil(5000, [&] { return pidInFile() == service.pid(); }));
    EXPECT_EQ(statusLine(service.pid(), "Uid:"), "Uid:\t65534\t65534\t65534\t65534");
    std::string gid = statusLine(service.pid(), "Gid:");
    EXPECT_EQ(gid.find("\t0"), std::string::npos) << gid;
    std::string groups = statusLine(service.pid(), "Groups:");
    EXPECT_EQ(groups.find(" 0 "), std::string::npos) << groups;
    struct stat st;
    ASSERT_EQ(lstat(nuvra::kPidPath, &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "files are made after the privileges are dropped";
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(), 0);

    ServiceProcess unknown;
    ASSERT_TRUE(unknown.start({"-uid", "4242424"}, {{"HVWLOG", "0"}}));
    EXPECT_EQ(unknown.wait(), 255);
    EXPECT_FALSE(exists(nuvra::kPidPath) && pidInFile() == unknown.pid());
}

class Signals : public ::testing::TestWithParam<int> {};

TEST_P(Signals, CloseEveryBoardAndExitZero)
{
    SimHarness bus;
    ServiceProcess service;
    ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
    ASSERT_TRUE(bus.accept());
    ASSERT_TRUE(bus.waitFor("ready"));
    ASSERT_TRUE(bus.send("add usb 7 d48 3"));
    ASSERT_TRUE(bus.waitFor("out 7 ")) << "the board is greeted";
    service.kill(GetParam());
    EXPECT_EQ(service.wait(), 0);
    EXPECT_NE(service.output().find("Signalled.\n"), std::string::npos) << service.output();
    const std::string errors = service.errors();
    EXPECT_NE(errors.find("Halvane: Read loop out for pipe 1, Product ID 3\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Halvane: Exiting processing loop\n"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Stop, Signals, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

TEST(ServiceProcess, BoardsPresentAtStartAndLaterAreGreeted)
{
    SimHarness bus;
    ServiceProcess service;
    ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
    ASSERT_TRUE(bus.accept());
    // Sent before the service has armed its notifiers: present at start.
    ASSERT_TRUE(bus.send("add usb 1 0xd48 1"));
    std::vector<std::string> before;
    ASSERT_TRUE(bus.waitFor("ready", nullptr, 5000, &before));
    ASSERT_EQ(before.size(), 1u) << "the board present at start is opened before ready";
    EXPECT_EQ(before[0].substr(0, 6), "out 1 ");
    EXPECT_EQ(before[0].substr(before[0].rfind(' ') + 1), "3a42500d");

    // Product 3: ":PW1\r" twice, then ":Q1\r".
    ASSERT_TRUE(bus.send("add usb 2 d48 3"));
    std::vector<std::string> writes;
    for (int i = 0; i < 3; ++i) {
        std::string line;
        ASSERT_TRUE(bus.waitFor("out 2 ", &line));
        writes.push_back(line.substr(line.rfind(' ') + 1));
    }
    EXPECT_EQ(writes, (std::vector<std::string>{"3a5057310d", "3a5057310d", "3a51310d"}));

    // Another vendor's device is not ours; a removed board stops cleanly.
    ASSERT_TRUE(bus.send("add usb 3 1234 1"));
    ASSERT_TRUE(bus.send("remove 2"));
    ASSERT_TRUE(waitUntil(5000, [&] {
        return service.errors().find("Halvane: Read loop out for pipe 1, Product ID 3\n") != std::string::npos;
    }));
    ASSERT_TRUE(bus.send("in 1 1 zz"));   // malformed: dropped, the service lives on
    ASSERT_TRUE(bus.send("bogus line"));
    usleep(200000);
    EXPECT_TRUE(service.running());
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

} // namespace
