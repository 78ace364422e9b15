#include "ServiceProcess.h"

#include "NuvraBoardProtocol.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

bool DropPrivileges(uid_t uid)
{
    struct passwd* pw = getpwuid(uid);
    if (!pw) {
        std::fprintf(stderr, "Halvane: -uid %d: no such user.\n", int(uid));
        return false;
    }
    if (initgroups(pw->pw_name, pw->pw_gid) != 0) {
        std::fprintf(stderr, "Halvane: -uid %d: initgroups failed: %s\n", int(uid), std::strerror(errno));
        return false;
    }
    if (setgid(pw->pw_gid) != 0) {
        std::fprintf(stderr, "Halvane: -uid %d: setgid failed: %s\n", int(uid), std::strerror(errno));
        return false;
    }
    if (setuid(uid) != 0) {
        std::fprintf(stderr, "Halvane: -uid %d: setuid failed: %s\n", int(uid), std::strerror(errno));
        return false;
    }
    if (uid != 0 && (setuid(0) == 0 || geteuid() == 0)) {
        std::fprintf(stderr, "Halvane: -uid %d: root privileges could be regained.\n", int(uid));
        return false;
    }
    return true;
}

bool MakeBoardDirectory(int attempts, unsigned int pauseSeconds)
{
    const char* dir = nuvra::kBoardDir;
    bool made = false;
    for (int i = 0; i < attempts && !made; ++i) {
        struct stat st;
        if (lstat(dir, &st) != 0) {
            if (mkdir(dir, 0777) == 0 || errno == EEXIST)
                continue;   // check what is there on the next round
        } else if (S_ISDIR(st.st_mode)) {
            made = true;
            break;
        } else {
            // Something else sits in its place, a planted link perhaps: take it away.
            unlink(dir);
            continue;
        }
        sleep(pauseSeconds);
    }
    if (!made)
        return false;

    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_uid == geteuid() || geteuid() == 0)) {
        // Everyone may create files here; the sticky bit stops them removing ours.
        fchmod(fd, 01777);
    }
    close(fd);
    return true;
}

bool SingleInstance()
{
    const char* path = nuvra::kPidPath;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        int32_t pid = 0;
        ssize_t n = read(fd, &pid, sizeof pid);
        close(fd);
        // A pid of 0 or below would probe a whole process group, and our own
        // pid means the file outlived an earlier life of this number.
        if (n == sizeof pid && pid > 0 && pid != getpid() && (kill(pid, 0) == 0 || errno != ESRCH)) {
            std::fprintf(stderr, "Halvane: nuvrahardwareservice already running.");
            return false;
        }
    }

    unlink(path);
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "Halvane: cannot write %s: %s\n", path, std::strerror(errno));
        return true;
    }
    int32_t own = getpid();
    if (write(fd, &own, sizeof own) != sizeof own)
        std::fprintf(stderr, "Halvane: cannot write %s: %s\n", path, std::strerror(errno));
    fchmod(fd, 0644);
    close(fd);
    return true;
}

void OpenLogFile()
{
    if (const char* value = getenv("HVWLOG")) {
        char* end = nullptr;
        long level = std::strtol(value, &end, 10);
        if (end != value && level <= 0)
            return;
    }
    char path[128];
    std::snprintf(path, sizeof path, nuvra::kLogPathFormat, int(getpid()));
    unlink(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "Halvane: cannot open %s: %s\n", path, std::strerror(errno));
        return;
    }
    std::fflush(stderr);
    dup2(fd, STDERR_FILENO);
    close(fd);
    setvbuf(stderr, nullptr, _IONBF, 0);
}
