// Board models of tests/support at the guest kernel's HID core: a harness
// whose fake-hidapi end the uhid bridge takes, and the service's list of HID
// boards (thirdpartydevices.ini).
#pragma once

#include "HidSimHarness.h"
#include "ServiceInGuest.h"
#include "UhidBridge.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

// A board of one family on the harness: announced with its ids and descriptor.
class FamilyBoard : public HidSimBoard {
public:
    FamilyBoard(std::string location, std::string add, std::string descriptor)
        : location_(std::move(location)), add_(std::move(add)), descriptor_(std::move(descriptor))
    {
    }
    ~FamilyBoard() override { leaveHarness(); }
    std::string location() const override { return location_; }
    std::string addLine() const override { return "add hid " + location_ + " " + add_ + " " + descriptor_; }

private:
    const std::string location_, add_, descriptor_;
};

class UhidBoards {
public:
    UhidBoards() : harness(dir.path() + "/hid.socket"), bridge(harness.path()) {}

    // The list the service reads its HID boards from.
    static void writeDeviceList(const std::string& list)
    {
        mkdir("/etc/xdg", 0755);
        mkdir("/etc/xdg/Halvane", 0755);
        std::ofstream("/etc/xdg/Halvane/thirdpartydevices.ini") << list << "\n";
    }
    // Announces the boards and connects the bridge; each board has its hidraw node on return.
    ::testing::AssertionResult start(const std::vector<HidSimBoard*>& boards)
    {
        for (HidSimBoard* b : boards)
            harness.attach(b);
        harness.start(HidSimHarness::Peer::FakeHidapi);
        if (!bridge.start())
            return ::testing::AssertionFailure() << bridge.error();
        if (!harness.waitConnected())
            return ::testing::AssertionFailure() << "the bridge never connected";
        for (HidSimBoard* b : boards)
            if (!waitUntil(kSlow, [&] { return !bridge.hidrawNode(b->location()).empty(); }))
                return ::testing::AssertionFailure() << "no hidraw node for " << b->location() << " " << bridge.error();
        return ::testing::AssertionSuccess();
    }

    TempDir dir;
    HidSimHarness harness;
    guestplayers::UhidBridge bridge;
};
