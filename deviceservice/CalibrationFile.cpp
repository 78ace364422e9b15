/*
 * Classifies the bytes of a calibration file by magic and exact length, and loads those bytes from
 * disk. Parsing allocates nothing: a grid result points into the caller's buffer, which must
 * outlive it. The 168-byte form needs widening before it can serve as a record.
 */
#include "CalibrationFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr size_t kMinimumFileSize = 11;   // anything shorter is treated as no file
}

CalibrationFile ParseCalibrationFile(const unsigned char* data, size_t length)
{
    // The kind starts as Corrupt, so the returns below that set no kind report that.
    CalibrationFile file;
    if (!data || length < kMinimumFileSize) {
        file.kind = CalibrationFileKind::TooShort;
        return file;
    }
    if (std::memcmp(data, nuvra::kQuadsMagic, sizeof nuvra::kQuadsMagic) != 0) {
        // A whole-screen file of any other size is refused, and counts as a
        // failed load so that the board asks to be calibrated.
        if (length == nuvra::kCalibDataSize)
            file.kind = CalibrationFileKind::Whole336;
        else if (length == nuvra::kCalibDataSize32)
            file.kind = CalibrationFileKind::Whole168;
        return file;
    }
    const size_t columns = data[5], rows = data[6];
    const size_t count = columns * rows;
    // The length must match exactly: a 3 x 2 grid needs the header plus 6 * 184 = 1104 bytes.
    if (count < 1 || count > static_cast<size_t>(nuvra::kMaxQuadRegions)
        || length != nuvra::kQuadsHeaderSize + count * nuvra::kQuadRegionSize)
        return file;
    file.kind = CalibrationFileKind::Grid;
    file.columns = static_cast<unsigned char>(columns);
    file.rows = static_cast<unsigned char>(rows);
    file.regionCount = count;
    file.regions = data + nuvra::kQuadsHeaderSize;
    return file;
}

void WidenCalib32(const unsigned char* block168, _CALIB_DATA* out)
{
    int64_t* values = nuvra::calibValues(*out);
    for (size_t i = 0; i < nuvra::kCalibDataSize32 / 4; ++i) {
        const unsigned char* b = block168 + 4 * i;
        const uint32_t u = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
        // The cast to int32_t keeps the sign: bytes FF FF FF FF become -1, not 4294967295.
        values[i] = static_cast<int32_t>(u);
    }
}

bool CalibrationFilePresent(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int ReadCalibrationFile(const char* path, size_t limit, std::vector<unsigned char>* content)
{
    content->clear();
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // With O_NOFOLLOW a link as the last path component fails with ELOOP, reported here as a
    // missing file.
    if (fd < 0)
        return errno == ELOOP ? ENOENT : errno;
    struct stat st;
    // Checks the open descriptor, not the path, so a file swapped in after the open cannot be read
    // unchecked.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ENOENT;
    }
    int error = 0;
    unsigned char buffer[4096];
    // A file longer than limit ends with more than limit bytes in content, which tells the caller
    // it is oversized.
    while (content->size() <= limit) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            // A failed read leaves no partial content behind.
            content->clear();
            break;
        }
        if (n == 0)
            break;
        content->insert(content->end(), buffer, buffer + n);
    }
    ::close(fd);
    return error;
}
