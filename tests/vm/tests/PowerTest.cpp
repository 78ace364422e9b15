// The service's sleep and wake in a guest booted with systemd: logind sends
// PrepareForSleep when the system is asked to suspend, the service writes to
// its boards under logind's delay lock, the kernel runs its suspend to the
// freezing of every process and back (its pm_test level "freezer": a guest
// whose devices were suspended would lose its 9p shares, which the virtio
// transport of 9p cannot restore), and after the wake the boards are served
// again, and no button of the service's pointer stays down. USB boards are
// FunctionFS gadgets on dummy_hcd.
#include "PointerInGuest.h"
#include "UsbInGuest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

using namespace nuvratest;
using boardclient::Client;
using boardclient::deviceFile;
using boardclient::exists;
using boardclient::hex;
using guestplayers::FfsBoard;
using guestplayers::InPipe;

namespace {

// A guest whose sleep is suspend to idle, and only to the freezing of
// processes and back.
template <class Base>
class SleepingGuest : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        mkdir("/etc/systemd/sleep.conf.d", 0755);
        std::ofstream("/etc/systemd/sleep.conf.d/idle.conf") << "[Sleep]\nSuspendState=freeze\n";
        std::ofstream("/sys/power/pm_test") << "freezer\n";
        ASSERT_EQ(std::system("systemctl is-active --quiet systemd-logind"), 0) << "logind is not running";
    }
    // Asks logind to suspend and waits until the service has woken its boards.
    void sleepAndWake()
    {
        const int resumed = this->logged("Resume USB");
        ASSERT_EQ(std::system("systemctl suspend"), 0);
        ASSERT_TRUE(waitUntil(6 * kSlow, [&] { return this->logged("Resume USB") > resumed; }))
            << this->service.errors();
    }
};

class PowerInGuest : public SleepingGuest<UsbBoardsInGuest> {
protected:
    // The service has a client of the board, which gets its packets.
    void connect(Client& c)
    {
        ASSERT_TRUE(c.connect(6800));
        ASSERT_TRUE(c.registerAck(7));
        ASSERT_EQ(c.ack(kSlow), 7);
    }
};

// A hub (product 3) is told the system sleeps, and after the wake is woken
// and asked for its version twice, its readers running again.
TEST_F(PowerInGuest, AHubIsPutToSleepAndWokenWithTheSystem)
{
    const UsbBoardModel model(usbIdentification("Family5"));
    std::unique_ptr<FfsBoard> board = plugBoard("hub", 3, InPipe::Interrupt, model);
    startService();
    ASSERT_TRUE(waitForDeviceFile(6800)) << service.errors();
    ASSERT_TRUE(readersStarted(1));
    Client c;
    connect(c);
    board->clearWrites();

    sleepAndWake();
    const std::vector<std::string> wake = {":PW1\r", ":Q1\r", ":PW1\r", ":Q1\r"};
    std::vector<std::string> expected = {":PW0\r"};
    expected.insert(expected.end(), wake.begin(), wake.end());
    EXPECT_TRUE(board->waitForWrites(expected.size(), kSlow)) << service.errors();
    EXPECT_EQ(board->writes(), expected) << service.errors();
    EXPECT_NE(service.errors().find("Sleep request."), std::string::npos) << service.errors();

    // The readers run again: the board's answers to the last wake commands (the
    // first may come within the 100 ms in which a new reader drops what
    // arrives), then what it sends, reach the client.
    std::string answers;
    for (const char* w : {":PW1\r", ":Q1\r"})
        for (const std::string& packet : model.answer(w))
            answers += packet;
    const std::string awake = usbMessage("AWAKE");
    board->send(awake);
    std::string got;
    const auto endsWith = [&](const std::string& tail) {
        return got.size() >= tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
    };
    EXPECT_TRUE(waitUntil(kSlow, [&] {
        got += c.read(64, 100);
        return endsWith(awake);
    })) << hex(got) << service.errors();
    EXPECT_TRUE(endsWith(answers + awake)) << hex(got);
    EXPECT_TRUE(service.running());
}

// A board (product 1) is told the system sleeps, and after the wake it is
// re-enumerated: it leaves, arrives again, is greeted and served afresh.
TEST_F(PowerInGuest, ABoardIsOpenedAfreshAfterTheWake)
{
    const UsbProduct& product = usbProduct(1);
    const UsbBoardModel model(usbIdentification("Family3"));
    std::unique_ptr<FfsBoard> board = plugBoard("board", 1, InPipe::Interrupt, model);
    startService();
    ASSERT_TRUE(waitForDeviceFile(6800)) << service.errors();
    ASSERT_TRUE(board->waitForWrites(product.greeting.size(), kSlow)) << service.errors();
    ASSERT_TRUE(readersStarted(1));
    board->clearWrites();

    sleepAndWake();
    // ":BP" before the sleep, the greeting of a board found anew after the wake.
    std::vector<std::string> expected = {":BP\r"};
    expected.insert(expected.end(), product.greeting.begin(), product.greeting.end());
    EXPECT_TRUE(board->waitForWrites(expected.size(), kSlow)) << service.errors();
    EXPECT_EQ(board->writes(), expected) << service.errors();
    EXPECT_EQ(logged("Device removed"), 1) << service.errors();

    // Served: the board's packets reach a client.
    ASSERT_TRUE(waitForDeviceFile(6800)) << service.errors();
    ASSERT_TRUE(readersStarted(2));
    Client c;
    connect(c);
    const std::string awake = usbMessage("AWAKE");
    board->send(awake);
    EXPECT_EQ(hex(c.read(awake.size(), kSlow)), hex(awake)) << service.errors();
}

// ---- The pointer ----------------------------------------------------------------------

using PointerAsleep = SleepingGuest<PointerInGuest>;

// The pen's tip is down when the system goes to sleep: the service's device
// lets go of the button on logind's notice, and stays, so the release is the
// service's own and not the kernel's when a device goes.
TEST_F(PointerAsleep, NoButtonStaysDownAcrossASleep)
{
    using namespace pointerguest;
    const Screen screen{1920, 1080, 0, 0};
    ASSERT_NO_FATAL_FAILURE(startCalibrated(screen));
    pen(3000, 2200, true);
    const std::vector<Frame> pressed = reader.framesUntil(Frame{left(true)});
    ASSERT_EQ(frameTexts(pressed), frameTexts({moveTo(screen, 3000, 2200), Frame{left(true)}})) << service.errors();
    ASSERT_TRUE(reader.keyDown(BTN_LEFT));

    sleepAndWake();
    EXPECT_NE(service.errors().find("Sleep request."), std::string::npos) << service.errors();
    const std::vector<Frame> released = reader.framesUntil(Frame{left(false)});
    EXPECT_EQ(frameTexts(released), frameTexts({Frame{left(false)}})) << service.errors();
    EXPECT_FALSE(reader.keyDown(BTN_LEFT));
    EXPECT_FALSE(reader.gone());
    EXPECT_EQ(inputNode(), node) << "the same device after the wake";
}

} // namespace
