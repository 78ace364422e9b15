// A HID touch board of the touch-layer families (101, 102, 104) on a
// HidSimHarness link: its board collection (vendor page, usage 1: packets on
// input report 2, commands on output report 3, feature report 5), as the
// device service sees it on the simulated bus, and beside it the calibration
// collection (vendor page, usage 0, output report 6 of 14 bytes) that the
// calibration program writes to through the fake hidapi. On the service's
// link the version query is answered with the version packet.
#pragma once

#include "HidSimHarness.h"

#include <mutex>
#include <string>
#include <vector>

class TouchLayerBoardModel : public HidSimBoard {
public:
    TouchLayerBoardModel(std::string location, unsigned short vendor, unsigned short product,
                         bool answerCommands = false);

    std::string location() const override { return location_; }
    std::string addLine() const override;
    void output(HidSimHarness& bus, const std::vector<uint8_t>& report) override;
    void feature(HidSimHarness& bus, const std::vector<uint8_t>& report) override;

    // The device service's description of the board collection (thirdpartydevices.ini).
    std::string thirdPartyLine() const;
    // An input report 2 carrying one board packet (its length byte first).
    static std::vector<uint8_t> packetReport(const std::vector<uint8_t>& packet);
    // A touch packet 'E' of one contact (down sets bit 7 of the status).
    static std::vector<uint8_t> touchPacket(bool down, uint16_t x, uint16_t y);

    // Report 6 as received, report id first, in order.
    std::vector<std::vector<uint8_t>> calibrationReports() const;

private:
    const std::string location_;
    const unsigned short vendor_, product_;
    const bool answerCommands_;
    mutable std::mutex lock_;   // guards reports_
    std::vector<std::vector<uint8_t>> reports_;
};
