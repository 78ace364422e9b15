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

uint16_t get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

std::vector<uint8_t> areaFields(uint16_t area, uint16_t offset, uint16_t length, const uint8_t* data, size_t n)
{
    std::vector<uint8_t> f(6 + n);
    const uint8_t head[6] = {uint8_t(area), uint8_t(area >> 8), uint8_t(offset), uint8_t(offset >> 8),
                             uint8_t(length), uint8_t(length >> 8)};
    std::memcpy(f.data(), head, sizeof head);
    if (n)
        std::memcpy(f.data() + 6, data, n);
    return f;
}

} // namespace

SennicControllerModel::SennicControllerModel(std::string location, size_t idPair)
    : location_(std::move(location)),
      vendor_(SennicVendorID[std::min(idPair, SennicVendorID.size() - 1)]),
      product_(SennicProductID[std::min(idPair, SennicProductID.size() - 1)])
{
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

std::string SennicControllerModel::addLine() const
{
    char head[96];
    std::snprintf(head, sizeof head, "add hid %s %04x %04x %04x %x ", location_.c_str(), vendor_, product_,
                  kUsagePage, kUsage);
    return head + std::string(kDescriptor);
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
    faults_.insert(faults_.end(), count, fault);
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
        p[2] = i + 1 == kSensorFramePackets ? kSensorLastSequence : uint8_t((i & 0xF) << 4 | 0xF);
        out.push_back(p);
    }
    return out;
}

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
        size_t n = 0;
        if (it != areas_.end() && length <= kMaxPieceLength && offset < it->second.size())
            n = std::min<size_t>(length, it->second.size() - offset);
        return {reply(ReadConfigurationArea,
                      areaFields(area, offset, uint16_t(n), n ? it->second.data() + offset : nullptr, n))};
    }
    case WriteConfigurationArea: {
        const bool fits = it != areas_.end() && length <= kMaxPieceLength && size_t(offset) + length <= it->second.size();
        if (fits)
            std::copy_n(r + kData, length, it->second.begin() + offset);
        return {reply(WriteConfigurationArea, {uint8_t(fits ? 1 : 0)})};
    }
    default:
        return {};
    }
}

void SennicControllerModel::output(HidSimHarness& bus, const std::vector<uint8_t>& report)
{
    std::vector<std::vector<uint8_t>> replies;
    bool leave = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!present_)
            return;
        SennicCommandReport record;
        if (report.size() != kReportLength || report[0] != kReportId ||
            (std::copy_n(report.begin() + 1, kRecordLength, record.bytes.begin()),
             recordChecksum(record.data()) != record.bytes[kChecksum])) {
            ++refused_;
            return;
        }
        commands_.push_back(record);
        replies = answer(record, &leave);
        if (!faults_.empty()) {
            const Fault fault = faults_.front();
            faults_.erase(faults_.begin());
            switch (fault) {
            case Fault::BadChecksum:
                for (auto& r : replies)
                    r[kReplyChecksum] = uint8_t(r[kReplyChecksum] + 1);
                break;
            case Fault::StrayReply: replies.insert(replies.begin(), reply(ResetScanner)); break;
            case Fault::ShortReply:
                for (auto& r : replies)
                    r.resize(20);
                break;
            case Fault::Silence: replies.clear(); break;
            case Fault::Vanish:
                replies.clear();
                leave = true;
                break;
            }
        }
        if (leave)
            present_ = false;
    }
    for (const auto& r : replies)
        bus.input(location_, r);
    if (leave)
        bus.remove(location_);
}
