// The real nuvrahardwareservice binary: single instance and pid file, log
// file, privileges, signals and its boards on the simulated bus. Every test
// runs in its own mount and IPC namespace (tmpfs on /tmp/nuvraboard).
#include "ServiceOnBus.h"
#include "SimHarness.h"

#include "NuvraBoardProtocol.h"
#include "OtherUser.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The pid file holds a raw 4-byte int, not text. Returns -1 when the file is missing or shorter
// than that, so tests can poll this until the service has written its pid. A link at the path is
// followed, so a match alone does not prove that the path itself is a regular file.
int32_t pidInFile()
{
    // O_NONBLOCK matters when a test has planted a FIFO here: a plain read-only open would wait
    // for a writer and hang the test, while this one returns and the empty read then gives -1.
    int fd = open(nuvra::kPidPath, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int32_t pid = -1;
    // A short read may already have overwritten part of pid, so it is set back to -1 rather than
    // returned half filled.
    if (read(fd, &pid, sizeof pid) != sizeof pid)
        pid = -1;
    close(fd);
    return pid;
}

// The name contains the pid, so a test can work out the path only after start() has given the
// service one.
std::string logPath(pid_t pid)
{
    char path[128];
    std::snprintf(path, sizeof path, nuvra::kLogPathFormat, int(pid));
    return path;
}

// Uses lstat, so a link counts as existing even when its target does not, and a planted link is
// seen as itself.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// "Uid:" or "Gid:" line of /proc/<pid>/status: real, effective, saved, filesystem.
std::string statusLine(pid_t pid, const std::string& key)
{
    // Matches key only at the start of a line and returns that whole line, tabs included. A
    // process that is already gone has no status file, which gives an empty string.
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
    // The first instance must have written its pid before the second starts; otherwise either of
    // the two could win and the test would be a race.
    ASSERT_TRUE(waitUntil(5000, [&] { return pidInFile() == first.pid(); }));

    ServiceProcess second;
    ASSERT_TRUE(second.start({}, {{"HVWLOG", "0"}}));
    EXPECT_EQ(second.wait(), 255);
    // Compares the whole error output, so one extra line from the refused instance fails the test.
    // The checks after it show that the running instance and its pid file were not disturbed.
    EXPECT_EQ(second.errors(), "Halvane: nuvrahardwareservice already running.");
    EXPECT_TRUE(first.running());
    EXPECT_EQ(pidInFile(), first.pid());

    first.kill(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
}

TEST(ServiceProcess, StalePidFileIsTakenOver)
{
    // Gets a pid that belongs to no process: the child ends at once and waitpid reaps it. Without
    // the reaping it would stay as a zombie, whose pid still counts as existing.
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    mkdir(nuvra::kBoardDir, 0777);
    {
        // The inner block closes the stream, so all four bytes are on disk before the service
        // starts and reads them.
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
    // The link sits exactly where the service will write its pid. Writing through it would replace
    // the victim's text.
    ASSERT_EQ(symlink(victim.c_str(), nuvra::kPidPath), 0);
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(waitUntil(5000, [&] { return pidInFile() == service.pid(); }));
    // HVWLOG is unset here, so the service also makes its log file. Waiting for it means both
    // files have been created before the victim is examined.
    ASSERT_TRUE(waitUntil(5000, [&] { return exists(logPath(service.pid())); }));
    // pidInFile follows links and would also succeed if the pid had gone into the victim. Only the
    // unchanged text here and the regular file checked below show that the link was replaced.
    EXPECT_EQ(readFile(victim), "keep me");
    struct stat st;
    ASSERT_EQ(lstat(nuvra::kPidPath, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(lstat(nuvra::kBoardDir, &st), 0);
    // The test made the directory without the sticky bit, so the service must have added it. With
    // that bit set, users cannot delete or rename one another's entries in a directory that all
    // may write to.
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

TEST(ServiceProcess, LogFileFollowsHVWLOG)
{
    struct Case { const char* value; bool logFile; };
    // Unset and "1" send the log to a file; "0" and "-3" send it to standard error, so a negative
    // number counts as off.
    const Case cases[] = {{nullptr, true}, {"1", true}, {"0", false}, {"-3", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        std::map<std::string, std::string> env;
        if (c.value)
            env["HVWLOG"] = c.value;
        ServiceProcess service;
        ASSERT_TRUE(service.start({}, env));
        // This start-up line serves as the probe: it must turn up in exactly one of the two
        // places. Each branch first waits for it where it belongs and only then checks the other
        // place, since an earlier check could pass merely because nothing had been logged yet.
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
    // The service gives up root before it makes its files, so the directory must already be
    // writable for uid 65534. The chmod is needed because mkdir's mode is narrowed by the umask
    // and leaves out the sticky bit.
    mkdir(nuvra::kBoardDir, 0777);
    chmod(nuvra::kBoardDir, 01777);
    ServiceProcess service;
    ASSERT_TRUE(service.start({"-uid", "65534"}, {{"HVWLOG", "0"}}));
    ASSERT_TRUE(waitUntil(5000, [&] { return pidInFile() == service.pid(); }));
    // All four ids must change. A saved id of 0 left behind would let the process switch back to
    // root.
    EXPECT_EQ(statusLine(service.pid(), "Uid:"), "Uid:\t65534\t65534\t65534\t65534");
    std::string gid = statusLine(service.pid(), "Gid:");
    // The fields are separated by tabs and a decimal id has no leading zero, so a tab followed by
    // 0 can only be group 0.
    EXPECT_EQ(gid.find("\t0"), std::string::npos) << gid;
    std::string groups = statusLine(service.pid(), "Groups:");
    EXPECT_EQ(groups.find(" 0 "), std::string::npos) << groups;
    struct stat st;
    ASSERT_EQ(lstat(nuvra::kPidPath, &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "files are made after the privileges are dropped";
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(), 0);

    // A number that is well formed but refused by the service: it ends with 255, and the pid file,
    // if there is one, must not hold this process's pid.
    ServiceProcess unknown;
    ASSERT_TRUE(unknown.start({"-uid", "4242424"}, {{"HVWLOG", "0"}}));
    EXPECT_EQ(unknown.wait(), 255);
    EXPECT_FALSE(exists(nuvra::kPidPath) && pidInFile() == unknown.pid());
}

// The parameter is the number of the signal that is sent to stop the service.
class Signals : public ::testing::TestWithParam<int> {};

TEST_P(Signals, CloseEveryBoardAndExitZero)
{
    SimHarness bus;
    ServiceProcess service;
    ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
    ASSERT_TRUE(bus.accept());
    ASSERT_TRUE(bus.waitFor("ready"));
    ASSERT_TRUE(bus.send("add usb 7 d48 3"));
    // Waiting for the first write to the board ensures that there is an open board, with its read
    // loop, to be closed when the signal arrives. The log lines checked at the end come from that
    // loop and from the main loop ending.
    ASSERT_TRUE(bus.waitFor("out 7 ")) << "the board is greeted";
    service.kill(GetParam());
    EXPECT_EQ(service.wait(), 0);
    EXPECT_NE(service.output().find("Signalled.\n"), std::string::npos) << service.output();
    const std::string errors = service.errors();
    EXPECT_NE(errors.find("Halvane: Read loop out for pipe 1, Product ID 3\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Halvane: Exiting processing loop\n"), std::string::npos) << errors;
}

// The pid file goes with a clean stop; one that is no longer the file the
// service wrote (another instance's, or a copy put in its place) stays.
TEST_P(Signals, RemoveTheirOwnPidFileOnly)
{
    // None is the plain case. AnotherPid puts in a file with different content. SamePidNewFile
    // keeps the content identical, so comparing pids is not enough and the service has to
    // recognise the file itself.
    enum Replacement { None, AnotherPid, SamePidNewFile };
    for (Replacement r : {None, AnotherPid, SamePidNewFile}) {
        SCOPED_TRACE(r);
        ServiceProcess service;
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}}));
        ASSERT_TRUE(waitUntil(5000, [&] { return pidInFile() == service.pid(); }));
        // For AnotherPid the test's own pid is used, which belongs to a live process; the other
        // two cases keep the service's pid.
        const int32_t other = r == AnotherPid ? int32_t(getpid()) : int32_t(service.pid());
        if (r != None) {
            const std::string fresh = std::string(nuvra::kPidPath) + ".new";
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes it before the rename. Renaming a new file over the path swaps the file in one
            // step; writing into the old one would keep its identity and test nothing.
            std::ofstream(fresh, std::ios::binary).write(reinterpret_cast<const char*>(&other), sizeof other);
            ASSERT_EQ(rename(fresh.c_str(), nuvra::kPidPath), 0);
        }
        service.kill(GetParam());
        ASSERT_EQ(service.wait(), 0);
        if (r == None) {
            EXPECT_FALSE(exists(nuvra::kPidPath));
        } else {
            EXPECT_EQ(pidInFile(), other) << "another file at the path stays";
            // The service has left this file in place, so the test removes it to give the next
            // round an empty path.
            unlink(nuvra::kPidPath);
        }
    }
}

// Each TEST_P above runs once per signal, so two tests and three signals make six runs.
INSTANTIATE_TEST_SUITE_P(Stop, Signals, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// ---- The calibration folder ---------------------------------------------------------------

// A fresh system has no /etc/halvane/calibration: the service makes it at
// start, and leaves whatever already stands there alone.
TEST(ServiceProcess, MakesAMissingCalibrationFolderAndLeavesAnythingElse)
{
    const std::string folder = nuvra::kCalibrationDir;
    const std::string target = "/etc/halvane/elsewhere";
    enum Before { Nothing, Link, File, OtherDirectory };
    const std::pair<Before, const char*> cases[] = {
        {Nothing, "nothing"}, {Link, "a link"}, {File, "a file"}, {OtherDirectory, "a directory of mode 0700"}};
    // The expected owner group depends on the machine: the gid of halvane if that group exists,
    // otherwise 0.
    const struct group* shared = getgrnam("halvane");
    const gid_t group = shared ? shared->gr_gid : 0;
    for (const auto& [before, name] : cases) {
        SCOPED_TRACE(name);
        // Sets up what stands at the folder's path before the start. The link's target is
        // deliberately not created, so anything that later appears there could only have come from
        // following the link.
        switch (before) {
        case Nothing: break;
        case Link: ASSERT_EQ(symlink(target.c_str(), folder.c_str()), 0); break;
        case File: std::ofstream(folder) << "keep"; break;
        case OtherDirectory: ASSERT_EQ(mkdir(folder.c_str(), 0700), 0); break;
        }
        // The service inherits this umask. Under 077 a plain mkdir with mode 0775 would give 0700,
        // so the 02775 expected below shows that the mode is set in spite of it. The old mask is
        // restored right after the start to keep it away from the test's own files.
        const mode_t mask = umask(077);   // the service's own umask does not narrow the mode
        SimHarness bus;
        ServiceProcess service;
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
        umask(mask);
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));

        struct stat st;
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        switch (before) {
        case Nothing:
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            // The leading 2 is the set-group-ID bit: files made inside take the folder's group,
            // and 775 lets members of that group write.
            EXPECT_EQ(st.st_mode & 07777, 02775u);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_gid, group) << "the group halvane where it exists, else root";
            break;
        case Link:
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_FALSE(exists(target)) << "the link is never followed";
            break;
        case File:
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(readFile(folder), "keep");
            break;
        case OtherDirectory:
            // The existing directory keeps its 0700 and is not widened to 02775.
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            break;
        }
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
        // For the three cases with something already there the first half is true and the log is
        // not consulted; only a folder the service made itself must be reported.
        EXPECT_TRUE(before != Nothing || service.errors().find("Halvane: made /etc/halvane/calibration") !=
                                             std::string::npos) << service.errors();
        // Clears the path for the next case. For the link this removes the link itself and does
        // not follow it.
        std::filesystem::remove_all(folder);
    }
}

// ---- A stuck board at shutdown ------------------------------------------------------------

// Whether a thread of pid is blocked in system call number (its line in /proc).
bool threadBlockedIn(pid_t pid, long number)
{
    // Each thread has a directory under task, and its syscall file starts with the call's number
    // while the thread is blocked in one. Returns false when the process is gone.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d)
        return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + e->d_name + "/syscall");
        long call = -1;
        // A thread on the CPU shows the word "running" instead of a number. The extraction then
        // fails and the thread is not counted, whatever value call was left with.
        if (in >> call && call == number)
            found = true;
    }
    closedir(d);
    return found;
}

// One case of the shutdown test. The two products get stuck in different places, so they are told
// apart by the log line each must produce, while the exit status has to be 0 for both.
struct StuckBoard {
    const char* name;
    int product;
    const char* ending;   // what the log says last
};

const StuckBoard kStuckBoards[] = {
    // A client thread stuck in a write that the board never takes: the socket server goes on without it.
    {"receiver", 4, "Halvane: Board 7 stays in memory: a thread of it is still running\n"},
    // A hub is also powered down with a write on the main thread, which that stuck write holds up.
    {"hub", 3, "Halvane: the shutdown did not finish within 10 s; ending now\n"},
};

// GoogleTest finds this by its name and argument type and uses it to show the parameter; without
// it a failure would print the struct's raw bytes.
void PrintTo(const StuckBoard& b, std::ostream* os) { *os << b.name; }

class StuckShutdown : public ::testing::TestWithParam<StuckBoard> {};

// The order is what creates the jam: open a board, stop reading the bus, flood the board through a
// client until a service thread blocks, then send SIGTERM. The service has to give up on that
// thread and still end with 0.
TEST_P(StuckShutdown, SigtermStillEndsTheServiceWithZero)
{
    const StuckBoard& board = GetParam();
    SimHarness bus;
    ServiceProcess service;
    ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
    ASSERT_TRUE(bus.accept());
    ASSERT_TRUE(bus.waitFor("ready"));
    ASSERT_TRUE(bus.send("add usb 7 d48 " + std::to_string(board.product)));
    ASSERT_TRUE(waitUntil(5000, [] { return exists(boardclient::deviceFile(6800)); })) << service.errors();

    // From here on the bus is not read: the board takes no more writes, and
    // the thread writing this client's frames blocks for good.
    boardclient::Client client;
    ASSERT_TRUE(client.connect(6800));
    // Sends 255-byte frames until frame() reports failure, which happens once the service closes
    // the connection. From here to the join only EXPECT is used: an ASSERT would return early and
    // destroy a joinable thread, which ends the whole test program.
    std::thread flood([&] {
        const std::string frame(255, 'x');
        while (client.frame(frame)) {
        }
    });
    // The signal must come after the jam, or the test would see an ordinary shutdown. SYS_sendto
    // is the call in which a thread sending on a full socket is found blocked.
    EXPECT_TRUE(waitUntil(30000, [&] { return threadBlockedIn(service.pid(), SYS_sendto); }))
        << "a thread of the service waits in a write to the bus";

    service.kill(SIGTERM);
    // 40 s leaves room for the service's own limits seen in the log: 5 s for threads that do not
    // end and 10 s for the whole shutdown.
    const int status = service.wait(40000);
    flood.join();   // the service has closed the client's connection
    EXPECT_EQ(status, 0);
    const std::string errors = service.errors();
    EXPECT_NE(errors.find("did not end within 5 s; going on without them\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find(board.ending), std::string::npos) << errors;
    // Even a shutdown that was cut short must have removed the pid file.
    EXPECT_FALSE(exists(nuvra::kPidPath));
}

// Uses the name field as the test's suffix, so it must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Boards, StuckShutdown, ::testing::ValuesIn(kStuckBoards),
                         [](const ::testing::TestParamInfo<StuckBoard>& info) { return std::string(info.param.name); });

TEST(ServiceProcess, BoardsPresentAtStartAndLaterAreGreeted)
{
    SimHarness bus;
    ServiceProcess service;
    ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
    ASSERT_TRUE(bus.accept());
    // Sent before the service has armed its notifiers: present at start.
    ASSERT_TRUE(bus.send("add usb 1 0xd48 1"));
    std::vector<std::string> before;
    // Collects the lines that arrive ahead of "ready". Exactly one is expected, which shows that
    // the first board was opened during start-up and was sent a single write.
    ASSERT_TRUE(bus.waitFor("ready", nullptr, 5000, &before));
    ASSERT_EQ(before.size(), 1u) << "the board present at start is opened before ready";
    EXPECT_EQ(before[0].substr(0, 6), "out 1 ");
    EXPECT_EQ(before[0].substr(before[0].rfind(' ') + 1), "3a42500d");

    // Product 3: ":PW1\r" twice, then ":Q1\r".
    ASSERT_TRUE(bus.send("add usb 2 d48 3"));
    std::vector<std::string> writes;
    // Takes the next three writes to board 2 in order and keeps what follows the last space, the
    // data in hex. The comparison below therefore checks content and sequence, including the
    // repeated first command.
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
    // Bad lines get no answer that could be waited for, so the service is given 200 ms to read
    // them before the test checks that it still runs.
    usleep(200000);
    EXPECT_TRUE(service.running());
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

// ---- Files planted by other users -------------------------------------------------------

// Whatever the test plants at a path before the service starts or opens a board.
enum class Plant { Fifo, LinkToLivePid, OtherUsersFile, Directory };

// The switch has no default, so a compiler can warn when a new Plant lacks a name; the final
// return covers values outside the enum.
const char* plantName(Plant p)
{
    switch (p) {
    case Plant::Fifo: return "FIFO";
    case Plant::LinkToLivePid: return "link to a file holding a live pid";
    case Plant::OtherUsersFile: return "another user's file holding a live pid";
    case Plant::Directory: return "directory";
    }
    return "";
}

// A file of the other user holding pid 1, which always runs.
void writeLivePid(const std::string& path)
{
    // A service that believed this content would take process 1 for a running instance and refuse
    // to start. An ASSERT failing in here marks the test as failed but returns only from this
    // helper, so the caller goes on.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    int32_t pid = 1;
    ASSERT_EQ(write(fd, &pid, sizeof pid), ssize_t(sizeof pid));
    ASSERT_EQ(fchown(fd, kOtherUser, kOtherUser), 0);
    close(fd);
}

// The path must be free, since mkfifo, symlink and mkdir fail on an existing entry. The link case
// also creates the shared victim file, which the caller has to remove along with the path.
void plant(Plant p, const std::string& path)
{
    const std::string victim = "/tmp/nuvraboard/victim";
    switch (p) {
    case Plant::Fifo:
        // Opening a FIFO without O_NONBLOCK waits for the other end, so a service that simply
        // opened the path would hang here.
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        break;
    case Plant::LinkToLivePid:
        writeLivePid(victim);
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        break;
    case Plant::OtherUsersFile:
        writeLivePid(path);
        break;
    case Plant::Directory:
        // A file cannot be renamed over a directory, which makes this the one planted thing the
        // service is expected to refuse rather than replace.
        ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
        ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
        break;
    }
}

// The path goes to a shell inside single quotes and so must not contain one. A missing path is no
// error, and a link is removed without touching its target.
void removeAll(const std::string& path)
{
    std::system(("rm -rf '" + path + "'").c_str());
}

TEST(ServiceProcess, PidFileIsOnlyEverARegularFileOfOurs)
{
    struct Case { Plant plant; bool starts; };
    const Case cases[] = {
        {Plant::Fifo, true},
        {Plant::LinkToLivePid, true},
        {Plant::OtherUsersFile, true},
        {Plant::Directory, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plantName(c.plant));
        mkdir(nuvra::kBoardDir, 0777);
        plant(c.plant, nuvra::kPidPath);
        ServiceProcess service;
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}}));
        if (c.starts) {
            // Polling is harmless even while the FIFO is still there, because pidInFile opens
            // without blocking.
            ASSERT_TRUE(waitUntil(5000, [&] { return pidInFile() == service.pid(); })) << service.errors();
            struct stat st;
            ASSERT_EQ(lstat(nuvra::kPidPath, &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 0777, 0644u);
            // The victim must still belong to the other user and be 4 bytes long, the size of the
            // one int32_t that writeLivePid put there.
            if (c.plant == Plant::LinkToLivePid) {
                ASSERT_EQ(lstat("/tmp/nuvraboard/victim", &st), 0);
                EXPECT_EQ(st.st_uid, kOtherUser) << "the link's target is left alone";
                EXPECT_EQ(st.st_size, 4);
            }
            service.kill(SIGTERM);
            EXPECT_EQ(service.wait(), 0);
        } else {
            EXPECT_EQ(service.wait(5000), 255);
            EXPECT_NE(service.errors().find("Halvane: /tmp/nuvraboard/.nuvrahardwareservice_pid is a directory and "
                                            "cannot be replaced; not starting.\n"),
                      std::string::npos)
                << service.errors();
            struct stat st;
            ASSERT_EQ(lstat(nuvra::kPidPath, &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
        // Both paths are cleared for every case, as the next plant() needs them free.
        removeAll(nuvra::kPidPath);
        removeAll("/tmp/nuvraboard/victim");
    }
}

TEST(ServiceProcess, UidTakesOnlyADecimalNumber)
{
    // Several of these would pass a lenient parser: strtol skips the space in " 5" and takes the
    // sign in "+5" and "-1". 99999999999999999999 does not fit in 64 bits. 4294967295 is 2^32 - 1,
    // the same as uid_t(-1), which calls such as setreuid read as "leave unchanged". The last
    // entry has no value at all.
    const std::vector<std::vector<std::string>> refused = {
        {"-uid", "abc"}, {"-uid", ""}, {"-uid", "0x10"}, {"-uid", "-1"}, {"-uid", "12x"},
        {"-uid", " 5"}, {"-uid", "+5"}, {"-uid", "99999999999999999999"}, {"-uid", "4294967295"}, {"-uid"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.size() > 1 ? "\"" + args[1] + "\"" : "no value");
        ServiceProcess service;
        ASSERT_TRUE(service.start(args, {{"HVWLOG", "0"}}));
        EXPECT_EQ(service.wait(5000), 255);
        EXPECT_NE(service.errors().find("Halvane: -uid needs a decimal user id"), std::string::npos)
            << service.errors();
        EXPECT_FALSE(exists(nuvra::kPidPath)) << "nothing is made";
    }
}

// Mounts a fresh tmpfs on /tmp in a mount namespace of this test's own, so
// that /tmp/nuvraboard is an ordinary directory that can be renamed. A tree
// under /tmp stays reachable: the service is started from it, and a sanitizer
// reads its options there.
void privateTmp()
{
    // The namespace comes first so that the mount is not seen outside it. Mode 1777 lets the other
    // user create entries in the new /tmp, while the sticky bit keeps users from renaming each
    // other's.
    ASSERT_TRUE(privateMountNamespace()) << std::strerror(errno);
    ASSERT_TRUE(mountTmpfsKeepingTrees("/tmp", "mode=1777")) << std::strerror(errno);
}

// Entries of /tmp that the service moved aside.
std::vector<std::string> movedAside()
{
    // Returns full paths in whatever order the directory yields them, so callers should not depend
    // on the order when there are several.
    std::vector<std::string> names;
    if (DIR* d = opendir("/tmp")) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("nuvraboard.moved-", 0) == 0)
                names.push_back(std::string("/tmp/") + e->d_name);
        closedir(d);
    }
    return names;
}

TEST(ServiceProcess, BoardDirectoryOfAnotherUserIsMovedAside)
{
    enum What { OtherUsersDirectory, LinkToOtherUsersDirectory, File };
    struct Case { const char* name; What what; };
    const Case cases[] = {
        {"another user's directory", OtherUsersDirectory},
        {"link to another user's directory", LinkToOtherUsersDirectory},
        {"a file", File},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new /tmp for each case, so entries moved aside in an earlier round are not counted
        // again.
        privateTmp();
        const std::string theirs = c.what == LinkToOtherUsersDirectory ? "/tmp/theirs" : nuvra::kBoardDir;
        if (c.what == File) {
            // close(-1) fails, so this single comparison also covers a failed open. The file is
            // made in a child running as the other user, which gives it the right owner from the
            // start.
            ASSERT_TRUE(asOtherUser([] { return close(open(nuvra::kBoardDir, O_CREAT | O_WRONLY, 0666)) == 0; }));
        } else {
            // Made by the other user, with something of theirs inside.
            ASSERT_TRUE(asOtherUser([&] {
                // mkdir's mode is reduced by the umask, for example 0777 to 0755 under 022, so
                // chmod sets the full mode afterwards.
                return mkdir(theirs.c_str(), 0777) == 0 && chmod(theirs.c_str(), 0777) == 0
                    && close(open((theirs + "/planted").c_str(), O_CREAT | O_WRONLY, 0666)) == 0;
            }));
            if (c.what == LinkToOtherUsersDirectory) {
                ASSERT_TRUE(asOtherUser([&] { return symlink(theirs.c_str(), nuvra::kBoardDir) == 0; }));
            }
        }

        ServiceProcess service;
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}}));
        ASSERT_TRUE(waitUntil(5000, [&] { return pidInFile() == service.pid(); })) << service.errors();
        struct stat st;
        ASSERT_EQ(lstat(nuvra::kBoardDir, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 01777u);
        // The service must have made a new, empty directory instead of taking over the old
        // content.
        EXPECT_FALSE(exists("/tmp/nuvraboard/planted"));
        const std::vector<std::string> moved = movedAside();
        // Must be an ASSERT, as the lines below use moved[0].
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_NE(service.errors().find("moved aside to " + moved[0] + "\n"), std::string::npos) << service.errors();
        ASSERT_EQ(lstat(moved[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kOtherUser);
        if (c.what == LinkToOtherUsersDirectory) {
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself is moved, never followed";
            EXPECT_TRUE(exists(theirs + "/planted"));
            EXPECT_FALSE(exists(theirs + "/.nuvrahardwareservice_pid"));
        } else if (c.what == OtherUsersDirectory) {
            EXPECT_TRUE(exists(moved[0] + "/planted"));
        }
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
    }

    // Running as a user who cannot move another user's directory aside: no start.
    privateTmp();
    // The mode is exactly what the service wants; only the owner is wrong. In the sticky /tmp uid
    // 65534 may not rename an entry that belongs to 4242, so moving it aside is impossible and the
    // service has to stop.
    ASSERT_EQ(mkdir(nuvra::kBoardDir, 0777), 0);
    ASSERT_EQ(chmod(nuvra::kBoardDir, 01777), 0);
    ASSERT_EQ(chown(nuvra::kBoardDir, 4242, 4242), 0);
    ServiceProcess service;
    ASSERT_TRUE(service.start({"-uid", "65534"}, {{"HVWLOG", "0"}}));
    EXPECT_EQ(service.wait(5000), 255);
    EXPECT_NE(service.errors().find("Halvane: /tmp/nuvraboard is not ours to use; not starting.\n"),
              std::string::npos)
        << service.errors();
    EXPECT_FALSE(exists(nuvra::kPidPath));
}

// ---- Boards, their files and their blocks ------------------------------------------------

class ServiceBoards : public ServiceOnBus {
protected:
    // Returns after the first write to the board has been seen. That does not mean clients can
    // connect yet: tests still wait for the device file.
    void addBoard(int location, int product)
    {
        ASSERT_TRUE(bus.send("add usb " + std::to_string(location) + " d48 " + std::to_string(product)));
        ASSERT_TRUE(bus.waitFor("out " + std::to_string(location) + " ")) << "the board is greeted";
    }

};

// Uses the monotonic clock so that a change of the system time cannot stretch or cut a deadline.
// For example, 2 s and 500000000 ns give 2500.
int64_t monotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The segment behind a device file, or -1.
int segmentOf(const std::string& deviceFile)
{
    // The key is derived from the file itself, so a missing file gives -1. Size 0 without
    // IPC_CREAT only looks up an existing segment and does not make one.
    key_t key = ftok(deviceFile.c_str(), 0);
    return key == -1 ? -1 : shmget(key, 0, 0);
}

// One byte of the block, attached read-only as a client does; -1 without a block.
int blockByte(const std::string& deviceFile, size_t offset)
{
    // A byte is returned as 0 to 255, which keeps -1 free for "no block". The offset is not
    // checked and must lie inside the segment.
    int id = segmentOf(deviceFile);
    if (id == -1)
        return -1;
    // shmat reports failure with the address -1, not with a null pointer. The byte is copied out
    // before shmdt, after which the address is no longer valid.
    void* a = shmat(id, nullptr, SHM_RDONLY);
    if (a == reinterpret_cast<void*>(-1))
        return -1;
    int value = static_cast<const uint8_t*>(a)[offset];
    shmdt(a);
    return value;
}

TEST_F(ServiceBoards, SomethingPlantedAtADeviceFileLeavesThatBoardWithoutClients)
{
    using namespace boardclient;
    addBoard(1, 1);
    ASSERT_TRUE(waitUntil(5000, [] { return exists(deviceFile(6800)); }));
    // The board at location 1 stays on port 6800 throughout, so each board added at location 2
    // gets 6801, and its device file path can be blocked beforehand.
    const std::string path = deviceFile(6801);
    const std::string victim = "/tmp/nuvraboard/victim";
    enum Planted { Link, OtherUsersFile, Directory };
    const std::pair<Planted, const char*> cases[] = {
        {Link, "link"}, {OtherUsersFile, "another user's file"}, {Directory, "directory"}};
    size_t round = 0;
    for (const auto& [planted, name] : cases) {
        SCOPED_TRACE(name);
        ++round;
        { std::ofstream(victim) << "keep me"; }
        if (planted == Link)
            ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        else if (planted == OtherUsersFile)
            ASSERT_TRUE(asOtherUser([&] { return close(open(path.c_str(), O_CREAT | O_WRONLY, 0666)) == 0; }));
        else
            ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
        // The inode number is kept so that the check below notices a replacement by a new entry of
        // the same kind.
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);

        addBoard(2, 3);   // the board opens and takes port 6801
        ASSERT_TRUE(waitUntil(5000, [&] {
            // The log is not cleared between rounds and each adds one such message, so the total
            // equals the round number.
            return count(service.errors(), "Cannot create device file " + path) == round;
        })) << service.errors();
        ASSERT_TRUE(waitUntil(5000, [] { return !exists(dataSocket(6801)); })) << "no clients";
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "what was planted stays as it was";
        EXPECT_EQ(readFile(victim), "keep me");
        EXPECT_EQ(segmentOf(path), -1);
        Client stray;
        EXPECT_FALSE(stray.connect(6801));

        // The first board is untouched.
        Client c;
        ASSERT_TRUE(c.connect(6800));
        ASSERT_TRUE(c.registerAck(77));
        EXPECT_EQ(c.ack(), 77);
        EXPECT_EQ(blockByte(deviceFile(6800), 0), 7);

        ASSERT_TRUE(bus.send("remove 2"));
        ASSERT_TRUE(waitUntil(5000, [&] {
            // Each round removes a product 3 board twice, and this is the first of the two: the
            // totals here are 1, 3 and 5. Waiting for the exact number means the old board's read
            // loop has ended before the port is used again.
            return count(service.errors(), "Read loop out for pipe 1, Product ID 3") == 2 * round - 1;
        }));
        removeAll(path);
        // The next board on that port gets its file as usual.
        addBoard(2, 3);
        ASSERT_TRUE(waitUntil(5000, [&] { return exists(path) && blockByte(path, 0) == 7; }));
        ASSERT_TRUE(bus.send("remove 2"));
        // The file has to be gone before the next round plants something at the same path.
        ASSERT_TRUE(waitUntil(5000, [&] { return !exists(path); }));
    }
    // Nothing is left behind under a private name.
    if (DIR* d = opendir(nuvra::kBoardDir)) {
        while (dirent* e = readdir(d))
            EXPECT_EQ(std::string(e->d_name).find(".nuvradevice"), std::string::npos) << e->d_name;
        closedir(d);
    }
}

TEST_F(ServiceBoards, StateBlockIsReadOnlyForEveryoneElse)
{
    using namespace boardclient;
    addBoard(1, 1);
    ASSERT_TRUE(waitUntil(5000, [] { return exists(deviceFile(6800)); }));
    // The id is looked up here, before the forks, and passed to the children by value; it names
    // the same segment in them.
    const int id = segmentOf(deviceFile(6800));
    ASSERT_NE(id, -1);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0644u);
    EXPECT_EQ(ds.shm_perm.uid, 0u);

    // Flag 0 asks for reading and writing, which mode 0644 denies to a user who is neither owner
    // nor in the group. Checking for EACCES tells this refusal from other failures, such as a bad
    // id.
    EXPECT_TRUE(asOtherUser([id] {
        errno = 0;
        return shmat(id, nullptr, 0) == reinterpret_cast<void*>(-1) && errno == EACCES;
    })) << "read-write is refused";
    EXPECT_TRUE(asOtherUser([id] {
        // No shmdt is needed, because the attachment ends with the child process.
        void* a = shmat(id, nullptr, SHM_RDONLY);
        return a != reinterpret_cast<void*>(-1) && static_cast<const uint8_t*>(a)[0] == 7;
    })) << "read-only is allowed";
}

TEST_F(ServiceBoards, BlockIsThereBeforeAnyClientCanReachTheBoard)
{
    using namespace boardclient;
    // No board is removed in the loop, so the boards take ports 6800 to 6807 in turn and the
    // number of segments grows by one each time.
    for (int i = 0; i < 8; ++i) {
        const int port = 6800 + i;
        SCOPED_TRACE(port);
        ASSERT_TRUE(bus.send("add usb " + std::to_string(10 + i) + " d48 1"));
        // Look the moment the server's socket appears: the board's segment is already there.
        const int64_t deadline = monotonicMs() + 5000;
        // Polls without sleeping on purpose: a pause would give the service time to make the block
        // late without the test noticing.
        while (!exists(dataSocket(port)) && monotonicMs() < deadline) {
        }
        struct shm_info info;
        // SHM_INFO is specific to Linux and fills a shm_info instead of the declared type, hence
        // the cast. It counts the segments of the whole IPC namespace, which works because the
        // test has its own: at i = 2 exactly 3 must exist.
        const int highest = shmctl(0, SHM_INFO, reinterpret_cast<struct shmid_ds*>(&info));
        ASSERT_GE(highest, 0);
        EXPECT_EQ(info.used_ids, i + 1) << "the block is made before the server listens";
        // Connect at once and send a command before the device file appears.
        Client c;
        bool connected = false;
        // A socket's path appears when it is bound, before it listens, so the first attempts may
        // be refused. They are repeated until the same 5 s deadline.
        while (!connected && monotonicMs() < deadline)
            connected = c.connect(port);
        ASSERT_TRUE(connected);
        ASSERT_TRUE(c.frame("\\PD 2 0 1"));
        ASSERT_TRUE(c.registerAck(500 + i));
        ASSERT_EQ(c.ack(), 500 + i) << "both frames are handled";
        ASSERT_TRUE(waitUntil(5000, [&] { return exists(deviceFile(port)); }));
        // Byte 2 holds the 1 that the \\PD command set for pen 2. It is read after the device file
        // appears, so defaults written at any point up to then would show.
        EXPECT_EQ(blockByte(deviceFile(port), 2), 1) << "the command is kept, not overwritten by the defaults";
        EXPECT_EQ(blockByte(deviceFile(port), 0), 7);
    }
}

TEST_F(ServiceBoards, FifoAsCalibrationFileCountsAsMissing)
{
    using namespace boardclient;
    addBoard(1, 1);
    // The service normally makes this folder itself, so EEXIST is as good as success.
    ASSERT_TRUE(mkdir("/etc/halvane/calibration", 0775) == 0 || errno == EEXIST) << "the service makes it";
    // Two serial numbers give two cases. The one ending in aa has nothing but a FIFO; the one
    // ending in bb has a FIFO at the calibratev2 path and a real file at the calibrate path, which
    // must be used instead.
    ASSERT_EQ(mkfifo("/etc/halvane/calibration/calibrate-0001000000aa.data", 0666), 0);
    ASSERT_EQ(mkfifo("/etc/halvane/calibration/calibratev2-0001000000bb.data", 0666), 0);
    {
        // The inner block closes the file, so the calibration is complete before a \\SN command
        // makes the service read it.
        std::ofstream out("/etc/halvane/calibration/calibrate-0001000000bb.data", std::ios::binary);
        out << linearCalibrationBlock();
    }
    ASSERT_TRUE(waitUntil(5000, [] { return exists(deviceFile(6800)); }));
    Client c;
    ASSERT_TRUE(c.connect(6800));
    ASSERT_TRUE(c.registerAck(9));
    ASSERT_EQ(c.ack(), 9);
    ASSERT_TRUE(c.frame("\\SN0001000000aa"));
    EXPECT_EQ(c.ack(), 9) << "the client's thread does not hang on the FIFO";
    // The path exists, yet the log must report it as missing: a FIFO is treated the same way as no
    // file.
    EXPECT_NE(service.errors().find("Halvane: /etc/halvane/calibration/calibrate-0001000000aa.data\n"
                                    "Error loading calibration: No such file or directory\n"),
              std::string::npos)
        << service.errors();

    // A FIFO at the grid file's path is no grid file: the whole-screen file is read.
    ASSERT_TRUE(c.frame("\\DBG[4:111]"));
    ASSERT_EQ(c.ack(), 9);
    ASSERT_TRUE(c.frame("\\SN0001000000bb"));
    EXPECT_EQ(c.ack(), 9);
    EXPECT_NE(service.errors().find("Halvane: Calibration loaded: /etc/halvane/calibration/calibrate-0001000000bb.data.\n"),
              std::string::npos)
        << service.errors();

    // A second board still opens and is served.
    addBoard(2, 3);
    // Opening another board shows that the rest of the service was not held up by the FIFOs
    // either.
    ASSERT_TRUE(waitUntil(5000, [] { return exists(deviceFile(6801)); }));
}

} // namespace
