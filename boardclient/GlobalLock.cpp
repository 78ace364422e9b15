// The cross-process lock behind semaphore_create and its helpers: flock on a
// file under /tmp/nuvraboard, which the system releases when the holding
// process dies, plus a binary semaphore of the process so that two threads of
// one process exclude each other as two processes do (flock alone is shared
// by every thread that uses the same descriptor).
#include "NuvraBoardEx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct HalvaneSemaphore {
    int fd;
    pthread_mutex_t mutex;
    pthread_cond_t released;
    bool held;
};

HalvaneSemaphore* semaphore_create(const char* name)
{
    char path[256];
    std::snprintf(path, sizeof path, "%s/.lock.%s", nuvra::kBoardDir, name ? name : "halvane");
    // Never follow a link planted in the shared directory. A lock that is
    // there is opened without O_CREAT: with fs.protected_regular, O_CREAT on
    // another user's file in the sticky shared directory fails, even for root.
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        mode_t previous = umask(0);
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        umask(previous);
        if (fd < 0 && errno == EEXIST)   // made by another process meanwhile
            fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0) {
        std::perror("Halvane: Failed to create global lock.");
        return nullptr;
    }
    HalvaneSemaphore* s = new HalvaneSemaphore;
    s->fd = fd;
    pthread_mutex_init(&s->mutex, nullptr);
    pthread_cond_init(&s->released, nullptr);
    s->held = false;
    return s;
}

void semaphore_lock(HalvaneSemaphore* s)
{
    std::fprintf(stderr, "Halvane: Global locking...\n");
    if (s) {
        pthread_mutex_lock(&s->mutex);
        while (s->held)
            pthread_cond_wait(&s->released, &s->mutex);
        s->held = true;
        pthread_mutex_unlock(&s->mutex);
        while (flock(s->fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    std::fprintf(stderr, "Halvane: Global locked...\n");
}

void semaphore_unlock(HalvaneSemaphore* s)
{
    std::fprintf(stderr, "Halvane: Global unlocking...\n");
    if (s) {
        pthread_mutex_lock(&s->mutex);
        // An unlock without a lock must not let two holders in later.
        if (s->held) {
            flock(s->fd, LOCK_UN);
            s->held = false;
            pthread_cond_signal(&s->released);
        }
        pthread_mutex_unlock(&s->mutex);
    }
    std::fprintf(stderr, "Halvane: Global unlocked...\n");
}

void semaphore_remove(HalvaneSemaphore* s)
{
    if (!s)
        return;
    if (close(s->fd) != 0)
        std::perror("Halvane: Closing global lock: ");
    pthread_cond_destroy(&s->released);
    pthread_mutex_destroy(&s->mutex);
    delete s;
}
