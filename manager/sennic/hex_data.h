// A firmware image as a sparse map of memory (runs of bytes keyed by their
// start address), read from and written to Intel HEX text.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace intelhex {

class hex_data {
public:
    using address_type = uint32_t;
    using data_container = std::vector<unsigned char>;

    // Replaces the content with the records of the stream. Reading stops at the
    // first line that is no sound record (checksum, digits, count), keeping the
    // records before it; complete() then tells whether the text was whole.
    void read(std::istream& in);
    void load(const std::string& path);   // an unreadable file reads as an empty, incomplete image
    // Records of at most 32 bytes that never cross a 64 KiB boundary, an extended
    // linear address record at each boundary, and the end-of-file record.
    void write(std::ostream& out);
    void write(const char* path);

    // True when the last read met an end-of-file record and no damaged line.
    bool complete() const { return complete_; }

    unsigned char get(unsigned int address);
    // The stored byte; an address no run holds gets fill stored there first.
    unsigned char& operator[](unsigned int address);
    void set(unsigned int address, unsigned char value);   // fill erases
    void erase(unsigned int address);
    void erase(unsigned int first, unsigned int last);   // both included, in either order
    void clear();

    void compact();                      // merges touching runs
    void tidy(unsigned long maxLength);  // splits runs longer than maxLength (0 does nothing)

    unsigned long size();
    unsigned long size_below_addr(unsigned int address);
    unsigned long size_in_range(unsigned int low, unsigned int high);   // low included, high excluded
    // Of a non-empty image (0 for an empty one).
    unsigned int min_address();
    unsigned int max_address();
    unsigned int max_addr_below(unsigned int address);

    unsigned char fill = 0;
    unsigned char segmentAddressSeen = 0;
    unsigned char linearAddressSeen = 0;
    std::map<address_type, data_container> blocks;

private:
    // The run with the greatest start not above address, or end().
    std::map<address_type, data_container>::iterator runAtOrBelow(unsigned int address);
    unsigned char& store(unsigned int address, unsigned char value);

    bool complete_ = false;
};

// Appends the bytes the line's digits encode ("0"-"9", then letters from 10 up,
// in either case; the first other character ends it; a lone last digit is
// dropped) and returns their 8-bit sum, 0 for a record whose checksum is right.
unsigned char hex2binary(std::vector<unsigned char>& out, std::string& line);

// Whether every byte a stores from low to high (both included) equals b's byte
// there (b's fill where it stores none) in the bits of mask.
bool compare(hex_data& a, hex_data& b, unsigned char mask, unsigned int low, unsigned int high);

} // namespace intelhex
