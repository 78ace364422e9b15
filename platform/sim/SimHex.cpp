/*
 * Converts bytes to hexadecimal text and back and splits lines into words, without keeping any
 * state between calls.
 */
#include "sim/SimHex.h"

#include <sstream>

namespace platform {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parseHexBytes(const std::string& text, std::vector<uint8_t>* bytes)
{
    bytes->clear();
    if (text.size() % 2 != 0)
        return false;
    bytes->reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = hexDigit(text[i]);
        int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            // Drops the bytes converted so far, so that the caller never gets half a string.
            bytes->clear();
            return false;
        }
        // The first digit is the high half: "3f" gives 3 << 4 | 15, which is 63.
        bytes->push_back(uint8_t(high << 4 | low));
    }
    return true;
}

std::string hexBytes(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Null data gives an empty string, whatever length says.
    if (!data)
        return out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::vector<std::string> lineWords(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    // Extraction skips runs of white space, so no empty words arise.
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

} // namespace platform
