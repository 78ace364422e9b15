// The dialog tests' fixture on the real service: the simulated bus, the
// service started on it, a board player, a private /etc/group granting the
// update rights, and no manager settings left from an earlier test.
#pragma once

#include <csignal>
#include <gtest/gtest.h>

#include "BoardPlayer.h"
#include "FlashTestSupport.h"

class DialogOnBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(groups.mounted());
        clearManagerSettings();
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

    PrivateGroups groups{"sudo:x:27:root\n"};
    SimHarness bus;
    ServiceProcess service;
    boardclient::BoardPlayer player{bus};
};
