// HID boards at the guest kernel's own HID core: each family the service
// treats apart is played from its fixture through uhid, which the kernel
// binds like a USB HID device (hidraw, udev). The real service, started as
// the system starts it, finds the boards by the usage of their collections in
// the report descriptor the kernel gives, serves them and lets them go.
#include "HidServiceFamilies.h"
#include "HidSimHarness.h"
#include "NuvraBoardProtocol.h"
#include "ServiceInGuest.h"
#include "UhidBoards.h"

#include <gtest/gtest.h>


using namespace nuvratest;
using boardclient::Client;
using boardclient::exists;
using boardclient::hex;

namespace {

std::string hidFile(int port)
{
    return boardclient::deviceFile(port, nuvra::kKindHid);
}

class HidBoardsInGuest : public ServiceInGuest {
protected:
    // The HID device list, the boards at the kernel's HID core, then the service.
    void start(const std::string& list, std::vector<HidSimBoard*> played)
    {
        UhidBoards::writeDeviceList(list);
        ASSERT_TRUE(boards.start(played));
        startService();
    }
    void connect(Client& c, int port = 6800)
    {
        ASSERT_TRUE(c.connect(port));
        ASSERT_TRUE(c.registerAck(5));
        ASSERT_EQ(c.ack(kSlow), 5);
    }
    void command(Client& c, const std::string& frame)
    {
        ASSERT_TRUE(c.frame(frame));
        ASSERT_EQ(c.ack(kSlow), 5) << frame;
    }
    // The next report of a kind ("feature" or "out") the board received after
    // the ones already taken; its bytes in hexadecimal.
    std::string nextReport(const std::string& kind, const std::string& location)
    {
        const std::string head = kind + " " + location + " ";
        std::string found;
        waitUntil(kSlow, [&] {
            size_t n = 0;
            for (const std::string& line : boards.harness.received()) {
                if (line.compare(0, head.size(), head) != 0 || n++ < taken[kind])
                    continue;
                found = line.substr(line.rfind(' ') + 1);
                return true;
            }
            return false;
        });
        if (!found.empty())
            ++taken[kind];
        return found;
    }

    UhidBoards boards;
    std::map<std::string, size_t> taken;
};

class HidFamilyInGuest : public HidBoardsInGuest, public ::testing::WithParamInterface<HidServiceFamily> {};

TEST_P(HidFamilyInGuest, FoundByUsageServedAndRemoved)
{
    const HidServiceFamily& f = GetParam();
    FamilyBoard board("31", f.add, f.descriptor);
    ASSERT_NO_FATAL_FAILURE(start(std::string("# boards\n") + f.line, {&board}));
    ASSERT_TRUE(waitUntil(kSlow, [] { return exists(hidFile(6800)); })) << service.errors();

    // The block tells clients which board this is, from the kernel's ids.
    {
        const boardclient::StateBlock block(hidFile(6800));
        ASSERT_TRUE(block.get());
        unsigned vendor = 0, product = 0, page = 0, usage = 0;
        std::sscanf(f.add, "%x %x %x %x", &vendor, &product, &page, &usage);
        EXPECT_TRUE(waitUntil(kSlow, [&] { return block->hidVendor == vendor; }));
        EXPECT_EQ(block->hidProduct, product);
        EXPECT_EQ(block->hidUsage, usage);
    }

    // Commands as feature and output reports through hidraw, byte for byte.
    Client c;
    connect(c);
    command(c, ":Q1\r");
    EXPECT_EQ(nextReport("feature", "31"), f.query);
    if (!f.di.empty()) {
        command(c, ":DI\r");
        EXPECT_EQ(nextReport("out", "31"), f.di);
    }
    command(c, ":BC\r");
    EXPECT_EQ(nextReport(f.bcIsOutput ? "out" : "feature", "31"), f.bc);

    // Input reports reach the client, several packets in one.
    const std::string pen = hidPen(0x1234, 0x2345);
    const std::string message = {5, 0x32, 'O', 'K', '!'};
    const std::string report = hidInputReport(pen + message);
    ASSERT_TRUE(boards.harness.input("31", std::vector<uint8_t>(report.begin(), report.end())));
    EXPECT_EQ(hex(c.read(pen.size() + message.size(), kSlow)), hex(pen + message));

    // Gone from the kernel: gone from the service.
    boards.harness.detach(&board);
    EXPECT_TRUE(waitUntil(kSlow, [] { return !exists(hidFile(6800)); })) << service.errors();
    EXPECT_TRUE(service.running());
}

INSTANTIATE_TEST_SUITE_P(Families, HidFamilyInGuest, ::testing::ValuesIn(kHidServiceFamilies),
                         [](const ::testing::TestParamInfo<HidServiceFamily>& info) {
                             return std::string(info.param.name);
                         });

// Which HID devices are boards: the listed vendor and a top-level collection
// of the listed usage, read from the descriptor the kernel gives.
TEST_F(HidBoardsInGuest, OnlyTheListedVendorWithTheListedCollectionIsABoard)
{
    FamilyBoard otherVendor("1", "1111 1 d 4", hidBoardDescriptor("050d", "04"));
    FamilyBoard otherUsage("2", "28e1 1 d 5", hidBoardDescriptor("050d", "05"));
    // A mouse collection first, the board's second.
    FamilyBoard second("4", "28e1 3 1 2", "05010902a101c0" + hidBoardDescriptor("050d", "04"));
    ASSERT_NO_FATAL_FAILURE(start("28e1|0|d|4|0|5|0|6|40|2|40", {&otherVendor, &otherUsage, &second}));
    ASSERT_TRUE(waitUntil(kSlow, [] { return exists(hidFile(6800)); })) << service.errors();
    Client c;
    connect(c);
    command(c, ":Q0\r");
    EXPECT_EQ(nextReport("feature", "4"), "05043a51300d" + hexZeros(57));
    EXPECT_FALSE(exists(hidFile(6801))) << service.errors();
    for (const std::string& line : boards.harness.received())
        EXPECT_TRUE(line.compare(0, 10, "feature 1 ") != 0 && line.compare(0, 10, "feature 2 ") != 0) << line;
}

} // namespace
