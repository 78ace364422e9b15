/*
 * Builds command records and checks and decodes the replies to them. The builders stack: command
 * sets the code, areaCommand adds the fields and data, and calibrationWrite adds the calibration
 * prefix; report then puts the report id in front. Reply offsets are one higher than record
 * offsets because a reply still carries that id. The field readers check nothing, so a reply must
 * pass replyValid first.
 */
#include "SennicCommandReport.h"

#include <algorithm>
#include <cstring>

std::array<uint8_t, sennic::kReportLength> SennicCommandReport::report() const
{
    std::array<uint8_t, sennic::kReportLength> out{};
    out[0] = sennic::kReportId;
    std::memcpy(out.data() + 1, bytes.data(), bytes.size());
    return out;
}

namespace sennic {

namespace {

void put16(uint8_t* p, uint16_t v)
{
    // Low byte first: 0x1234 is stored as 0x34, 0x12.
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint16_t get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

uint8_t recordChecksum(const uint8_t* record)
{
    uint8_t s = 0;
    // Starts behind the checksum byte, so neither the code nor the checksum itself counts; the sum
    // wraps at 256.
    for (size_t i = 4; i < kRecordLength; ++i)
        s = uint8_t(s + record[i]);
    return s;
}

void setChecksum(SennicCommandReport& record)
{
    record.bytes[kChecksum] = recordChecksum(record.data());
}

SennicCommandReport command(uint8_t code)
{
    SennicCommandReport r;
    r.bytes[kCode] = code;
    r.bytes[1] = 0x01;
    setChecksum(r);
    return r;
}

SennicCommandReport areaCommand(uint8_t code, uint16_t area, uint16_t offset, uint16_t length, const uint8_t* data,
                                size_t dataLength)
{
    SennicCommandReport r = command(code);
    put16(r.data() + kArea, area);
    put16(r.data() + kOffset, offset);
    put16(r.data() + kLength, length);
    // The length field is independent of dataLength, so a command can name a length and carry no
    // data.
    if (data)
        std::memcpy(r.data() + kData, data, std::min(dataLength, kRecordLength - kData));
    // Replaces the sum made by command, which was taken while the fields were still zero.
    setChecksum(r);
    return r;
}

SennicCommandReport calibrationWrite(uint16_t area, const uint8_t* calibration36)
{
    uint8_t data[kCalibrationPrefix.size() + kCalibrationLength];
    std::memcpy(data, kCalibrationPrefix.data(), kCalibrationPrefix.size());
    std::memcpy(data + kCalibrationPrefix.size(), calibration36, kCalibrationLength);
    // 42 bytes are copied (6 of prefix, 36 of calibration) while the length field says 40.
    return areaCommand(WriteCalibrationArea, area, 0, kCalibrationDeclaredLength, data, sizeof data);
}

uint8_t replyChecksum(const uint8_t* reply, size_t length)
{
    uint8_t s = 0;
    for (size_t i = 5; i < length; ++i)
        s = uint8_t(s + reply[i]);
    return s;
}

bool replyValid(const uint8_t* reply, size_t length)
{
    // Null and length are tested before any byte is read; bytes past the 64th are not summed.
    return reply && length >= kReportLength && reply[0] == kReportId &&
           replyChecksum(reply, kReportLength) == reply[kReplyChecksum];
}

bool replyValidStrict(const uint8_t* reply, size_t length)
{
    return replyValid(reply, length) && reply[2] == 0x01 && reply[3] == 0x11;
}

uint16_t replyArea(const uint8_t* reply)
{
    return get16(reply + kReplyArea);
}

uint16_t replyOffset(const uint8_t* reply)
{
    return get16(reply + kReplyOffset);
}

uint16_t replyLength(const uint8_t* reply)
{
    return get16(reply + kReplyLength);
}

bool calibrationFromReply(const uint8_t* reply, size_t length, uint8_t* calibration36)
{
    if (!replyValid(reply, length) || replyArea(reply) != AreaCalibration || replyOffset(reply) != 0)
        return false;
    const uint8_t* prefix = reply + kReplyData;
    // The first two prefix bytes may differ; reply bytes 13 to 16 must match. On false
    // calibration36 is left untouched.
    if (!std::equal(kCalibrationPrefix.begin() + 2, kCalibrationPrefix.end(), prefix + 2))
        return false;
    std::memcpy(calibration36, prefix + kCalibrationPrefix.size(), kCalibrationLength);
    return true;
}

std::vector<Piece> pieces(size_t areaLength)
{
    std::vector<Piece> out;
    // 337 bytes give seven pieces, the last at offset 318 with length 19; zero gives none. Offsets
    // must fit 16 bits.
    for (size_t offset = 0; offset < areaLength; offset += kMaxPieceLength)
        out.push_back(Piece{uint16_t(offset), uint16_t(std::min(kMaxPieceLength, areaLength - offset))});
    return out;
}

} // namespace sennic
