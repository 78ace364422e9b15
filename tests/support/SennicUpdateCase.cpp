/*
 * Holds one matching set of update data: a scheme, calibration, a hardware area and two firmware
 * runs. prepare() loads the device side into a controller model, and writePackage() turns the runs
 * and a scheme into a package file.
 */
#include "SennicUpdateCase.h"

#include "SennicCommandReport.h"
#include "SennicPackageWriter.h"

const char SennicUpdateCase::kScheme[] =
    "<scheme name=\"demo board\" revision=\"3\" type=\"1\">"
    "<specific module_size=\"5.57\" contacts=\"10\" fps=\"120\"/>"
    "<hardware><infrared led_x=\"64\" led_y=\"48\" gap_x=\"3:4::6\" gap_y=\"1:2\" line_x=\"30\" line_y=\"7\"/>"
    "<scanner name=\"kv20r4\" noise_to_signal_ratio=\"0.5\"><edge factor=\"1.0\"/><w head=\"1\" tail=\"2\"/></scanner>"
    "</hardware>"
    "<structure><border left=\"10\" top=\"20\" right=\"30\" bottom=\"40\"/><margin left=\"1\"/></structure>"
    "<layout orientation=\"2\"/></scheme>";

std::vector<uint8_t> SennicUpdateCase::pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> out(n);
    // The i >> 8 term keeps successive 256-byte blocks from being equal: with seed 1, byte 0 is 1
    // and byte 256 is 2.
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(seed + i * 7 + (i >> 8));
    return out;
}

SennicUpdateCase::SennicUpdateCase()
{
    calibration = std::vector<uint8_t>(sennic::kCalibrationPrefix.begin(), sennic::kCalibrationPrefix.end());
    // The 36 bytes after the prefix run from 0xA0 to 0xC3.
    for (int i = 0; i < 36; ++i)
        calibration.push_back(uint8_t(0xA0 + i));
    area2 = std::vector<uint8_t>(64, 0);
    area2[0] = 3, area2[1] = 1, area2[2] = 4, area2[3] = 1;   // the controller's version bytes
    for (size_t i = 4; i < 64; ++i)
        area2[i] = uint8_t(0x55 ^ i);
    // The second run lies in another 64 KiB page, so the image needs an extended address record.
    // Each run is 20 times 56 bytes, the most one program command of the model accepts.
    runs = {{0x4000, pattern(1120, 1)}, {0x10000, pattern(1120, 2)}};
}

void SennicUpdateCase::prepare(SennicControllerModel& board) const
{
    board.setArea(sennic::AreaCalibration, calibration);
    board.setArea(sennic::AreaHardware, area2);
    board.setVersionByte(64);
}

std::string SennicUpdateCase::imageHex(const std::string& workDir) const
{
    std::string all;
    for (const auto& [address, bytes] : runs) {
        const std::string hex = sennicpackage::intelHex(bytes, address, workDir);
        // Each run's text closes with its own end record, which would stop a reader early; it is
        // cut off and a single one closes the joined image.
        all += hex.substr(0, hex.rfind(":00000001FF"));
    }
    return all + ":00000001FF\n";
}

bool SennicUpdateCase::writePackage(const std::string& path, const std::string& workDir,
                                    const std::string& scheme) const
{
    return sennicpackage::makeZip(path,
                                  {{"fw.dat", sennicpackage::encipher(imageHex(workDir))},
                                   {"board.scheme", sennicpackage::bytesOf(scheme)}},
                                  workDir);
}
