// libnuvraboardex as programs use it: loaded with dlopen and bound by name,
// against the real device service with boards on the simulated bus. The test
// plays each board: it answers the service's "out" writes with "in" lines
// carrying the board's replies. Each test runs in its own mount and IPC
// namespace.
#include "Event.h"
#include "NuvraBoardEx.h"
#include "BoardLibrary.h"
#include "BoardPlayer.h"
#include "SimHarness.h"
#include "UsbBoardFamilies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using boardclient::exists;
using boardclient::hex;
using boardclient::BoardPlayer;
using boardclient::Rule;
using boardclient::unhex;

// The library bound by name, as the programs bind it.
class BoardEx : public nuvratest::BoardLibrary {
public:
    BoardEx() : BoardLibrary(NUVRA_BOARDEX_LIBRARY) {}
};

// Stops the service and waits until the system reports it stopped.
bool stopService(ServiceProcess& service)
{
    // The signal takes effect some time after kill returns. A test that went on at once could
    // still have its frame handled, so the state is polled for up to five seconds.
    service.kill(SIGSTOP);
    const std::string stat = "/proc/" + std::to_string(service.pid()) + "/stat";
    return waitUntil(5000, [&] {
        std::string text = readFile(stat);
        // The second field of this file is the program's name in parentheses, which may itself
        // hold spaces or a ')'. Searching from the end finds the closing one, and the state letter
        // stands two characters after it.
        size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
    });
}

std::string usbDeviceFile(int port)
{
    return boardclient::deviceFile(port);
}

class LibraryTest : public ::testing::Test {
protected:
    // The order matters: the service is started with the bus's path, the bus then accepts it and
    // waits for "ready", and only then does the player begin to answer. HOME points to a temporary
    // directory because the library keeps its identifier file below it, and a run must neither
    // find nor change the user's own.
    void SetUp() override
    {
        ASSERT_TRUE(lib.loaded()) << dlerror();
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));
        player.start();
        home = home_.path();
        setenv("HOME", home.c_str(), 1);
    }
    // Detaches while the service and the player still run. SIGCONT goes before SIGTERM because a
    // test that failed between stopping and continuing the service leaves it stopped, and a
    // stopped process does not act on SIGTERM until it is continued. The final check also fails a
    // test whose service did not exit cleanly.
    void TearDown() override
    {
        if (lib.loaded())
            lib.nuvraDetach();
        player.stop();
        service.kill(SIGCONT);
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
    }
    // A product-2 board (no greeting of its own) that answers ":Q1\r" with version.
    void addBoard(int location, int port, const std::string& version, std::vector<Rule> rules = {})
    {
        // The version rule goes in front of the family's own rules. With an empty version there is
        // no such rule, so the board stays silent when asked for its version.
        if (!version.empty())
            rules.insert(rules.begin(), Rule{":Q1\r", {nuvratest::usbVersionReply(version)}});
        player.script(location, rules);
        ASSERT_TRUE(player.send("add usb " + std::to_string(location) + " d48 2"));
        // Both waits are needed before an attach: the device file must exist for the library to
        // find the board, and the board must have its reader before questions are put to it.
        ASSERT_TRUE(waitUntil(5000, [&] { return exists(usbDeviceFile(port)); }));
        ASSERT_TRUE(player.waitForReader(location));
    }
    // Refers to the library's live state, not a copy, so the values change with the next attach or
    // detach.
    const BoardSlot& slot(int s) { return lib.state().slots[s]; }

    BoardEx lib;
    SimHarness bus;
    ServiceProcess service;
    // Built from bus, so bus must stay declared above it; members are constructed in order of
    // declaration and destroyed in reverse.
    BoardPlayer player{bus};
    TempDir home_;
    std::string home;
};

// ---- identification, one fixture per board family ------------------------

class Identification : public LibraryTest, public ::testing::WithParamInterface<nuvratest::UsbIdentification> {};

// Runs the whole path for one family: a calibration file is laid down, the board is added with the
// family's scripted replies, and the attach holds the dialogue. Then the slot, the commands the
// board received, the identifier file and the service's use of the calibration are checked in
// turn.
TEST_P(Identification, FamilyDialogueFillsTheSlotAndTheServiceLoadsItsCalibration)
{
    const nuvratest::UsbIdentification& f = GetParam();
    // The board's calibration, named by the serial number the dialogue must find.
    char path[128];
    // The file must be there before the attach, since the service looks for it during the
    // dialogue. A wrongly decoded serial number would point the service to another name, and the
    // pen check at the end would fail.
    std::snprintf(path, sizeof path, nuvra::kCalibrationFormat, f.serialHigh, f.serialLow);
    mkdir(nuvra::kCalibrationDir, 0755);
    {
        std::ofstream file(path, std::ios::binary);
        file << boardclient::linearCalibrationBlock();
    }
    // mkdir makes one level at a time, so the parent comes first. The identifier file is expected
    // in the inner directory.
    mkdir((home + "/.config").c_str(), 0755);
    mkdir((home + "/.config/Halvane").c_str(), 0755);

    addBoard(1, 6800, f.version, f.rules);
    ASSERT_EQ(lib.nuvraAttach(), 1) << service.errors();

    const BoardSlot& b = slot(0);
    EXPECT_EQ(b.versionNumber, f.versionNumber);
    EXPECT_EQ(b.versionLetter, 'V');
    EXPECT_EQ(b.serialHigh, f.serialHigh);
    EXPECT_EQ(b.serialLow, f.serialLow);
    EXPECT_EQ(b.qrNumber, f.qrNumber);
    EXPECT_EQ(b.penType, f.penType);
    EXPECT_EQ(b.readOnly, f.readOnly);
    EXPECT_EQ(b.slotIndex, 0);
    // Families without an instance text of their own get their instance from the path of the
    // device file, so it then depends on the port and not on the board.
    const std::string instanceText = f.instanceText ? f.instanceText : usbDeviceFile(6800);
    EXPECT_EQ(b.instance, lib.nuvraGetUniqueInstance(instanceText.c_str()));
    EXPECT_EQ(lib.INSTANCE_TO_ID(int(b.instance)), 0);
    EXPECT_EQ(b.ringSize, 4096) << "the dialogue's ring is given back and the reader's put in place";

    // Waits for the expected number of writes first, then compares the exact count, so both a
    // missing and an extra command are caught.
    ASSERT_TRUE(player.waitForWrites(1, f.commands.size()));
    std::vector<std::string> writes = player.writes(1);
    ASSERT_EQ(writes.size(), f.commands.size());
    // Only the start of each write is compared, because a command may end in something the table
    // cannot know, such as the freshly made identifier.
    for (size_t i = 0; i < writes.size(); ++i)
        EXPECT_EQ(writes[i].compare(0, f.commands[i].size(), f.commands[i]), 0) << i << ": " << writes[i];

    if (f.readOnly) {
        // No identifier was kept: one is made, written and sent.
        std::string kept = readFile(home + "/.config/Halvane/virtualuuid.ini");
        // Five characters for "uuid=" and 36 for the identifier, with no line end after it.
        ASSERT_EQ(kept.size(), 5u + 36u) << kept;
        EXPECT_EQ(kept.compare(0, 5, "uuid="), 0);
        // Character 14 of a UUID's text, after 8 digits, a dash, 4 digits and another dash, is its
        // version; 4 stands for a randomly made one.
        EXPECT_EQ(kept[5 + 14], '4');
        EXPECT_EQ(writes.back(), ":MO{" + kept.substr(5) + "}\r");
    }

    // "\SN" made the service load the calibration file: the pen lands where it maps.
    ASSERT_TRUE(player.send("in 1 1 " + hex(boardclient::penPacket(3000, 2200, 0x04))));
    EXPECT_TRUE(player.waitForLine("input move 480 270")) << service.errors();
    const std::string errors = service.errors();
    EXPECT_EQ(errors.find("Error loading calibration"), std::string::npos) << errors;
    // The library runs inside this test program, so the process number it reports to the service
    // is the test's own.
    EXPECT_NE(errors.find("for data error is " + std::to_string(getpid())), std::string::npos) << "\\PID";
}

// The family's name becomes part of the test's name, so names in the table must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Boards, Identification, ::testing::ValuesIn(nuvratest::kUsbIdentifications),
                         [](const ::testing::TestParamInfo<nuvratest::UsbIdentification>& info) { return std::string(info.param.name); });

// ---- attach, detach and enumeration ------------------------------------------

TEST_F(LibraryTest, AttachCountsSlotsAndInstances)
{
    addBoard(1, 6800, "V2.10");
    addBoard(3, 6801, "V4.02");
    // Touching this file asks every client to rescan; it is no device.
    close(open(nuvra::kPnpTouchFile, O_CREAT | O_WRONLY | O_CLOEXEC, 0666));

    ASSERT_EQ(lib.nuvraAttach(), 2);
    EXPECT_EQ(lib.refcount(), 1);
    EXPECT_EQ(lib.nuvraGetDeviceCount(), 2);
    // Compared as a set, so the test does not depend on which board got which slot. For the same
    // reason the loop below works out the location from the slot's name.
    std::set<std::string> names = {slot(0).name, slot(1).name};
    EXPECT_EQ(names, (std::set<std::string>{usbDeviceFile(6800), usbDeviceFile(6801)}));

    // Each board is reached by slot index and by instance.
    for (int s = 0; s < 2; ++s) {
        const int instance = int(slot(s).instance);
        EXPECT_EQ(uint32_t(instance), lib.nuvraGetUniqueInstance(slot(s).name));
        EXPECT_EQ(lib.INSTANCE_TO_ID(instance), s);
        const int location = std::string(slot(s).name) == usbDeviceFile(6800) ? 1 : 3;
        // The same call takes either form of address. The count is read before each send, so the
        // wait is for this command and not for an earlier one; 4 is the length of ":ZZ\r".
        for (int device : {s, instance}) {
            const size_t before = player.writes(location).size();
            EXPECT_EQ(lib.nuvraSendCommand(device, ":ZZ\r"), 4);
            ASSERT_TRUE(player.waitForWrites(location, before + 1));
            EXPECT_EQ(player.writes(location).back(), ":ZZ\r");
        }
    }
    // A number in the range of instances is looked up and gives -1 when no slot has it. A small
    // number such as 7 is taken as an index and returned as it is, even though slot 7 is not open,
    // so the sends must check the slot themselves.
    EXPECT_EQ(lib.INSTANCE_TO_ID(0x1234500), -1) << "an instance no slot has";
    EXPECT_EQ(lib.INSTANCE_TO_ID(7), 7);
    EXPECT_EQ(lib.nuvraSendCommand(0x1234500, ":ZZ\r"), -1);
    EXPECT_EQ(lib.nuvraSendCommand(5, ":ZZ\r"), -1) << "a closed slot";
    EXPECT_EQ(lib.nuvraSendCommand(16, ":ZZ\r"), -1);

    // A second attach opens nothing twice.
    ASSERT_EQ(lib.nuvraAttach(), 2);
    EXPECT_EQ(lib.refcount(), 2);
    // One version question from the first attach plus two ":ZZ\r" commands, one by index and one
    // by instance, make three.
    EXPECT_EQ(player.writes(1).size(), 3u) << "no second identification";
    // Only the detach that brings the count to zero closes the slots; until then the other user's
    // boards stay open.
    lib.nuvraDetach();
    EXPECT_EQ(lib.refcount(), 1);
    EXPECT_EQ(lib.nuvraGetDeviceCount(), 2);
    lib.nuvraDetach();
    EXPECT_EQ(lib.refcount(), 0);
    EXPECT_EQ(lib.nuvraGetDeviceCount(), 0);
    EXPECT_EQ(lib.nuvraSendCommand(0, ":ZZ\r"), -1);
    // One detach too many leaves the count at 0. A negative count would upset the next attach.
    lib.nuvraDetach();
    EXPECT_EQ(lib.refcount(), 0);

    // The state is reused by the next attach.
    EXPECT_EQ(lib.nuvraAttach(), 2);
}

TEST_F(LibraryTest, BoardThatIsNotIdentifiedLeavesNoGap)
{
    // With no version there is no rule for ":Q1\r", so each pass over the boards ends without an
    // answer.
    addBoard(1, 6800, "");          // never answers
    addBoard(2, 6801, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    // The second board takes slot 0, which the first one failed to keep. Programs can therefore
    // count from 0 up to the number returned by the attach.
    EXPECT_STREQ(slot(0).name, usbDeviceFile(6801).c_str());
    EXPECT_LT(slot(1).dataSocket, 0);
    EXPECT_EQ(player.writes(1), std::vector<std::string>(3, ":Q1\r")) << "three passes";
}

TEST_F(LibraryTest, NoBoardsMeansNoDevices)
{
    EXPECT_EQ(lib.nuvraAttach(), 0);
    EXPECT_EQ(lib.nuvraGetDeviceCount(), 0);
    // Without an open slot, calls that change or send something report -1, while this getter
    // reports 255, which differs from its real answers 0 and 1.
    EXPECT_EQ(lib.nuvraSetTimeout(0, 100), -1);
    EXPECT_EQ(lib.nuvraGetTouchEnabled(0), 255);
    EXPECT_EQ(lib.nuvraSendCommand(0, ":Q1\r"), -1);
}

// ---- writes and acknowledgements ---------------------------------------------

TEST_F(LibraryTest, WritesReturnAfterTheServiceHandledThem)
{
    addBoard(1, 6800, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    ASSERT_TRUE(player.waitForWrites(1, 1));

    // The result is the length of the command, six characters with the final \r. The version
    // question is write 0, so this command is write 1.
    EXPECT_EQ(lib.nuvraSendCommand(0, ":CS99\r"), 6);
    ASSERT_TRUE(player.waitForWrites(1, 2));
    EXPECT_EQ(player.writes(1)[1], ":CS99\r");

    const std::string longest(255, 'x');
    EXPECT_EQ(lib.nuvraWritePacket(0, reinterpret_cast<const unsigned char*>(longest.data()), 255), 255);
    ASSERT_TRUE(player.waitForWrites(1, 3));
    EXPECT_EQ(player.writes(1)[2], longest);
    // 255 bytes is the most that goes out in one packet. Too long, empty and null data are refused
    // with -1, and none of them reaches the board, as the index of the last write in this test
    // shows.
    EXPECT_EQ(lib.nuvraWritePacket(0, reinterpret_cast<const unsigned char*>(longest.data()), 256), -1);
    EXPECT_EQ(lib.nuvraWritePacket(0, reinterpret_cast<const unsigned char*>(longest.data()), 0), -1);
    EXPECT_EQ(lib.nuvraWritePacket(0, nullptr, 4), -1);
    EXPECT_EQ(lib.nuvraWriteRaw(0, reinterpret_cast<const unsigned char*>(":Q2\r"), 4), 4)
        << "the acknowledgement's size";

    // A stopped service: the call waits for it.
    ASSERT_TRUE(stopService(service));
    // Starts at 0, which neither success (4) nor failure (-1) gives, so a 0 after the pause means
    // that the call is still waiting.
    std::atomic<int> result{0};
    std::thread writer([&] { result = lib.nuvraSendCommand(0, ":AB\r"); });
    usleep(300000);
    EXPECT_EQ(result.load(), 0) << "returned before the service handled the frame";
    service.kill(SIGCONT);
    writer.join();
    EXPECT_EQ(result.load(), 4);
    // Five writes in all: the version question, ":CS99\r", the 255 bytes, ":Q2\r" and this one.
    ASSERT_TRUE(player.waitForWrites(1, 5));
    EXPECT_EQ(player.writes(1)[4], ":AB\r");
}

TEST_F(LibraryTest, TimedOutAcknowledgementIsNotTakenForTheNextOne)
{
    addBoard(1, 6800, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    ASSERT_TRUE(player.waitForWrites(1, 1));

    ASSERT_TRUE(stopService(service));
    const unsigned char first[] = ":T1\r";
    // The call gives up, but its frame stays queued for the stopped service and is handled once
    // the service continues. The -1 therefore does not mean that the board will not get the
    // command.
    EXPECT_EQ(lib.nuvraWriteRaw(0, first, 4), -1) << "no acknowledgement within 10 s";
    service.kill(SIGCONT);

    // The late acknowledgement of the first frame comes before that of the
    // second: the second call returns only once the service wrote it.
    const unsigned char second[] = ":T2\r";
    EXPECT_EQ(lib.nuvraWriteRaw(0, second, 4), 4);
    // Stopping the service right after the call returns freezes what it has done so far. If the
    // late acknowledgement had been taken for this frame, the call could return before ":T2\r" was
    // written, and the wait for three writes would then run out.
    ASSERT_TRUE(stopService(service));
    EXPECT_TRUE(player.waitForWrites(1, 3, 2000));
    service.kill(SIGCONT);
    std::vector<std::string> writes = player.writes(1);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1], ":T1\r");
    EXPECT_EQ(writes[2], ":T2\r");
    // One more exchange shows that the acknowledgements are still matched to their frames after
    // the one that came late.
    EXPECT_EQ(lib.nuvraSendCommand(0, ":T3\r"), 4);
}

TEST_F(LibraryTest, AckPortsAllTakenRegistersNoAcknowledgements)
{
    // Every number the library may pick for port 6800 is taken by someone else.
    for (int n = 7800; n < 8800; ++n) {
        char path[64];
        std::snprintf(path, sizeof path, nuvra::kAckSocketFormat, n);
        close(open(path, O_CREAT | O_WRONLY, 0644));
    }
    addBoard(1, 6800, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    // With no number left the slot still opens, and commands go out without an acknowledgement.
    // The return of the call then proves nothing about the service, so the test waits for the
    // board's write before it goes on.
    EXPECT_EQ(slot(0).ackSocket, -1);
    EXPECT_EQ(lib.nuvraSendCommand(0, ":CS99\r"), 6);
    ASSERT_TRUE(player.waitForWrites(1, 2));
    lib.nuvraDetach();
    EXPECT_EQ(service.errors().find("ack socket not sent"), std::string::npos)
        << "the service was given a number that is not ours";
    // Detaching removes the library's own socket file in the normal case. Here it has none, so
    // each of the thousand files must still be there.
    for (int n = 7800; n < 8800; ++n) {
        char path[64];
        std::snprintf(path, sizeof path, nuvra::kAckSocketFormat, n);
        ASSERT_TRUE(exists(path)) << "another client's socket file was removed: " << path;
    }
}

// ---- destinations, touch and calibration settings -----------------------------

TEST_F(LibraryTest, SettingsRoundTripThroughTheSharedBlock)
{
    addBoard(1, 6800, "V2.10");
    ASSERT_EQ(lib.nuvraAttach(), 1);
    const int instance = int(slot(0).instance);

    // Pens 1 and 2 start with different destinations, 0 and 3. Values set by slot index are read
    // back by instance and the other way round, which shows that both reach the same settings.
    EXPECT_EQ(lib.nuvraGetPointingDeviceDestination(0, 1, 0), 0);
    EXPECT_EQ(lib.nuvraGetPointingDeviceDestination(0, 2, 0), 3);
    EXPECT_GT(lib.nuvraSetPointingDeviceDestination(0, 2, 0, 1), 0);
    EXPECT_EQ(lib.nuvraGetPointingDeviceDestination(instance, 2, 0), 1);
    EXPECT_GT(lib.nuvraSetPointingDeviceDestination(instance, 3, 1, 2), 0);
    EXPECT_EQ(lib.nuvraGetPointingDeviceDestination(0, 3, 1), 2) << "slate pen 3 at offset 7";
    // Pen 0 gives 0, unlike the -1 of an unknown device, and reading its destination gives 255.
    EXPECT_EQ(lib.nuvraSetPointingDeviceDestination(0, 0, 0, 1), 0) << "nothing is sent for pen 0";
    EXPECT_EQ(lib.nuvraGetPointingDeviceDestination(0, 0, 0), 255);

    EXPECT_EQ(lib.nuvraGetTouchDestination(0), 0);
    EXPECT_GT(lib.nuvraSetTouchDestination(0, 2), 0);
    EXPECT_EQ(lib.nuvraGetTouchDestination(0), 2);
    EXPECT_EQ(lib.nuvraGetTouchEnabled(0), 1);
    EXPECT_GT(lib.nuvraSetTouchEnabled(0, 0), 0);
    EXPECT_EQ(lib.nuvraGetTouchEnabled(0), 0);
    EXPECT_EQ(lib.nuvraGetTouchSystemRedirectionEnabled(0), 1);
    EXPECT_GT(lib.nuvraSetTouchSystemRedirectionEnabled(0, 0), 0);
    EXPECT_EQ(lib.nuvraGetTouchSystemRedirectionEnabled(0), 0);

    // No slot has this instance. The getters answer 255 and the setter -1, so a caller must test
    // for a different value depending on the call.
    const int nobody = 0x7654300;
    EXPECT_EQ(lib.nuvraGetPointingDeviceDestination(nobody, 1, 0), 255);
    EXPECT_EQ(lib.nuvraGetTouchDestination(nobody), 255);
    EXPECT_EQ(lib.nuvraGetTouchEnabled(nobody), 255);
    EXPECT_EQ(lib.nuvraGetTouchSystemRedirectionEnabled(-3), 255);
    EXPECT_EQ(lib.nuvraSetTouchDestination(nobody, 1), -1);

    // Both start at -1, so the zeros show that the call really wrote them.
    int x = -1, y = -1;
    lib.nuvraGetCalibrationPoints(0, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    EXPECT_TRUE(lib.nuvraSetCalibrationMode(0, 0));
    EXPECT_FALSE(lib.nuvraSetCalibrationMode(nobody, 1));
    // 111 is 6f in hexadecimal, the form in which the service logs it; the log is searched for
    // that below.
    EXPECT_GT(lib.nuvraSetDriverDebugMode(0, 1, 111), 0);

    // The whole-screen block: the pen now lands where the block maps it.
    const std::string block = boardclient::linearCalibrationBlock();
    // No calibration file is laid down in this test, so the mapped position can only come from the
    // block sent here.
    lib.nuvraSetCalibrationData(0, reinterpret_cast<const unsigned char*>(block.data()));
    ASSERT_TRUE(player.send("in 1 1 " + hex(boardclient::penPacket(3000, 2200, 0x04))));
    EXPECT_TRUE(player.waitForLine("input move 480 270"));

    // A 3 x 2 grid: six regions and the closing frame.
    std::vector<_calibration_quad_region> regions(6);
    std::memset(regions.data(), 0, regions.size() * sizeof regions[0]);
    lib.nuvraSetCalibrationDataEx(0, 3, 2, regions.data());

    // Returns the previous timeout: first the default of 60000, then 0, which shows that the
    // negative value was stored as 0. The second call also puts the default back.
    EXPECT_EQ(lib.nuvraSetTimeout(0, -5), 60000);
    EXPECT_EQ(lib.nuvraSetTimeout(0, 60000), 0);
    EXPECT_EQ(lib.nuvraSetTimeout(nobody, 10), -1);

    const std::string errors = service.errors();
    EXPECT_NE(errors.find("Setting debug mode : 1 6f"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Set calibration Mode 0"), std::string::npos);
    // The line end is part of the search text, or the "DataEx" lines would match as well.
    EXPECT_NE(errors.find("Set calibration Data\n"), std::string::npos);
    size_t grids = 0;
    for (size_t at = errors.find("Set calibration DataEx"); at != std::string::npos;
         at = errors.find("Set calibration DataEx", at + 1))
        ++grids;
    // Six regions, 3 times 2, and the closing frame make seven log lines.
    EXPECT_EQ(grids, 7u);
    EXPECT_EQ(errors.find("QUAD IS WRONG SIZE"), std::string::npos);

    // The largest grid the one-byte index allows goes out whole; the service
    // judges its size. One region more cannot be numbered and is not sent.
    std::vector<_calibration_quad_region> many(256);
    std::memset(many.data(), 0, many.size() * sizeof many[0]);
    lib.nuvraSetCalibrationDataEx(0, 15, 17, many.data());
    lib.nuvraSetCalibrationDataEx(0, 16, 16, many.data());
    EXPECT_TRUE(lib.nuvraSetCalibrationMode(0, 0));   // acknowledged after every frame before it
    // Cuts off the log already examined, so the searches see only what the two large grids
    // produced.
    const std::string after = service.errors().substr(errors.size());
    EXPECT_NE(after.find("Calibration quad 15 17 254\n"), std::string::npos);
    EXPECT_NE(after.find("Calibration quad 15 17 255\n"), std::string::npos);
    EXPECT_EQ(after.find("Calibration quad 16 16"), std::string::npos);

    unsigned char major = 0, minor = 0;
    uint32_t build = 0, rev = 0;
    lib.nuvraLibraryVersionNumber(&major, &minor, &build, &rev);
    EXPECT_EQ(std::vector<int>({major, minor, int(build), int(rev)}), std::vector<int>({5, 1, 1, 6}));
    // Each of the four results may be null when a caller does not want it.
    lib.nuvraLibraryVersionNumber(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(lib.nuvraInterface(), 3);
}

// ---- the cross-process lock ---------------------------------------------------

class LockTest : public ::testing::Test {
protected:
    // No service or board is started here: the lock works between processes without them, and an
    // attach simply finds 0 devices.
    void SetUp() override { ASSERT_TRUE(lib.loaded()) << dlerror(); }
    BoardEx lib;
};

TEST_F(LockTest, TakenTwiceOnOneThreadIsReleasedByTheSecondUnlock)
{
    ASSERT_EQ(lib.nuvraAttach(), 0);   // initialises the state; the lock is recursive per thread from now
    lib.nuvraLock();
    // The lock counts its holds, so the single unlock that follows must leave it taken.
    lib.nuvraLock();
    lib.nuvraUnlock();

    ChildProcess other;
    ASSERT_TRUE(other.start({NUVRA_LOCK_PEER, NUVRA_BOARDEX_LIBRARY}, 3));
    std::string line;
    // The other process reports only once it has the lock, so half a second without a report means
    // that it is still waiting.
    EXPECT_FALSE(other.readReport(&line, 500)) << "another process took a lock still held once";

    // Another thread of this process is kept out as well.
    std::atomic<bool> threadLocked{false};
    // The repeated hold belongs to the thread, not to the process. Without that, two threads of
    // one program could both believe that they had the lock.
    std::thread t([&] {
        lib.nuvraLock();
        threadLocked = true;
        lib.nuvraUnlock();
    });
    usleep(200000);
    EXPECT_FALSE(threadLocked.load());

    lib.nuvraUnlock();
    // The other process gets it (after the thread, or before it: the thread
    // then gets it once that process has gone).
    EXPECT_TRUE(other.readReport(&line, 10000));
    EXPECT_EQ(line, "locked");
    // Must come before the join. If that process won the lock ahead of the thread, the thread gets
    // it only after the process has gone, and the join would otherwise never return.
    other.stop();
    t.join();
    EXPECT_TRUE(threadLocked.load());
}

TEST_F(LockTest, HolderThatDiesReleasesTheLock)
{
    ChildProcess holder;
    ASSERT_TRUE(holder.start({NUVRA_LOCK_PEER, NUVRA_BOARDEX_LIBRARY}, 3));
    std::string line;
    // The report is awaited before the thread starts, so the lock is certain to be held by the
    // other process when the thread asks for it.
    ASSERT_TRUE(holder.readReport(&line, 10000));
    ASSERT_EQ(line, "locked");

    // Static and detached, because in a failing run the thread may still be blocked when the test
    // returns. A join would hang, and a local flag would be gone when the thread finally set it.
    static std::atomic<bool> locked{false};
    std::thread([this] {
        lib.nuvraLock();
        locked = true;
    }).detach();
    usleep(300000);
    EXPECT_FALSE(locked.load()) << "the holder is alive";
    holder.stop();   // killed while holding the lock
    EXPECT_TRUE(waitUntil(10000, [&] { return locked.load(); })) << "the dead holder's lock was never released";
    if (locked)
        lib.nuvraUnlock();
}

TEST_F(LockTest, LockFileIsNotOpenedThroughALink)
{
    // A link planted where the lock file goes is refused rather than followed.
    const std::string target = std::string(nuvra::kBoardDir) + "/elsewhere";
    // The target does not exist. Opening the lock file through the link with permission to create
    // would make it, so its absence at the end proves that the link was not followed. The lock and
    // unlock calls must still return.
    ASSERT_EQ(symlink(target.c_str(), (std::string(nuvra::kBoardDir) + "/.lock.halvane").c_str()), 0);
    lib.nuvraLock();
    lib.nuvraUnlock();
    EXPECT_FALSE(exists(target));
}

// ---- the export list ------------------------------------------------------------

TEST(Exports, ExactlyTheDocumentedNames)
{
    // The comparison goes both ways: a missing name would break a program that binds it, and an
    // extra one means that an internal function has become visible.
    const std::set<std::string> expected = {
        "nuvraBoardState", "refcount",
        "eventInit", "eventWait", "eventLock", "eventTimedWait", "eventUnlock", "eventWaitAndReset", "eventClear",
        "eventSetAndWait", "eventSet", "eventGet",
        "nuvraAttach", "nuvraDetach", "nuvraLock", "nuvraUnlock", "nuvraSetTimeout", "nuvraDetachDevice",
        "attachToSharedMemory", "detachSharedMemory", "closeDevices", "closePnp", "clearCallbacks", "my_close",
        "semaphore_create", "semaphore_lock", "semaphore_unlock", "semaphore_remove",
        "nuvraGetUniqueInstance", "nuvraIdentify", "versionGreaterThanOrEqualTo", "parseAdditionalInfo",
        "getMachineUuid",
        "nuvraReadPacket", "nuvraReadRaw", "nuvraReadPacketUntilTimeout", "nuvraDecodeSerialPacket",
        "nuvraDecodeUSBPacket",
        "nuvraStartAsyncReader", "nuvraGetAsyncThreadHandle", "nuvraSetCallback", "nuvraClearCallback",
        "nuvraSetPnpCallback", "nuvraOpenSynchronousChannel", "nuvraCloseSynchronousChannel",
        "nuvraReadSynchronousPacket", "threadAsyncReader", "threadCallbackProcessor", "threadPnpMonitor", "PollFile",
        "FileMonitor", "doPnpCallback", "circularQueueInit", "circularQueuePush", "circularQueuePop",
        "circularQueueSize",
        "nuvraEnumDeviceInfo", "nuvraGetDeviceCount",
        "nuvraSendCommand", "nuvraWritePacket", "nuvraWriteRaw", "nuvraDoWritePacket", "nuvraDoWriteRaw",
        "nuvraSetXferMask", "nuvraSetPointingDeviceDestination", "nuvraGetPointingDeviceDestination",
        "nuvraSetCalibrationMode", "nuvraSetCalibrationData", "nuvraSetCalibrationDataEx",
        "nuvraGetCalibrationPoints", "nuvraSetDoubleClickDistance", "nuvraSetDriverDebugMode",
        "nuvraSetTouchDestination", "nuvraGetTouchDestination", "nuvraSetTouchEnabled", "nuvraGetTouchEnabled",
        "nuvraSetTwoFingerScroll", "nuvraSendTouchPacketToSystem", "nuvraSetTouchSystemRedirectionEnabled",
        "nuvraGetTouchSystemRedirectionEnabled", "nuvraInterface", "nuvraLibraryVersionNumber",
        "nuvraGetValidDeviceIndexes", "nuvraClearReadBuffer", "INSTANCE_TO_ID", "initFAM", "closeFAM",
        "connect_timeout",
    };
    // nm prints address, type and name for each defined symbol, which is why the loop reads words
    // in threes.
    std::istringstream symbols(commandOutput("nm -D --defined-only " + shellQuoted(NUVRA_BOARDEX_LIBRARY)));
    std::set<std::string> exported;
    std::string address, type, name;
    while (symbols >> address >> type >> name) {
        // A symbol with a version is printed as name@@version; only the part before the first '@'
        // is what programs bind.
        if (name.find('@') != std::string::npos)
            name = name.substr(0, name.find('@'));
        // Type A marks absolute symbols, such as the names of the symbol versions themselves,
        // which are not functions or data to bind.
        if (type != "A")
            exported.insert(name);
    }
    EXPECT_EQ(exported, expected);

    // The signalling object under its plain names.
    BoardEx lib;
    ASSERT_TRUE(lib.loaded());
    auto init = lib.bind<int(Event*, const char*)>("eventInit");
    auto set = lib.bind<int(Event*, uint32_t)>("eventSet");
    auto wait = lib.bind<uint32_t(Event*)>("eventWait");
    auto clear = lib.bind<int(Event*, uint32_t)>("eventClear");
    auto get = lib.bind<uint32_t(Event*)>("eventGet");
    Event e;
    // A null name is allowed and gives the default "Event".
    ASSERT_EQ(init(&e, nullptr), 0);
    EXPECT_STREQ(e.name, "Event");
    set(&e, 1);
    // The bit was set beforehand, so the wait returns it at once. This test has no second thread
    // that could set it later, so setting must come first.
    EXPECT_EQ(wait(&e), 1u);
    clear(&e, 1);
    EXPECT_EQ(get(&e), 0u);
}

} // namespace
