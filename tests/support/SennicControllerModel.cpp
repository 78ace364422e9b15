/*
 * Plays a touch controller on a simulated HID bus. output() checks each incoming report, records
 * it, has answer() or bootAnswer() build the replies, lets applyFault() spoil them, and then hands
 * them to the bus. bootloader_ selects between two personalities that differ in ids, descriptor,
 * report format and command set. Tests set areas, frames and faults from outside and read back
 * what arrived, so the changing state sits behind lock_, which output() releases before it calls
 * the bus.
 */
#include "SennicControllerModel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace sennic;

namespace {

// Touch screen (report 1: tip switch, x, y), then the vendor collection
// (report 4: 63 bytes in and 63 bytes out).
const char kDescriptor[] =
    "050d0904a101850109"
    "22a102094215002501750195018102950781030501093009312"
    "6ff7f751095028102c0c0"
    "0600ff0901a101850409011500"
    "26ff007508953f81020901953f9102c0";

// The bootloader: the vendor collection alone, 64 bytes in and out, no report id.
const char kBootDescriptor[] = "0600ff0901a10109011500""26ff0075089540810209019540""9102c0";

constexpr uint8_t kBootErase = 0x04, kBootQuery = 0x02, kBootProgram = 0x05, kBootProgramComplete = 0x06,
                  kBootApplication = 0x0A, kBootReset = 0x08;
// Length of a command without its report id; output() expects one byte more, a leading zero.
constexpr size_t kBootCommand = 64;

uint16_t get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Lays out area, offset and length as little-endian words, then n data bytes. length is only what
// the reply declares; n is what gets copied, and nothing here makes the two agree.
std::vector<uint8_t> areaFields(uint16_t area, uint16_t offset, uint16_t length, const uint8_t* data, size_t n)
{
    std::vector<uint8_t> f(6 + n);
    const uint8_t head[6] = {uint8_t(area), uint8_t(area >> 8), uint8_t(offset), uint8_t(offset >> 8),
                             uint8_t(length), uint8_t(length >> 8)};
    std::memcpy(f.data(), head, sizeof head);
    // Callers without data pass a null pointer, which memcpy must not get even for zero bytes.
    if (n)
        std::memcpy(f.data() + 6, data, n);
    return f;
}

} // namespace

// An idPair past the end of either table picks that table's last entry.
SennicControllerModel::SennicControllerModel(std::string location, size_t idPair)
    : location_(std::move(location)),
      vendor_(SennicVendorID[std::min(idPair, SennicVendorID.size() - 1)]),
      product_(SennicProductID[std::min(idPair, SennicProductID.size() - 1)])
{
    // Both calibration areas must exist from here on: answer() uses their map entries without
    // testing for end().
    for (uint16_t a : {AreaSpecific, AreaHardware, AreaStructure, AreaLayout, AreaFirmwareVersion, AreaHotkeys,
                       AreaCalibrationBefore62, AreaCalibration})
        areas_[a].assign(areaSize(a), 0);
    const uint8_t hardware[] = {2, 0, 5, 1};
    std::memcpy(areas_[AreaHardware].data(), hardware, sizeof hardware);
    const uint8_t firmware[] = {6, 2, 0, 0};
    std::memcpy(areas_[AreaFirmwareVersion].data(), firmware, sizeof firmware);
    for (uint16_t a : {AreaCalibrationBefore62, AreaCalibration})
        std::copy(kCalibrationPrefix.begin(), kCalibrationPrefix.end(), areas_[a].begin());
    sensorFrame_.resize(kSensorFrameLength);
    for (size_t i = 0; i < sensorFrame_.size(); ++i)
        sensorFrame_[i] = uint8_t(i * 7);
    sensorFrame_[0] = 1;   // the first packet's byte 5 stays below 4
}

// Zero stands for an unknown area; setArea() then keeps the length it was given.
size_t SennicControllerModel::areaSize(uint16_t area)
{
    switch (area) {
    case AreaSpecific: return kSpecificAreaSize;
    case AreaHardware: return kHardwareAreaSize;
    case AreaStructure: return kStructureAreaSize;
    case AreaLayout: return kLayoutAreaSize;
    case AreaFirmwareVersion: return kFirmwareVersionAreaSize;
    case AreaHotkeys: return kHotkeyAreaSize;
    case AreaCalibrationBefore62:
    case AreaCalibration: return kCalibrationPrefix.size() + kCalibrationLength;
    default: return 0;
    }
}

// Takes lock_, which is not recursive, so it must not be called with the lock held. Ids and
// descriptor are both chosen under one lock and always belong to the same mode.
std::string SennicControllerModel::addLine() const
{
    std::lock_guard<std::mutex> lock(lock_);
    char head[96];
    std::snprintf(head, sizeof head, "add hid %s %04x %04x %04x %x ", location_.c_str(),
                  bootloader_ ? kBootloaderVendorId : vendor_, bootloader_ ? kBootloaderProductId : product_,
                  kUsagePage, kUsage);
    return head + std::string(bootloader_ ? kBootDescriptor : kDescriptor);
}

// Only flips the mode and tells the bus nothing; the change shows in the next addLine().
void SennicControllerModel::startInBootloader()
{
    std::lock_guard<std::mutex> lock(lock_);
    bootloader_ = true;
}

bool SennicControllerModel::inBootloader() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return bootloader_;
}

// Returns a copy, so a caller can walk it while the harness thread goes on programming.
std::map<uint32_t, uint8_t> SennicControllerModel::memory() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return memory_;
}

std::vector<std::vector<uint8_t>> SennicControllerModel::bootCommands() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return bootCommands_;
}

std::vector<uint8_t> SennicControllerModel::bootQueryReply()
{
    std::vector<uint8_t> r(kBootCommand, 0);
    r[0] = kBootQuery;
    return r;
}

// Works on a copy of the memory, so lock_ is not held during file output.
bool SennicControllerModel::dumpHex(const std::string& path) const
{
    const std::map<uint32_t, uint8_t> memory = this->memory();
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    // Intel HEX addresses start in page 0, so data below 0x10000 needs no type 4 record before it.
    uint32_t upper = 0;
    auto record = [f](uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
        unsigned sum = unsigned(data.size()) + (address >> 8) + (address & 0xFF) + type;
        std::fprintf(f, ":%02X%04X%02X", unsigned(data.size()), address, type);
        for (uint8_t b : data) {
            std::fprintf(f, "%02X", b);
            sum += b;
        }
        // Two's complement of the byte sum. Page 1 gives 02+00+00+04+00+01 = 07, hence F9 and the
        // line :020000040001F9. The outer mask turns 0x100 into 00 when the sum's low byte is
        // zero.
        std::fprintf(f, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    };
    // The map is sorted, so pages only go up. Each pass takes at least the byte at start, so the
    // loop advances. Sixteen bytes from 0xFFF8 become eight at FFF8, a type 4 record, and eight at
    // 0000.
    for (auto it = memory.begin(); it != memory.end();) {
        const uint32_t start = it->first;
        if (start >> 16 != upper) {
            upper = start >> 16;
            record(4, 0, {uint8_t(upper >> 8), uint8_t(upper)});
        }
        std::vector<uint8_t> data;
        // At most 16 consecutive bytes that stay inside one 64 KiB page.
        for (uint32_t a = start; it != memory.end() && it->first == a && data.size() < 16 && a >> 16 == upper; ++a, ++it)
            data.push_back(it->second);
        record(0, uint16_t(start), data);
    }
    record(1, 0, {});
    // fclose writes out what is still buffered, so a failure there fails the dump too.
    return std::fclose(f) == 0;
}

void SennicControllerModel::setVersionByte(uint8_t version)
{
    std::lock_guard<std::mutex> lock(lock_);
    version_ = version;
}

void SennicControllerModel::setArea(uint16_t area, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<uint8_t>& a = areas_[area];
    a = bytes;
    // A known area is cut or zero-filled to its fixed size, which keeps the bounds checks in
    // answer() meaningful.
    a.resize(areaSize(area) ? areaSize(area) : bytes.size());
}

std::vector<uint8_t> SennicControllerModel::area(uint16_t area) const
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = areas_.find(area);
    return it == areas_.end() ? std::vector<uint8_t>() : it->second;
}

void SennicControllerModel::setSensorFrame(const std::vector<uint8_t>& frame)
{
    std::lock_guard<std::mutex> lock(lock_);
    sensorFrame_ = frame;
    sensorFrame_.resize(kSensorFrameLength);
}

void SennicControllerModel::injectFault(Fault fault, unsigned count)
{
    std::lock_guard<std::mutex> lock(lock_);
    // Command codes are 0 to 255, so -1 cannot be mistaken for one. A count of zero queues
    // nothing.
    faults_.insert(faults_.end(), count, {-1, fault});
}

void SennicControllerModel::injectFaultOn(uint8_t code, Fault fault, unsigned count)
{
    std::lock_guard<std::mutex> lock(lock_);
    faults_.insert(faults_.end(), count, {code, fault});
}

std::vector<SennicCommandReport> SennicControllerModel::commands() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return commands_;
}

size_t SennicControllerModel::refused() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return refused_;
}

bool SennicControllerModel::present() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return present_;
}

std::vector<uint8_t> SennicControllerModel::reply(uint8_t code, const std::vector<uint8_t>& fields)
{
    std::vector<uint8_t> r(kReportLength, 0);
    r[0] = kReportId;
    r[kReplyCode] = code;
    r[2] = 0x01;
    r[3] = 0x11;
    // Of the 64 bytes, 59 are left for fields, and areaFields() spends six of them on its header,
    // leaving 53 for data. Anything beyond that is dropped.
    std::copy_n(fields.begin(), std::min(fields.size(), kReportLength - 5), r.begin() + 5);
    r[kReplyChecksum] = replyChecksum(r.data(), r.size());
    return r;
}

std::vector<std::vector<uint8_t>> SennicControllerModel::sensorPackets(const std::vector<uint8_t>& frame)
{
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < kSensorFramePackets; ++i) {
        const size_t at = i * kSensorPacketData;
        const size_t n = std::min(kSensorPacketData, frame.size() > at ? frame.size() - at : 0);
        std::vector<uint8_t> p = reply(SensorData, std::vector<uint8_t>(frame.begin() + at, frame.begin() + at + n));
        // The high nibble counts packets modulo 16 and the low one is F: packet 0 has 0x0F, packet
        // 1 has 0x1F, packet 16 has 0x0F again. The last packet carries its own marker instead.
        p[2] = i + 1 == kSensorFramePackets ? kSensorLastSequence : uint8_t((i & 0xF) << 4 | 0xF);
        out.push_back(p);
    }
    return out;
}

// Carries out one application command and returns its replies, none for a code it doesn't know.
// The caller holds lock_ and has checked the record. The iterator may be end(), so each case must
// test the area before using it.
std::vector<std::vector<uint8_t>> SennicControllerModel::answer(const SennicCommandReport& record, bool* leave)
{
    const uint8_t* r = record.data();
    const uint16_t area = get16(r + kArea), offset = get16(r + kOffset), length = get16(r + kLength);
    auto it = areas_.find(area);
    switch (r[kCode]) {
    case GetIdentity: {
        std::vector<uint8_t> fields(2, 0);
        fields[1] = version_;   // byte 6
        return {reply(GetIdentity, fields)};
    }
    case StartSensorDiagnostics:
        return sensorPackets(sensorFrame_);
    case ReadCalibrationArea:
        if (area != AreaCalibration && area != AreaCalibrationBefore62)
            return {reply(ReadCalibrationArea, areaFields(area, 0, 0, nullptr, 0))};
        return {reply(ReadCalibrationArea, areaFields(area, 0, kCalibrationDeclaredLength, it->second.data(),
                                                      it->second.size()))};
    // The area changes only if the declared length matches exactly; the reply is the same either
    // way, so a test has to look at area() to tell.
    case WriteCalibrationArea:
        if ((area == AreaCalibration || area == AreaCalibrationBefore62) && length == kCalibrationDeclaredLength)
            std::copy_n(r + kData, it->second.size(), it->second.begin());
        return {reply(WriteCalibrationArea, areaFields(area, 0, 0, nullptr, 0))};
    case ResetScanner:
    case SetUpToBoot:
        return {reply(r[kCode])};
    case StopSensorDiagnostics:
        return {};
    case ResetToBootloader:
        *leave = true;
        return {};
    case ReadConfigurationArea: {
        // A read past the end is shortened: offset 60 and length 8 in a 64-byte area give 4 bytes.
        // An unknown area, an overlong request or an offset at the end gives a reply with length
        // 0. Testing the offset first keeps the subtraction from wrapping.
        size_t n = 0;
        if (it != areas_.end() && length <= kMaxPieceLength && offset < it->second.size())
            n = std::min<size_t>(length, it->second.size() - offset);
        return {reply(ReadConfigurationArea,
                      areaFields(area, offset, uint16_t(n), n ? it->second.data() + offset : nullptr, n))};
    }
    case WriteConfigurationArea: {
        // Unlike a read, a write is all or nothing: offset 60 and length 8 in a 64-byte area store
        // nothing and answer 0.
        const bool fits = it != areas_.end() && length <= kMaxPieceLength && size_t(offset) + length <= it->second.size();
        if (fits)
            std::copy_n(r + kData, length, it->second.begin() + offset);
        return {reply(WriteConfigurationArea, {uint8_t(fits ? 1 : 0)})};
    }
    default:
        return {};
    }
}

// Only the query gets a reply; the other commands just change state. output() has made sure that c
// holds 64 bytes, so the fixed indexes are in range.
std::vector<std::vector<uint8_t>> SennicControllerModel::bootAnswer(const std::vector<uint8_t>& c, bool* leave)
{
    switch (c[0]) {
    case kBootErase:
        memory_.clear();
        // An erase also withdraws a boot request, so a reset right after it stays in the
        // bootloader.
        bootRequested_ = false;
        return {};
    case kBootQuery:
        return {bootQueryReply()};
    case kBootProgram: {
        // The data and their padding end at byte 63; the length byte counts both.
        const uint32_t address = uint32_t(c[1]) | uint32_t(c[2]) << 8 | uint32_t(c[3]) << 16 | uint32_t(c[4]) << 24;
        const size_t n = c[5];
        // Bad lengths are ignored without a reply, though the command remains in bootCommands_.
        if (n == 0 || n > 56 || n % 4)
            return {};
        // With n = 8 the data are bytes 56 to 63; with the largest n, 56, they start at byte 8,
        // clear of the six header bytes.
        for (size_t i = 0; i < n; ++i)
            memory_[address + uint32_t(i)] = c[kBootCommand - n + i];
        return {};
    }
    case kBootApplication:
        // Any other second byte takes back an earlier request.
        bootRequested_ = c[1] == 0xC4;
        return {};
    case kBootReset:
        *leave = true;
        return {};
    case kBootProgramComplete:
    default: return {};
    }
}

// Uses up at most one fault, the first queued one that fits this code; faults waiting for other
// codes stay in place and block nothing. It runs after the command was carried out, so a write
// whose reply is silenced has still been stored.
void SennicControllerModel::applyFault(uint8_t code, std::vector<std::vector<uint8_t>>* replies, bool* leave)
{
    auto it = std::find_if(faults_.begin(), faults_.end(),
                           [code](const std::pair<int, Fault>& f) { return f.first < 0 || f.first == code; });
    if (it == faults_.end())
        return;
    const Fault fault = it->second;
    faults_.erase(it);
    switch (fault) {
    case Fault::BadChecksum:
        for (auto& r : *replies)
            r[kReplyChecksum] = uint8_t(r[kReplyChecksum] + 1);
        break;
    // Goes in even when the command has no reply of its own, and then arrives alone.
    case Fault::StrayReply: replies->insert(replies->begin(), reply(ResetScanner)); break;
    case Fault::ShortReply:
        for (auto& r : *replies)
            r.resize(20);
        break;
    case Fault::Silence: replies->clear(); break;
    case Fault::Vanish:
        replies->clear();
        *leave = true;
        break;
    case Fault::Overlong:
        for (auto& r : *replies) {
            r[kReplyOffset] = 53, r[kReplyOffset + 1] = 0, r[kReplyLength] = 53, r[kReplyLength + 1] = 0;
            // The checksum is made to match again, so the impossible range, 53 + 53 = 106, is what
            // the host has to notice.
            r[kReplyChecksum] = replyChecksum(r.data(), r.size());
        }
        break;
    }
}

void SennicControllerModel::output(HidSimHarness& bus, const std::vector<uint8_t>& report)
{
    std::vector<std::vector<uint8_t>> replies;
    bool leave = false, rejoin = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Once vanished, the model neither records nor counts reports.
        if (!present_)
            return;
        if (bootloader_) {
            if (report.size() != kBootCommand + 1 || report[0] != 0) {
                ++refused_;
                return;
            }
            const std::vector<uint8_t> c(report.begin() + 1, report.end());
            // Recorded before any fault applies, so commands that get no reply are listed as well.
            bootCommands_.push_back(c);
            replies = bootAnswer(c, &leave);
            applyFault(c[0], &replies, &leave);
            // A reset starts the programmed application once it was asked to boot.
            if (leave && c[0] == kBootReset) {
                rejoin = true;
                // Leaves the bootloader only if a boot was requested and something is programmed;
                // otherwise the reset brings the bootloader back.
                bootloader_ = !(bootRequested_ && !memory_.empty());
            }
        } else {
            SennicCommandReport record;
            // The order matters: length and id are tested first, so the copy inside the condition
            // stays within the report, and the checksum is then taken over the copied record,
            // which has no report id.
            if (report.size() != kReportLength || report[0] != kReportId ||
                (std::copy_n(report.begin() + 1, kRecordLength, record.bytes.begin()),
                 recordChecksum(record.data()) != record.bytes[kChecksum])) {
                ++refused_;
                return;
            }
            commands_.push_back(record);
            replies = answer(record, &leave);
            applyFault(record.bytes[kCode], &replies, &leave);
            // The controller restarts as its bootloader.
            if (leave && record.bytes[kCode] == ResetToBootloader) {
                rejoin = true;
                bootloader_ = true;
                // A request from an earlier session must not count in this one. memory_ is kept
                // until an erase.
                bootRequested_ = false;
            }
        }
        // Leaving without a restart, as Vanish does, is final: nothing sets present_ again.
        if (leave && !rejoin)
            present_ = false;
    }
    // The lock is released by now, as addLine() takes it again. Replies go out before the removal,
    // while the device is still on the bus, and the new add line comes last because it describes
    // the mode just entered.
    for (const auto& r : replies)
        bus.input(location_, r);
    if (leave)
        bus.remove(location_);
    if (rejoin)
        bus.sendLine(addLine());
}
