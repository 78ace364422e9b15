// USB boards at the guest kernel's own USB: each board a FunctionFS gadget on
// dummy_hcd with the endpoints of its family, played from the family fixtures
// of the simulated-bus tests. The real service runs as the system starts it
// (root, no arguments, its log on standard error) on libusb and udev; the real
// client library, loaded as the programs load it, identifies the boards and
// takes their packets.
#include "BoardLibrary.h"
#include "UsbInGuest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sys/ipc.h>
#include <sys/shm.h>

using namespace nuvratest;
using boardclient::Client;
using boardclient::dataSocket;
using boardclient::deviceFile;
using boardclient::exists;
using boardclient::hex;
using guestplayers::FfsBoard;
using guestplayers::InPipe;
using guestplayers::UsbGadget;

namespace {

int u16(const std::string& s, size_t at)
{
    return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8;
}

// ---- Every product, with a version family's identification ---------------------------

struct Case {
    int product;
    const char* identification;
};

const Case kCases[] = {
    {1, "Family3"}, {2, "Family2"}, {3, "Family5"}, {4, "Family8"}, {5, "Family14"}, {6, "Family13"},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << usbProduct(c.product).name << " " << c.identification;
}

class UsbFamilyInGuest : public UsbBoardsInGuest, public ::testing::WithParamInterface<Case> {};

TEST_P(UsbFamilyInGuest, FoundIdentifiedServedUnpluggedAndPluggedAgain)
{
    const UsbProduct& product = usbProduct(GetParam().product);
    const UsbIdentification& family = usbIdentification(GetParam().identification);
    const UsbBoardModel model(family);
    // Present before the service starts: found by its first scan.
    std::unique_ptr<FfsBoard> board = plugBoard("board", product.product, InPipe::Interrupt, model);
    startService();
    ASSERT_TRUE(waitForDeviceFile(6800)) << service.errors();
    ASSERT_TRUE(board->waitForWrites(product.greeting.size(), kSlow)) << service.errors();
    EXPECT_EQ(board->writes(), product.greeting) << service.errors();

    // Identified by the library through the service, once the board's reader
    // takes what the board sends.
    ASSERT_TRUE(readersStarted(1));
    BoardLibrary lib(NUVRA_BOARDEX_LIBRARY);
    ASSERT_TRUE(lib.loaded()) << dlerror();
    ASSERT_EQ(lib.nuvraAttach(), 1) << service.errors();
    const BoardSlot& slot = lib.state().slots[0];
    EXPECT_EQ(slot.versionNumber, family.versionNumber);
    EXPECT_EQ(slot.serialHigh, family.serialHigh);
    EXPECT_EQ(slot.serialLow, family.serialLow);
    EXPECT_EQ(slot.qrNumber, family.qrNumber);
    EXPECT_EQ(slot.penType, family.penType);
    const std::vector<std::string> dialogue = after(board->writes(), product.greeting.size());
    ASSERT_EQ(dialogue.size(), family.commands.size()) << hex(dialogue.empty() ? "" : dialogue.back());
    for (size_t i = 0; i < dialogue.size(); ++i)
        EXPECT_EQ(dialogue[i].compare(0, family.commands[i].size(), family.commands[i]), 0) << i;

    // Pen and touch to the library's program, then every kind of reply: all
    // reach the callback, in the order the board sent them.
    const int instance = int(slot.instance);
    Callback callback;
    lib.nuvraSetCallback(instance, Callback::received, &callback);
    lib.nuvraSetCalibrationData(instance, reinterpret_cast<const unsigned char*>(boardclient::linearCalibrationBlock().data()));
    ASSERT_GT(lib.nuvraSetPointingDeviceDestination(instance, 1, 0, 1), 0);
    ASSERT_GT(lib.nuvraSetTouchDestination(instance, 1), 0);
    board->send(usbPen(product.penType, product.penSize, 6000, 4400, 0x04, 1));
    board->send(usbTouch({{0, 6000, 4400}}));
    std::string expected;
    for (const UsbReply& r : kUsbReplies) {
        board->send(r.board);
        expected += r.clients;
    }
    board->send(usbMessage("END"));
    std::vector<std::string> got = callback.until(usbMessage("END"));
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].size(), product.penType == 0x54 ? 8u : size_t(product.penSize));
    EXPECT_EQ(got[0][1], char(0x21));
    EXPECT_NEAR(u16(got[0], 3), 0x3FFF, 8);
    EXPECT_NEAR(u16(got[0], 5), 0x3FFF, 8);
    EXPECT_EQ(hex(got[1].substr(0, 3)), "094580") << "one touch contact";
    std::string replies;
    for (size_t i = 2; i + 1 < got.size(); ++i)
        replies += got[i];
    EXPECT_EQ(hex(replies), hex(expected));
    EXPECT_EQ(got.back(), usbMessage("END"));

    // A command's reply comes back to the program.
    ASSERT_GT(lib.nuvraSendCommand(instance, ":Q1\r"), 0);
    const std::string version = usbVersionReply(family.version);
    EXPECT_EQ(callback.until(version).back(), version);

    // Unplugged: the board's files and shared state go.
    const key_t key = ftok(deviceFile(6800).c_str(), 0);
    ASSERT_TRUE(board->unplug());
    EXPECT_TRUE(waitUntil(kSlow, [] { return !exists(deviceFile(6800)) && !exists(dataSocket(6800)); }))
        << service.errors();
    EXPECT_TRUE(waitUntil(kSlow, [&] { return shmget(key, 0, 0) == -1; }));
    lib.nuvraDetach();

    // Plugged in again while the service runs: found, greeted and served afresh.
    board->clearWrites();
    ASSERT_TRUE(board->plug());
    ASSERT_TRUE(waitForDeviceFile(6800)) << service.errors();
    ASSERT_TRUE(board->waitForWrites(product.greeting.size(), kSlow));
    EXPECT_EQ(board->writes(), product.greeting);
    Client client;
    ASSERT_TRUE(client.connect(6800));
    ASSERT_TRUE(readersStarted(2));
    board->send(usbMessage("AGAIN"));
    // A greeting that asks for the version gets its reply, which may reach
    // the service only after the client has connected.
    std::string packet = client.read(1, kSlow);
    if (!packet.empty() && uint8_t(packet[0]) > 1)
        packet += client.read(size_t(uint8_t(packet[0])) - 1, kSlow);
    const bool asksVersion =
        std::find(product.greeting.begin(), product.greeting.end(), ":Q1\r") != product.greeting.end();
    if (asksVersion && packet == usbVersionReply(family.version))
        packet = client.read(7, kSlow);
    EXPECT_EQ(packet, usbMessage("AGAIN"));
    EXPECT_TRUE(service.running());
}

INSTANTIATE_TEST_SUITE_P(Products, UsbFamilyInGuest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(usbProduct(info.param.product).name);
                         });

// ---- Several boards at once ------------------------------------------------------------

TEST_F(UsbBoardsInGuest, SeveralBoardsArriveAndEachIsServedOnItsOwnPort)
{
    startService();
    const UsbBoardModel model(usbIdentification("Family2"));
    const int products[] = {1, 3, 6};
    std::vector<std::unique_ptr<FfsBoard>> boards;
    for (int p : products)
        boards.push_back(plugBoard("board" + std::to_string(p), p, InPipe::Interrupt, model));
    for (int port = 6800; port < 6803; ++port)
        ASSERT_TRUE(waitForDeviceFile(port)) << service.errors();
    EXPECT_FALSE(exists(deviceFile(6803)));

    // Which board is behind each port: the one that receives the port's command.
    ASSERT_TRUE(readersStarted(3));
    for (int port = 6800; port < 6803; ++port) {
        SCOPED_TRACE(port);
        Client c;
        ASSERT_TRUE(c.connect(port));
        const std::string command = ":XP" + std::to_string(port) + "\r";
        ASSERT_TRUE(c.frame(command));
        FfsBoard* owner = nullptr;
        ASSERT_TRUE(waitUntil(kSlow, [&] {
            for (auto& b : boards)
                if (b->waitForWrite(command, 0))
                    owner = b.get();
            return owner != nullptr;
        }));
        owner->send(usbMessage("P" + std::to_string(port)));
        EXPECT_EQ(c.read(7, kSlow), usbMessage("P" + std::to_string(port)));
    }
}

// ---- The IN pipe's kind ----------------------------------------------------------------

struct Layout {
    const char* name;
    InPipe in;
};

const Layout kLayouts[] = {{"InterruptIn", InPipe::Interrupt}, {"BulkIn", InPipe::Bulk}};

void PrintTo(const Layout& l, std::ostream* os)
{
    *os << l.name;
}

class UsbPipesInGuest : public UsbBoardsInGuest, public ::testing::WithParamInterface<Layout> {};

// Every command goes to the OUT pipe, whatever kind of pipe the IN one is.
TEST_P(UsbPipesInGuest, EveryCommandIsWritten)
{
    const UsbProduct& hub = usbProduct(3);
    const UsbBoardModel model(usbIdentification("Family2"));
    std::unique_ptr<FfsBoard> board = plugBoard("hub", hub.product, GetParam().in, model);
    startService();
    ASSERT_TRUE(waitForDeviceFile(6800)) << service.errors();
    ASSERT_TRUE(board->waitForWrites(hub.greeting.size(), kSlow)) << service.errors();
    EXPECT_EQ(board->writes(), hub.greeting);
    EXPECT_TRUE(readersStarted(1));

    Client c;
    ASSERT_TRUE(c.connect(6800));
    ASSERT_TRUE(c.registerAck(3));
    ASSERT_EQ(c.ack(kSlow), 3);
    std::vector<std::string> commands;
    for (int i = 0; i < 10; ++i) {
        commands.push_back(":XP" + std::to_string(i) + "\r");
        ASSERT_TRUE(c.frame(commands.back()));
        ASSERT_EQ(c.ack(kSlow), 3);
    }
    ASSERT_TRUE(board->waitForWrites(hub.greeting.size() + commands.size(), kSlow)) << service.errors();
    EXPECT_EQ(after(board->writes(), hub.greeting.size()), commands);
    const std::string log = service.errors();
    EXPECT_EQ(log.find("Failed to write"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error Initalising Pipes"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Layouts, UsbPipesInGuest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

} // namespace
