// Writes Sennic firmware packages for tests: Intel HEX text made by srec_cat,
// enciphered with TEA (the published cipher, written here from its definition)
// and zipped with zip with a scheme document.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sennicpackage {

constexpr const char* kDefaultKey = "3f52a07e6d14c2b85e09f7a3162dc4e0";

// One 64-bit block, y = v[0] and z = v[1], 32 rounds.
void teaEncipher(uint32_t v[2], const uint32_t k[4]);
// 32 hexadecimal digits: 16 bytes in storage order, each word little-endian.
bool keyFromHex(const std::string& hex, uint32_t k[4]);
// The text padded with zero bytes to whole blocks, enciphered block by block.
std::vector<uint8_t> encipher(const std::string& text, const std::string& hexKey = kDefaultKey);

// Intel HEX text of the bytes at address, written by srec_cat (workDir holds its files).
std::string intelHex(const std::vector<uint8_t>& bytes, uint32_t address, const std::string& workDir);

using Member = std::pair<std::string, std::vector<uint8_t>>;
std::vector<uint8_t> bytesOf(const std::string& text);
// A zip archive of the members in their order; stored (not deflated) when asked.
bool makeZip(const std::string& zipPath, const std::vector<Member>& members, const std::string& workDir,
             bool stored = false);

} // namespace sennicpackage
