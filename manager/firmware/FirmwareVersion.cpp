/*
 * Finds version numbers in image bytes and in device text, and splits them into their parts. A
 * trailer is read at fixed places or with a scanf-like number reader, while an embedded version is
 * searched byte by byte, with candidateAt testing each possible start. Numbers are packed as major
 * times 100 plus minor, or times 1000 for the colon form, and splitVersionNumber undoes that
 * packing. Lengths are checked before bytes are read, because the images need not be well formed.
 */
#include "FirmwareVersion.h"

#include <climits>
#include <cstring>

namespace {

bool isSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(unsigned char c)
{
    return c == 'T' || c == 'V';
}

// scanf's "%d" over [at, end): optional blanks and sign, then digits;
// saturates instead of overflowing. False when no digit follows.
bool readDecimal(const unsigned char*& at, const unsigned char* end, int& value)
{
    const unsigned char* p = at;
    while (p < end && isSpace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    if (p == end || !isDigit(*p))
        return false;
    long long v = 0;
    // Digits past the limit are still consumed, so at ends up after the whole number, but v stops
    // growing and cannot overflow a long long.
    for (; p < end && isDigit(*p); ++p)
        if (v <= INT_MAX)
            v = v * 10 + (*p - '0');
    if (v > INT_MAX)
        v = INT_MAX;
    value = static_cast<int>(negative ? -v : v);
    // The caller's position moves only on success; after a failure it still stands before the
    // blanks.
    at = p;
    return true;
}

void skipSpaces(const unsigned char*& at, const unsigned char* end)
{
    while (at < end && isSpace(*at))
        ++at;
}

// A standard decimal conversion of at most three bytes from position.
int atoi3(const unsigned char* data, size_t length, size_t position)
{
    if (position >= length)
        return 0;
    const size_t n = length - position < 3 ? length - position : 3;
    const unsigned char* p = data + position;
    const unsigned char* end = p + n;
    int value = 0;
    return readDecimal(p, end, value) ? value : 0;
}

struct Candidate {
    bool complete = false;
    size_t next = 0;   // the failing byte, or the byte after the candidate
    unsigned int number = 0;
};

// One candidate from its letter at start.
Candidate candidateAt(const unsigned char* data, size_t length, size_t start)
{
    // The form is a letter, a major digit, then "." with two minor digits or ":" with three.
    // "V3.05" gives 305 and "T7:123" gives 7123.
    Candidate c;
    size_t p = start + 1;
    auto fail = [&] {
        c.next = p;
        return c;
    };
    if (p >= length || !(isDigit(data[p]) || data[p] == '-'))
        return fail();
    // A dash stands for 5 as the major digit and for 0 in the first two minor digits, so "V-.1-"
    // gives 510. The third digit of the colon form has to be a real one.
    const unsigned int major = data[p] == '-' ? 5 : data[p] - '0';
    ++p;
    if (p >= length || (data[p] != '.' && data[p] != ':'))
        return fail();
    const bool colon = data[p] == ':';
    ++p;
    unsigned int minor = 0;
    for (int i = 0; i < 2; ++i, ++p) {
        if (p >= length || !(isDigit(data[p]) || data[p] == '-'))
            return fail();
        minor = minor * 10 + (data[p] == '-' ? 0 : data[p] - '0');
    }
    if (colon) {
        if (p >= length || !isDigit(data[p]))
            return fail();
        minor = minor * 10 + (data[p] - '0');
        ++p;
    }
    c.complete = true;
    c.next = p;
    c.number = colon ? major * 1000 + minor : major * 100 + minor;
    return c;
}

} // namespace

// Once the tag matches, the result is true and reading stops at the first field that does not fit,
// keeping those before it. "VERSION: V 305 : 12" gives V, 305 and 12; "VERSION: V 305" gives
// revision 0.
bool readVersionTrailer(const unsigned char* tail, size_t length, FirmwareFileVersion& version)
{
    static const char kTag[] = "VERSION:";
    const size_t tagLength = sizeof kTag - 1;
    if (length > kVersionTrailerSize)
        length = kVersionTrailerSize;
    if (!tail || length < tagLength || std::memcmp(tail, kTag, tagLength) != 0)
        return false;
    // Taken as text: it ends at its first zero byte.
    const void* zero = std::memchr(tail, 0, length);
    const unsigned char* end = zero ? static_cast<const unsigned char*>(zero) : tail + length;
    const unsigned char* p = tail + tagLength;

    // Reset only after the tag has matched, so a false return leaves the caller's value as it was.
    version = FirmwareFileVersion();
    skipSpaces(p, end);
    if (p == end)
        return true;
    version.letter = static_cast<char>(*p++);
    int number = 0;
    if (!readDecimal(p, end, number))
        return true;
    version.number = static_cast<unsigned int>(number);
    skipSpaces(p, end);
    if (p == end || *p != ':')
        return true;
    ++p;
    int revision = 0;
    if (readDecimal(p, end, revision))
        version.revision = revision;
    return true;
}

bool scanEmbeddedVersion(const unsigned char* data, size_t length, FirmwareFileVersion& version)
{
    if (!data)
        return false;
    bool found = false;
    size_t afterUnderscore = 0;
    bool dropped = false;   // data[i] failed a candidate and is no '_' then
    size_t i = 0;
    while (i < length) {
        const unsigned char c = data[i];
        if (isLetter(c)) {
            const Candidate candidate = candidateAt(data, length, i);
            if (!candidate.complete) {
                // Scanning resumes at the byte that failed, not after it, as that byte may be the
                // letter of a real version: in "VV3.05" the second V ends the first candidate and
                // starts the next. next is at least i + 1, so the loop always advances.
                i = candidate.next;
                dropped = true;
                continue;
            }
            found = true;
            // A later complete candidate overwrites an earlier one; a later one that fails leaves
            // these values, and found keeps the result true.
            version.letter = static_cast<char>(c);
            version.number = candidate.number;
            version.revision = 0;
            const unsigned int n = candidate.number;
            const size_t p = candidate.next;
            if (n >= 300 && n <= 399) {
                // Three bytes skipped, the fourth is the revision.
                if (p + 3 >= length)
                    return true;
                // The revision is the byte's raw value, not a digit character: a byte of 12 means
                // revision 12.
                version.revision = static_cast<signed char>(data[p + 3]);
                i = p + 3;
            } else if ((n >= 700 && n <= 799) || (n >= 7000 && n <= 7999)) {
                if (p + 2 >= length)
                    return true;
                // Three digit characters follow the version directly, so "T7:123045" gives number
                // 7123 and revision 45.
                version.revision = 100 * (data[p] - '0') + 10 * (data[p + 1] - '0') + (data[p + 2] - '0');
                i = p + 2;
            } else {
                if (n >= 500 && n <= 599)
                    version.revision = atoi3(data, length, afterUnderscore + 1);
                return true;
            }
            // The last byte read may begin a later candidate.
            if (!isLetter(data[i]))
                return true;
            dropped = false;
            continue;
        }
        if (c == '_' && !dropped)
            afterUnderscore = i + 1;
        dropped = false;
        ++i;
    }
    return found;
}

void splitVersionNumber(unsigned int v, unsigned int& major, unsigned int& minor)
{
    // Three-digit minors make numbers above 999, but 14xx is a two-digit family: 7123 splits into
    // 7 and 123, 1405 into 14 and 5, and 305 into 3 and 5.
    if (v > 999 && !(v >= 1400 && v <= 1499)) {
        major = v / 1000;
        minor = v % 1000;
    } else {
        major = v / 100;
        minor = v % 100;
    }
}

// Only the "V" and the "." are required. A major or minor that is not a number becomes 0, and the
// build stays 0 unless the text has 13 or 14 characters with "D " at index 10.
bool splitDeviceVersionText(const QString& text, unsigned int& major, unsigned int& minor, unsigned int& build)
{
    const int n = text.size();
    if (n < 3 || (text.at(0) != QLatin1Char('V') && text.at(0) != QLatin1Char('v')) || text.at(2) != QLatin1Char('.'))
        return false;
    const int digit = text.at(1).digitValue();
    major = digit < 0 ? 0 : static_cast<unsigned int>(digit);
    bool ok = false;
    minor = text.mid(3, 2).toUInt(&ok);
    if (!ok)
        minor = 0;
    build = 0;
    if ((n == 13 || n == 14) && (text.at(10) == QLatin1Char('D') || text.at(10) == QLatin1Char('d'))
        && text.at(11) == QLatin1Char(' ')) {
        // Each digit keeps its place value counted from the end of the text.
        for (int i = 12; i < n && text.at(i).isDigit(); ++i) {
            // In a text of 14 characters ending in "45", the 4 at index 12 gets place 10 and the 5
            // gets place 1.
            unsigned int place = 1;
            for (int k = i; k < n - 1; ++k)
                place *= 10;
            build += static_cast<unsigned int>(text.at(i).digitValue()) * place;
        }
    }
    return true;
}

bool readBoardFamilyTrailer(const unsigned char* image, size_t length, unsigned int& major, unsigned int& minor,
                            unsigned int& build)
{
    static const char tag[] = "VERSION: V ";
    // The offsets count from the start of the trailer: "VERSION: V 123 B 45" gives major 1, minor
    // 23 and build 45.
    constexpr size_t majorAt = 11, minorAt = 12, buildAt = 17;
    major = minor = build = 0;
    // The minimum keeps the subtraction below from wrapping and the trailer clear of the header.
    if (!image || length < kBoardFamilyMinimumSize)
        return false;
    const unsigned char* trailer = image + length - kVersionTrailerSize;
    if (std::memcmp(trailer, tag, sizeof tag - 1) != 0)
        return false;
    // A field without its digits stays 0 and the result is still true, so true says only that the
    // tag was found.
    if (isDigit(trailer[majorAt]))
        major = unsigned(trailer[majorAt] - '0');
    if (isDigit(trailer[minorAt]) && isDigit(trailer[minorAt + 1]))
        minor = unsigned(trailer[minorAt] - '0') * 10 + unsigned(trailer[minorAt + 1] - '0');
    if (isDigit(trailer[buildAt])) {
        build = unsigned(trailer[buildAt] - '0');
        if (isDigit(trailer[buildAt + 1]))
            build = build * 10 + unsigned(trailer[buildAt + 1] - '0');
    }
    return true;
}
