// The real service in the test guest, started as the system starts it: as
// root, without arguments, its log on standard error (HVWLOG=0, as its unit
// sets it) and no simulated bus, so that it runs on libusb, hidraw, udev and
// termios. Ended with SIGTERM after each test (status 0).
#pragma once

#include "SimHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

// Waits in the guest, which computes about twenty times slower than the build machine.
constexpr int kSlow = 20000;

class ServiceInGuest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (service.running()) {
            service.kill(SIGTERM);
            EXPECT_EQ(service.wait(kSlow), 0) << service.errors();
        }
    }
    void startService() { ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}})); }
    // The service's log so far: its standard error.
    virtual std::string log() const { return service.errors(); }
    // How often the service has logged text so far.
    int logged(const std::string& text) const
    {
        const std::string log = this->log();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    ServiceProcess service;
};
