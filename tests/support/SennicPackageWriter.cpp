/*
 * Builds firmware packages for tests in three steps: intelHex() turns bytes into HEX text,
 * encipher() pads and enciphers it, and makeZip() packs the members. HEX conversion and packing
 * run srec_cat and zip through the shell, so both must be installed and workDir must exist and be
 * writable. Failures come back as an empty string or false.
 */
#include "SennicPackageWriter.h"

#include "TestPeers.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace sennicpackage {

namespace {

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

} // namespace

// Works in place and relies on 32-bit wraparound. The second half of each round uses the y just
// changed, so the two lines cannot be swapped.
void teaEncipher(uint32_t v[2], const uint32_t k[4])
{
    uint32_t y = v[0], z = v[1], sum = 0;
    for (int i = 0; i < 32; ++i) {
        sum += 0x9E3779B9u;
        y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    }
    v[0] = y;
    v[1] = z;
}

// The first byte of each group is the lowest: 3f52a07e becomes 0x7EA0523F. On false, k may already
// be partly overwritten.
bool keyFromHex(const std::string& hex, uint32_t k[4])
{
    if (hex.size() != 32)
        return false;
    for (int w = 0; w < 4; ++w) {
        k[w] = 0;
        for (int b = 0; b < 4; ++b) {
            const std::string pair = hex.substr(size_t(8 * w + 2 * b), 2);
            char* end = nullptr;
            const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
            if (*end)
                return false;
            k[w] |= uint32_t(v) << (8 * b);
        }
    }
    return true;
}

std::vector<uint8_t> encipher(const std::string& text, const std::string& hexKey)
{
    uint32_t k[4] = {};
    keyFromHex(hexKey, k);
    std::vector<uint8_t> out(text.begin(), text.end());
    // Rounds up to whole blocks: 9 bytes become 16, while 8 stay 8 and empty text stays empty.
    out.resize((out.size() + 7) / 8 * 8, 0);
    for (size_t at = 0; at < out.size(); at += 8) {
        uint32_t v[2] = {};
        // Words are assembled byte by byte, so the result doesn't depend on the host's byte order.
        for (int w = 0; w < 2; ++w)
            for (int b = 0; b < 4; ++b)
                v[w] |= uint32_t(out[at + size_t(4 * w + b)]) << (8 * b);
        teaEncipher(v, k);
        for (int w = 0; w < 2; ++w)
            for (int b = 0; b < 4; ++b)
                out[at + size_t(4 * w + b)] = uint8_t(v[w] >> (8 * b));
    }
    return out;
}

// Every call reuses the same two file names, so calls sharing a workDir must not overlap.
std::string intelHex(const std::vector<uint8_t>& bytes, uint32_t address, const std::string& workDir)
{
    const std::string bin = workDir + "/image.bin", hex = workDir + "/image.hex";
    if (!writeFile(bin, bytes))
        return {};
    const std::string command = "srec_cat " + shellQuoted(bin) + " -binary -offset " + std::to_string(address) +
                                " -o " + shellQuoted(hex) + " -intel";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(hex);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool makeZip(const std::string& zipPath, const std::vector<Member>& members, const std::string& workDir,
             bool stored)
{
    // Gives each call in this process a fresh directory; mkdir fails if one is left from an
    // earlier run in the same workDir.
    static int counter = 0;
    const std::string dir = workDir + "/members" + std::to_string(++counter);
    if (mkdir(dir.c_str(), 0700) != 0)
        return false;
    std::string names;
    for (const Member& m : members) {
        if (!writeFile(dir + "/" + m.first, m.second))
            return false;
        names += " " + shellQuoted(m.first);
    }
    // zip would add to an existing archive and keep its old members.
    std::remove(zipPath.c_str());
    // Changing directory stores the members without a path. zipPath should be absolute, since a
    // relative one would be resolved inside that directory.
    const std::string command =
        "cd " + shellQuoted(dir) + " && zip -q -X " + (stored ? "-0 " : "") + shellQuoted(zipPath) + names;
    return std::system(command.c_str()) == 0;
}

} // namespace sennicpackage
