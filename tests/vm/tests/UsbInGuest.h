// The fixture of the tests of USB boards in the guest: boards played as
// FunctionFS gadgets on dummy_hcd from the family fixtures, the real service
// as the system starts it, and the packets the client library's callback gets.
#pragma once

#include "FfsBoard.h"
#include "ServiceInGuest.h"
#include "SimHarness.h"
#include "UsbBoardFamilies.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Packets as the library's callback saw them, in order.
struct Callback {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> packets;

    static void received(int, const unsigned char* data, unsigned length, void* user)
    {
        auto* self = static_cast<Callback*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->packets.emplace_back(reinterpret_cast<const char*>(data), length);
        self->changed.notify_all();
    }
    // Waits for a packet equal to last; the packets until then, it included.
    std::vector<std::string> until(const std::string& last, int timeoutMs = kSlow)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return std::find(packets.begin(), packets.end(), last) != packets.end(); });
        std::vector<std::string> seen;
        seen.swap(packets);
        return seen;
    }
};

class UsbBoardsInGuest : public ServiceInGuest {
protected:
    void SetUp() override { ASSERT_TRUE(guestplayers::UsbGadget::loadControllers()) << "no dummy_hcd in this kernel"; }
    std::unique_ptr<guestplayers::FfsBoard> plugBoard(const std::string& name, int product, guestplayers::InPipe in,
                                                      const nuvratest::UsbBoardModel& model)
    {
        auto board = std::make_unique<guestplayers::FfsBoard>(name, uint16_t(product), in,
                                                [&model](const std::string& w) { return model.answer(w); });
        EXPECT_TRUE(board->create()) << board->error();
        EXPECT_TRUE(board->plug()) << board->error();
        EXPECT_TRUE(board->waitEnabled(kSlow)) << "the kernel did not configure " << name;
        return board;
    }
    // Waits for the service's nth USB reader and for the 100 ms in which it drops what arrives.
    bool readersStarted(size_t n)
    {
        const bool started = waitUntil(kSlow, [&] { return logged("Start Read loop for pipe") >= int(n); });
        usleep(150000);
        return started;
    }
    bool waitForDeviceFile(int port, bool present = true)
    {
        return waitUntil(kSlow, [&] { return boardclient::exists(boardclient::deviceFile(port)) == present; });
    }
    // The writes after the first skip ones.
    static std::vector<std::string> after(const std::vector<std::string>& writes, size_t skip)
    {
        return std::vector<std::string>(writes.begin() + std::min(skip, writes.size()), writes.end());
    }
};
