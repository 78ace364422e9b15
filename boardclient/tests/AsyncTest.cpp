// The library's threads as programs meet them: packet callbacks, synchronous
// channels, plug-and-play events and the device records, through the real
// libnuvraboardex (dlopen) and the real service with boards on the simulated
// bus. The test plays the boards. Each test runs in its own mount and IPC
// namespace.
#include "NuvraBoardEx.h"
#include "BoardPlayer.h"
#include "SimHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <future>
#include <map>
#include <mutex>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using boardclient::exists;
using boardclient::hex;

std::string packet(const std::string& body)
{
    return std::string(1, char(body.size() + 1)) + body;
}

// A general message: the service forwards it to clients whatever the destinations.
std::string message(int sequence, size_t size = 8)
{
    std::string p(size, 'm');
    p[0] = char(size);
    p[1] = 0x32;
    p[2] = char(sequence & 0xFF);
    p[3] = char(sequence >> 8 & 0xFF);
    return p;
}

int sequenceOf(const std::string& p)
{
    return p.size() >= 4 ? int(uint8_t(p[2])) | int(uint8_t(p[3])) << 8 : -1;
}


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
    BIND(nuvraLock);
    BIND(nuvraUnlock);
    BIND(nuvraSendCommand);
    BIND(nuvraSetCallback);
    BIND(nuvraClearCallback);
    BIND(nuvraSetPnpCallback);
    BIND(nuvraOpenSynchronousChannel);
    BIND(nuvraCloseSynchronousChannel);
    BIND(nuvraReadSynchronousPacket);
    BIND(nuvraEnumDeviceInfo);
    BIND(nuvraGetDeviceCount);
    BIND(nuvraGetAsyncThreadHandle);
#undef BIND
    NuvraBoardState& state() const { return *bind<NuvraBoardState>("nuvraBoardState"); }
};


// Packets as a callback saw them.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::string>> packets;   // instance, bytes

    void add(int instance, const unsigned char* data, unsigned length)
    {
        std::lock_guard<std::mutex> lock(mutex);
        packets.emplace_back(instance, std::string(reinterpret_cast<const char*>(data), length));
        changed.notify_all();
    }
    bool waitFor(size_t count, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return packets.size() >= count; });
    }
    std::vector<std::pair<int, std::string>> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return packets;
    }
    static void callback(int instance, const unsigned char* data, unsigned length, void* user)
    {
        static_cast<Received*>(user)->add(instance, data, length);
    }
};

// A callback that holds the callback thread until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable open;
    bool released = false;
    Received seen;

    static void callback(int instance, const unsigned char* data, unsigned length, void* user)
    {
        Gate* g = static_cast<Gate*>(user);
        g->seen.add(instance, data, length);
        std::unique_lock<std::mutex> lock(g->mutex);
        g->open.wait(lock, [&] { return g->released; });
    }
    size_t calls() { return seen.all().size(); }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        open.notify_all();
    }
};

class AsyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));
        boards.start();
        setenv("HOME", home.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (lib.handle)
            lib.nuvraDetach();
        boards.stop();
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
    }
    // A product-2 USB board answering ":Q1\r" with the version, plus rules.
    void addBoard(int location, int port, const std::string& version,
                  std::map<std::string, std::vector<std::string>> rules = {})
    {
        rules[":Q1\r"] = {packet("2Q1" + version)};
        std::vector<boardclient::Rule> script;
        for (auto& [command, replies] : rules)
            script.push_back({command, replies});
        boards.script(location, script);
        ASSERT_TRUE(boards.send("add usb " + std::to_string(location) + " d48 2"));
        ASSERT_TRUE(waitUntil(5000, [&] { return exists(boardclient::deviceFile(port)); }));
        ASSERT_TRUE(boards.waitForReader(location));
    }
    bool sendPacket(int location, const std::string& bytes)
    {
        return boards.send("in " + std::to_string(location) + " 1 " + hex(bytes));
    }

    BoardEx lib;
    SimHarness bus;
    ServiceProcess service;
    boardclient::BoardPlayer boards{bus};
    TempDir home;
};

// ---- callbacks ---------------------------------------------------------------

TEST_F(AsyncTest, PacketsReachEveryCallbackInOrder)
{
    addBoard(1, 6800, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    EXPECT_NE(lib.nuvraGetAsyncThreadHandle(), pthread_t(0));
    const int instance = int(lib.state().slots[0].instance);

    Received r[5];
    for (Received& x : r)
        lib.nuvraSetCallback(instance, Received::callback, &x);
    lib.nuvraSetCallback(0, Received::callback, &r[0]);   // the same pair again: still one

    // Two packets in one read of the bus, and a run of them.
    ASSERT_TRUE(sendPacket(1, message(1) + message(2)));
    for (int i = 3; i <= 40; ++i)
        ASSERT_TRUE(sendPacket(1, message(i)));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(r[i].waitFor(40)) << i;
        std::vector<std::pair<int, std::string>> got = r[i].all();
        ASSERT_EQ(got.size(), 40u) << i;
        for (int n = 0; n < 40; ++n) {
            EXPECT_EQ(got[size_t(n)].first, instance);
            EXPECT_EQ(got[size_t(n)].second, message(n + 1));
        }
    }
    EXPECT_TRUE(r[4].all().empty()) << "a fifth callback was registered";

    // Cleared: the place is free for the fifth.
    lib.nuvraClearCallback(0, Received::callback, &r[1]);
    lib.nuvraSetCallback(0, Received::callback, &r[4]);
    ASSERT_TRUE(sendPacket(1, message(41)));
    ASSERT_TRUE(r[4].waitFor(1));
    ASSERT_TRUE(r[0].waitFor(41));
    EXPECT_EQ(r[1].all().size(), 40u);
    lib.nuvraDetach();   // before the callbacks' objects go
}

// Once a clear returns, the callback it removed is not running: a call in
// flight is waited for, except by the callback thread itself and by a thread
// holding the cross-process lock (the callback may be waiting for it).
TEST_F(AsyncTest, ClearWaitsForACallInFlight)
{
    addBoard(1, 6800, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    const int instance = int(lib.state().slots[0].instance);
    auto registered = [&](void* user) {
        pthread_mutex_lock(&lib.state().libraryMutex);   // held by every change of the table
        const BoardSlot& b = lib.state().slots[0];
        bool found = false;
        for (int i = 0; i < kSlotCallbacks; ++i)
            found = found || b.callbackUsers[i] == user;
        pthread_mutex_unlock(&lib.state().libraryMutex);
        return found;
    };

    {   // from another thread: returns only once the held call has ended
        struct Held : Gate {
            std::atomic<bool> ended{false};
            static void callback(int instance, const unsigned char* data, unsigned length, void* user)
            {
                Gate::callback(instance, data, length, user);
                static_cast<Held*>(user)->ended = true;
            }
        } held;
        lib.nuvraSetCallback(instance, Held::callback, &held);
        ASSERT_TRUE(sendPacket(1, message(1)));
        ASSERT_TRUE(held.seen.waitFor(1));
        std::atomic<bool> endedAtReturn{false};
        std::thread clearer([&] {
            lib.nuvraClearCallback(instance, Held::callback, &held);
            endedAtReturn = held.ended.load();
        });
        ASSERT_TRUE(waitUntil(5000, [&] { return !registered(&held); }));
        held.release();
        clearer.join();
        EXPECT_TRUE(endedAtReturn) << "the clear returned while the callback still ran";
    }
    {   // under the cross-process lock: returns at once, the call still held
        Gate gate;
        lib.nuvraSetCallback(instance, Gate::callback, &gate);
        ASSERT_TRUE(sendPacket(1, message(2)));
        ASSERT_TRUE(gate.seen.waitFor(1));
        auto cleared = std::async(std::launch::async, [&] {
            lib.nuvraLock();
            lib.nuvraClearCallback(instance, Gate::callback, &gate);
            lib.nuvraUnlock();
        });
        EXPECT_EQ(cleared.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the clear waited";
        gate.release();
        cleared.wait();
        lib.nuvraClearCallback(instance, Gate::callback, &gate);   // without the lock: waits for the call's end
    }
    {   // from inside the callback: returns at once
        struct SelfClearing {
            BoardEx* lib;
            int instance;
            Received seen;
            std::atomic<int> returned{0};
            static void callback(int instance, const unsigned char* data, unsigned length, void* user)
            {
                SelfClearing* c = static_cast<SelfClearing*>(user);
                c->seen.add(instance, data, length);
                c->lib->nuvraClearCallback(c->instance, callback, user);
                ++c->returned;
            }
        } self{&lib, instance, {}, {0}};
        lib.nuvraSetCallback(instance, SelfClearing::callback, &self);
        ASSERT_TRUE(sendPacket(1, message(3)));
        EXPECT_TRUE(waitUntil(10000, [&] { return self.returned == 1; })) << "the clear waited for itself";
        EXPECT_FALSE(registered(&self));
        Received after;
        lib.nuvraSetCallback(instance, Received::callback, &after);
        ASSERT_TRUE(sendPacket(1, message(4)));
        ASSERT_TRUE(after.waitFor(1));
        EXPECT_EQ(self.seen.all().size(), 1u);
        lib.nuvraDetach();   // before the callbacks' objects go
    }
}

// A callback may write to its board and enumerate under the lock while the
// plug-and-play handling and the last detach wait for it.
TEST_F(AsyncTest, CallbacksMayCallTheLibrary)
{
    addBoard(1, 6800, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    struct Context {
        BoardEx* lib;
        std::atomic<int> calls{0}, sent{0};
    } context{&lib};
    lib.nuvraSetCallback(0, [](int instance, const unsigned char*, unsigned, void* user) {
        Context* c = static_cast<Context*>(user);
        c->lib->nuvraLock();
        _NUVRA_DEVICE_INFO info{};
        info.recordVersion = 9;
        for (int i = 0, n = c->lib->nuvraGetDeviceCount(); i < n; ++i)
            c->lib->nuvraEnumDeviceInfo(i, &info);
        c->lib->nuvraUnlock();
        if (c->lib->nuvraSendCommand(instance, ":CB\r") > 0)
            ++c->sent;
        ++c->calls;
    }, &context);
    std::atomic<int> pnp{0};
    lib.nuvraSetPnpCallback([](void* user) { ++*static_cast<std::atomic<int>*>(user); }, &pnp);

    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (int i = 0; feeding; ++i) {
            sendPacket(1, message(i));
            usleep(2000);
        }
    });
    ASSERT_TRUE(waitUntil(5000, [&] { return context.sent > 0; }));
    EXPECT_TRUE(boards.waitForWrite(1, ":CB\r"));

    // The plug-and-play handling closes everything while callbacks run.
    usleep(1000000);   // the watch's first scan, to compare with, is done
    close(open(nuvra::kPnpTouchFile, O_CREAT | O_WRONLY | O_CLOEXEC, 0666));
    EXPECT_TRUE(waitUntil(10000, [&] { return pnp > 0; })) << "plug-and-play handling never finished";
    EXPECT_EQ(lib.nuvraGetDeviceCount(), 0);

    ASSERT_EQ(lib.nuvraAttach(), 1);
    lib.nuvraSetCallback(0, [](int, const unsigned char*, unsigned, void* user) {
        BoardEx* l = static_cast<BoardEx*>(user);
        l->nuvraSendCommand(0, ":CB\r");
    }, &lib);
    usleep(100000);
    auto detached = std::async(std::launch::async, [&] {
        lib.nuvraDetach();
        lib.nuvraDetach();
    });
    EXPECT_EQ(detached.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "detach hung";
    feeding = false;
    feeder.join();
    EXPECT_EQ(lib.nuvraGetDeviceCount(), 0);
}

// Packets still queued when a device closes are freed with it.
TEST_F(AsyncTest, QueuedPacketsDieWithTheirDevice)
{
    addBoard(1, 6800, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    Gate gate;
    lib.nuvraSetCallback(0, Gate::callback, &gate);
    for (int i = 1; i <= 30; ++i)
        ASSERT_TRUE(sendPacket(1, message(i)));
    ASSERT_TRUE(waitUntil(5000, [&] { return gate.calls() == 1; }));
    usleep(300000);   // the other 29 wait in the queue while the callback is held

    std::thread detach([&] { lib.nuvraDetach(); });
    usleep(200000);
    gate.release();
    detach.join();
    EXPECT_EQ(gate.calls(), 1u);

    ASSERT_EQ(lib.nuvraAttach(), 1);
    Received after;
    lib.nuvraSetCallback(0, Received::callback, &after);
    ASSERT_TRUE(sendPacket(1, message(100)));
    ASSERT_TRUE(after.waitFor(1));
    usleep(200000);
    std::vector<std::pair<int, std::string>> got = after.all();
    ASSERT_EQ(got.size(), 1u) << "packets of the closed device reached the next one: first " << sequenceOf(got[0].second);
    EXPECT_EQ(sequenceOf(got[0].second), 100);
    lib.nuvraDetach();   // before the callbacks' objects go
}

// ---- synchronous channels ----------------------------------------------------------

TEST_F(AsyncTest, SynchronousChannels)
{
    addBoard(1, 6800, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    Received callback;
    lib.nuvraSetCallback(0, Received::callback, &callback);
    // Opened with the callback's pair: the channel takes its place.
    int first = lib.nuvraOpenSynchronousChannel(0, Received::callback, &callback);
    ASSERT_GE(first, 0);
    std::vector<int> channels{first};
    for (int i = 1; i < 20; ++i) {
        int fd = lib.nuvraOpenSynchronousChannel(0, nullptr, nullptr);
        ASSERT_GE(fd, 0) << i;
        channels.push_back(fd);
    }
    EXPECT_EQ(lib.nuvraOpenSynchronousChannel(0, nullptr, nullptr), -1) << "a twenty-first channel";
    EXPECT_EQ(lib.nuvraOpenSynchronousChannel(0x7654300, nullptr, nullptr), -1) << "no such device";

    unsigned char buffer[64];
    EXPECT_EQ(lib.nuvraReadSynchronousPacket(0, first, buffer, sizeof buffer, 1500), 0) << "nothing came";

    ASSERT_TRUE(sendPacket(1, message(1, 10)));
    ASSERT_TRUE(sendPacket(1, message(2, 12)));
    for (int fd : channels) {
        ASSERT_EQ(lib.nuvraReadSynchronousPacket(0, fd, buffer, 4, 5000), 4) << "a 10-byte packet, 4 stored";
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), message(1, 10).substr(0, 4));
        ASSERT_EQ(lib.nuvraReadSynchronousPacket(0, fd, buffer, sizeof buffer, 5000), 12) << "the next packet";
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 12), message(2, 12));
    }
    EXPECT_TRUE(callback.all().empty()) << "the callback the channel replaced was called";

    // Closing frees a place; a program that closes its end itself does not
    // stop the others.
    lib.nuvraCloseSynchronousChannel(0, channels[0]);
    close(channels[1]);
    int again = lib.nuvraOpenSynchronousChannel(0, nullptr, nullptr);
    ASSERT_GE(again, 0);
    EXPECT_EQ(lib.nuvraOpenSynchronousChannel(0, nullptr, nullptr), -1);
    ASSERT_TRUE(sendPacket(1, message(3)));
    EXPECT_EQ(lib.nuvraReadSynchronousPacket(0, again, buffer, sizeof buffer, 5000), 8);
    EXPECT_EQ(lib.nuvraReadSynchronousPacket(0, channels[2], buffer, sizeof buffer, 5000), 8);

    // A channel nobody reads fills up; the last detach still returns.
    for (int i = 0; i < 2000; ++i)
        sendPacket(1, message(i, 200));
    usleep(500000);
    auto detached = std::async(std::launch::async, [&] { lib.nuvraDetach(); });
    EXPECT_EQ(detached.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "detach hung on a full pipe";
}

// A channel belongs to its device: once the device has closed, the next
// device in the slot sends nothing into it, and the program can still close it.
TEST_F(AsyncTest, ChannelEndsWithItsDevice)
{
    addBoard(1, 6800, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    const int fd = lib.nuvraOpenSynchronousChannel(0, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    std::atomic<int> pnp{0};
    lib.nuvraSetPnpCallback([](void* user) { ++*static_cast<std::atomic<int>*>(user); }, &pnp);
    usleep(1000000);   // the watch's first scan, to compare with, is done
    close(open(nuvra::kPnpTouchFile, O_CREAT | O_WRONLY | O_CLOEXEC, 0666));
    ASSERT_TRUE(waitUntil(10000, [&] { return pnp == 1; }));
    ASSERT_EQ(lib.nuvraAttach(), 1);   // the same slot, a new device
    ASSERT_TRUE(sendPacket(1, message(5)));
    unsigned char buffer[16];
    EXPECT_EQ(lib.nuvraReadSynchronousPacket(0, fd, buffer, sizeof buffer, 5000), -1) << "the end of the channel";
    lib.nuvraCloseSynchronousChannel(0, fd);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the read end is closed";
    lib.nuvraDetach();
}

// ---- plug-and-play ------------------------------------------------------------------------

class TwoProcesses : public AsyncTest {
protected:
    void startPeer()
    {
        ASSERT_TRUE(peer.start({NUVRA_ASYNC_PEER, NUVRA_BOARDEX_LIBRARY}, 3));
        std::string line;
        ASSERT_TRUE(peer.readReport(&line, 20000));
        ASSERT_EQ(line.compare(0, 9, "attached "), 0) << line;
    }
    // The peer's next report that begins with prefix.
    std::string peerReport(const std::string& prefix, int timeoutMs = 10000)
    {
        std::string line;
        while (peer.readReport(&line, timeoutMs))
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line;
        return {};
    }
    static void onPnp(void* user) { ++*static_cast<std::atomic<int>*>(user); }

    ChildProcess peer;
};

TEST_F(TwoProcesses, BothGetThePackets)
{
    addBoard(1, 6800, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    startPeer();
    Received mine;
    lib.nuvraSetCallback(0, Received::callback, &mine);
    ASSERT_TRUE(sendPacket(1, message(7)));
    ASSERT_TRUE(mine.waitFor(1));
    EXPECT_EQ(peerReport("packet "), "packet " + std::to_string(int(lib.state().slots[0].instance)) + " " +
                                         hex(message(7)));
    lib.nuvraDetach();   // before the callbacks' objects go
}

TEST_F(TwoProcesses, BoardAddedAndRemovedGivesOnePnpCallbackEach)
{
    addBoard(1, 6800, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    std::atomic<int> pnp{0};
    lib.nuvraSetPnpCallback(onPnp, &pnp);
    startPeer();
    usleep(1000000);   // both watches have made their first scan

    addBoard(2, 6801, "V4.02");
    EXPECT_EQ(peerReport("pnp "), "pnp 2");
    ASSERT_TRUE(waitUntil(10000, [&] { return pnp == 1; }));
    EXPECT_EQ(lib.nuvraGetDeviceCount(), 0) << "devices are closed before the callback";
    ASSERT_EQ(lib.nuvraAttach(), 2);
    lib.nuvraDetach();   // the re-attach of a program that does it on its own thread

    ASSERT_TRUE(boards.send("remove 2"));
    EXPECT_EQ(peerReport("pnp "), "pnp 1");
    ASSERT_TRUE(waitUntil(10000, [&] { return pnp == 2; }));
    // And no second event for one change.
    EXPECT_EQ(peerReport("pnp ", 4000), "");
    EXPECT_EQ(pnp, 2);
    lib.nuvraDetach();   // before the callbacks' objects go
}

TEST_F(TwoProcesses, TouchingTheRescanFileMakesEveryProcessRescan)
{
    addBoard(1, 6800, "V2.10");
    close(open(nuvra::kPnpTouchFile, O_CREAT | O_WRONLY | O_CLOEXEC, 0666));
    ASSERT_EQ(lib.nuvraAttach(), 1);
    std::atomic<int> pnp{0};
    lib.nuvraSetPnpCallback(onPnp, &pnp);
    startPeer();
    usleep(3000000);   // both have scanned the file as it is

    // A status change of the existing file is a change.
    ASSERT_EQ(utimensat(AT_FDCWD, nuvra::kPnpTouchFile, nullptr, 0), 0);
    EXPECT_EQ(peerReport("pnp "), "pnp 1");
    EXPECT_TRUE(waitUntil(10000, [&] { return pnp == 1; }));
    // The peer re-attached inside its callback and still gets packets.
    ASSERT_TRUE(sendPacket(1, message(9)));
    EXPECT_EQ(peerReport("packet ").substr(0, 7), "packet ");
    lib.nuvraDetach();   // before the callbacks' objects go
}

// The watch looks at every device file, not only the first few.
TEST_F(AsyncTest, NewDeviceFileIsSeenAmongMany)
{
    auto file = [](int port) {
        char path[128];
        std::snprintf(path, sizeof path, nuvra::kDeviceFileFormat, port, "usb");
        close(open(path, O_CREAT | O_WRONLY | O_CLOEXEC, 0666));
    };
    for (int port = 6820; port < 6826; ++port)
        file(port);   // device files whose sockets are gone: skipped by attach
    EXPECT_EQ(lib.nuvraAttach(), 0);
    std::atomic<int> pnp{0};
    lib.nuvraSetPnpCallback([](void* user) { ++*static_cast<std::atomic<int>*>(user); }, &pnp);
    usleep(1000000);   // the first scan is the one to compare with
    file(6826);
    EXPECT_TRUE(waitUntil(10000, [&] { return pnp == 1; })) << "the seventh device file went unnoticed";
    lib.nuvraDetach();   // before the callbacks' objects go
}

// ---- device records -------------------------------------------------------------------------

struct Written {
    size_t from, to;   // bytes [from, to) are written at this record version and above
    int version;
};

// Offsets of the fields by the record version that brings them.
const Written fieldsByVersion[] = {
    {4, 12, 1}, {12, 17, 1}, {20, 32, 2}, {32, 288, 3}, {288, 292, 4},
    {292, 317, 6}, {320, 324, 7}, {324, 325, 8}, {325, 840, 9},
};

TEST_F(AsyncTest, RecordVersionsFillExactlyTheirFields)
{
    addBoard(1, 6800, "V3.41",
             {{":SN\r", {packet(std::string("i\x12\x34\x56\x78\x9a\xbc\0", 8))}},
              {":QR\r", {packet("2123")}},
              {":VG\r", {packet(std::string("i\x02", 2))}}});
    ASSERT_EQ(lib.nuvraAttach(), 1);
    const BoardSlot& b = lib.state().slots[0];
    for (int version = 0; version <= 10; ++version) {
        union {
            _NUVRA_DEVICE_INFO info;
            unsigned char bytes[sizeof(_NUVRA_DEVICE_INFO)];
        } r;
        std::memset(r.bytes, 0xAA, sizeof r.bytes);
        r.info.recordVersion = version;
        const bool filled = lib.nuvraEnumDeviceInfo(0, &r.info);
        EXPECT_EQ(filled, version >= 1 && version <= 9) << version;
        for (size_t at = 4; at < sizeof r.bytes; ++at) {
            bool expected = false;
            for (const Written& w : fieldsByVersion)
                expected = expected || (filled && at >= w.from && at < w.to && version >= w.version);
            if (!expected) {
                ASSERT_EQ(r.bytes[at], 0xAA) << "version " << version << " wrote byte " << at;
            }
        }
        if (!filled)
            continue;
        EXPECT_EQ(r.info.deviceClass, 1);
        EXPECT_EQ(r.info.deviceSubClass, 2);
        EXPECT_EQ(r.info.versionNumber, 341u);
        EXPECT_EQ(r.info.versionLetter, 'V');
        if (version >= 2) {
            EXPECT_EQ(r.info.instance, b.instance);
            EXPECT_EQ(r.info.serialLow, 0x78563412u);
            EXPECT_EQ(r.info.serialHigh, 0xbc9au);
        }
        if (version >= 3) {
            EXPECT_STREQ(r.info.name, boardclient::deviceFile(6800).c_str());
        }
        if (version >= 4) {
            EXPECT_EQ(r.info.revisionNumber, 123);
        }
        if (version >= 6) {
            EXPECT_STREQ(r.info.driverVersion, "5.13.9");
        }
        if (version >= 7) {
            EXPECT_EQ(r.info.penType, 2u);
        }
        if (version >= 8) {
            EXPECT_EQ(r.info.readOnly, 0);
        }
        if (version >= 9) {
            EXPECT_STREQ(r.info.deviceText, "len=<052> hid=<nuvra> vid=<0> pid=<0> xp=<1> xt=<-1>");
        }
    }
    _NUVRA_DEVICE_INFO info{};
    info.recordVersion = 9;
    EXPECT_FALSE(lib.nuvraEnumDeviceInfo(1, &info)) << "no second device";
    EXPECT_FALSE(lib.nuvraEnumDeviceInfo(-1, &info));
    lib.nuvraDetach();
    EXPECT_EQ(lib.nuvraGetDeviceCount(), 0);
    EXPECT_FALSE(lib.nuvraEnumDeviceInfo(0, &info));
}

struct UsbFamily {
    const char* name;
    std::string version;
    std::map<std::string, std::vector<std::string>> rules;
    int deviceClass, subClass;
    const char* text;
};

void PrintTo(const UsbFamily& f, std::ostream* os)
{
    *os << f.name;
}

const std::string serialReply = packet(std::string("i\x12\x34\x56\x78\x9a\xbc\0", 8));

const UsbFamily usbFamilies[] = {
    {"Family2", "V2.10", {}, 1, 2, "len=<052> hid=<nuvra> vid=<0> pid=<0> xp=<1> xt=<-1>"},
    {"Family3TwoPens", "V3.95", {{":SN\r", {serialReply}}, {":QR\r", {packet("2123")}}}, 1, 2,
     "len=<052> hid=<nuvra> vid=<0> pid=<0> xp=<2> xt=<-1>"},
    {"Family4", "V4.02", {}, 2, 2, "len=<052> hid=<nuvra> vid=<0> pid=<0> xp=<0> xt=<-1>"},
    {"Family5", "V5.10", {{":HI\r", {packet(std::string("w\x0a\x0b\x0c" "x0123", 9))}}}, 3, 2,
     "len=<052> hid=<nuvra> vid=<0> pid=<0> xp=<0> xt=<-1>"},
    {"Family8Touch", "V8.60", {{":SN\r", {serialReply}}, {":QR\r", {packet("2123")}}}, 1, 2,
     "len=<051> hid=<nuvra> vid=<0> pid=<0> xp=<2> xt=<4>"},
    {"Family13", "V13.01", {{":SN\r", {serialReply}}, {":QR\r", {packet("2123")}}}, 6, 2,
     "len=<052> hid=<nuvra> vid=<0> pid=<0> xp=<0> xt=<-1>"},
    {"Family14", "V14.20", {{":SN\r", {serialReply}}, {":QR\r", {packet("2123")}}}, 5, 2,
     "len=<052> hid=<nuvra> vid=<0> pid=<0> xp=<0> xt=<-1>"},
    {"Family20", "V20.00", {{":HI\r", {packet(std::string("w\x0a\x0b\x0c" "x0123", 9))}}, {":MO{", {packet("20")}}},
     4, 4, "len=<052> hid=<nuvra> vid=<0> pid=<0> xp=<0> xt=<-1>"},
};

class UsbDeviceText : public AsyncTest, public ::testing::WithParamInterface<UsbFamily> {};

TEST_P(UsbDeviceText, ClassAndText)
{
    const UsbFamily& f = GetParam();
    mkdir((home.path() + "/.config").c_str(), 0755);
    mkdir((home.path() + "/.config/Halvane").c_str(), 0755);
    addBoard(1, 6800, f.version, f.rules);
    ASSERT_EQ(lib.nuvraAttach(), 1);
    _NUVRA_DEVICE_INFO info{};
    info.recordVersion = 9;
    ASSERT_TRUE(lib.nuvraEnumDeviceInfo(0, &info));
    EXPECT_EQ(info.deviceClass, f.deviceClass);
    EXPECT_EQ(info.deviceSubClass, f.subClass);
    EXPECT_STREQ(info.deviceText, f.text);
    EXPECT_EQ(size_t(std::atoi(std::string(info.deviceText + 5, 3).c_str())), std::strlen(info.deviceText));
}

INSTANTIATE_TEST_SUITE_P(Boards, UsbDeviceText, ::testing::ValuesIn(usbFamilies),
                         [](const ::testing::TestParamInfo<UsbFamily>& info) { return std::string(info.param.name); });

// ---- the hand-off to the callback thread ------------------------------------------

// Bus lines that send packets [first, last), one line each, in one write.
std::string burst(int first, int last)
{
    std::string lines;
    for (int i = first; i < last; ++i)
        lines += (lines.empty() ? "" : "\n") + std::string("in 1 1 ") + hex(message(i, 8 + size_t(i % 48)));
    return lines;
}

// Every packet reaches every callback and channel, once and in order. Each
// burst waits for the one before, so that the queue never overflows however
// slowly the callback thread is scheduled.
TEST_F(AsyncTest, HandOffKeepsOrderIntoCallbacksAndChannels)
{
    addBoard(1, 6800, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    Received first, second;
    lib.nuvraSetCallback(0, Received::callback, &first);
    lib.nuvraSetCallback(0, Received::callback, &second);
    const int channel = lib.nuvraOpenSynchronousChannel(0, nullptr, nullptr);
    ASSERT_GE(channel, 0);
    constexpr int kPackets = 20000, kBurst = 250;
    std::vector<std::string> records;
    std::thread reader([&] {
        unsigned char buffer[64];
        while (records.size() < size_t(kPackets)) {
            int n = lib.nuvraReadSynchronousPacket(0, channel, buffer, sizeof buffer, 10000);
            if (n <= 0)
                return;
            records.emplace_back(reinterpret_cast<char*>(buffer), size_t(n));
        }
    });
    for (int at = 0; at < kPackets; at += kBurst) {
        ASSERT_TRUE(boards.send(burst(at, at + kBurst)));
        ASSERT_TRUE(first.waitFor(size_t(at + kBurst), 20000)) << "after packet " << at;
    }
    reader.join();
    ASSERT_TRUE(second.waitFor(kPackets));
    for (auto* got : {&first, &second}) {
        std::vector<std::pair<int, std::string>> all = got->all();
        ASSERT_EQ(all.size(), size_t(kPackets));
        for (int i = 0; i < kPackets; ++i)
            ASSERT_EQ(all[size_t(i)].second, message(i, 8 + size_t(i % 48))) << "callback packet " << i;
    }
    ASSERT_EQ(records.size(), size_t(kPackets)) << "channel records";
    for (int i = 0; i < kPackets; ++i)
        ASSERT_EQ(records[size_t(i)], message(i, 8 + size_t(i % 48))) << "channel record " << i;
    lib.nuvraDetach();   // before the callbacks' objects go
}

// Standard output and error into files while it lives.
class CapturedOutput {
public:
    CapturedOutput()
    {
        std::fflush(stdout);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        int out = open((dir_.path() + "/out").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        int err = open((dir_.path() + "/err").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
    }
    ~CapturedOutput() { restore(); }
    void restore()
    {
        if (savedOut_ < 0)
            return;
        std::fflush(stdout);
        dup2(savedOut_, 1);
        dup2(savedErr_, 2);
        close(savedOut_);
        close(savedErr_);
        savedOut_ = savedErr_ = -1;
    }
    std::string out() const { return readFile(dir_.path() + "/out"); }
    std::string err() const { return readFile(dir_.path() + "/err"); }

private:
    TempDir dir_;
    int savedOut_ = -1, savedErr_ = -1;
};

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// With the callback thread held in packet 1, 500 more packets wait and the
// rest are dropped; the message goes to the library's log, never to
// standard output, and delivery goes on once the callback returns.
TEST_F(AsyncTest, FullQueueDropsThePacketsAfterTheFiveHundredth)
{
    addBoard(1, 6800, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    Gate gate;
    lib.nuvraSetCallback(0, Gate::callback, &gate);
    const char* overflow = "Could not insert packet in queue. Consider increasing size from 500";
    CapturedOutput output;
    ASSERT_TRUE(sendPacket(1, message(1)));
    ASSERT_TRUE(gate.seen.waitFor(1));
    for (int at = 2; at <= 700; at += 100)
        ASSERT_TRUE(boards.send(burst(at, std::min(at + 100, 701))));
    EXPECT_TRUE(waitUntil(10000, [&] { return output.err().find(overflow) != std::string::npos; }));
    // Everything sent has been read once nothing waits on the socket for a while.
    const int socket = lib.state().slots[0].dataSocket;
    int quiet = 0;
    waitUntil(10000, [&] {
        int pending = 0;
        ioctl(socket, FIONREAD, &pending);
        quiet = pending == 0 ? quiet + 1 : 0;
        return quiet >= 20;   // the check runs every few milliseconds
    });
    usleep(500000);
    gate.release();
    const bool drained = gate.seen.waitFor(501);
    ASSERT_TRUE(sendPacket(1, message(1000)));
    const bool resumed = gate.seen.waitFor(502);
    usleep(200000);
    output.restore();
    ASSERT_TRUE(drained);
    ASSERT_TRUE(resumed) << "no delivery after the overflow";
    std::vector<std::pair<int, std::string>> got = gate.seen.all();
    ASSERT_EQ(got.size(), 502u);
    for (int i = 0; i < 501; ++i)
        EXPECT_EQ(sequenceOf(got[size_t(i)].second), i + 1);
    EXPECT_EQ(sequenceOf(got[501].second), 1000);
    EXPECT_EQ(occurrences(output.out(), overflow), 0u) << output.out();
    EXPECT_EQ(occurrences(output.err(), overflow), 1u) << "one message for the run of drops";
    EXPECT_NE(output.err().find("Halvane: 199 packets dropped while the queue was full"), std::string::npos)
        << output.err();
    lib.nuvraDetach();   // before the callbacks' objects go
}

// ---- threads end with the last detach -------------------------------------------

size_t taskCount()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

TEST_F(AsyncTest, NoThreadOutlivesTheLastDetach)
{
    addBoard(1, 6800, "V2.10");
    struct Context {
        BoardEx* lib;
        std::atomic<int> pnp{0};
        bool reattach = false;
    } context{&lib};
    auto onPnp = [](void* user) {
        Context* c = static_cast<Context*>(user);
        if (c->reattach)
            c->lib->nuvraAttach();
        ++c->pnp;
    };
    Received packets;
    auto touch = [] { close(open(nuvra::kPnpTouchFile, O_CREAT | O_WRONLY | O_CLOEXEC, 0666)); };
    struct Scenario {
        const char* name;
        std::function<void()> run;   // attaches, and leaves one detach to do
    };
    const Scenario scenarios[] = {
        {"packets flowing", [&] {
             ASSERT_EQ(lib.nuvraAttach(), 1);
             lib.nuvraSetCallback(0, Received::callback, &packets);
             ASSERT_TRUE(sendPacket(1, message(1)));
             ASSERT_TRUE(packets.waitFor(1));
         }},
        {"two attaches", [&] {
             ASSERT_EQ(lib.nuvraAttach(), 1);
             ASSERT_EQ(lib.nuvraAttach(), 1);
             lib.nuvraDetach();
             EXPECT_NE(lib.nuvraGetAsyncThreadHandle(), pthread_t(0)) << "the first detach ended the reader";
         }},
        {"re-attached by the plug-and-play callback", [&] {
             ASSERT_EQ(lib.nuvraAttach(), 1);
             context.pnp = 0;
             context.reattach = true;
             lib.nuvraSetPnpCallback(onPnp, &context);
             usleep(300000);
             utimensat(AT_FDCWD, nuvra::kPnpTouchFile, nullptr, 0);
             touch();
             ASSERT_TRUE(waitUntil(10000, [&] { return context.pnp == 1; }));
             EXPECT_NE(lib.nuvraGetAsyncThreadHandle(), pthread_t(0));
         }},
        {"reader ended by the board's removal", [&] {
             ASSERT_EQ(lib.nuvraAttach(), 1);
             context.pnp = 0;
             context.reattach = false;
             lib.nuvraSetPnpCallback(onPnp, &context);
             usleep(300000);
             ASSERT_TRUE(boards.send("remove 1"));
             ASSERT_TRUE(waitUntil(10000, [&] { return context.pnp == 1; }));
         }},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        const size_t before = taskCount();
        s.run();
        if (HasFatalFailure())
            return;
        EXPECT_GT(taskCount(), before) << "no thread ran";
        lib.nuvraDetach();
        EXPECT_EQ(lib.nuvraGetAsyncThreadHandle(), pthread_t(0));
        EXPECT_TRUE(waitUntil(5000, [&] { return taskCount() == before; }))
            << taskCount() - before << " threads left";
    }
}

// ---- the watch of the device files ------------------------------------------------------

// The watch as a program sees it, with inotify and without it (the peer then
// runs with inotify calls failing): one plug-and-play event for a device file
// that appears, one for its going, one for creating and one for touching the
// rescan file; an idle program with inotify does not wake.
class DeviceFileWatch : public TwoProcesses, public ::testing::WithParamInterface<bool> {};

TEST_P(DeviceFileWatch, SeesFilesComeAndGoAndTheRescanTouch)
{
    const bool withInotify = GetParam();
    addBoard(1, 6800, "V2.10");
    std::vector<std::string> argv{NUVRA_ASYNC_PEER, NUVRA_BOARDEX_LIBRARY};
    if (!withInotify)
        argv.push_back("--no-inotify");
    ASSERT_TRUE(peer.start(argv, 3));
    EXPECT_EQ(peerReport("attached ", 20000), "attached 1");
    usleep(1000000);   // the watch's first look is over

#ifndef __SANITIZE_THREAD__   // the sanitizer's own thread wakes the peer
    if (withInotify) {
        const long before = voluntarySwitches(peer.pid());
        usleep(3000000);
        EXPECT_LE(voluntarySwitches(peer.pid()) - before, 1) << "an idle program woke";
    }
#endif
    char spare[128];
    std::snprintf(spare, sizeof spare, nuvra::kDeviceFileFormat, 6830, "usb");
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a device file appears", [&] { close(open(spare, O_CREAT | O_WRONLY | O_CLOEXEC, 0666)); }},
        {"a device file goes", [&] { unlink(spare); }},
        {"the rescan file is made", [] { close(open(nuvra::kPnpTouchFile, O_CREAT | O_WRONLY | O_CLOEXEC, 0666)); }},
        {"the rescan file is touched", [] { utimensat(AT_FDCWD, nuvra::kPnpTouchFile, nullptr, 0); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        EXPECT_EQ(peerReport("pnp ", 15000), "pnp 1");
        usleep(300000);   // the re-attach's own files have settled
    }
    EXPECT_EQ(peerReport("pnp ", 4000), "") << "a second event for one change";
}

INSTANTIATE_TEST_SUITE_P(Watch, DeviceFileWatch, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Inotify" : "TimerWithoutInotify");
                         });

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The looks at the device files' directory: each opendir and closedir of it
// by anyone in the namespace (the directory itself closed, not a file in it).
// Its openings are watched too, since inotify folds an event into an
// identical one still unread: open and close alternate, closes never meet.
class DirectoryLooks {
public:
    DirectoryLooks() : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (fd_ >= 0)
            inotify_add_watch(fd_, nuvra::kBoardDir, IN_OPEN | IN_CLOSE_NOWRITE | IN_ONLYDIR);
    }
    ~DirectoryLooks()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool waitFor(int count, int timeoutMs = 5000)
    {
        return waitUntil(timeoutMs, [&] {
            alignas(inotify_event) char buffer[4096];
            ssize_t n;
            while ((n = read(fd_, buffer, sizeof buffer)) > 0)
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += ssize_t(sizeof(inotify_event) + e->len);
                    if (e->len == 0 && (e->mask & IN_ISDIR) && (e->mask & IN_CLOSE_NOWRITE))
                        ++seen_;
                }
            return seen_ >= count;
        });
    }

    int seen() const { return seen_; }

private:
    int fd_;
    int seen_ = 0;
};

// The settling after a change goes by the clock: events that change nothing,
// arriving all through it, neither shorten it nor count as looks. The
// callback comes no sooner than the settling time after the change (2 s after
// a new or gone file, 1 s after a status change).
TEST_F(AsyncTest, SettlingAfterAChangeIsNotShortenedByOtherFileEvents)
{
    char spare[128];
    std::snprintf(spare, sizeof spare, "%s/unrelated", nuvra::kBoardDir);
    close(open(nuvra::kPnpTouchFile, O_CREAT | O_WRONLY | O_CLOEXEC, 0666));
    auto openForWriting = [](const char* path) {
        int fd = open(path, O_WRONLY | O_CLOEXEC);   // closed unwritten: IN_CLOSE_WRITE, nothing changed
        if (fd >= 0)
            close(fd);
    };
    const std::string arriving = boardclient::deviceFile(6801);
    struct Case {
        const char* name;
        std::function<void()> change;
        int settleMs;
        std::function<void()> meanwhile;   // again and again until the callback
    };
    const Case cases[] = {
        {"a board arrives, its device file opened for writing",
         [&] {
             boards.script(2, {{":Q1\r", {packet("2Q1V4.02")}}});
             ASSERT_TRUE(boards.send("add usb 2 d48 2"));
         },
         2000, [&] { openForWriting(arriving.c_str()); }},
        {"the rescan file is touched, then opened for writing",
         [] { ASSERT_EQ(utimensat(AT_FDCWD, nuvra::kPnpTouchFile, nullptr, 0), 0); }, 1000,
         [&] { openForWriting(nuvra::kPnpTouchFile); }},
        {"the rescan file is touched, then other files and the directory change",
         [] { ASSERT_EQ(utimensat(AT_FDCWD, nuvra::kPnpTouchFile, nullptr, 0), 0); }, 1000,
         [&] {
             close(open(spare, O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
             utimensat(AT_FDCWD, spare, nullptr, 0);
             struct stat st;
             if (stat(nuvra::kBoardDir, &st) == 0)
                 chmod(nuvra::kBoardDir, st.st_mode & 07777);   // an attribute event of the directory
             unlink(spare);
         }},
        {"a board leaves, its neighbour's device file opened for writing",
         [&] { ASSERT_TRUE(boards.send("remove 2")); }, 2000,
         [&] { openForWriting(boardclient::deviceFile(6800).c_str()); }},
    };

    addBoard(1, 6800, "V2.10");
    DirectoryLooks looks;
    ASSERT_EQ(lib.nuvraAttach(), 1);
    struct Calls {
        std::atomic<int> count{0};
        std::atomic<int64_t> at{0};
    } calls;
    lib.nuvraSetPnpCallback([](void* user) {
        auto* c = static_cast<Calls*>(user);
        c->at = steadyMs();
        ++c->count;
    }, &calls);
    // The attach's own look, then the plug-and-play thread's first: later changes are changes.
    ASSERT_TRUE(looks.waitFor(2)) << looks.seen();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.count = 0;
        const int64_t changedAt = steadyMs();
        c.change();
        if (HasFatalFailure())
            return;
        while (calls.count == 0 && steadyMs() - changedAt < 15000) {
            c.meanwhile();
            usleep(50000);   // the pace of the disturbance, not a wait for it
        }
        ASSERT_EQ(calls.count, 1) << "no plug-and-play callback";
        EXPECT_GE(calls.at - changedAt, c.settleMs) << "the settling was cut short";
        // The callback closed the devices and unregistered nothing: it stays for the next case.
    }
    lib.nuvraDetach();   // before the callbacks' objects go
}

} // namespace
