/*
 * Turns Intel HEX text into a map of byte runs and back, and edits, measures and compares that
 * map. Reading stores each data record as a run under its own start address, so neighbouring
 * records stay separate runs until compact() joins them. Single-byte access goes through
 * runAtOrBelow() and looks only in the one run it names; an address that run does not cover counts
 * as a gap and reads as fill. Run ends are worked out in 64 bits throughout, because a run may end
 * at the very top of the 32-bit address space.
 */
#include "hex_data.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <istream>
#include <ostream>

namespace intelhex {

namespace {

constexpr size_t kRecordBytes = 32;
constexpr uint64_t kSegment = 0x10000;

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Letters past F simply count on, so 'G' is 16 and 'Z' is 35; read() admits only hexadecimal
    // digits before decoding a line.
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return -1;
}

// One past the last byte. A run that includes 0xFFFFFFFF ends at 0x100000000, which would wrap to
// 0 in 32 bits and make the run look empty.
uint64_t endOf(const std::pair<const uint32_t, std::vector<unsigned char>>& run)
{
    return uint64_t(run.first) + run.second.size();
}

void record(std::ostream& out, unsigned type, unsigned address, const unsigned char* data, size_t n)
{
    // The checksum makes all bytes of the record add up to 0 modulo 256. For type 4 with data 00
    // 01 the sum is 2 + 4 + 1 = 7, so F9 is written.
    unsigned sum = unsigned(n) + (address >> 8 & 0xFF) + (address & 0xFF) + type;
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", unsigned(n), address & 0xFFFF, type);
    out << text;
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(text, sizeof text, "%02X", data[i]);
        out << text;
        sum += data[i];
    }
    // The outer mask matters when the low byte of the sum is 0: 0x100 would otherwise print as
    // three digits.
    std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out << text;
}

} // namespace

unsigned char hex2binary(std::vector<unsigned char>& out, std::string& line)
{
    unsigned char sum = 0;
    int high = -1;
    for (char c : line) {
        const int v = digitValue(c);
        if (v < 0)
            break;
        if (high < 0) {
            high = v;
            continue;
        }
        const unsigned char byte = static_cast<unsigned char>(((high << 4) & 0xFF) | v);
        out.push_back(byte);
        sum = static_cast<unsigned char>(sum + byte);
        high = -1;
    }
    return sum;
}

void hex_data::read(std::istream& in)
{
    // Only the runs and the completeness start afresh; fill and the two address flags keep their
    // values until clear().
    blocks.clear();
    complete_ = false;
    uint32_t base = 0;
    bool endSeen = false;
    for (;;) {
        const int first = in.get();
        if (first == std::char_traits<char>::eof())
            break;   // the text ended
        // A blank line ends the reading here too, since its line feed is no colon.
        if (first != ':' || !in.good()) {
            complete_ = endSeen;   // what follows the end-of-file record is no damage
            return;
        }
        std::string line;
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();   // CR LF lines read as LF lines
        // Count, address, type and checksum, in hexadecimal digits only.
        if (line.size() < 10 || line.size() % 2 ||
            !std::all_of(line.begin(), line.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return;
        std::vector<unsigned char> bytes;
        // Unlike a line without a colon, a damaged record leaves the image incomplete even after
        // an end-of-file record, because complete_ is still false at this point.
        if (hex2binary(bytes, line) != 0)
            return;   // checksum error
        // The ten-digit minimum above guarantees five bytes, so the count, address and type can be
        // read before the length is checked.
        const size_t n = bytes[0];
        if (bytes.size() != n + 5)
            return;   // the count does not match the line
        const unsigned address = unsigned(bytes[1]) << 8 | bytes[2];
        const unsigned char* data = bytes.data() + 4;
        switch (bytes[3]) {
        case 0:
            if (n > 0) {
                // The low 16 bits of base are zero, so the OR works as an addition: upper half
                // 0x0800 and address 0x1000 give 0x08001000.
                const uint32_t at = address | base;
                // Bytes beyond the 32-bit address space have no address to keep.
                const size_t kept = size_t(std::min<uint64_t>(n, (uint64_t(1) << 32) - at));
                // A later record with the same start address replaces the earlier run completely,
                // even if it is shorter.
                blocks[at] = data_container(data, data + kept);
            }
            break;
        // Reading goes on after this record, so data records behind it are still stored.
        case 1: endSeen = true; break;
        case 2: segmentAddressSeen = 1; break;
        case 4:
            if (address == 0 && n == 2) {
                base = (uint32_t(data[0]) << 8 | data[1]) << 16;
                linearAddressSeen = 1;
            }
            break;
        default: break;
        }
        if (in.eof())
            break;
    }
    complete_ = endSeen;
}

void hex_data::load(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        blocks.clear();
        complete_ = false;
        return;
    }
    read(file);
}

void hex_data::write(std::ostream& out)
{
    if (!out.good())
        return;
    if (!linearAddressSeen && !blocks.empty() && uint64_t(max_address()) >= kSegment)
        linearAddressSeen = 1;
    // Readers start from an upper half of 0, and the opening record says the same, so data below
    // 64 KiB needs no further address record.
    unsigned upper = 0;
    if (linearAddressSeen)
        out << ":020000040000FA\n";
    for (const auto& run : blocks) {
        size_t done = 0;
        while (done < run.second.size()) {
            const uint64_t at = uint64_t(run.first) + done;
            if (at > 0xFFFFFFFFu)
                break;   // beyond 32-bit addresses: nothing a record can name
            const unsigned high = unsigned(at >> 16);
            if (high != upper) {
                const unsigned char u[2] = {static_cast<unsigned char>(high >> 8), static_cast<unsigned char>(high)};
                record(out, 4, 0, u, 2);
                upper = high;
            }
            // The third limit stops a record at the 64 KiB boundary. A run of 40 bytes at 0xFFF0
            // gives 16 bytes there, then an address record for upper half 1, then the other 24
            // bytes at offset 0.
            const size_t n = size_t(std::min<uint64_t>({kRecordBytes, run.second.size() - done, kSegment - (at & 0xFFFF)}));
            record(out, 0, unsigned(at & 0xFFFF), run.second.data() + done, n);
            done += n;
        }
    }
    out << ":00000001FF\n";
}

void hex_data::write(const char* path)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file)
        write(file);
}

std::map<hex_data::address_type, hex_data::data_container>::iterator hex_data::runAtOrBelow(unsigned int address)
{
    // upper_bound gives the first run that starts above the address, so its predecessor is the
    // candidate. With runs at 0x100 and 0x200, address 0x1FF finds the first and 0x50 finds none.
    // The caller must still check that the run reaches the address.
    auto it = blocks.upper_bound(address);
    if (it == blocks.begin())
        return blocks.end();
    return std::prev(it);
}

unsigned char hex_data::get(unsigned int address)
{
    auto it = runAtOrBelow(address);
    if (it != blocks.end() && address < endOf(*it))
        return it->second[address - it->first];
    return fill;
}

unsigned char& hex_data::store(unsigned int address, unsigned char value)
{
    auto it = runAtOrBelow(address);
    if (it != blocks.end()) {
        if (address < endOf(*it)) {
            it->second[address - it->first] = value;
            return it->second[address - it->first];
        }
        // Appending lets ascending writes grow one run. A run that starts right above is not
        // joined; that is left to compact(). Growth can move the bytes, so a returned reference
        // must not be kept across later writes.
        if (address == endOf(*it)) {
            it->second.push_back(value);
            return it->second.back();
        }
    }
    data_container& run = blocks[address];
    run.assign(1, value);
    return run.front();
}

unsigned char& hex_data::operator[](unsigned int address)
{
    auto it = runAtOrBelow(address);
    if (it != blocks.end() && address < endOf(*it))
        return it->second[address - it->first];
    return store(address, fill);
}

void hex_data::set(unsigned int address, unsigned char value)
{
    // get() answers fill either way, but erasing removes the byte from size() and write() and may
    // split its run.
    if (value == fill)
        erase(address);
    else
        store(address, value);
}

void hex_data::erase(unsigned int address)
{
    erase(address, address);
}

void hex_data::erase(unsigned int first, unsigned int last)
{
    const uint64_t lo = std::min(first, last), hi = std::max(first, last);
    // The starts are collected first because the second loop inserts and removes runs in the map
    // walked here.
    std::vector<address_type> touched;
    for (const auto& run : blocks) {
        if (run.first > hi)
            break;
        if (endOf(run) > lo)
            touched.push_back(run.first);
    }
    // Erasing 0x104 to 0x107 from a 16-byte run at 0x100 leaves 8 bytes at 0x108 and 4 at 0x100.
    // The upper part must be copied before the resize cuts it off.
    for (address_type start : touched) {
        data_container bytes = std::move(blocks[start]);
        blocks.erase(start);
        const uint64_t end = uint64_t(start) + bytes.size();
        if (end > hi + 1)   // the bytes above the range become a run of their own
            blocks[address_type(hi + 1)] = data_container(bytes.begin() + (hi + 1 - start), bytes.end());
        if (start < lo) {
            bytes.resize(size_t(lo - start));
            blocks[start] = std::move(bytes);
        }
    }
}

void hex_data::clear()
{
    blocks.clear();
    segmentAddressSeen = linearAddressSeen = 0;
    fill = 0;
    complete_ = false;
}

void hex_data::compact()
{
    auto current = blocks.begin();
    while (current != blocks.end()) {
        auto next = std::next(current);
        // After a merge current stays where it is, so a whole chain of touching runs collapses
        // into its first one in a single pass.
        if (next != blocks.end() && endOf(*current) == next->first) {
            current->second.insert(current->second.end(), next->second.begin(), next->second.end());
            blocks.erase(next);
        } else {
            current = next;
        }
    }
}

void hex_data::tidy(unsigned long maxLength)
{
    if (maxLength == 0)
        return;
    std::map<address_type, data_container> out;
    for (auto& run : blocks) {
        // A run of 20 bytes at 0x100 with maxLength 7 becomes runs of 7, 7 and 6 bytes at 0x100,
        // 0x107 and 0x10E.
        for (size_t at = 0; at < run.second.size(); at += maxLength) {
            const size_t n = std::min<size_t>(maxLength, run.second.size() - at);
            out[address_type(run.first + at)] = data_container(run.second.begin() + at, run.second.begin() + at + n);
        }
    }
    blocks = std::move(out);
}

unsigned long hex_data::size()
{
    unsigned long n = 0;
    for (const auto& run : blocks)
        n += run.second.size();
    return n;
}

unsigned long hex_data::size_below_addr(unsigned int address)
{
    unsigned long n = 0;
    // A run that straddles the address counts only with its part below: 16 bytes at 0x100 count as
    // 8 for address 0x108.
    for (const auto& run : blocks)
        if (run.first < address)
            n += (unsigned long)(std::min<uint64_t>(endOf(run), address) - run.first);
    return n;
}

unsigned long hex_data::size_in_range(unsigned int low, unsigned int high)
{
    // The comparison keeps the unsigned subtraction from wrapping when the bounds are reversed. As
    // high is excluded, a byte at 0xFFFFFFFF is never counted.
    return high > low ? size_below_addr(high) - size_below_addr(low) : 0;
}

unsigned int hex_data::min_address()
{
    return blocks.empty() ? 0 : blocks.begin()->first;
}

unsigned int hex_data::max_address()
{
    if (blocks.empty())
        return 0;
    const auto& last = *blocks.rbegin();
    return last.second.empty() ? last.first : unsigned(endOf(last) - 1);
}

// The address itself is included. For a run from 0x100 to 0x10F, address 0x108 gives 0x108 and
// 0x200 gives 0x10F; with nothing stored at or below the address the result is 0.
unsigned int hex_data::max_addr_below(unsigned int address)
{
    uint64_t best = 0;
    for (const auto& run : blocks) {
        if (run.first > address)
            break;
        if (!run.second.empty())
            best = std::max(best, endOf(run) - 1);
    }
    return unsigned(std::min<uint64_t>(best, address));
}

// The test is one-sided: bytes that only b stores go unnoticed, so full equality needs a second
// call with the images swapped. With mask 0xF0, 0x12 and 0x1F count as equal.
bool compare(hex_data& a, hex_data& b, unsigned char mask, unsigned int low, unsigned int high)
{
    for (const auto& run : a.blocks) {
        for (size_t i = 0; i < run.second.size(); ++i) {
            const uint64_t address = uint64_t(run.first) + i;
            if (address < low)
                continue;
            if (address > high)
                break;
            if ((run.second[i] ^ b.get(unsigned(address))) & mask)
                return false;
        }
    }
    return true;
}

} // namespace intelhex
