// Enumeration through the real client library and the real service, with the
// boards played on the simulated bus.
// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

#include "BoardPlayer.h"
#include "ManagerDesktop.h"
#include "mgrwidget.h"

namespace {

using boardclient::BoardPlayer;
using boardclient::Rule;

std::string packet(const std::string& body)
{
    return std::string(1, char(body.size() + 1)) + body;
}

class ManagerEnumeration : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));
        player.start();
    }
    void TearDown() override
    {
        player.stop();
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
    }
    // A USB board (product 2) that answers ":Q1\r" with its version.
    void addBoard(int location, int port, const std::string& version, std::vector<Rule> rules = {})
    {
        rules.insert(rules.begin(), Rule{":Q1\r", {packet("2Q1" + version)}});
        player.script(location, rules);
        ASSERT_TRUE(player.send("add usb " + std::to_string(location) + " d48 2"));
        ASSERT_TRUE(waitUntil(5000, [&] { return boardclient::exists(boardclient::deviceFile(port)); }));
        ASSERT_TRUE(player.waitForReader(location));
    }

    SimHarness bus;
    ServiceProcess service;
    BoardPlayer player{bus};
};

TEST_F(ManagerEnumeration, ABoardAndAHubWithTheirCountsCallbacksAndMenu)
{
    addBoard(1, 6800, "V2.10");
    const std::string hiReply = packet(std::string("w\x0a\x0b\x0c" "x0123", 9));
    addBoard(2, 6801, "V5.10",
             {{":HI\r", {packet("2OK"), hiReply}},
              {":GD06\r", {packet("2xx"), packet(std::string("S\x00\x03", 3))}},   // another packet first
              {":GD0e\r", {packet(std::string("S\x01\x02", 3))}}});

    mgrwidget window;
    QSignalSpy connected(&window, &mgrwidget::hardwareConnected);
    // On a loaded machine the service may still be identifying a board, or a
    // reply may miss its 500 ms: the next enumeration (as a plug-and-play
    // event would start) asks again.
    for (int pass = 0; pass < 3; ++pass) {
        window.onConnectHardware();
        if (window.devices.size() == 2 && window.hubDeviceCounts.value(window.devices.at(0).versionNumber == 510
                                                                          ? int(window.devices.at(0).instance)
                                                                          : int(window.devices.at(1).instance))
                                                  .size() == 2)
            break;
        QTest::qWait(1000);
    }
    ASSERT_GE(connected.count(), 1);
    ASSERT_NE(window.getWrapper(), nullptr);
    ASSERT_EQ(window.devices.size(), 2);
    const bool boardFirst = window.devices.at(0).versionNumber == 210;
    const _NUVRA_DEVICE_INFO board = window.devices.at(boardFirst ? 0 : 1);
    const _NUVRA_DEVICE_INFO hub = window.devices.at(boardFirst ? 1 : 0);
    EXPECT_EQ(board.versionNumber, 210u);
    EXPECT_EQ(hub.versionNumber, 510u);
    const int hubInstance = static_cast<int>(hub.instance);
    EXPECT_EQ(window.hubDeviceCounts.size(), 1);
    EXPECT_EQ(window.wirelessDeviceCount(hubInstance, 6), 3);
    EXPECT_EQ(window.wirelessDeviceCount(hubInstance, 14), 0x0102);
    EXPECT_FALSE(window.hubDeviceCounts.value(hubInstance).contains(8));   // no answer
    for (const char* command : {":GD06\r", ":GD07\r", ":GD0e\r", ":GD08\r", ":GD09\r", ":GD0c\r", ":GD0b\r"})
        EXPECT_TRUE(player.waitForWrite(2, command, 10000)) << command;

    // The queued hardware-change pass: two service boards (the hub is one).
    QCoreApplication::processEvents();
    EXPECT_EQ(window.trayIcon->toolTip(), QStringLiteral("2 Devices Found"));
    EXPECT_TRUE(window.calibrationMenu->menuAction()->isVisible());
    EXPECT_TRUE(window.findChild<QAction*>(QStringLiteral("menuCalibrate5"))->isVisible());
    EXPECT_TRUE(window.findChild<QAction*>(QStringLiteral("menuRegisterWX7"))->isEnabled());

    // A board's packets reach the pages from the library's thread; its
    // calibration request starts the calibration program for it.
    CalibrationStandIn calibration;
    QSignalSpy received(&window, &mgrwidget::dataReceived);
    const std::string calib("\x08\x32" "CALIB\0", 8);
    ASSERT_TRUE(player.send("in 1 1 " + boardclient::hex(calib)));
    // Emitted on the library's callback thread, so it may come before a wait
    // for a next emission would begin: the count is what is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.count() >= 1; }, 5000));
    ASSERT_GE(received.count(), 1);
    EXPECT_EQ(received.first().at(0).toInt(), static_cast<int>(board.instance));
    EXPECT_EQ(received.first().at(1).toByteArray(), QByteArray(calib.data(), 8));
    EXPECT_EQ(calibration.waitForRuns(1),
              QStringList{QStringLiteral("[--instance][%1]").arg(board.instance, 8, 16, QLatin1Char(' '))});

    // A second enumeration replaces the binding and finds the same devices.
    window.onConnectHardware();
    EXPECT_EQ(window.devices.size(), 2);
}

TEST_F(ManagerEnumeration, WithoutBoardsTheMenuHidesEverythingThatNeedsOne)
{
    mgrwidget window;
    window.onConnectHardware();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.devices.isEmpty());
    EXPECT_EQ(window.trayIcon->toolTip(), QStringLiteral("NuvraManager"));
    EXPECT_FALSE(window.calibrationMenu->menuAction()->isVisible());
    EXPECT_FALSE(window.registrationMenu->menuAction()->isVisible());
    EXPECT_FALSE(window.gesturesMenu->menuAction()->isVisible());
    EXPECT_FALSE(window.hotkeyManagerAction->isVisible());
}

} // namespace
