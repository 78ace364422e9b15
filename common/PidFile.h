// The pid a program keeps in its pid file (a native 32-bit number), read
// without blocking on a FIFO or following a link.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nuvra {

// The pid in the regular file at path that accept (given the file's stat)
// takes; 0 when there is none.
template <class Accept> int32_t pidInFile(const char* path, Accept accept)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    int32_t pid = 0;
    ssize_t n = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && accept(st))
        n = ::read(fd, &pid, sizeof pid);
    ::close(fd);
    // A pid of 0 or below would name a whole process group.
    return n == sizeof pid && pid > 0 ? pid : 0;
}

// Whether a process of that pid exists (one of another user's counts).
inline bool processExists(int32_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH);
}

} // namespace nuvra
