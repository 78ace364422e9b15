/*
 * Builds the command reports and decodes what the boards send back. classify() has to come before
 * contacts(), which reads fixed offsets without checking pointer or length; the geometry functions
 * likewise rely on the caller for a complete block.
 */
#include "GestureBoardReport.h"

#include <algorithm>

namespace gestureboard {

std::array<uint8_t, kReportLength> commandReport(uint8_t command)
{
    std::array<uint8_t, kReportLength> r{};
    r[0] = kReportId;
    r[1] = 0x55;
    r[2] = command;
    r[3] = 0xFF;
    return r;
}

ReportKind classify(const uint8_t* report, size_t length)
{
    if (!report || length != kReportLength || report[0] != kReportId)
        return ReportKind::Ignored;
    // Tested before contacts, so a report that fits both counts as information.
    if (report[1] == 0x02 && report[2] == 0x00)
        return ReportKind::Information;
    if (report[61] != 0 && report[61] <= kMaxContacts && report[62] == 0 && report[63] == 0)
        return ReportKind::Contacts;
    return ReportKind::Ignored;
}

namespace {

int letterMode(uint8_t c)
{
    if (c == 'M' || c == 'm')
        return 0;
    if (c == 'N' || c == 'n')
        return 1;
    return -1;
}

} // namespace

// Steps through byte pairs and also looks one byte past each, so "x_M" is found at the first step
// and gives 0. The first match wins; without one, *mode is untouched.
bool modeOf(const uint8_t* reply, size_t length, int* mode)
{
    for (size_t i = 0; reply && i + 1 < length; i += 2) {
        int m = reply[i] == '_' ? letterMode(reply[i + 1]) : -1;
        if (m < 0 && reply[i + 1] == '_' && i + 2 < length)
            m = letterMode(reply[i + 2]);
        if (m >= 0) {
            *mode = m;
            return true;
        }
    }
    return false;
}

QbtGeometry qbtGeometry(const uint8_t* block)
{
    QbtGeometry g;
    std::copy(block, block + kQbtBlockLength, g.block);
    // The cap of 13 keeps the last count read at byte 21, the end of the block. With 5 segments, 2
    // of them vertical, bytes 9 and 10 are vertical and 11 to 13 horizontal.
    g.segments = std::min<int>(block[4], kQbtMaxSegments);
    g.verticalSegments = std::min<int>(block[6], g.segments);
    for (int i = 0; i < g.verticalSegments; ++i) {
        g.ledPerBrdY[i] = block[9 + i];
        g.y_light_num += block[9 + i];
    }
    for (int i = g.verticalSegments; i < g.segments; ++i) {
        g.ledPerBrdX[i - g.verticalSegments] = block[9 + i];
        g.x_light_num += block[9 + i];
    }
    return g;
}

// *out is written only on success.
bool corvelGeometry(const uint8_t* block, CorvelGeometry* out)
{
    auto le = [&](int at) { return uint16_t(block[at] | block[at + 1] << 8); };
    CorvelGeometry g{le(0), le(2), le(4), le(6)};
    if (!g.width_mm || !g.height_mm || !g.maxXcord || !g.maxYcord)
        return false;
    *out = g;
    return true;
}

std::vector<Contact> contacts(const uint8_t* report)
{
    std::vector<Contact> out;
    const size_t n = std::min<size_t>(report[61], kMaxContacts);
    for (size_t i = 0; i < n; ++i) {
        // Six bytes per contact: the second starts at byte 7 and the tenth ends at byte 60.
        const uint8_t* c = report + 1 + 6 * i;
        out.push_back(Contact{c[0], c[1], c[2] | c[3] << 8, c[4] | c[5] << 8});
    }
    return out;
}

} // namespace gestureboard
