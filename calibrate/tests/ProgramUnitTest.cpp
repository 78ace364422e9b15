// The command line and the choice of the device, without a service.
#include "CalibrationOptions.h"
#include "CalibrationProgram.h"
#include "DeviceChoice.h"
#include "QBoardSelector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

TEST(CommandLine, FormsAndValues)
{
    // A name may follow a dash, two dashes, a slash or other text ending in a dash, but a bare
    // word or a capital letter does not match. The instance is read as hexadecimal in either case,
    // with leading blanks allowed. A missing or unreadable value gives 0.
    const struct {
        QStringList args;
        uint32_t instance;
        int points;
        bool touch;
    } cases[] = {
        {{"-points", "9", "--instance", "1a2B"}, 0x1a2b, 9, false},
        {{"/instance", "  ff", "/touch"}, 0xff, 0, true},
        {{"--Points", "9", "points", "9", "touch"}, 0, 0, false},
        {{"--points"}, 0, 0, false},
        {{"--points", "x", "--instance", "zz"}, 0, 0, false},
        // The value is consumed even when it looks like an option.
        {{"--instance", "--points", "16"}, 0, 0, false},
        {{"--touch", "--points", "16"}, 0, 16, true},
        {{"a-points", "5"}, 0, 5, false},
    };
    for (const auto& c : cases) {
        const CalibrationOptions o = parseCommandLine(c.args);
        EXPECT_EQ(o.instance, c.instance) << c.args.join(' ').toStdString();
        EXPECT_EQ(o.points, c.points) << c.args.join(' ').toStdString();
        EXPECT_EQ(o.touch, c.touch) << c.args.join(' ').toStdString();
    }
}

namespace {

// Fields not named here are zero, so a test sets just those that matter to it.
_NUVRA_DEVICE_INFO record(int deviceClass, int subClass, uint32_t instance)
{
    _NUVRA_DEVICE_INFO r;
    std::memset(&r, 0, sizeof r);
    r.deviceClass = deviceClass;
    r.deviceSubClass = subClass;
    r.instance = instance;
    return r;
}

// The length byte and the real size are separate arguments, so a test can build a reply in which
// the two disagree.
QByteArray reply(int lengthByte, int size)
{
    QByteArray r(size, '\0');
    r[0] = char(lengthByte);
    r[1] = char(0x90);
    // The low serial word comes first and the two high bytes after it: 56 78 9a bc gives
    // 0x56789abc, and 12 34 gives 0x1234.
    const char serial[6] = {0x56, 0x78, char(0x9a), char(0xbc), 0x12, 0x34};
    for (int i = 0; i < 6; ++i)
        r[2 + i] = serial[i];
    r[8] = 8;
    if (size > 20)
        r[20] = 0x12;
    if (size > 21)
        r[21] = 0x34;
    return r;
}

} // namespace

TEST(DeviceChoice, WirelessBoardRecordFromTheHubsReply)
{
    _NUVRA_DEVICE_INFO hub = record(3, 2, 0x777);
    hub.serialHigh = 1;
    hub.serialLow = 2;
    hub.versionNumber = 510;
    _NUVRA_DEVICE_INFO board;
    // Class and instance come from the hub, while the subclass becomes 3. Serial and version are
    // the board's own: byte 20 is added to 800, so 0x12 gives 818, and byte 21 is the revision.
    ASSERT_TRUE(DeviceChoice::wirelessBoardRecord(hub, reply(22, 22), &board));
    EXPECT_EQ(board.deviceClass, 3);
    EXPECT_EQ(board.deviceSubClass, 3);
    EXPECT_EQ(board.instance, 0x777u);
    EXPECT_EQ(board.versionNumber, 800u + 0x12);
    EXPECT_EQ(board.revisionNumber, 0x34);
    EXPECT_EQ(board.serialHigh, 0x1234u);
    EXPECT_EQ(board.serialLow, 0x56789abcu);
    EXPECT_EQ(hub.serialLow, 2u) << "the hub's record is untouched";

    // A length byte that promises bytes the reply does not hold: only what is there.
    ASSERT_TRUE(DeviceChoice::wirelessBoardRecord(hub, reply(22, 21), &board));
    EXPECT_EQ(board.versionNumber, 800u + 0x12);
    EXPECT_EQ(board.revisionNumber, 0);
    // The opposite case: the bytes are there, but a length of 20 does not cover them, so byte 20
    // adds nothing. Both limits hold, the stated length and the real size.
    ASSERT_TRUE(DeviceChoice::wirelessBoardRecord(hub, reply(20, 22), &board));
    EXPECT_EQ(board.versionNumber, 800u);

    QByteArray other = reply(22, 22);
    other[8] = 7;
    EXPECT_FALSE(DeviceChoice::wirelessBoardRecord(hub, other, &board));
    // Eight bytes end just before byte 8, whose value 8 marks a reply that can be used.
    EXPECT_FALSE(DeviceChoice::wirelessBoardRecord(hub, reply(22, 22).left(8), &board));
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the 2 would become part of the escape.
    EXPECT_TRUE(DeviceChoice::endOfReplies(QByteArray("\x04" "2OK", 4)));
    EXPECT_FALSE(DeviceChoice::endOfReplies(QByteArray("\x03" "2O", 3)));
}

TEST(DeviceChoice, ChoiceRules)
{
    using O = DeviceChoice::Outcome;
    struct Case {
        const char* name;
        QList<_NUVRA_DEVICE_INFO> boards, hubs;
        bool classOne;
        uint32_t instance;
        O outcome;
        int index;
    };
    const _NUVRA_DEVICE_INFO a = record(1, 2, 10), b = record(1, 2, 11), w1 = record(3, 3, 20), w2 = record(3, 3, 21);
    const _NUVRA_DEVICE_INFO hub = record(2, 2, 30);
    // A single board is taken whatever instance is named. Among several, a matching instance wins;
    // without a match, class-one boards fall back to the first, while wireless boards are left to
    // the user to select.
    const Case cases[] = {
        {"one board, another instance named", {a}, {}, true, 99, O::Take, 0},
        {"two boards, the second named", {a, b}, {}, true, 11, O::Take, 1},
        {"two boards, none named", {a, b}, {}, true, 0, O::Take, 0},
        {"two boards, an unknown instance", {a, b}, {}, true, 99, O::Take, 0},
        {"two wireless boards", {w1, w2}, {}, false, 0, O::Select, -1},
        {"two wireless boards, one named", {w1, w2}, {}, false, 21, O::Take, 1},
        {"hubs only", {}, {hub}, false, 0, O::HubsOnly, -1},
        {"nothing", {}, {}, false, 0, O::NotFound, -1},
    };
    for (const Case& c : cases) {
        DeviceChoice choice;
        choice.boards = c.boards;
        choice.hubs = c.hubs;
        choice.classOneBoard = c.classOne;
        int index = -1;
        EXPECT_EQ(choice.choose(c.instance, &index), c.outcome) << c.name;
        // The index has a meaning only when a board is taken, so it is not compared for the other
        // outcomes.
        if (c.outcome == O::Take) {
            EXPECT_EQ(index, c.index) << c.name;
        }
    }
}

TEST(BoardSelector, TapsAndShortPackets)
{
    // In the short form the type is byte 1, in the long form, which starts with a zero, byte 4. A
    // packet that ends before its type is no tap and must not be read beyond its end.
    const struct {
        std::vector<unsigned char> bytes;
        bool tap;
    } cases[] = {
        {{6, '2', 'N', 'E', 'X', 'T'}, true},
        {{8, 'E', 0x80, 0, 0, 0, 0, 0}, true},
        {{8, '!', 0, 0, 0, 0, 0, 1}, false},          // a pen packet never chooses
        {{0x85, 1, 0, 0, 0}, true},                    // serial framing, pen
        {{0x85, 3, 0, 0, 0}, false},
        {{0, 0, 0, 9, '2', 'x', 'y', 'z', 'w'}, true}, // long form, type at byte 4
        {{0, 0, 0, 9}, false},                         // long form cut before its type
        {{6}, false},
    };
    // The message names the type byte; the modulo falls back to byte 0 for the packet of one byte.
    for (const auto& c : cases)
        EXPECT_EQ(QBoardSelector::isTap(c.bytes.data(), unsigned(c.bytes.size())), c.tap) << int(c.bytes[1 % c.bytes.size()]);
}

// The sentence that tells which point counts a board family takes.
TEST(UnsupportedPoints, TheCountsTheBoardTakes)
{
    const struct {
        BOARD_TYPE family;
        const char* text;
    } cases[] = {
        {BOARD_OTHER, "This board takes 5, 9, 16, 25 or 36 points."},
        {BOARD_QBTOUCH, "This board takes 5 or 16 points."},
        {BOARD_QB3_5XX, "This board takes 5 or 16 points."},
        {BOARD_SENNIC, "This board is calibrated with 9 points."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(supportedPointsText(c.family).toStdString(), c.text) << int(c.family);
}

// Whether the device service runs, by the pid its file names.
TEST(ServiceCheck, ThePidFileNamesALiveProcess)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/calibrate-pid-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/pid";
    // Writes the pid as four raw bytes in the machine's own order, not as text. A smaller count
    // cuts it short.
    auto writePid = [&](int32_t pid, size_t bytes = sizeof(int32_t)) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(&pid), std::streamsize(bytes));
    };
    // The child gives a pid that was real a moment ago. It leaves with _exit, so it neither runs
    // the test program's exit handlers nor flushes its buffered output a second time. Until
    // waitpid it would remain a zombie that still holds the number.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);   // reaped: the number names nobody now

    EXPECT_FALSE(deviceServiceRunning(file.c_str())) << "no file";
    writePid(getpid());
    EXPECT_TRUE(deviceServiceRunning(file.c_str())) << "a live process";
    writePid(gone);
    EXPECT_FALSE(deviceServiceRunning(file.c_str())) << "a process that ended";
    writePid(getpid(), 2);
    EXPECT_FALSE(deviceServiceRunning(file.c_str())) << "too short to hold a pid";
    // Zero needs a case of its own: to kill() it means the caller's process group, so a probe by
    // signal would succeed.
    writePid(0);
    EXPECT_FALSE(deviceServiceRunning(file.c_str())) << "no pid";
    unlink(file.c_str());
    // The regular file is removed first, since mkfifo fails on an existing path. Opening a FIFO
    // for reading normally waits for a writer, and there is none here, so a plain open would hang
    // the test.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(deviceServiceRunning(file.c_str())) << "a FIFO is not read, and does not block";
    unlink(file.c_str());
    rmdir(dir);
}
