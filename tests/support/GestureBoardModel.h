// A touch board of the gesture translator's makes (vendor collection, usage
// 0xA3) on a HidSimHarness link: answers the mode query with its spacing
// letter, records every command report, and sends information and contact
// reports on request.
#pragma once

#include "HidSimHarness.h"

#include <mutex>
#include <string>
#include <vector>

class GestureBoardModel : public HidSimBoard {
public:
    struct Contact {
        int status;   // 7 touching
        int id, x, y;
    };

    GestureBoardModel(std::string location, unsigned short vendor, unsigned short usage = 0xA3, char modeLetter = 'M');

    std::string location() const override { return location_; }
    std::string addLine() const override;
    void output(HidSimHarness& bus, const std::vector<uint8_t>& report) override;

    std::vector<uint8_t> commands() const;   // byte 2 of every command report, in order

    static std::vector<uint8_t> qbtInformation(int segments, int vertical, const std::vector<uint8_t>& counts);
    static std::vector<uint8_t> corvelInformation(uint16_t widthMm, uint16_t heightMm, uint16_t maxX, uint16_t maxY);
    static std::vector<uint8_t> contactReport(const std::vector<Contact>& contacts);

private:
    const std::string location_;
    const unsigned short vendor_, usage_;
    const char modeLetter_;
    mutable std::mutex lock_;   // guards commands_
    std::vector<uint8_t> commands_;
};
