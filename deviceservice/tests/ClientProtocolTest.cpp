// The local device protocol, against the real service binary with boards on
// the simulated bus: device files, data sockets, frames and acknowledgements,
// service commands and the shared state block. Each test runs in its own
// mount and IPC namespace.
#include "ServiceOnBus.h"
#include "SimHarness.h"

#include "NuvraBoardProtocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace boardclient;

// The shared state block of a device file, attached read-only as clients do.
class StateBlock {
public:
    explicit StateBlock(const std::string& deviceFile)
    {
        key_t key = ftok(deviceFile.c_str(), 0);
        int id = key == -1 ? -1 : shmget(key, nuvra::kStateBlockSize, 0);
        if (id != -1) {
            void* a = shmat(id, nullptr, SHM_RDONLY);
            if (a != reinterpret_cast<void*>(-1))
                block_ = static_cast<const uint8_t*>(a);
        }
    }
    ~StateBlock()
    {
        if (block_)
            shmdt(block_);
    }
    bool valid() const { return block_ != nullptr; }
    uint8_t operator[](size_t offset) const { return block_[offset]; }
    const char* text(size_t offset) const { return reinterpret_cast<const char*>(block_ + offset); }

private:
    const uint8_t* block_ = nullptr;
};

class ClientProtocol : public ServiceOnBus {
protected:
    // Adds a USB board and waits until its device file is there.
    void addBoard(int location, int product, int port)
    {
        ASSERT_TRUE(bus.send("add usb " + std::to_string(location) + " d48 " + std::to_string(product)));
        ASSERT_TRUE(waitUntil(5000, [&] { return exists(deviceFile(port)); })) << service.errors();
        ASSERT_TRUE(bus.waitForReader(location));
    }
    // The bytes of the next write to the board at location.
    std::string nextWrite(int location, int timeoutMs = 3000, int* ms = nullptr)
    {
        std::string line;
        if (!bus.waitFor("out " + std::to_string(location) + " ", &line, timeoutMs))
            return "";
        if (ms)
            *ms = std::atoi(line.c_str() + line.find(' ', 4) + 1);
        return line.substr(line.rfind(' ') + 1);
    }

};

TEST_F(ClientProtocol, BoardGetsDeviceFileSocketAndStateBlock)
{
    addBoard(1, 1, 6800);
    struct stat st;
    ASSERT_EQ(lstat(deviceFile(6800).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(lstat(dataSocket(6800).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    {
        StateBlock block(deviceFile(6800));
        ASSERT_TRUE(block.valid());
        EXPECT_EQ(block[0], 7);
        const uint8_t pens[] = {0, 3, 3, 3};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(block[1 + i], pens[i]);
        for (int i = 5; i < 37; ++i)
            EXPECT_EQ(block[i], 0) << i;
        EXPECT_STREQ(block.text(38), "5.13.9");
        EXPECT_EQ(block[68], 1);
        EXPECT_EQ(block[69], 1);
    }
    addBoard(2, 3, 6801);

    const key_t key = ftok(deviceFile(6800).c_str(), 0);
    ASSERT_NE(shmget(key, 0, 0), -1);
    ASSERT_TRUE(bus.send("remove 1"));
    ASSERT_TRUE(waitUntil(5000, [] { return !exists(deviceFile(6800)) && !exists(dataSocket(6800)); }));
    // The block goes once the board's client threads have ended, after its files.
    EXPECT_TRUE(waitUntil(5000, [key] { return shmget(key, 0, 0) == -1; })) << "the removed board's segment is gone";
    EXPECT_TRUE(StateBlock(deviceFile(6801)).valid()) << "the other board keeps its block";

    // The freed port goes to the next board, with a new block.
    addBoard(3, 1, 6800);
    EXPECT_TRUE(StateBlock(deviceFile(6800)).valid());
}

TEST_F(ClientProtocol, FramesAreAcknowledgedOnceAfterRegistration)
{
    addBoard(1, 1, 6800);
    nextWrite(1);   // the greeting
    Client c;
    ASSERT_TRUE(c.connect(6800));
    ASSERT_TRUE(c.frame(":Q1\r"));
    EXPECT_EQ(nextWrite(1), "3a51310d") << "board data goes to the board";
    EXPECT_EQ(c.ack(300), -1) << "no acknowledgements before registration";

    ASSERT_TRUE(c.registerAck(1234));
    EXPECT_EQ(c.ack(), 1234) << "the registration itself is acknowledged";

    // A frame split over several writes is handled once, complete.
    const char part1[] = {5, ':', 'S'};
    const char part2[] = {'N', '\r'};
    const char part3[] = {'X'};
    ASSERT_TRUE(c.raw(part1, sizeof part1));
    usleep(50000);
    ASSERT_TRUE(c.raw(part2, sizeof part2));
    usleep(50000);
    ASSERT_TRUE(c.raw(part3, sizeof part3));
    EXPECT_EQ(nextWrite(1), "3a534e0d58");
    EXPECT_EQ(c.ack(), 1234);
    EXPECT_EQ(c.ack(200), -1) << "exactly one acknowledgement";

    // A zero length byte is skipped; an unknown service command is still acknowledged.
    const char zero[] = {0};
    ASSERT_TRUE(c.raw(zero, 1));
    ASSERT_TRUE(c.frame("\\TC"));
    EXPECT_EQ(c.ack(), 1234);
    EXPECT_EQ(c.ack(200), -1);
}

// A program of the same user may bind the number of one still connected; the
// first one's leaving must not take the second one's ack socket with it.
TEST_F(ClientProtocol, LeavingClientLeavesTheNextOwnerOfItsNumberAlone)
{
    addBoard(1, 1, 6800);
    Client first, second;
    ASSERT_TRUE(first.connect(6800));
    ASSERT_TRUE(first.registerAck(4321));
    EXPECT_EQ(first.ack(), 4321);
    ASSERT_TRUE(second.connect(6800));
    ASSERT_TRUE(second.registerAck(4321));   // replaces the first one's file
    EXPECT_EQ(second.ack(), 4321);

    first.close();
    ASSERT_TRUE(waitUntil(3000, [&] { return service.errors().find("Exiting client instance") != std::string::npos; }));
    char path[108];
    std::snprintf(path, sizeof path, nuvra::kAckSocketFormat, 4321);
    EXPECT_TRUE(exists(path)) << "the second program's ack socket is left in place";
    ASSERT_TRUE(second.frame("\\TC"));
    EXPECT_EQ(second.ack(), 4321);
}

TEST_F(ClientProtocol, ExclusiveFirmwareModeKeepsOtherClientsOff)
{
    addBoard(1, 3, 6800);
    for (int i = 0; i < 3; ++i)
        nextWrite(1);   // the greetings
    Client a, b;
    ASSERT_TRUE(a.connect(6800));
    ASSERT_TRUE(b.connect(6800));
    ASSERT_TRUE(a.registerAck(1));
    ASSERT_TRUE(b.registerAck(2));
    ASSERT_EQ(a.ack(), 1);
    ASSERT_EQ(b.ack(), 2);

    ASSERT_TRUE(a.frame(":FU\r"));
    EXPECT_EQ(nextWrite(1), "3a46550d");
    EXPECT_EQ(a.ack(), 1);
    ASSERT_TRUE(b.frame(":Q1\r"));
    EXPECT_EQ(b.ack(), 2) << "dropped frames are still acknowledged";
    ASSERT_TRUE(b.frame("\\SN001a00012345"));   // even service commands are board data now
    EXPECT_EQ(b.ack(), 2);
    ASSERT_TRUE(a.frame(":ED\r"));
    EXPECT_EQ(nextWrite(1), "3a45440d") << "B's frames never reached the board";
    EXPECT_EQ(a.ack(), 1);
    ASSERT_TRUE(b.frame(":Q1\r"));
    EXPECT_EQ(nextWrite(1), "3a51310d");

    // ":CD" starts exclusive mode only with a final carriage return.
    ASSERT_TRUE(a.frame(":CDxyz"));
    EXPECT_EQ(nextWrite(1), hex(":CDxyz"));
    ASSERT_TRUE(b.frame(":Q2\r"));
    EXPECT_EQ(nextWrite(1), "3a51320d");
    ASSERT_TRUE(a.frame(":CDxy\r"));
    EXPECT_EQ(nextWrite(1), hex(":CDxy\r"));
    ASSERT_TRUE(b.frame(":Q3\r"));
    EXPECT_EQ(b.ack(), 2);
    EXPECT_EQ(nextWrite(1, 300), "");
}

TEST_F(ClientProtocol, WritesArePaced)
{
    struct Case { int location; int product; int port; int gapMs; };
    for (const Case& c : {Case{1, 3, 6800, 3}, Case{2, 1, 6801, 30}}) {
        SCOPED_TRACE(c.product);
        addBoard(c.location, c.product, c.port);
        bus.drain(100);
        Client client;
        ASSERT_TRUE(client.connect(c.port));
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(client.frame(":Q1\r"));
        int previous = -1;
        for (int i = 0; i < 4; ++i) {
            int ms = 0;
            ASSERT_EQ(nextWrite(c.location, 3000, &ms), "3a51310d");
            if (previous >= 0) {
                EXPECT_GE(ms - previous, c.gapMs);
            }
            previous = ms;
        }
    }
}

TEST_F(ClientProtocol, ServiceCommandsWriteTheStateBlock)
{
    addBoard(1, 1, 6800);
    Client c;
    ASSERT_TRUE(c.connect(6800));
    ASSERT_TRUE(c.registerAck(7));
    ASSERT_EQ(c.ack(), 7);
    struct Case { std::string command; size_t offset; uint8_t value; };
    const Case cases[] = {
        {"\\PD 2 0 1", 2, 1},    // board pen 2
        {"\\PD 3 1 2", 7, 2},    // slate pen 3 at offset 4 + 3
        {"\\PD 20 1 2", 24, 2},  // slate pen 20 at offset 4 + 20
        {"\\PD 6 0 2", 2, 2},    // board pen 6 wraps to pen 2
        {"\\TD[2]", 37, 2},
        {"\\TE[0]", 68, 0},
        {"\\SYS0", 69, 0},
    };
    StateBlock block(deviceFile(6800));
    ASSERT_TRUE(block.valid());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        ASSERT_TRUE(c.frame(k.command));
        ASSERT_EQ(c.ack(), 7);
        EXPECT_EQ(block[k.offset], k.value);
    }

    ASSERT_TRUE(c.frame("\\DBG[12:3]"));
    ASSERT_EQ(c.ack(), 7);
    ASSERT_TRUE(c.frame("\\DBG[1:111]"));
    ASSERT_EQ(c.ack(), 7);
    ASSERT_TRUE(c.frame(std::string("\\QUADS\0", 7) + std::string(10, '\0')));
    ASSERT_EQ(c.ack(), 7);
    const std::string errors = service.errors();
    EXPECT_NE(errors.find("Halvane: Setting debug mode : 12 3\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Halvane: ERROR : QUAD IS WRONG SIZE\n"), std::string::npos);
}

TEST_F(ClientProtocol, PenMovesPointerAndPrivateDestinationReturnsToSystem)
{
    addBoard(1, 1, 6800);
    Client c;
    ASSERT_TRUE(c.connect(6800));
    ASSERT_TRUE(c.registerAck(9));
    ASSERT_EQ(c.ack(), 9);
    ASSERT_TRUE(c.frame(std::string("\\CALIB\0", 7) + linearCalibrationBlock()));
    ASSERT_EQ(c.ack(), 9);

    bus.drain(50);
    ASSERT_TRUE(bus.send("in 1 1 " + hex(penPacket(3000, 2200, 0x04))));
    std::string line;
    ASSERT_TRUE(bus.waitFor("input ", &line));
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "input move %d %d", &x, &y), 2) << line;
    EXPECT_NEAR(x, 480, 1);
    EXPECT_NEAR(y, 270, 1);

    // Pen 1 to the clients only: the client gets the packet, the pointer stays.
    ASSERT_TRUE(c.frame("\\PD 1 0 1"));
    ASSERT_EQ(c.ack(), 9);
    StateBlock block(deviceFile(6800));
    ASSERT_EQ(block[1], 1);
    ASSERT_TRUE(bus.send("in 1 1 " + hex(penPacket(6000, 4400, 0x04))));
    std::string packet = c.read(8);
    ASSERT_EQ(packet.size(), 8u);
    EXPECT_EQ(uint8_t(packet[1]), 0x21);
    int nx = uint8_t(packet[3]) | uint8_t(packet[4]) << 8;
    EXPECT_NEAR(nx, 0x4000, 40) << "desktop-normalised middle";
    std::vector<std::string> lines = bus.drain(200);
    for (const std::string& l : lines) {
        EXPECT_NE(l.rfind("input ", 0), 0u) << l;
    }

    // The last private client leaves: the next pen packet finds pen 1 back on the system.
    c.close();
    ASSERT_TRUE(waitUntil(3000, [&] { return service.errors().find("Removed 1 client") != std::string::npos; }));
    ASSERT_TRUE(bus.send("in 1 1 " + hex(penPacket(9000, 6600, 0x04))));
    ASSERT_TRUE(bus.waitFor("input move", &line));
    EXPECT_EQ(block[1], 0);
}

TEST_F(ClientProtocol, StalledClientIsDroppedOthersGetEveryPacketOnce)
{
    addBoard(1, 1, 6800);
    Client stalled, reader;
    ASSERT_TRUE(stalled.connect(6800));   // never reads
    ASSERT_TRUE(reader.connect(6800));
    ASSERT_TRUE(waitUntil(3000, [&] {
        return service.errors().find("2 clients") != std::string::npos;
    }));

    // Small general messages numbered in their payload, sent in bursts until
    // the stalled client's socket has filled and it has been dropped (queued
    // packets go out many to a send, so filling it takes tens of thousands),
    // then one burst more: the reader gets every one, in order.
    const int burst = 2000, maxBursts = 30;
    std::atomic<int> count{(maxBursts + 1) * burst};   // lowered to what was sent once known
    std::atomic<int> received{0};
    std::atomic<bool> inOrder{true};
    std::thread consumer([&] {
        for (int i = 0; i < count.load(); ++i) {
            std::string p = reader.read(8, 10000);
            if (p.size() != 8)
                return;
            int n = int(uint8_t(p[2])) | int(uint8_t(p[3])) << 8;
            if (n != i)
                inOrder = false;
            ++received;
        }
    });
    int sent = 0;
    auto sendBurst = [&] {
        std::string lines;
        for (int k = 0; k < burst; ++k, ++sent) {
            std::string p(8, 'x');
            p[0] = 8;
            p[1] = 0x32;
            p[2] = char(sent & 0xFF);
            p[3] = char(sent >> 8);
            lines += (k ? "\nin 1 1 " : "in 1 1 ") + hex(p);
        }
        return bus.send(lines);
    };
    auto dropped = [&](int ms) {
        return waitUntil(ms, [&] { return service.errors().find("forward socket[") != std::string::npos; });
    };
    bool gone = false;
    for (int b = 0; b < maxBursts && !gone; ++b) {
        ASSERT_TRUE(sendBurst());
        gone = dropped(200);
    }
    if (!gone)
        gone = dropped(5000);
    EXPECT_TRUE(gone) << "the stalled client is dropped";
    EXPECT_TRUE(sendBurst());
    count = sent;
    consumer.join();
    EXPECT_EQ(received.load(), sent);
    EXPECT_TRUE(inOrder.load());
}

TEST_F(ClientProtocol, ThirtyThirdBoardHasNoPort)
{
    for (int i = 0; i < 33; ++i)
        ASSERT_TRUE(bus.send("add usb " + std::to_string(100 + i) + " d48 2"));
    ASSERT_TRUE(waitUntil(10000, [] { return exists(deviceFile(6831)); }));
    usleep(300000);
    int files = 0;
    DIR* dir = opendir(nuvra::kBoardDir);
    while (dirent* e = readdir(dir))
        files += std::strncmp(e->d_name, "nuvraboard", 10) == 0;
    closedir(dir);
    EXPECT_EQ(files, 32);

    // The 33rd still works for the system pointer; a freed port goes to later boards.
    ASSERT_TRUE(bus.send("remove 100"));
    ASSERT_TRUE(waitUntil(5000, [] { return !exists(deviceFile(6800)); }));
    addBoard(200, 2, 6800);
}

// Whether bytes are the numbered packets first, first + 1, ... each whole and
// unchanged; the count goes to *count.
bool numberedRun(const std::string& bytes, int first, int* count)
{
    *count = 0;
    if (bytes.size() % 8 != 0)
        return false;
    for (size_t at = 0; at < bytes.size(); at += 8) {
        if (bytes.compare(at, 8, numberedPacket(first + *count)) != 0)
            return false;
        ++*count;
    }
    return true;
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Runs body in a child process as the unprivileged user 65534; its result is
// the child's exit status (-1 when the child could not run or was killed).
int runAsNobody(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const gid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0)
            _exit(99);
        _exit(body());
    }
    int status = 0;
    for (int waited = 0; waited < 20000; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

TEST_F(ClientProtocol, UnreadAckSocketStallsNeitherItsClientNorRemoval)
{
    addBoard(1, 1, 6800);
    nextWrite(1);   // the greeting
    Client deaf, other;
    ASSERT_TRUE(deaf.connect(6800));
    ASSERT_TRUE(other.connect(6800));
    ASSERT_TRUE(deaf.registerAck(4321));   // its acknowledgements are never read
    ASSERT_TRUE(other.registerAck(77));
    ASSERT_EQ(other.ack(), 77);
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(deaf.frame("\\TC"));
    ASSERT_TRUE(deaf.frame(":Q1\r"));
    EXPECT_EQ(nextWrite(1), "3a51310d") << "the client's frames are still handled";
    ASSERT_TRUE(other.frame("\\TC"));
    EXPECT_EQ(other.ack(), 77);
    EXPECT_NE(service.errors().find("ack socket not sent"), std::string::npos) << "lost acknowledgements are reported";

    // Removal ends both client threads and frees the notifier for the next board.
    ASSERT_TRUE(bus.send("remove 1"));
    ASSERT_TRUE(waitUntil(5000, [] { return !exists(deviceFile(6800)) && !exists(dataSocket(6800)); }));
    EXPECT_EQ(deaf.read(1, 2000), "") << "the removed board's clients are disconnected";
    addBoard(2, 1, 6800);
    Client next;
    ASSERT_TRUE(next.connect(6800));
    ASSERT_TRUE(next.registerAck(78));
    EXPECT_EQ(next.ack(), 78);
}

TEST_F(ClientProtocol, ExclusiveModeEndsWithItsOwnersConnection)
{
    addBoard(1, 3, 6800);
    for (int i = 0; i < 3; ++i)
        nextWrite(1);   // the greetings
    const std::string starts[] = {":FU\r", ":XX\r", ":CDab\r"};
    for (const std::string& start : starts) {
        SCOPED_TRACE(hex(start));
        Client bystander, other;
        auto owner = std::make_unique<Client>();
        ASSERT_TRUE(bystander.connect(6800));
        ASSERT_TRUE(owner->connect(6800));
        ASSERT_TRUE(other.connect(6800));
        ASSERT_TRUE(owner->frame(start));
        EXPECT_EQ(nextWrite(1), hex(start));
        ASSERT_TRUE(owner->frame(":Q1\r"));
        EXPECT_EQ(nextWrite(1), "3a51310d") << "the owner's frames reach the board";

        // Another client leaving changes nothing.
        const size_t removed = occurrences(service.errors(), "Removed 1 client");
        other.close();
        ASSERT_TRUE(waitUntil(3000, [&] { return occurrences(service.errors(), "Removed 1 client") > removed; }));
        ASSERT_TRUE(bystander.frame(":Q2\r"));
        EXPECT_EQ(nextWrite(1, 300), "") << "still exclusive";

        // The owner goes without ending the mode; its socket number is free for
        // the next client, which must not inherit anything.
        owner.reset();
        ASSERT_TRUE(waitUntil(3000, [&] { return occurrences(service.errors(), "Removed 1 client") > removed + 1; }));
        Client newcomer;
        ASSERT_TRUE(newcomer.connect(6800));
        ASSERT_TRUE(bystander.frame(":Q3\r"));
        EXPECT_EQ(nextWrite(1), "3a51330d") << "the board hears the others again";
        ASSERT_TRUE(newcomer.frame(":Q4\r"));
        EXPECT_EQ(nextWrite(1), "3a51340d");
        ASSERT_TRUE(bystander.frame(":Q5\r"));
        EXPECT_EQ(nextWrite(1), "3a51350d");
    }
}

TEST_F(ClientProtocol, AcknowledgementsGoOnlyToTheClientsOwnSocket)
{
    addBoard(1, 1, 6800);
    Client root;
    ASSERT_TRUE(root.connect(6800));
    ASSERT_TRUE(root.registerAck(1111));
    ASSERT_EQ(root.ack(), 1111);
    const std::string rootAck = "/tmp/nuvraboard/ack.1111.socket";

    // Another user: its own ack socket works; root's number, or a link of its
    // own to root's socket, gets nothing.
    const int result = runAsNobody([&] {
        Client c;
        if (!c.connect(6800))
            return 2;
        if (!c.registerAck(2222) || c.ack() != 2222 || !c.frame("\\TC") || c.ack() != 2222)
            return 3;
        if (!c.frame("\\UDP 1111") || !c.frame("\\TC") || !c.frame("\\TC"))
            return 4;
        if (symlink(rootAck.c_str(), "/tmp/nuvraboard/ack.3333.socket") != 0)
            return 5;
        if (!c.frame("\\UDP 3333") || !c.frame("\\TC"))
            return 6;
        // The frames are handled in order: a last one through its own socket says all were.
        if (!c.frame("\\UDP 2222") || c.ack() != 2222)
            return 7;
        if (!c.frame("\\UDP 1111"))
            return 8;   // the number it leaves with is root's
        c.close();
        return 0;
    });
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(waitUntil(3000, [&] { return occurrences(service.errors(), "Exiting client instance") >= 1; }));
    EXPECT_EQ(root.ack(300), -1) << "no acknowledgement of the other user's frames";
    struct stat st;
    ASSERT_EQ(lstat(rootAck.c_str(), &st), 0) << "root's ack socket is not removed for the other user";
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_TRUE(root.frame("\\TC"));
    EXPECT_EQ(root.ack(), 1111);
    EXPECT_EQ(root.ack(200), -1);
}

TEST_F(ClientProtocol, StalledClientBesideAReaderAtFullRate)
{
    addBoard(1, 1, 6800);
    Client stalled, reader;
    ASSERT_TRUE(stalled.connect(6800));   // reads only after the run
    ASSERT_TRUE(reader.connect(6800));
    ASSERT_TRUE(waitUntil(3000, [&] { return service.errors().find("2 clients") != std::string::npos; }));

    // 5000 packets a second for three seconds.
    const int count = 15000;
    std::string got;
    std::thread consumer([&] { got = reader.read(size_t(count) * 8, 30000); });
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(200);
        ASSERT_TRUE(bus.send("in 1 1 " + hex(numberedPacket(i))));
    }
    consumer.join();
    int n = 0;
    EXPECT_TRUE(numberedRun(got, 0, &n)) << "the reader gets every packet once, in order, after " << n;
    EXPECT_EQ(n, count);

    // The stalled client was dropped, once, after its queue had filled; what it
    // got before is an unbroken run of whole packets.
    const std::string errors = service.errors();
    EXPECT_EQ(occurrences(errors, " dropped, "), 1u) << errors;
    size_t pending = 0;
    const size_t at = errors.find("Halvane: client ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(errors.c_str() + at, "Halvane: client %*d dropped, %zu bytes pending", &pending), 1);
    EXPECT_GT(pending, 0u) << "queued, not dropped at its first full socket";
    EXPECT_NE(errors.find("forward socket["), std::string::npos);
    std::string early = stalled.read(size_t(count) * 8, 3000);
    EXPECT_TRUE(numberedRun(early, 0, &n)) << "after " << n;
    EXPECT_GT(n, 0);
    EXPECT_LT(n, count);
}

TEST_F(ClientProtocol, SixteenClientsGetEveryPacketOnceInOrder)
{
    addBoard(1, 1, 6800);
    const int clients = 16, batches = 20, batch = 1000;
    std::vector<std::unique_ptr<Client>> c;
    for (int i = 0; i < clients; ++i) {
        c.push_back(std::make_unique<Client>());
        ASSERT_TRUE(c.back()->connect(6800));
    }
    ASSERT_TRUE(waitUntil(3000, [&] { return service.errors().find("16 clients") != std::string::npos; }));

    // Half the clients read at once, half in bursts with pauses, so that their
    // sockets fill and the rest waits in the service's queues.
    std::vector<std::string> got(clients);
    std::vector<std::atomic<int>> batchesIn(clients);
    std::vector<std::thread> readers;
    for (int i = 0; i < clients; ++i) {
        readers.emplace_back([&, i] {
            const size_t chunk = i % 2 ? 250 * 8 : size_t(batch) * 8;
            while (got[size_t(i)].size() < size_t(batches * batch) * 8) {
                std::string part = c[size_t(i)]->read(chunk, 20000);
                if (part.empty())
                    return;
                got[size_t(i)] += part;
                batchesIn[size_t(i)] = int(got[size_t(i)].size() / (size_t(batch) * 8));
                if (i % 2)
                    usleep(2000);
            }
        });
    }
    for (int b = 0; b < batches; ++b) {
        std::string lines;
        for (int k = 0; k < batch; ++k)
            lines += "in 1 1 " + hex(numberedPacket(b * batch + k)) + "\n";
        ASSERT_TRUE(bus.send(lines.substr(0, lines.size() - 1)));
        // The board's own ring holds a few thousand packets: keep the sender within it.
        ASSERT_TRUE(waitUntil(20000, [&] {
            for (auto& in : batchesIn)
                if (in.load() <= b)
                    return false;
            return true;
        })) << "batch " << b;
    }
    for (std::thread& t : readers)
        t.join();
    for (int i = 0; i < clients; ++i) {
        SCOPED_TRACE(i);
        int n = 0;
        EXPECT_TRUE(numberedRun(got[size_t(i)], 0, &n)) << "after " << n;
        EXPECT_EQ(n, batches * batch);
    }
    EXPECT_EQ(occurrences(service.errors(), " dropped, "), 0u);
}

} // namespace

namespace {

// The pointer of a real X server, moved by the service through XTest.
TEST(ServicePointer, PenMovesTheXPointer)
{
    XvfbDisplay x;
    if (!programAvailable("Xvfb") || !programAvailable("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    ASSERT_TRUE(x.start());
    SimHarness bus;
    ServiceProcess service;
    ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}, {"DISPLAY", x.name()}}));
    ASSERT_TRUE(bus.accept());
    ASSERT_TRUE(bus.waitFor("ready"));
    ASSERT_TRUE(bus.send("add usb 1 d48 1"));
    ASSERT_TRUE(waitUntil(5000, [] { return exists(deviceFile(6800)); }));
    ASSERT_TRUE(bus.waitForReader(1));

    Client c;
    ASSERT_TRUE(c.connect(6800));
    ASSERT_TRUE(c.registerAck(5));
    ASSERT_EQ(c.ack(), 5);
    ASSERT_TRUE(c.frame(std::string("\\CALIB\0", 7) + linearCalibrationBlock()));
    ASSERT_EQ(c.ack(), 5);

    const std::pair<int, int> targets[] = {{480, 270}, {1440, 810}};
    const std::pair<uint16_t, uint16_t> board[] = {{3000, 2200}, {9000, 6600}};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(bus.send("in 1 1 " + hex(penPacket(board[i].first, board[i].second, 0x04))));
        std::pair<int, int> at = x.pointerAt(targets[i]);
        EXPECT_NEAR(at.first, targets[i].first, 1);
        EXPECT_NEAR(at.second, targets[i].second, 1);
    }
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

} // namespace
