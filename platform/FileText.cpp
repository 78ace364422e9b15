/*
 * Reads a regular file whole, up to a byte limit. The type is checked on the open descriptor, so
 * what was checked is what gets read.
 */
#include "FileText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileText readFileText(const std::string& path, size_t limit, std::string* text, int* error)
{
    // O_NONBLOCK lets the open of a FIFO without a writer return at once.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return errno == ENOENT || errno == ENOTDIR ? FileText::Missing : FileText::Failed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return FileText::NotRegular;
    }
    text->clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (error)
                *error = errno;
            ::close(fd);
            return FileText::Failed;
        }
        if (n == 0)
            break;
        text->append(buffer, size_t(n));
        // Exactly limit bytes still pass; checking after each chunk bounds the excess to one
        // buffer.
        if (text->size() > limit) {
            ::close(fd);
            return FileText::TooLarge;
        }
    }
    ::close(fd);
    return FileText::Read;
}

} // namespace platform
