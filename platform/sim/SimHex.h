// Byte strings of the simulated buses' text lines: two hexadecimal digits a
// byte, without spaces. Shared by the platform layer, the fake hidapi and the
// test harnesses at the other end of the lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The value of a hexadecimal digit (either case); -1 for any other character.
int hexDigit(char c);

// The bytes of text; false, with bytes emptied, unless text is an even number
// of hexadecimal digits (the empty string is no bytes).
bool parseHexBytes(const std::string& text, std::vector<uint8_t>* bytes);

// Lower-case hexadecimal of length bytes.
std::string hexBytes(const uint8_t* data, size_t length);

// The words of a line, split at white space.
std::vector<std::string> lineWords(const std::string& line);

} // namespace platform
