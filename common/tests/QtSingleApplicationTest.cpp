// The single-instance class between real processes: the probe program holds
// or asks for the instance in a runtime folder of the test's own.
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const std::string kProbe = NUVRA_SINGLEAPP_PROBE;

class SingleApp : public testing::Test {
protected:
    void SetUp() override
    {
        runtime_ = dir_.path() + "/run";
        ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        messages_ = dir_.path() + "/messages";
    }

    bool startPrimary(ChildProcess& child, const std::string& id = "Probe")
    {
        std::string line;
        return child.start({kProbe, id, "primary", messages_}, 3) && child.readReport(&line) && line == "primary";
    }

    int send(const std::string& text, const std::string& id = "Probe")
    {
        return WEXITSTATUS(std::system((shellQuoted(kProbe) + " " + id + " send " + shellQuoted(text)).c_str()));
    }

    std::string received()
    {
        std::ifstream in(messages_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    int notify(const std::string& text)
    {
        return WEXITSTATUS(std::system((shellQuoted(kProbe) + " Probe notify " + shellQuoted(text)).c_str()));
    }

    std::string socketPath() const { return runtime_ + "/qtsingleapp-Probe-" + std::to_string(getuid()); }

    // A raw connection to the instance's socket, as a misbehaving peer makes it.
    int connectRaw()
    {
        const std::string path = socketPath();
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    bool receivedBecomes(const std::string& expected)
    {
        for (int i = 0; i < 100 && received() != expected; ++i)
            usleep(50000);
        return received() == expected;
    }

    TempDir dir_;
    std::string runtime_;
    std::string messages_;
};

TEST_F(SingleApp, SecondProcessDeliversItsMessagesToTheFirst)
{
    ChildProcess first;
    ASSERT_TRUE(startPrimary(first));
    ChildProcess second;
    std::string line;
    ASSERT_TRUE(second.start({kProbe, "Probe", "primary", messages_}, 3));
    ASSERT_TRUE(second.readReport(&line));
    EXPECT_EQ(line, "running");

    EXPECT_EQ(send("?running"), 0);
    EXPECT_EQ(send("!controlpanel"), 0);
    EXPECT_TRUE(receivedBecomes("?running\n!controlpanel\n"));

    // Another id is another instance.
    EXPECT_EQ(send("hello", "Other"), 1);
}

TEST_F(SingleApp, NoInstanceMeansNoDelivery)
{
    EXPECT_EQ(send("!close"), 1);
}

TEST_F(SingleApp, WordsPassedOnNeverTakeTheInstance)
{
    // With no instance, a process that only passes words on ends at once and
    // leaves nothing listening; one that asks for the instance then gets it.
    EXPECT_EQ(notify("!controlpanel"), 1);
    struct stat st;
    EXPECT_NE(lstat(socketPath().c_str(), &st), 0);
    ChildProcess first;
    ASSERT_TRUE(startPrimary(first));
    EXPECT_EQ(notify("!controlpanel"), 0);
    EXPECT_TRUE(receivedBecomes("!controlpanel\n"));
}

TEST_F(SingleApp, AnInstanceStartingWhileWordsArePassedOnStillTakesIt)
{
    ChildProcess holder;
    std::string line;
    ASSERT_TRUE(holder.start({kProbe, "Probe", "hold", "700"}, 3));
    ASSERT_TRUE(holder.readReport(&line));
    ASSERT_EQ(line, "held");
    ChildProcess first;
    ASSERT_TRUE(startPrimary(first));
    EXPECT_EQ(send("after"), 0);
    EXPECT_TRUE(receivedBecomes("after\n"));
}

TEST_F(SingleApp, KilledInstanceLeavesNothingThatBlocksTheNext)
{
    {
        ChildProcess first;
        ASSERT_TRUE(startPrimary(first));
        kill(first.pid(), SIGKILL);
    }
    ChildProcess next;
    ASSERT_TRUE(startPrimary(next));
    EXPECT_EQ(send("again"), 0);
    EXPECT_TRUE(receivedBecomes("again\n"));
}

TEST_F(SingleApp, StalledPeerIsDroppedAndOthersAreStillServed)
{
    ChildProcess first;
    ASSERT_TRUE(startPrimary(first));
    const int fd = connectRaw();
    ASSERT_GE(fd, 0);
    // Half a length word, then nothing.
    ASSERT_EQ(write(fd, "\0\0", 2), 2);

    EXPECT_EQ(send("meanwhile"), 0);
    EXPECT_TRUE(receivedBecomes("meanwhile\n"));

    // The server closes the stalled connection after its time-out.
    timeval wait{8, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char c;
    EXPECT_EQ(read(fd, &c, 1), 0);
    close(fd);
}

TEST_F(SingleApp, OverlongLengthIsRefused)
{
    ChildProcess first;
    ASSERT_TRUE(startPrimary(first));
    const int fd = connectRaw();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "\x7f\xff\xff\xff", 4), 4);
    timeval wait{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char c;
    EXPECT_EQ(read(fd, &c, 1), 0);
    close(fd);
    EXPECT_EQ(send("after"), 0);
}

// The fallback folder in /tmp, in a fresh /tmp of the test's own mount
// namespace (the build tree, where the probe is, stays reachable under it).
std::string runtimeDirectoryWith(const std::string& prepare)
{
    if (!mountTmpfsKeepingTrees("/tmp", "mode=1777"))
        return std::string("no private /tmp: ") + std::strerror(errno);
    const std::string out = commandOutput("P=/tmp/halvane-" + std::to_string(getuid()) +
                                          "; unset XDG_RUNTIME_DIR; " + prepare + "; " + shellQuoted(kProbe) +
                                          " Probe dir; stat -c %a $P 2>/dev/null");
    umount2("/tmp", MNT_DETACH);
    return out;
}

TEST(SingleAppFolder, FallbackFolderIsPrivateAndNeverAnotherUsers)
{
    const std::string uid = std::to_string(getuid());
    struct Case {
        const char* prepare;
        std::string expected;
    } cases[] = {
        {"true", "/tmp/halvane-" + uid + "\n700\n"},
        {"mkdir -m 755 $P", "/tmp/halvane-" + uid + "\n700\n"},   // ours: tightened
        {"mkdir -m 700 $P && chown 65534 $P", "\n700\n"},          // another user's
        {"mkdir /tmp/elsewhere && ln -s /tmp/elsewhere $P", "\n777\n"},   // a link is never used
        // A runtime folder open to others is passed over for the fallback.
        {"mkdir -m 755 /tmp/open && export XDG_RUNTIME_DIR=/tmp/open", "/tmp/halvane-" + uid + "\n700\n"},
    };
    ASSERT_TRUE(privateMountNamespace()) << std::strerror(errno);
    for (const Case& c : cases)
        EXPECT_EQ(runtimeDirectoryWith(c.prepare), c.expected) << c.prepare;
}

}  // namespace
