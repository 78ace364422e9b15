// A firmware update of a Sennic controller (SennicControllerModel) as the
// updater's tests play it: the controller before the update (its saved
// calibration, its hardware area with the version bytes, version byte 64),
// the image of two runs, one past 64 KiB, and its package with a demo scheme.
#pragma once

#include "SennicControllerModel.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SennicUpdateCase {
    // A scheme document with a record of every kind the update writes.
    static const char kScheme[];
    // n bytes of a pattern that differs by seed and over every 256 bytes.
    static std::vector<uint8_t> pattern(size_t n, uint8_t seed);

    using Run = std::pair<uint32_t, std::vector<uint8_t>>;

    SennicUpdateCase();
    // The controller's areas and version byte as they are before the update.
    void prepare(SennicControllerModel& board) const;
    // The image of the runs as one Intel HEX text (srec_cat's, workDir holds its files).
    std::string imageHex(const std::string& workDir) const;
    // The package at path: the enciphered image and the scheme.
    bool writePackage(const std::string& path, const std::string& workDir, const std::string& scheme = kScheme) const;

    std::vector<uint8_t> calibration, area2;
    std::vector<Run> runs;   // whole words, so nothing is padded
};
