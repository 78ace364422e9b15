// Identification of HID, serial-line and Bluetooth slots. The device service
// does not drive these boards on the simulated bus yet, so the test stands in
// for it on the same files: a device file, a shared state block and a data
// socket that takes frames, acknowledges them and answers board commands with
// canned replies in the slot's framing. Each test runs in its own mount and
// IPC namespace.
#include "NuvraBoardEx.h"
#include "SimHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// A command matches as a prefix of the board write. Each string in bytes goes out in a send of its
// own, so packets meant to arrive together belong in one string.
struct Reply {
    std::string command;   // answered when a board write begins with it
    std::vector<std::string> bytes;
};

// One board as the service offers it to clients.
class StandInDevice {
public:
    // The order matters: the device file must exist before ftok can make a key from it, and the
    // state block and the listening socket are set up before the thread starts. A client may
    // connect as soon as the constructor returns, since the listen queue holds the connection
    // until serve accepts it.
    StandInDevice(int port, const std::string& kind, uint32_t vendor, uint32_t product, uint32_t usage,
                  std::vector<Reply> replies)
        : replies_(std::move(replies))
    {
        char path[128];
        std::snprintf(path, sizeof path, nuvra::kDeviceFileFormat, port, kind.c_str());
        deviceFile_ = path;
        close(open(path, O_CREAT | O_WRONLY | O_CLOEXEC, 0666));
        // Without IPC_EXCL a segment left under the same key is opened again, which is why the
        // block is cleared before it is filled.
        shmId_ = shmget(ftok(path, 0), nuvra::kStateBlockSize, IPC_CREAT | 0666);
        if (shmId_ != -1) {
            auto* block = static_cast<nuvra::DeviceStateBlock*>(shmat(shmId_, nullptr, 0));
            // shmat reports failure as -1 cast to a pointer, not as null.
            if (block != reinterpret_cast<void*>(-1)) {
                std::memset(block, 0, sizeof *block);
                block->version = nuvra::kStateBlockVersion;
                block->hidVendor = vendor;
                block->hidProduct = product;
                block->hidUsage = usage;
                shmdt(block);
            }
        }
        std::snprintf(path, sizeof path, nuvra::kDataSocketFormat, port);
        socketPath_ = path;
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
        // bind fails if the path already exists, so a left-over socket file is removed first.
        unlink(path);
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 5) == 0)
            thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before listen_ is closed because serve polls that descriptor. It sees
    // the cleared flag after a poll of at most 100 ms. In the parameterised tests the device goes
    // before TearDown detaches the library; IPC_RMID allows that, as a segment still attached
    // lives on until its last detach.
    ~StandInDevice()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        close(listen_);
        unlink(socketPath_.c_str());
        unlink(deviceFile_.c_str());
        if (shmId_ != -1)
            shmctl(shmId_, IPC_RMID, nullptr);
    }
    // The thread starts only if bind and listen succeeded, so a joinable thread also means that
    // the socket is up.
    bool ready() const { return thread_.joinable() && shmId_ != -1; }
    // Returns a copy made under the lock, since serve may append to the list at the same time.
    std::vector<std::string> boardWrites()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return boardWrites_;
    }
    std::vector<std::string> serviceCommands()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return serviceCommands_;
    }

private:
    // A stream socket may deliver a frame in pieces, so this reads on until n bytes are there. The
    // short poll lets the loop notice that running_ was cleared. It returns false on a stop, an
    // error or the end of the connection.
    bool readAll(int fd, uint8_t* out, size_t n)
    {
        size_t got = 0;
        while (got < n && running_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            ssize_t r = recv(fd, out + got, n - got, 0);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return got == n;
    }
    // Serves one client. A frame is a length byte and that many bytes: "\UDP " sets the
    // acknowledgement number, other text with a leading backslash is logged as a service command,
    // and the rest is a board write. Replies go out before the acknowledgement of the write that
    // caused them.
    void serve()
    {
        int client = -1;
        while (running_ && client < 0) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0)
                client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        int ack = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int number = 0;
        uint8_t length = 0;
        uint8_t frame[256];
        while (running_ && client >= 0 && readAll(client, &length, 1)) {
            // An empty frame is passed over without an acknowledgement, so text[0] below has a
            // character to look at. After a failed read the loop condition reads again and ends
            // the loop when the client is gone.
            if (length == 0 || !readAll(client, frame, length))
                continue;
            std::string text(reinterpret_cast<char*>(frame), length);
            if (text.compare(0, 5, "\\UDP ") == 0) {
                // The number is set before the check at the end of the loop, so the "\UDP " frame
                // is itself the first to be acknowledged.
                number = std::atoi(text.c_str() + 5);
            } else if (text[0] == '\\') {
                std::lock_guard<std::mutex> lock(mutex_);
                serviceCommands_.push_back(text);
            } else {
                // The answers are copied under the lock and sent after it is released, so a send
                // that blocks does not hold up boardWrites(). If several commands match, the last
                // one in replies_ wins.
                std::vector<std::string> answers;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    boardWrites_.push_back(text);
                    for (const Reply& r : replies_)
                        if (text.compare(0, r.command.size(), r.command) == 0)
                            answers = r.bytes;
                }
                for (const std::string& a : answers)
                    send(client, a.data(), a.size(), MSG_NOSIGNAL);
            }
            // Until a number has arrived there is no socket name to send to. The acknowledgement
            // is a datagram holding the number as a 32-bit integer in host byte order.
            if (number != 0) {
                sockaddr_un a{};
                a.sun_family = AF_UNIX;
                std::snprintf(a.sun_path, sizeof a.sun_path, nuvra::kAckSocketFormat, number);
                int32_t value = number;
                sendto(ack, &value, sizeof value, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            }
        }
        close(ack);
        if (client >= 0)
            close(client);
    }

    std::vector<Reply> replies_;
    std::string deviceFile_, socketPath_;
    int shmId_ = -1;
    int listen_ = -1;
    // Atomic because the destructor clears it on one thread while serve and readAll read it on
    // another.
    std::atomic<bool> running_{true};
    // Started in the constructor's body, when the mutex and lists declared below are already
    // built; starting it in the initialiser list would let serve use them too early.
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> boardWrites_, serviceCommands_;
};

// The length byte counts itself: "2V1.5" has 5 characters and goes out behind a 6. One byte limits
// the body to 254 characters.
std::string usb(const std::string& body)
{
    return std::string(1, char(body.size() + 1)) + body;
}

// Serial form: header byte 0x80 | length, seven-bit payload.
std::string line(const std::string& body)
{
    // With seven bits for the length, the body may have at most 126 bytes. For example, the two
    // bytes of "i\x02" get the header 0x83.
    return std::string(1, char(0x80 | (body.size() + 1))) + body;
}

struct SlotFamily {
    // Becomes part of the test's name, so it must be unique and use letters, digits and
    // underscores. DeviceRecord also looks up its expected text by it.
    const char* name;
    std::string kind;
    uint32_t vendor, product, usage;
    std::vector<Reply> replies;
    std::vector<std::string> commands;    // board writes, in order
    int versionNumber;
    // For the HID rows the first four serial bytes give serialLow, 0x12345678, and the next two
    // serialHigh, 0x9abc.
    uint32_t serialHigh, serialLow;
    int qrNumber, penType;
    int xp, xt, xl, hr, bs, bt, hk, mod;
    const char* hidVersion;
    std::string hidSerial;
    const char* instanceText;             // nullptr: an HID board's instance has a random part
};

void PrintTo(const SlotFamily& f, std::ostream* os)
{
    *os << f.name;
}

// The literal is split before ABC because those letters are hex digits and would be read as part
// of the \xbc escape.
const std::string hidSerial = usb(std::string("i\x12\x34\x56\x78\x9a\xbc" "ABC", 10));

// The rows pair replies with results: "9\x02" gives xp 2, ":\x04" gives xt 4, and "Q1V3.95" on a
// line gives version 395. The HID rows expect 800 whatever their version text says. The pen-only
// board is asked just :Q1 and :SN, and its xp is still 2. Bodies that contain zero bytes are built
// with an explicit length, since a plain literal would end at the first zero.
const SlotFamily slotFamilies[] = {
    {"HidBoardWithAdditionalInfo", "hid", 0x0D48, 0x0E, 2,
     {{":Q1\r", {usb("2V1.5")}}, {":SN\r", {hidSerial}}, {":XP\r", {usb("9\x02")}}, {":XT\r", {usb(":\x04")}},
      {":XC\r", {usb("\xc0" "bs=<75> bt=<1> hk=<0>")}}},
     {":Q1\r", ":SN\r", ":XP\r", ":XT\r", ":XC\r", ":PE0\r", ":AC0\r"}, 800, 0x9abc, 0x12345678, 0, 0,
     2, 4, 0, ' ', 75, 1, 0, ' ', "V1.5", std::string("\x12\x34\x56\x78\x9a\xbc" "ABC"), nullptr},
    {"HidTouchFrameWithDeviceInfo", "hid", 0x28E1, 0xB002, 4,
     {{":Q1\r", {usb("2V6.7")}}, {":SN\r", {hidSerial}}, {":XP\r", {usb("9\x01")}}, {":XT\r", {usb(":\x0a")}},
      {":XL\r", {usb("?\x05")}}, {":DI\r", {"xHV_B_78_A"}}},
     {":Q1\r", ":SN\r", ":XP\r", ":XT\r", ":XL\r", ":DI\r", ":PE0\r"}, 800, 0x9abc, 0x12345678, 0, 0,
     1, 10, 5, 'B', 78, 0, 0, 'A', "V6.7", std::string("\x12\x34\x56\x78\x9a\xbc" "ABC"), nullptr},
    {"HidPenOnlyBoard", "hid", 0x04B8, 0x33, 1, {{":Q1\r", {usb("2V2.0")}}, {":SN\r", {hidSerial}}},
     {":Q1\r", ":SN\r"}, 800, 0x9abc, 0x12345678, 0, 0, 2, 0, 0, ' ', 0, 0, 0, ' ', "V2.0",
     std::string("\x12\x34\x56\x78\x9a\xbc" "ABC"), nullptr},
    {"SerialLineFamily3", "serial", 0, 0, 0,
     {{":Q1\r", {line(std::string("\x01\x1f" "Q1V3.95", 9))}},
      {":SN\r", {line(std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00", 9))}},
      {":QR\r", {line(std::string("\x01\x1f" "456", 5))}}, {":VG\r", {line("i\x02")}}},
     {":Q1\r", ":SN\r", ":QR\r", ":VG\r"}, 395, 0, 1, 456, 2, 0, 0, 0, 0, 0, 0, 0, 0, "", "", "000000000001"},
    {"BluetoothLineFamily2", "bluetooth", 0, 0, 0, {{":Q1\r", {line(std::string("\x01\x1f" "Q1V2.40", 9))}}},
     {":Q1\r"}, 240, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, "", "", ""},
};

class StandInSlot : public ::testing::TestWithParam<SlotFamily> {
protected:
    void SetUp() override
    {
        handle = dlopen(NUVRA_BOARDEX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        attach = reinterpret_cast<decltype(&nuvraAttach)>(dlsym(handle, "nuvraAttach"));
        // decltype takes the type from the header without using the function, so the test needs no
        // link against the library.
        detach = reinterpret_cast<decltype(&nuvraDetach)>(dlsym(handle, "nuvraDetach"));
        // This is the address of the library's own data object, so later reads through it see what
        // attach has written.
        state = static_cast<NuvraBoardState*>(dlsym(handle, "nuvraBoardState"));
        instanceOf = reinterpret_cast<decltype(&nuvraGetUniqueInstance)>(dlsym(handle, "nuvraGetUniqueInstance"));
        ASSERT_TRUE(attach && detach && state && instanceOf);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp has failed, and detach may then still be
        // null.
        if (detach)
            detach();
    }
    void* handle = nullptr;
    decltype(&nuvraAttach) attach = nullptr;
    decltype(&nuvraDetach) detach = nullptr;
    decltype(&nuvraGetUniqueInstance) instanceOf = nullptr;
    NuvraBoardState* state = nullptr;
};

TEST_P(StandInSlot, IdentifiesTheBoard)
{
    const SlotFamily& f = GetParam();
    // The device has to be in place before attach, which looks for boards and returns 1 for this
    // one.
    StandInDevice device(6810, f.kind, f.vendor, f.product, f.usage, f.replies);
    ASSERT_TRUE(device.ready());
    ASSERT_EQ(attach(), 1);

    const BoardSlot& b = state->slots[0];
    EXPECT_EQ(b.hid, f.kind == "hid" ? 1 : 0);
    EXPECT_EQ(b.kind, f.kind == "serial" ? 1 : f.kind == "bluetooth" ? 2 : 0);
    EXPECT_EQ(b.versionNumber, f.versionNumber);
    EXPECT_EQ(b.serialHigh, f.serialHigh);
    EXPECT_EQ(b.serialLow, f.serialLow);
    EXPECT_EQ(b.qrNumber, f.qrNumber);
    EXPECT_EQ(b.penType, f.penType);
    EXPECT_EQ(std::vector<int>({b.xp, b.xt, b.xl, b.hr, b.bs, b.bt, b.hk, b.mod}),
              std::vector<int>({f.xp, f.xt, f.xl, f.hr, f.bs, f.bt, f.hk, f.mod}));
    EXPECT_STREQ(b.hidVersionText, f.hidVersion);
    EXPECT_EQ(std::string(b.hidSerialText), f.hidSerial);
    EXPECT_NE(b.instance & kInstanceBit, 0u);
    if (f.instanceText) {
        char name[128];
        std::snprintf(name, sizeof name, nuvra::kDeviceFileFormat, 6810, f.kind.c_str());
        // Three cases: a null instanceText skips this check, an empty one means that the instance
        // comes from the device file's name, and other text is used as it stands, such as
        // "000000000001" for the serial line.
        EXPECT_EQ(b.instance, instanceOf(*f.instanceText ? f.instanceText : name));
    }
    // Comparing the whole list checks the order and also that no further command was written.
    EXPECT_EQ(device.boardWrites(), f.commands);

    char serial[32];
    // Four and eight hex digits, so the HID rows expect "\SN9abc12345678". The library is loaded
    // into this process, hence getpid() in the next command. "\UDP " is missing from the list
    // because serve does not log it.
    std::snprintf(serial, sizeof serial, "\\SN%04x%08x", f.serialHigh, f.serialLow);
    EXPECT_EQ(device.serviceCommands(),
              (std::vector<std::string>{serial, "\\PID" + std::to_string(getpid())}));
}

// The version 9 record: class, sub-class and the device text of each slot kind.
TEST_P(StandInSlot, DeviceRecord)
{
    const SlotFamily& f = GetParam();
    StandInDevice device(6810, f.kind, f.vendor, f.product, f.usage, f.replies);
    ASSERT_TRUE(device.ready());
    ASSERT_EQ(attach(), 1);
    auto enumerate = reinterpret_cast<decltype(&nuvraEnumDeviceInfo)>(dlsym(handle, "nuvraEnumDeviceInfo"));
    ASSERT_NE(enumerate, nullptr);
    _NUVRA_DEVICE_INFO info{};
    // The version is set before the call so that the library can tell which record the caller
    // wants.
    info.recordVersion = 9;
    ASSERT_TRUE(enumerate(0, &info));

    // A new row in slotFamilies needs an entry here too, because at() throws for an unknown name.
    // For the two line kinds the text differs from the slot: xt is -1 where the slot has 0, and xp
    // equals the row's penType.
    const std::map<std::string, std::string> texts = {
        {"HidBoardWithAdditionalInfo", "hid=<true> vid=<d48> pid=<e> hwv=<V1.5> hwsn=<" + f.hidSerial +
                                           "> xp=<2> xt=<4> xl=<0> hr=< > bs=<75> bt=<1> hk=<0> mod=< > ges=<0>"},
        {"HidTouchFrameWithDeviceInfo", "hid=<true> vid=<28e1> pid=<b002> hwv=<V6.7> hwsn=<" + f.hidSerial +
                                            "> xp=<1> xt=<10> xl=<5> hr=<B> bs=<78> bt=<0> hk=<0> mod=<A> ges=<1>"},
        {"HidPenOnlyBoard", "hid=<true> vid=<4b8> pid=<33> hwv=<V2.0> hwsn=<" + f.hidSerial +
                                "> xp=<2> xt=<0> xl=<0> hr=< > bs=<0> bt=<0> hk=<0> mod=< > ges=<0>"},
        {"SerialLineFamily3", "hid=<nuvra> vid=<0> pid=<0> xp=<2> xt=<-1>"},
        {"BluetoothLineFamily2", "hid=<nuvra> vid=<0> pid=<0> xp=<1> xt=<-1>"},
    };
    const std::string tail = texts.at(f.name);
    char head[16];
    // The length counts the whole text with its own head, "len=<", three digits and "> ", which is
    // 10 characters. The serial line's tail has 42, so its text starts with "len=<052> ".
    std::snprintf(head, sizeof head, "len=<%03zu> ", tail.size() + 10);
    EXPECT_EQ(std::string(info.deviceText), head + tail);
    EXPECT_EQ(info.deviceClass, 1);
    EXPECT_EQ(info.deviceSubClass, f.kind == "hid" ? 2 : 1);
    EXPECT_STREQ(info.driverVersion, "") << "no version text in the block";
}

INSTANTIATE_TEST_SUITE_P(Slots, StandInSlot, ::testing::ValuesIn(slotFamilies),
                         [](const ::testing::TestParamInfo<SlotFamily>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Two packets that arrive in one socket read are both delivered, in order:
// the stand-in answers ":PP\r" with both in a single send.
TEST(StandInStream, TwoPacketsInOneReadGiveTwoCallbacks)
{
    const std::string first = usb("2first"), second = usb("2second");
    StandInDevice device(6811, "usb", 0, 0, 0, {{":Q1\r", {usb("2Q1V2.10")}}, {":PP\r", {first + second}}});
    ASSERT_TRUE(device.ready());
    void* handle = dlopen(NUVRA_BOARDEX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto attach = reinterpret_cast<decltype(&nuvraAttach)>(dlsym(handle, "nuvraAttach"));
    auto detach = reinterpret_cast<decltype(&nuvraDetach)>(dlsym(handle, "nuvraDetach"));
    auto setCallback = reinterpret_cast<decltype(&nuvraSetCallback)>(dlsym(handle, "nuvraSetCallback"));
    auto send = reinterpret_cast<decltype(&nuvraSendCommand)>(dlsym(handle, "nuvraSendCommand"));
    ASSERT_EQ(attach(), 1);
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> packets;
    } seen;
    // The lambda captures nothing, so it converts to a plain function pointer and reaches seen
    // through the user argument. The bytes are copied at once, under the lock that the test also
    // takes.
    setCallback(0, [](int, const unsigned char* data, unsigned length, void* user) {
        Seen* s = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->packets.emplace_back(reinterpret_cast<const char*>(data), length);
    }, &seen);
    EXPECT_GT(send(0, ":PP\r"), 0);
    EXPECT_TRUE(waitUntil(5000, [&] {
        std::lock_guard<std::mutex> lock(seen.mutex);
        // Waiting for at least 2 lets a surplus packet end the wait as well; the comparison below
        // then reports it.
        return seen.packets.size() >= 2;
    }));
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(seen.packets, (std::vector<std::string>{first, second}));
    }
    // Must run before seen goes out of scope, because the callback holds its address. The checks
    // after setCallback are EXPECTs, which do not leave the test, so a failed one still gets here.
    detach();
}

} // namespace
