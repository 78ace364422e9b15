/*
 * Plays a touch board with a firmware-update mode on the simulated HID bus. Each report passed to
 * output is logged first; then, depending on dfu_, it is either checked for the switch sequence or
 * answered as a loader command in the way the test's policies choose. The readers rebuild the
 * image and the end value from that log under the same lock.
 */
#include "TouchBoardDfuModel.h"

#include <cstdio>
#include <cstring>

namespace {

// Normal mode: collection ff00/0 with output report 6 of 62 bytes.
const char kNormalDescriptor[] = "0600ff0900a1018506150026ff0075089540910209019540b102c0";
// DFU mode: collection ff00/1, 64 bytes each way without report ids.
const char kDfuDescriptor[] = "0600ff0901a101150026ff00750895400901810209019102c0";

} // namespace

TouchBoardDfuModel::TouchBoardDfuModel(std::string location, unsigned short vendor, unsigned short product,
                                       unsigned short dfuVendor, unsigned short dfuProduct)
    : location_(std::move(location)), vendor_(vendor), product_(product), dfuVendor_(dfuVendor),
      dfuProduct_(dfuProduct)
{
}

// The ids are the same in both modes, so only the usage and the descriptor in addLine tell them
// apart.
std::unique_ptr<TouchBoardDfuModel> TouchBoardDfuModel::boardFamily(std::string location)
{
    return std::make_unique<TouchBoardDfuModel>(std::move(location), 0x0D48, 0x0011, 0x0D48, 0x0011);
}

TouchBoardDfuModel::~TouchBoardDfuModel()
{
    // Done here while lock_ and reports_ still exist; they are destroyed before the base
    // destructor runs.
    leaveHarness();
}

std::string TouchBoardDfuModel::addLine() const
{
    char head[96];
    if (dfu_)
        std::snprintf(head, sizeof head, "add hid %s %x %x ff00 1 ", location_.c_str(), dfuVendor_, dfuProduct_);
    else
        std::snprintf(head, sizeof head, "add hid %s %x %x ff00 0 ", location_.c_str(), vendor_, product_);
    return head + std::string(dfu_ ? kDfuDescriptor : kNormalDescriptor);
}

std::vector<uint8_t> TouchBoardDfuModel::reply(uint8_t b2, uint8_t b3)
{
    std::vector<uint8_t> r(64, 0);
    r[2] = b2;
    r[3] = b3;
    return r;
}

void TouchBoardDfuModel::output(HidSimHarness& bus, const std::vector<uint8_t>& report)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        reports_.push_back(report);
    }
    if (!dfu_) {
        if (report.size() >= 4 && report[0] == 6 && report[1] == 0x55 && report[2] == 0xDF && report[3] == 0xFF) {
            // The removal goes out under the old identity; addLine must come after dfu_ is set, so
            // that it describes the DFU collection.
            bus.sendLine("remove " + location_);
            dfu_ = true;
            if (returnsAfterSwitch)
                bus.sendLine(addLine());
        }
        return;
    }
    if (report.size() < 5 || report[0] != 0)
        return;
    // The report id is dropped, so text[4] is report[5].
    const std::string text(report.begin() + 1, report.end());
    auto answer = [&](Answer a, std::vector<uint8_t> ok) {
        switch (a) {
        case Answer::Ack: bus.input(location_, ok); break;
        // For a block this lowers the echoed low byte by one: 5 comes back as 4, and 0 wraps to
        // 255.
        case Answer::WrongIndex: ok[2] = uint8_t(ok[2] - 1); bus.input(location_, ok); break;
        case Answer::Short: ok.resize(20); bus.input(location_, ok); break;
        case Answer::Refuse: bus.input(location_, reply('N')); break;
        case Answer::Silent: break;
        }
    };
    if (text.compare(0, 7, ":INFO2\r") == 0) {
        bus.input(location_, reply('I'));
    } else if (text.compare(0, 4, ":SF\r") == 0) {
        answer(startAnswer, reply('O', 'K'));
    } else if (text.compare(0, 4, ":FU\r") == 0 && text.size() >= 7) {
        size_t n;
        {
            std::lock_guard<std::mutex> lock(lock_);
            // The first block gets n = 0. The lock is released before blockPolicy runs, so a
            // policy may call reports() or image(), which take the same mutex.
            n = blocks_++;
        }
        answer(blockPolicy(n), reply(uint8_t(text[4]), uint8_t(text[5])));
    } else if (text.compare(0, 4, ":FF\r") == 0) {
        answer(endAnswer, reply('O', 'K'));
    }
}

std::vector<std::vector<uint8_t>> TouchBoardDfuModel::reports() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return reports_;
}

std::string TouchBoardDfuModel::image() const
{
    std::lock_guard<std::mutex> lock(lock_);
    std::string all;
    // Id at 0, command at 1 to 4, the two echoed bytes at 5 and 6, length at 7, data from 8: a
    // length of 56 takes bytes 8 to 63. A block sent twice appears twice.
    for (const auto& r : reports_)
        if (r.size() >= 8 && r[0] == 0 && std::memcmp(r.data() + 1, ":FU\r", 4) == 0)
            all.append(reinterpret_cast<const char*>(r.data()) + 8, r[7]);
    return all;
}

int64_t TouchBoardDfuModel::endValue() const
{
    std::lock_guard<std::mutex> lock(lock_);
    // Searching backwards finds the last end report. Bytes 00 01 00 00 give 256, and the 64-bit
    // result keeps FF FF FF FF distinct from -1.
    for (auto r = reports_.rbegin(); r != reports_.rend(); ++r)
        if (r->size() >= 9 && (*r)[0] == 0 && std::memcmp(r->data() + 1, ":FF\r", 4) == 0)
            return int64_t((*r)[5]) | (int64_t((*r)[6]) << 8) | (int64_t((*r)[7]) << 16) | (int64_t((*r)[8]) << 24);
    return -1;
}
