// The real service on the simulated bus with two USB boards that the test
// plays, a private X server and a private home: the fixture of the tests that
// run a tool with a window against real boards. Each test runs in its own
// namespaces (NAMESPACED), so the service's files are its own.
#pragma once

#include "BoardPlayer.h"
#include "SimHarness.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

class BoardsOnBus : public ::testing::Test {
protected:
    // Bus locations of the two boards and the ports of their device files.
    static constexpr int kFirstBoard = 1;
    static constexpr int kSecondBoard = 2;

    void SetUp() override
    {
        ASSERT_TRUE(display.start()) << "Xvfb and xdotool are needed";
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));
        player.start();
        ASSERT_NO_FATAL_FAILURE(addBoard(kFirstBoard, 6800, "V2.10"));
        ASSERT_NO_FATAL_FAILURE(addBoard(kSecondBoard, 6801, "V4.02"));
        const std::string home = home_.path();
        mkdir((home + "/.config").c_str(), 0700);
        mkdir((home + "/run").c_str(), 0700);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
        setenv("DISPLAY", display.name().c_str(), 1);
    }
    void TearDown() override
    {
        program.stop();
        player.stop();
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
        display.stop();
    }

    // A product-2 board (no greeting of its own) that answers ":Q1\r" with its version.
    void addBoard(int location, int port, const std::string& version, std::vector<boardclient::Rule> rules = {})
    {
        const std::string reply = "2Q1" + version;
        rules.insert(rules.begin(), boardclient::Rule{":Q1\r", {std::string(1, char(reply.size() + 1)) + reply}});
        player.script(location, rules);
        ASSERT_TRUE(player.send("add usb " + std::to_string(location) + " d48 2"));
        ASSERT_TRUE(waitUntil(5000, [&] { return boardclient::exists(boardclient::deviceFile(port)); }));
        ASSERT_TRUE(player.waitForReader(location));
    }
    // One read of the board's input pipe completes with these bytes.
    bool play(int location, const std::string& packet)
    {
        return player.send("in " + std::to_string(location) + " 1 " + boardclient::hex(packet));
    }
    // Starts a program of the build tree on the display, in the private home.
    bool startProgram(const std::string& name, std::vector<std::string> args = {})
    {
        args.insert(args.begin(), std::string(NUVRA_BUILD_BIN) + "/" + name);
        return program.start(args);
    }
    // xdotool with the display set; its standard output.
    std::string xdotool(const std::string& arguments)
    {
        return commandOutput("DISPLAY=" + display.name() + " xdotool " + arguments + " 2>/dev/null");
    }
    std::string home() const { return home_.path(); }

    XvfbDisplay display;
    SimHarness bus;
    ServiceProcess service;
    boardclient::BoardPlayer player{bus};
    ChildProcess program;

private:
    TempDir home_;
};
