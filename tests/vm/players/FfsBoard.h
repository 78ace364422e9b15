// A USB board of vendor 0x0D48 played at the guest kernel's own USB: a gadget
// with one vendor-class interface through FunctionFS, its endpoints those of
// the board family (an interrupt IN pipe, or a bulk IN pipe, then a bulk OUT
// pipe). What the host writes to the OUT pipe is kept and handed to the
// board's model, whose answers, like the packets the test plays, go out on
// the IN pipe in order.
#pragma once

#include "UsbGadget.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace guestplayers {

enum class InPipe { Interrupt, Bulk };

class FfsBoard {
public:
    // The board's answers to one write of the host, in order.
    using Model = std::function<std::vector<std::string>(const std::string& written)>;

    FfsBoard(std::string name, uint16_t product, InPipe in, Model model, uint16_t vendor = 0x0D48);
    ~FfsBoard();
    FfsBoard(const FfsBoard&) = delete;
    FfsBoard& operator=(const FfsBoard&) = delete;

    // The gadget, its function, descriptors and endpoint threads; not yet plugged.
    bool create();
    bool plug() { return gadget_.plug(); }
    // The host sees the board go; pending IN packets are dropped.
    bool unplug();
    const std::string& error() const { return error_.empty() ? gadget_.error() : error_; }

    // Queued for the IN pipe; sent once the host reads.
    void send(const std::string& packet);
    // Whether the host has configured the board (its endpoints are enabled).
    bool waitEnabled(int timeoutMs);
    std::vector<std::string> writes();
    bool waitForWrites(size_t count, int timeoutMs);
    bool waitForWrite(const std::string& bytes, int timeoutMs);
    void clearWrites();

private:
    void controlLoop();
    void outLoop();
    void inLoop();
    // Wakes a thread out of a blocking endpoint call and joins it.
    void interrupt(std::thread& thread);

    const std::string name_;
    const uint16_t product_;
    const InPipe inPipe_;
    const Model model_;
    UsbGadget gadget_;
    std::string mount_, error_;
    int ep0_ = -1, epIn_ = -1, epOut_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread control_, out_, in_;

    std::mutex mutex_;   // guards the fields below
    std::condition_variable changed_;
    bool enabled_ = false;
    std::deque<std::string> pending_;      // for the IN pipe
    std::vector<std::string> writes_;      // from the OUT pipe, in order
};

} // namespace guestplayers
