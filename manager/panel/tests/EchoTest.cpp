// The main window's echo of a board's 0xA1 packet, through the real service:
// the service keeps those of USB boards to itself, while an HID board's reach
// the window, which writes them back without their first two bytes.
#include "PanelOnBus.h"

#include <QSignalSpy>

namespace {

using namespace panelonbus;
using ManagerEcho = PanelOnBus;

// The bytes of ":BC\r" as the service sends them to this board: feature report 5.
constexpr const char* kEchoedFeature = "05043a42430d";

size_t echoesSeen(BoardPlayer& player)
{
    size_t count = 0;
    for (const std::string& line : player.lines())
        if (line.compare(0, 8, "feature ") == 0 && line.find(kEchoedFeature) != std::string::npos)
            ++count;
    return count;
}

TEST_F(ManagerEcho, AnHidBoardsEchoGoesBackToItAlsoWhileTheBindingIsReplaced)
{
    addSennic(0x21, 6800, "V6.3.49.27");
    mgrwidget window;
    enumerate(window, 1);
    ASSERT_EQ(window.devices.size(), 1);
    const std::string in = "in " + std::to_string(0x21) + " 0 ";
    const std::string echo = boardclient::hex(hidReport(std::string("\x06\xa1" ":BC\r", 6)));

    QSignalSpy received(&window, &mgrwidget::dataReceived);
    ASSERT_TRUE(player.send(in + echo));
    EXPECT_TRUE(waitUntil(5000, [&] { return echoesSeen(player) == 1; }));
    EXPECT_TRUE(received.wait(2000));
    // Two bytes: nothing to write back.
    ASSERT_TRUE(player.send(in + boardclient::hex(hidReport(std::string("\x02\xa1", 2)))));
    QTest::qWait(500);
    EXPECT_EQ(echoesSeen(player), 1u);

    // Echoes keep coming while the interface thread replaces the binding.
    std::atomic<bool> sending{true};
    std::thread board([&] {
        while (sending) {
            player.send(in + echo);
            usleep(5000);
        }
    });
    for (int pass = 0; pass < 15; ++pass) {
        window.onConnectHardware();
        QCoreApplication::processEvents();
    }
    sending = false;
    board.join();
    ASSERT_EQ(window.devices.size(), 1);
    QTest::qWait(500);
    const size_t during = echoesSeen(player);
    EXPECT_GT(during, 1u);
    // The last binding echoes too.
    ASSERT_TRUE(player.send(in + echo));
    EXPECT_TRUE(waitUntil(5000, [&] { return echoesSeen(player) > during; }));
}

} // namespace
