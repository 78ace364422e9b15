// A touch board of the QBTouch and QB3_5xx families with its firmware-update
// (DFU) mode, on the fake hidapi's link: in its normal mode a vendor
// collection (page ff00, usage 0) takes the switch report (report 6, 0x55
// 0xDF 0xFF); the board then leaves and comes back under its DFU ids with one
// 64-byte report each way, and answers ":INFO2\r", ":SF\r", ":FU\r" and ":FF\r"
// as the loader does. Every output report is kept byte for byte. A QB3_5xx
// board (boardFamily) keeps 0x0D48:0x0011 in both modes.
#pragma once

#include "HidSimHarness.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TouchBoardDfuModel : public HidSimBoard {
public:
    enum class Answer { Ack, WrongIndex, Short, Silent, Refuse };

    TouchBoardDfuModel(std::string location, unsigned short vendor, unsigned short product, unsigned short dfuVendor,
                       unsigned short dfuProduct);
    ~TouchBoardDfuModel() override;
    // A board of the QB3_5xx family.
    static std::unique_ptr<TouchBoardDfuModel> boardFamily(std::string location);

    std::string location() const override { return location_; }
    std::string addLine() const override;
    void output(HidSimHarness& bus, const std::vector<uint8_t>& report) override;

    // Starts in DFU mode (the board was switched before).
    void startInDfuMode() { dfu_ = true; }
    bool inDfuMode() const { return dfu_; }
    // Whether the board comes back after the switch (a board that never answers does not).
    bool returnsAfterSwitch = true;
    // How the n-th block report (from 0) is answered; and the start and end commands.
    std::function<Answer(size_t n)> blockPolicy = [](size_t) { return Answer::Ack; };
    Answer startAnswer = Answer::Ack;
    Answer endAnswer = Answer::Ack;

    // Output reports as received, report id first, in order.
    std::vector<std::vector<uint8_t>> reports() const;
    // The data of the ":FU\r" blocks in order, each cut to its own length byte.
    std::string image() const;
    // The value of the last ":FF\r" report (little-endian), or -1 without one.
    int64_t endValue() const;

private:
    static std::vector<uint8_t> reply(uint8_t b2, uint8_t b3 = 0);

    const std::string location_;
    const unsigned short vendor_, product_, dfuVendor_, dfuProduct_;
    std::atomic<bool> dfu_{false};
    size_t blocks_ = 0;   // guarded by lock_
    mutable std::mutex lock_;   // guards reports_ and blocks_
    std::vector<std::vector<uint8_t>> reports_;
};
