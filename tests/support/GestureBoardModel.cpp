/*
 * Builds the 64-byte reports of a simulated touch board and answers what a program writes to it.
 * Command reports reach output() on the harness thread and are logged under a lock for commands(),
 * which a test may call from its own thread; the mode query also gets an immediate reply. The
 * static builders touch no board state: they return a filled report for the caller to send.
 */
#include "GestureBoardModel.h"

#include <cstdio>

namespace {

std::vector<uint8_t> blankReport()
{
    std::vector<uint8_t> r(64, 0);
    r[0] = 0xA3;
    return r;
}

} // namespace

GestureBoardModel::GestureBoardModel(std::string location, unsigned short vendor, unsigned short usage,
                                     char modeLetter)
    : location_(std::move(location)), vendor_(vendor), usage_(usage), modeLetter_(modeLetter)
{
}

std::string GestureBoardModel::addLine() const
{
    // One vendor collection of that usage: 64-byte reports in and out, no report id.
    char line[256];
    // The usage goes in twice: as a word of the line and, cut to its low byte, as the descriptor's
    // one-byte usage item, so 0xA3 gives "09a3".
    std::snprintf(line, sizeof line,
                  "add hid %s %04x 0001 ff00 %x 0600ff09%02xa1011500" "26ff0075089540" "8102" "9540" "9102c0",
                  location_.c_str(), vendor_, usage_, usage_ & 0xFF);
    return line;
}

void GestureBoardModel::output(HidSimHarness& bus, const std::vector<uint8_t>& report)
{
    if (report.size() != 64 || report[0] != 0xA3 || report[1] != 0x55 || report[3] != 0xFF)
        return;
    {
        // Released before the reply is sent, so commands() never waits on the socket.
        std::lock_guard<std::mutex> lock(lock_);
        commands_.push_back(report[2]);
    }
    if (report[2] == 0xC1) {
        std::vector<uint8_t> reply = blankReport();
        const char text[] = "QBT_X";
        std::copy(text, text + 5, reply.begin() + 10);
        reply[14] = uint8_t(modeLetter_);   // "_" at 13, an odd position
        bus.input(location_, reply);
    }
}

std::vector<uint8_t> GestureBoardModel::commands() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return commands_;
}

std::vector<uint8_t> GestureBoardModel::qbtInformation(int segments, int vertical, const std::vector<uint8_t>& counts)
{
    std::vector<uint8_t> r = blankReport();
    r[1] = 0x02;
    r[4 + 4] = uint8_t(segments);
    r[4 + 6] = uint8_t(vertical);
    // Counts fill bytes 13 to 25: the first 13 are kept, the rest dropped.
    for (size_t i = 0; i < counts.size() && 4 + 9 + i < 26; ++i)
        r[4 + 9 + i] = counts[i];
    return r;
}

std::vector<uint8_t> GestureBoardModel::corvelInformation(uint16_t widthMm, uint16_t heightMm, uint16_t maxX,
                                                          uint16_t maxY)
{
    std::vector<uint8_t> r = blankReport();
    r[1] = 0x02;
    const uint16_t v[4] = {widthMm, heightMm, maxX, maxY};
    for (int i = 0; i < 4; ++i) {
        // Low byte first: a width of 1650 (0x0672) puts 0x72 in byte 4 and 0x06 in byte 5.
        r[4 + 2 * i] = uint8_t(v[i]);
        r[5 + 2 * i] = uint8_t(v[i] >> 8);
    }
    return r;
}

std::vector<uint8_t> GestureBoardModel::contactReport(const std::vector<Contact>& contacts)
{
    std::vector<uint8_t> r = blankReport();
    for (size_t i = 0; i < contacts.size() && i < 10; ++i) {
        // Six bytes a contact from byte 1: the second starts at 7, the tenth ends at 60, just
        // before the count.
        uint8_t* c = r.data() + 1 + 6 * i;
        c[0] = uint8_t(contacts[i].status);
        c[1] = uint8_t(contacts[i].id);
        c[2] = uint8_t(contacts[i].x);
        c[3] = uint8_t(contacts[i].x >> 8);
        c[4] = uint8_t(contacts[i].y);
        c[5] = uint8_t(contacts[i].y >> 8);
    }
    r[61] = uint8_t(contacts.size());
    return r;
}
