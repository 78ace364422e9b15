#include "ServiceProcess.h"

#include "NuvraBoardProtocol.h"
#include "PidFile.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

bool ParseUserId(const char* text, uid_t* uid)
{
    if (!text || text[0] < '0' || text[0] > '9')
        return false;   // strtol would take spaces and signs
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // (uid_t)-1 means "no change" to setuid and is never a user.
    if (errno != 0 || *end != '\0' || value < 0 || uintmax_t(value) >= uintmax_t(uid_t(-1)))
        return false;
    *uid = uid_t(value);
    return true;
}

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

bool TrustedOwner(uid_t owner)
{
    return owner == 0 || owner == geteuid();
}

namespace {

// Renames whatever stands at path to a new name beside it in /tmp, without
// following it and without replacing anything.
bool MoveAside(const char* path, const struct stat& st)
{
    for (int n = 0; n < 100; ++n) {
        char aside[128];
        std::snprintf(aside, sizeof aside, "/tmp/nuvraboard.moved-%d-%ld-%d", int(getpid()), long(time(nullptr)), n);
        if (renameat2(AT_FDCWD, path, AT_FDCWD, aside, RENAME_NOREPLACE) == 0) {
            std::fprintf(stderr, "Halvane: %s was %s of uid %d: moved aside to %s\n", path,
                         S_ISDIR(st.st_mode) ? "a directory" : S_ISLNK(st.st_mode) ? "a link" : "a file",
                         int(st.st_uid), aside);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    std::fprintf(stderr, "Halvane: %s belongs to uid %d and cannot be moved aside: %s\n", path, int(st.st_uid),
                 std::strerror(errno));
    return false;
}

} // namespace

BoardDirectory MakeBoardDirectory(int attempts, unsigned int pauseSeconds)
{
    const char* dir = nuvra::kBoardDir;
    for (int i = 0; i < attempts; ++i) {
        struct stat st;
        if (lstat(dir, &st) != 0) {
            if (mkdir(dir, 0700) != 0 && errno != EEXIST) {
                sleep(pauseSeconds);
                continue;
            }
        } else if (!S_ISDIR(st.st_mode) || !TrustedOwner(st.st_uid)) {
            if (!MoveAside(dir, st))
                return BoardDirectory::Untrusted;
            continue;
        }

        // Look again through a descriptor, so that the checks hold for what we change.
        int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;   // replaced meanwhile: the next round sees by what
        if (fstat(fd, &st) != 0 || !TrustedOwner(st.st_uid)) {
            close(fd);
            continue;
        }
        // Everyone may create files here; the sticky bit stops them removing ours.
        if (st.st_uid == geteuid() && (st.st_mode & 07777) != 01777)
            fchmod(fd, 01777);
        else if (st.st_uid != geteuid() && !(st.st_mode & S_ISVTX)) {
            close(fd);
            if (!MoveAside(dir, st))
                return BoardDirectory::Untrusted;
            continue;
        }
        close(fd);
        return BoardDirectory::Ready;
    }
    // Out of attempts: whatever still stands there is not ours to use.
    struct stat st;
    return lstat(dir, &st) == 0 ? BoardDirectory::Untrusted : BoardDirectory::Missing;
}

namespace {

// The pid file this process wrote: its identity, and whether there is one.
struct OwnPidFile {
    bool written = false;
    dev_t device = 0;
    ino_t inode = 0;
};
OwnPidFile g_pidFile;

} // namespace

bool SingleInstance()
{
    const char* path = nuvra::kPidPath;
    // Only a regular file of ours, linked nowhere else, can hold a pid; our
    // own pid means the file outlived an earlier life of this number.
    const int32_t pid =
        nuvra::pidInFile(path, [](const struct stat& st) { return TrustedOwner(st.st_uid) && st.st_nlink == 1; });
    if (pid != getpid() && nuvra::processExists(pid)) {
        std::fprintf(stderr, "Halvane: nuvrahardwareservice already running.");
        return false;
    }

    unlink(path);   // never follows a link
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        if (error == EEXIST) {
            // Something we cannot remove holds the path: without the file a
            // second instance could start beside us.
            bool isDirectory = lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
            std::fprintf(stderr, "Halvane: %s is %s and cannot be replaced; not starting.\n", path,
                         isDirectory ? "a directory" : "in the way");
            return false;
        }
        std::fprintf(stderr, "Halvane: cannot write %s: %s\n", path, std::strerror(error));
        return true;
    }
    int32_t own = getpid();
    if (write(fd, &own, sizeof own) != sizeof own)
        std::fprintf(stderr, "Halvane: cannot write %s: %s\n", path, std::strerror(errno));
    fchmod(fd, 0644);
    struct stat st;
    if (fstat(fd, &st) == 0)
        g_pidFile = {true, st.st_dev, st.st_ino};
    close(fd);
    return true;
}

void RemovePidFile()
{
    if (!g_pidFile.written)
        return;
    const char* path = nuvra::kPidPath;
    // The same file, still naming this process: a file put there since is
    // another instance's.
    const bool ours = nuvra::pidInFile(path, [](const struct stat& st) {
                          return st.st_dev == g_pidFile.device && st.st_ino == g_pidFile.inode;
                      }) == getpid();
    if (ours && unlink(path) == 0)
        g_pidFile.written = false;
}

void MakeCalibrationDirectory()
{
    const char* config = nuvra::kConfigDir;
    const char* folder = nuvra::kCalibrationDir;
    const char* name = std::strrchr(folder, '/') + 1;
    const bool madeConfig = mkdir(config, 0755) == 0;
    int parent = open(config, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent < 0) {
        std::fprintf(stderr, "Halvane: cannot make %s: %s is %s\n", folder, config,
                     errno == ELOOP || errno == ENOTDIR ? "not a directory" : std::strerror(errno));
        return;
    }
    if (madeConfig) {
        fchmod(parent, 0755);   // whatever the umask: every user reaches the folder below
        std::fprintf(stderr, "Halvane: made %s\n", config);
    }
    if (mkdirat(parent, name, 0700) != 0) {
        if (errno != EEXIST)
            std::fprintf(stderr, "Halvane: cannot make %s: %s\n", folder, std::strerror(errno));
        close(parent);
        return;
    }
    // Owner, group and mode are set on the new folder itself, found without
    // following a link: the umask and the parent's group play no part.
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(parent);
    if (fd < 0) {
        std::fprintf(stderr, "Halvane: cannot open the new %s: %s\n", folder, std::strerror(errno));
        return;
    }
    const struct group* shared = getgrnam(nuvra::kSharedGroup);
    const gid_t gid = shared ? shared->gr_gid : 0;
    if (fchown(fd, geteuid() == 0 ? 0 : uid_t(-1), gid) != 0)
        std::fprintf(stderr, "Halvane: cannot give %s to root:%s: %s\n", folder,
                     shared ? nuvra::kSharedGroup : "root", std::strerror(errno));
    if (fchmod(fd, nuvra::kCalibrationDirMode) != 0)
        std::fprintf(stderr, "Halvane: cannot set the mode of %s: %s\n", folder, std::strerror(errno));
    close(fd);
    std::fprintf(stderr, "Halvane: made %s (group %s, mode %o)\n", folder, shared ? nuvra::kSharedGroup : "root",
                 nuvra::kCalibrationDirMode);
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
