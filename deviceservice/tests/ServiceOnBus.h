// A fixture of the real service on the simulated bus: started before each
// test, ready for boards, and ended with SIGTERM after it (status 0).
#pragma once

#include "SimHarness.h"

#include <gtest/gtest.h>

#include <csignal>

class ServiceOnBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));
    }
    void TearDown() override
    {
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
    }

    SimHarness bus;
    ServiceProcess service;
};
