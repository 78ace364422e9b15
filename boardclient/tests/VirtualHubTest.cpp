// Network hubs from the user's hub list, through the real libnuvraboardex
// (dlopen). The test plays the hub over TCP on 127.0.0.1 and writes the list
// into a temporary HOME. Each test runs in its own mount and IPC namespace.
#include "NuvraBoardEx.h"
#include "VirtualHubPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char kUuid[] = "0123ABCD-4567-4890-8ABC-DEF012345678";

struct BoardEx {
    void* handle = dlopen(NUVRA_BOARDEX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F* bind(const char* name) const
    {
        return reinterpret_cast<F*>(handle ? dlsym(handle, name) : nullptr);
    }
#define BIND(name) decltype(&::name) name = bind<decltype(::name)>(#name)
    BIND(nuvraAttach);
    BIND(nuvraDetach);
    BIND(nuvraSetCallback);
    BIND(nuvraSetPnpCallback);
    BIND(nuvraWritePacket);
    BIND(nuvraEnumDeviceInfo);
#undef BIND
    NuvraBoardState& state() const { return *bind<NuvraBoardState>("nuvraBoardState"); }
};

struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> packets;
    bool pnp = false;

    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return packets.size() >= count; });
    }
};

void onPacket(int, const unsigned char* data, unsigned int length, void* user)
{
    auto* r = static_cast<Received*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->packets.emplace_back(reinterpret_cast<const char*>(data), length);
    r->changed.notify_all();
}

void onPnp(void* user)
{
    auto* r = static_cast<Received*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->pnp = true;
    r->changed.notify_all();
}

class VirtualHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        char pattern[] = "/tmp/vhubhomeXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        mkdir((home + "/.config").c_str(), 0700);
        mkdir((home + "/.config/Halvane").c_str(), 0700);
        std::ofstream(home + "/.config/Halvane/virtualuuid.ini") << "uuid=" << kUuid << "\n";
        setenv("HOME", home.c_str(), 1);
    }
    // A test whose callbacks point at its locals detaches before they go: a
    // later plug-and-play event (the hub's hang-up) would reach them otherwise.
    void detachBeforeCallbackUsersGo()
    {
        if (attached)
            lib.nuvraDetach();
        attached = false;
    }
    void TearDown() override
    {
        if (attached)
            lib.nuvraDetach();
        std::string command = "rm -rf '" + home + "'";
        if (std::system(command.c_str()) != 0) {
            // a left-over temporary directory does no harm
        }
    }
    void writeList(const std::string& text)
    {
        std::ofstream(home + "/.config/Halvane/virtualhubs.ini") << text;
    }
    int attach()
    {
        attached = true;
        return lib.nuvraAttach();
    }
    static std::string entry(int key, const std::string& name, int port, int number)
    {
        return std::to_string(key) + "=" + name + "@localhost:127.0.0.1:" + std::to_string(port) + ":" +
               std::to_string(number) + "\n";
    }

    BoardEx lib;
    std::string home;
    bool attached = false;
};

TEST_F(VirtualHubTest, ListedHubIsADeviceOfType4WithPacketsBothWays)
{
    VirtualHubPeer hub;
    writeList("[device]\nfirstautoconnect=false\n\n[hub]\n" + entry(0, "Room 12", hub.port(), 3001));
    ASSERT_EQ(attach(), 1);

    _NUVRA_DEVICE_INFO info{};
    info.recordVersion = 9;
    ASSERT_TRUE(lib.nuvraEnumDeviceInfo(0, &info));
    EXPECT_EQ(info.deviceClass, 4);
    EXPECT_EQ(info.versionNumber, 2001u);
    EXPECT_EQ(std::string(info.name), "ip://localhost:127.0.0.1:" + std::to_string(hub.port()) + ":3001");
    EXPECT_EQ(info.readOnly, 0);
    EXPECT_EQ(lib.state().slots[0].isVirtual, 1);
    // The machine identifier of virtualuuid.ini, and no length byte before a command.
    EXPECT_NE(hub.received().find(std::string(":MO{") + kUuid + "}\r"), std::string::npos);
    EXPECT_EQ(hub.received().compare(0, 4, ":Q1\r"), 0);

    Received r;
    lib.nuvraSetCallback(int(info.instance), onPacket, &r);
    const std::string shortPacket("\x06\x32" "abcd", 6);
    std::string longPacket(600, 'z');
    longPacket[0] = 0;
    longPacket[1] = 0;
    longPacket[2] = char(600 >> 8);
    longPacket[3] = char(600 & 0xFF);
    ASSERT_TRUE(hub.send(shortPacket + longPacket));
    ASSERT_TRUE(r.waitFor(2));
    EXPECT_EQ(r.packets[0], shortPacket);
    EXPECT_EQ(r.packets[1], longPacket);

    const unsigned char bytes[] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(lib.nuvraWritePacket(int(info.instance), bytes, 5), 5);
    ASSERT_TRUE(hub.waitFor("hello"));
    EXPECT_EQ(hub.received().find("\x05hello"), std::string::npos);
}

TEST_F(VirtualHubTest, MalformedAndOverLongLinesAreSkipped)
{
    VirtualHubPeer hub;
    const int p = hub.port();
    const std::string port = std::to_string(p);
    writeList("[hub]\n"
              "1=ThreeParts@localhost:127.0.0.1:" + port + "\n" +
              "x=NoKey@localhost:127.0.0.1:" + port + ":1\n" +
              "2=BadPort@localhost:127.0.0.1:" + port + "x:1\n" +
              "3=BigPort@localhost:127.0.0.1:" + std::to_string(p + 65536) + ":1\n" +
              "4=BadNumber@localhost:127.0.0.1:" + port + ":1x\n" +
              // Cut at 127 characters, its rest would read as a hub line of its own.
              "5=" + std::string(125, 'n') + "9=Cut@localhost:127.0.0.1:" + port + ":7\n" +
              entry(6, "Name@with@ats", p, 2));
    ASSERT_EQ(attach(), 1);
    EXPECT_EQ(hub.connections(), 1);
    EXPECT_EQ(std::string(lib.state().slots[0].name), "ip://localhost:127.0.0.1:" + port + ":2");
}

TEST_F(VirtualHubTest, UnreachableHubsAreSkippedWithinTheConnectTimeOut)
{
    // A listener whose queue is full drops new connections without an answer.
    int full = 0;
    int stuck = listenOnLoopback(0, &full);
    ASSERT_GE(stuck, 0);
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(full));
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int closed = 0;
    close(listenOnLoopback(1, &closed));

    VirtualHubPeer hub;
    writeList("[hub]\n" + entry(0, "Silent", full, 1) + entry(1, "Gone", closed, 1) + entry(2, "Hub", hub.port(), 2));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(attach(), 1);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(std::string(lib.state().slots[0].name), "ip://localhost:127.0.0.1:" + std::to_string(hub.port()) + ":2");
    // Two connects of 3 s each for the silent hub; a generous bound against hanging.
    EXPECT_LT(spent, std::chrono::seconds(30));
    close(filler);
    close(stuck);
}

TEST_F(VirtualHubTest, LostHubIsAPlugAndPlayChange)
{
    VirtualHubPeer hub;
    writeList("[hub]\n" + entry(0, "Hub", hub.port(), 2));
    ASSERT_EQ(attach(), 1);
    Received r;
    lib.nuvraSetPnpCallback(onPnp, &r);
    hub.hangUp();
    std::unique_lock<std::mutex> lock(r.mutex);
    EXPECT_TRUE(r.changed.wait_for(lock, std::chrono::seconds(15), [&] { return r.pnp; }));
    lock.unlock();
    detachBeforeCallbackUsersGo();
}

struct Reattach {
    BoardEx* lib;
    std::atomic<int> calls{0};
};

void reattachOnPnp(void* user)
{
    auto* r = static_cast<Reattach*>(user);
    ++r->calls;
    r->lib->nuvraAttach();
}

TEST_F(VirtualHubTest, RescanReconnectsTheHubOnce)
{
    VirtualHubPeer hub;
    writeList("[hub]\n" + entry(0, "Hub", hub.port(), 2));
    ASSERT_EQ(attach(), 1);
    Reattach r{&lib};
    lib.nuvraSetPnpCallback(reattachOnPnp, &r);
    // A touch before the monitor's first scan goes unseen: touch again until seen
    // (seen once the callback runs; the reconnection itself may take longer).
    // On a loaded machine an earlier touch may be seen late as well, so each
    // touch may bring one rescan, and nothing more.
    int touches = 0;
    for (int i = 0; i < 60 && hub.connections() < 2; ++i) {
        if (i % 10 == 0 && r.calls.load() == 0) {
            int fd = open("/tmp/nuvraboard/nuvraboard0", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            futimens(fd, nullptr);
            close(fd);
            ++touches;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_GE(hub.connections(), 2);
    // Closing the hub for the rescan is no loss of the hub: no further rescan follows.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int calls = r.calls.load();
    EXPECT_GE(calls, 1);
    EXPECT_LE(calls, touches);
    EXPECT_EQ(hub.connections(), 1 + calls);
    detachBeforeCallbackUsersGo();
}

TEST_F(VirtualHubTest, NoListFileMeansNoHubs)
{
    EXPECT_EQ(attach(), 0);
}

} // namespace
