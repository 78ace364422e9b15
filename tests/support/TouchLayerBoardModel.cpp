/*
 * Plays a touch board on the simulated bus. The harness hands in what was written to the board:
 * calibration reports with id 6 are stored, and other output reports take the same path as feature
 * reports, where a version query may be answered through bus.input. The two line builders describe
 * the same board to the bus and to the device service, so vendor and product have to agree in
 * both.
 */
#include "TouchLayerBoardModel.h"

#include <cstdio>
#include <string>

namespace {

// Collection ff00/1: input 2 (63 bytes), feature 5 (63), output 3 (63);
// collection ff00/0: output 6 (14).
const char kDescriptor[] =
    "0600ff0901a10185020901150026ff007508953f8102"
    "85050902953fb102"
    "85030903953f9102c0"
    "0600ff0900a10185060904150026ff007508950e9102c0";

} // namespace

TouchLayerBoardModel::TouchLayerBoardModel(std::string location, unsigned short vendor, unsigned short product,
                                           bool answerCommands)
    : location_(std::move(location)), vendor_(vendor), product_(product), answerCommands_(answerCommands)
{
}

std::string TouchLayerBoardModel::addLine() const
{
    char head[96];
    std::snprintf(head, sizeof head, "add hid %s %x %x ff00 1 ", location_.c_str(), vendor_, product_);
    return head + std::string(kDescriptor);
}

std::string TouchLayerBoardModel::thirdPartyLine() const
{
    char line[64];
    std::snprintf(line, sizeof line, "%x|%x|ff00|1|0|5|0|3|40|2|40", vendor_, product_);
    return line;
}

std::vector<uint8_t> TouchLayerBoardModel::packetReport(const std::vector<uint8_t>& packet)
{
    std::vector<uint8_t> r(64, 0);
    r[0] = 2;
    r[1] = uint8_t(packet.size());
    // Two of the 64 bytes hold the report id and the length, so at most 62 packet bytes are copied
    // and the rest stays zero.
    for (size_t i = 0; i < packet.size() && i + 2 < r.size(); ++i)
        r[2 + i] = packet[i];
    return r;
}

std::vector<uint8_t> TouchLayerBoardModel::touchPacket(bool down, uint16_t x, uint16_t y)
{
    // Coordinates go low byte first: x = 0x1234 becomes 0x34, 0x12. The leading 9 is the packet's
    // own length.
    return {9, 'E', uint8_t(down ? 0x87 : 0x04), uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8), 1, 0};
}

void TouchLayerBoardModel::output(HidSimHarness& bus, const std::vector<uint8_t>& report)
{
    if (!report.empty() && report[0] == 6) {
        std::lock_guard<std::mutex> lock(lock_);
        reports_.push_back(report);
        return;
    }
    feature(bus, report);
}

void TouchLayerBoardModel::feature(HidSimHarness& bus, const std::vector<uint8_t>& report)
{
    // The version query is answered; the board knows no other.
    const std::string text(report.begin(), report.end());
    // Searched anywhere in the report, because the report id comes before the text and padding may
    // follow it.
    if (answerCommands_ && text.find(":Q1\r") != std::string::npos) {
        const std::vector<uint8_t> version = {7, '2', '1', '.', '2', '.', '3'};
        bus.input(location_, packetReport(version));
    }
}

std::vector<std::vector<uint8_t>> TouchLayerBoardModel::calibrationReports() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return reports_;
}
