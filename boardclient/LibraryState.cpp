// Process-wide state of the library: the sixteen slots, the attach count,
// the per-thread depth of the cross-process lock, attach and detach.
#include "Internal.h"

#include "Event.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <random>
#include <strings.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

// Keeps the devices of a process in a table of slots and guards that table with two locks.
// nuvraAttach takes the cross-process lock, builds the state on first use, opens the local device
// files and then the hubs into free slots, and starts the reader. Each opened slot is identified
// while its socket still blocks and is switched to non-blocking afterwards; one that fails goes
// through nuvraDetachDevice. The last nuvraDetach ends the callback thread before the slots close.
// A negative dataSocket marks a slot as free, and deviceCount follows each open and close.
NuvraBoardState nuvraBoardState;
// Changed under LibraryGuard. On the very first attach that guard is still inactive, and the
// cross-process lock alone protects the increment.
int refcount = 0;

Event EventThreadReady;

// The exported slots keep their layout with these fields made atomic.
static_assert(sizeof(std::atomic<uint8_t>) == sizeof(uint8_t) && std::atomic<uint8_t>::is_always_lock_free,
              "isVirtual must stay one plain byte");
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "dataSocket must stay one plain int");

namespace {

constexpr int kDefaultTimeoutMs = 60000;
constexpr int kAckTimeoutSeconds = 10;
constexpr int kAckBindAttempts = 5;
constexpr int kHubConnectTimeoutMs = 3000;
constexpr int kHubLineLimit = 127;   // characters of one line of the hub list

// Turns true at the end of initialiseState and stays true after the last detach, so a later attach
// reuses the mutex, the key and the slots instead of building them again.
std::atomic<bool> nuvraInitialised{false};
std::atomic<HalvaneSemaphore*> semlock_id{nullptr};
std::mutex semaphoreOpenMutex;   // the lock may be opened before libraryMutex exists

// Destructor of lockDepthKey: the thread library runs it when a thread with a non-null cell exits,
// which frees the int that depthCell or initialiseState allocated.
void freeDepthCell(void* cell)
{
    delete static_cast<int*>(cell);
}

// The calling thread's lock depth; with create, made at 0 when the thread has none.
int* depthCell(bool create)
{
    // Before initialisation the key does not exist. The null result makes nuvraLock and
    // nuvraUnlock work on the semaphore directly, without counting.
    if (!nuvraInitialised)
        return nullptr;
    boardex::LibraryGuard guard;
    int* cell = static_cast<int*>(pthread_getspecific(nuvraBoardState.lockDepthKey));
    if (!cell && create) {
        cell = new int(0);
        pthread_setspecific(nuvraBoardState.lockDepthKey, cell);
    }
    return cell;
}

// Leaves semlock_id null when both attempts fail, so the next nuvraLock comes back here and tries
// again.
void openGlobalLock()
{
    // nuvraLock tests semlock_id without this mutex, so several threads can arrive together; the
    // second test below lets only the first of them create the lock.
    std::lock_guard<std::mutex> guard(semaphoreOpenMutex);
    if (semlock_id)
        return;
    std::fprintf(stderr, "Halvane: Open lock\n");
    semlock_id = semaphore_create("halvane");
    if (semlock_id)
        return;
    // Waits 0.5 to 1.499 seconds: a random remainder of 250 gives 500000 + 250000 = 750000
    // microseconds. The varying part keeps processes that failed together from retrying at the
    // same moment.
    usleep(useconds_t(500000 + (boardex::libraryRandom() % 1000) * 1000));
    semlock_id = semaphore_create("halvane");
    if (semlock_id)
        std::fprintf(stderr, "Halvane: lock created\n");
    else
        std::perror("Count not create global lock\n");
}

// Runs once, with the semaphore already held by the calling thread. A second run would wipe a
// mutex and a key that are in use.
void initialiseState()
{
    std::fprintf(stderr, "Halvane: Initialise board state\n");
    std::memset(static_cast<void*>(&nuvraBoardState), 0, sizeof nuvraBoardState);
    pthread_key_create(&nuvraBoardState.lockDepthKey, freeDepthCell);
    // The semaphore taken on the way in is this thread's first level.
    pthread_setspecific(nuvraBoardState.lockDepthKey, new int(1));
    // After the memset the descriptors are 0, which is a valid descriptor; without -1 here every
    // slot would count as open.
    for (BoardSlot& b : nuvraBoardState.slots) {
        b.dataSocket = -1;
        b.ackSocket = -1;
        b.stateBlockId = -1;
        b.stateBlock = nullptr;
        b.kind = 0;
        b.timeoutMs = kDefaultTimeoutMs;
        for (SynchronousChannel& c : b.channels)
            c.readFd = c.writeFd = -1;
    }
    eventInit(&EventThreadReady, "EventThreadReady");
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive because guards nest: depthCell takes LibraryGuard itself, so a thread that already
    // holds libraryMutex can still reach it without blocking on itself.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&nuvraBoardState.libraryMutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    // Must come last: from here on LibraryGuard locks libraryMutex and depthCell uses the key, so
    // both have to exist.
    nuvraInitialised = true;
}

// Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A value of 0
// means no limit to the socket layer, so a blocking read then waits indefinitely.
void setReceiveTimeout(int fd, int ms)
{
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Fails when the socket file already exists, which is how a number in use by another client is
// noticed; the caller then draws another.
bool bindAck(int fd, int number)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, nuvra::kAckSocketFormat, number);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return false;
    // Sending to a Unix socket needs write permission on its file, so a service running as a
    // different user could otherwise not deliver acknowledgements.
    chmod(a.sun_path, 0777);
    return true;
}

// Compares the full stored name, which lets a repeated attach pass over devices and hubs that are
// still connected.
bool nameIsOpen(const char* path)
{
    for (int s = 0; s < kBoardSlots; ++s)
        if (boardex::slotOpen(s) && std::strcmp(nuvraBoardState.slots[s].name, path) == 0)
            return true;
    return false;
}

int firstFreeSlot()
{
    for (int s = 0; s < kBoardSlots; ++s)
        if (nuvraBoardState.slots[s].dataSocket < 0)
            return s;
    return -1;
}

// Connects, registers and identifies the device behind one device file.
void openLocalDevice(int s, const char* path, const char* entry, int port)
{
    BoardSlot& b = nuvraBoardState.slots[s];
    std::memcpy(b.name, path, std::strlen(path) + 1);

    int data = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int ack = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (data < 0 || ack < 0) {
        if (data >= 0)
            close(data);
        if (ack >= 0)
            close(ack);
        return;
    }
    setReceiveTimeout(ack, kAckTimeoutSeconds * 1000);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, nuvra::kDataSocketFormat, port);
    if (connect(data, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "Halvane: ERROR: Cannot connect to device port\n");
        close(data);
        close(ack);
        return;
    }
    // The serial mark wins over the Bluetooth mark, and an entry with neither is kind 0. Kind and
    // hid must be set before attachToSharedMemory, which builds its path from them.
    b.kind = std::strstr(entry, nuvra::kKindSerial) ? 1 : std::strstr(entry, nuvra::kKindBluetooth) ? 2 : 0;
    b.hid = std::strstr(entry, "_hid") ? 1 : 0;
    b.isVirtual = 0;
    std::fprintf(stderr, "Halvane: Serial device: %d, %s\n", b.kind, entry);
    // Storing the descriptor is what opens the slot; slotOpen and resolveDevice accept it from
    // here on, which nuvraSetTimeout and nuvraDetachDevice below depend on.
    b.dataSocket = data;
    b.ackSocket = ack;
    b.ackNumber = 0;
    b.acksOwed = 0;
    attachToSharedMemory(s, port);

    int number = 0;
    for (int attempt = 0; attempt < kAckBindAttempts; ++attempt) {
        // Draws from port + 1000 to port + 1999; port 5000 with a remainder of 42 gives 6042. Up
        // to five draws are made, as each number may already be bound.
        int n = port + 1000 + int(boardex::libraryRandom() % 1000);
        if (bindAck(ack, n)) {
            number = n;
            break;
        }
    }
    if (number == 0) {
        std::fprintf(stderr, "Halvane: ERROR: Cannot bind ack port\n");
        close(ack);
        b.ackSocket = -1;
    }
    // Stays 0 unless the bind succeeded, and nuvraDetachDevice unlinks the socket file only for a
    // nonzero number.
    b.ackNumber = number;
    // Without a socket of our own, 0 turns acknowledgements off rather than
    // registering a number that another client may own.
    char command[32];
    int length = std::snprintf(command, sizeof command, nuvra::kAckRegisterFormat, number);
    bool acked = false;
    int32_t value = 0;
    {
        boardex::LibraryGuard guard;
        boardex::writeFrame(s, reinterpret_cast<const uint8_t*>(command), length, &acked, &value);
    }
    std::fprintf(stderr, "Halvane: Received ack from attached udp: %d\n", acked ? int(value) : 0);

    // Counted before identification because nuvraDetachDevice always subtracts one from an open
    // slot; counting later would leave the total one too low after a failure.
    ++nuvraBoardState.deviceCount;
    // Applies the slot's stored timeout to the new socket. A detach does not reset timeoutMs, so a
    // value set for an earlier device in this slot carries over.
    nuvraSetTimeout(s, b.timeoutMs);
    if (!nuvraIdentify(s)) {
        std::fprintf(stderr, "Halvane: Could not identify !\n");
        nuvraDetachDevice(s);
        return;
    }
    // Done only after identification, which runs on a blocking socket with the receive timeout.
    // Once O_NONBLOCK is set, reads return at once and that timeout no longer has an effect.
    int flags = fcntl(data, F_GETFL);
    if (flags < 0 || fcntl(data, F_SETFL, flags | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "Halvane: failed to get getfl\n");
        nuvraDetachDevice(s);
    }
}


// One usable line of the hub list: "key=name@host:address:port:number".
struct HubEntry {
    char host[kHubLineLimit + 1];
    char address[kHubLineLimit + 1];
    int port;
    int number;
};

// Decimal digits only, no sign, no overflow beyond limit.
bool decimalField(const char* begin, const char* end, long limit, long* value)
{
    if (begin == end)
        return false;
    long v = 0;
    for (const char* c = begin; c < end; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        v = v * 10 + (*c - '0');
        if (v > limit)
            return false;
    }
    *value = v;
    return true;
}

// A line that is not exactly a key line with a hub behind its last '@' is
// rejected whole, so that no part of it is taken for another hub.
bool parseHubLine(const char* line, HubEntry& out)
{
    if (line[0] < '0' || line[0] > '9')
        return false;
    const char* at = std::strrchr(line, '@');
    if (!at)
        return false;
    const char* end = line + std::strlen(line);
    // The store quotes values with special characters; the closing quote is not the number's.
    while (end > at && (end[-1] == '\n' || end[-1] == '\r' || end[-1] == ' ' || end[-1] == '\t'))
        --end;
    if (end > at && end[-1] == '"')
        --end;
    const char* host = at + 1;
    const char* c1 = static_cast<const char*>(std::memchr(host, ':', size_t(end - host)));
    // An empty host is refused here, while an empty address passes and fails later in inet_pton.
    if (!c1 || c1 == host)
        return false;
    const char* c2 = static_cast<const char*>(std::memchr(c1 + 1, ':', size_t(end - c1 - 1)));
    if (!c2)
        return false;
    const char* c3 = static_cast<const char*>(std::memchr(c2 + 1, ':', size_t(end - c2 - 1)));
    if (!c3)
        return false;
    // Fields after the number are not read.
    const char* c4 = static_cast<const char*>(std::memchr(c3 + 1, ':', size_t(end - c3 - 1)));
    long port = 0, number = 0;
    if (!decimalField(c2 + 1, c3, 65535, &port) || port == 0 ||
        !decimalField(c3 + 1, c4 ? c4 : end, 0x7FFFFFFF, &number))
        return false;
    std::memcpy(out.host, host, size_t(c1 - host));
    out.host[c1 - host] = 0;
    std::memcpy(out.address, c1 + 1, size_t(c2 - c1 - 1));
    out.address[c2 - c1 - 1] = 0;
    out.port = int(port);
    out.number = int(number);
    return true;
}

int hubSocket()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        std::fprintf(stderr, "Halvane: Cannot create socket\n");
    return fd;
}

// Takes both success codes of connect_timeout: 0 for an immediate connection and 1 for one
// completed during the wait.
bool connectTo(int fd, const in_addr& address, int port, const char* label)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(uint16_t(port));
    peer.sin_addr = address;
    std::fprintf(stderr, "Halvane: Connecting to %s\n", label);
    int result = connect_timeout(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer, kHubConnectTimeoutMs);
    return result == 0 || result == 1;
}

// The connected socket, or -1: the host name first, then the dotted address.
int connectHub(const HubEntry& hub)
{
    int fd = hubSocket();
    if (fd < 0)
        return -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(hub.host, nullptr, &hints, &found) == 0 && found) {
        in_addr address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
        if (connectTo(fd, address, hub.port, hub.host))
            return fd;
        // A socket whose connection attempt failed or is still pending cannot be reliably reused,
        // so the second address gets a fresh one.
        close(fd);
        fd = hubSocket();
        if (fd < 0)
            return -1;
    } else if (found) {
        freeaddrinfo(found);
    }
    in_addr address{};
    if (inet_pton(AF_INET, hub.address, &address) == 1) {
        if (connectTo(fd, address, hub.port, hub.address))
            return fd;
    } else {
        std::fprintf(stderr, "Halvane: inet_aton() failed\n");
    }
    close(fd);
    return -1;
}

// Expects a free slot and a name already checked against the size of BoardSlot::name. Hubs have no
// ack socket and no shared state block, so those fields are set to their unused values before
// dataSocket opens the slot.
void openHub(int s, const HubEntry& hub, const char* name)
{
    BoardSlot& b = nuvraBoardState.slots[s];
    std::memcpy(b.name, name, std::strlen(name) + 1);
    int fd = connectHub(hub);
    if (fd < 0) {
        std::fprintf(stderr, "Halvane: ERROR: Cannot connect to %s\n", b.name);
        b.dataSocket = -1;
        return;
    }
    b.kind = 0;
    b.hid = 0;
    b.isVirtual = 1;
    b.ackSocket = -1;
    b.ackNumber = 0;
    b.acksOwed = 0;
    b.stateBlock = nullptr;
    b.stateBlockId = -1;
    b.dataSocket = fd;
    // As with local devices, the count rises before identification so that the decrement in
    // nuvraDetachDevice balances it.
    ++nuvraBoardState.deviceCount;
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0)
        std::fprintf(stderr, "Halvane: Keep alive ok\n");
    // Broken pipes: every write to a hub is sent with MSG_NOSIGNAL.
    if (!nuvraIdentify(s)) {
        std::fprintf(stderr, "Halvane: Could not identify !\n");
        nuvraDetachDevice(s);
        return;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "Halvane: failed to get getfl\n");
        nuvraDetachDevice(s);
    }
}

void connectVirtualHubs()
{
    char path[512];
    const char* home = std::getenv("HOME");
    int length = home ? std::snprintf(path, sizeof path, "%s/.config/Halvane/virtualhubs.ini", home)
                      : std::snprintf(path, sizeof path, "/etc/xdg/Halvane/nuvraserver/virtualhubs.ini");
    if (length < 0 || size_t(length) >= sizeof path)
        return;
    FILE* f = std::fopen(path, "re");
    if (!f)
        return;
    char line[kHubLineLimit + 1];
    bool continuation = false;   // the rest of an over-long line
    // The free slot is looked up again for each line, since a hub that failed to connect or
    // identify leaves its slot available for the next one.
    while (firstFreeSlot() >= 0 && std::fgets(line, sizeof line, f)) {
        const size_t n = std::strlen(line);
        // A line without a newline is whole only at the end of the file. A 200-character line
        // arrives as 127 characters, then 73 and the newline: the first piece sets continuation,
        // the second clears it, and both are skipped.
        const bool whole = (n > 0 && line[n - 1] == '\n') || std::feof(f);
        if (continuation || !whole) {
            if (!continuation)
                std::fprintf(stderr, "Halvane: Skipping over-long line in %s\n", path);
            continuation = !whole;
            continue;
        }
        if (line[0] < '0' || line[0] > '9' || !std::strchr(line, '@'))
            continue;   // headers, other groups, blank lines
        HubEntry hub;
        char name[sizeof(BoardSlot::name)];
        if (!parseHubLine(line, hub)) {
            std::fprintf(stderr, "Halvane: Skipping malformed hub line in %s\n", path);
            continue;
        }
        int named = std::snprintf(name, sizeof name, "ip://%s:%s:%d:%d", hub.host, hub.address, hub.port, hub.number);
        if (named < 0 || size_t(named) >= sizeof name) {
            std::fprintf(stderr, "Halvane: Skipping hub with too long a name in %s\n", path);
            continue;
        }
        if (nameIsOpen(name))
            continue;   // still connected from an earlier attach
        openHub(firstFreeSlot(), hub, name);
    }
    std::fclose(f);
}

} // namespace

namespace boardex {

bool libraryInitialised()
{
    return nuvraInitialised;
}

bool slotOpen(int slot)
{
    return nuvraInitialised && slot >= 0 && slot < kBoardSlots && nuvraBoardState.slots[slot].dataSocket >= 0;
}

// Does no range check; the caller must pass an index from 0 to kBoardSlots - 1, such as one
// returned by resolveDevice.
BoardSlot& slotAt(int slot)
{
    return nuvraBoardState.slots[slot];
}

// Accepts either a slot index or an instance value. Slot indexes end at 15 and never contain bit
// 0x100, so 3 means slot 3 while 0x105 is searched among the instances of open slots. Gives -1
// when nothing open matches.
int resolveDevice(int device)
{
    if (!nuvraInitialised)
        return -1;
    if (uint32_t(device) & kInstanceBit) {
        for (int s = 0; s < kBoardSlots; ++s)
            if (slotOpen(s) && nuvraBoardState.slots[s].instance == uint32_t(device))
                return s;
        return -1;
    }
    return slotOpen(device) ? device : -1;
}

// Remembers whether it locked, so that a guard built before initialisation does not unlock a mutex
// it never took, even if the state is initialised during its lifetime.
LibraryGuard::LibraryGuard() : locked_(nuvraInitialised)
{
    if (locked_)
        pthread_mutex_lock(&nuvraBoardState.libraryMutex);
}

LibraryGuard::~LibraryGuard()
{
    if (locked_)
        pthread_mutex_unlock(&nuvraBoardState.libraryMutex);
}

unsigned int libraryRandom()
{
    static std::mutex mutex;
    // The shift binds tighter than the exclusive or, so the process id lands in the upper bits and
    // processes started in the same second get different seeds.
    static std::minstd_rand generator(unsigned(time(nullptr)) ^ unsigned(getpid()) << 16);
    std::lock_guard<std::mutex> guard(mutex);
    return unsigned(generator());
}

// Counts from an arbitrary start and is unaffected by clock changes, so only differences between
// two results are meaningful.
int64_t monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace boardex

// Each call adds one reference that a nuvraDetach must give back. The result is the number of all
// open devices, including those from earlier attaches.
int nuvraAttach(void)
{
    nuvraLock();
    {
        boardex::LibraryGuard guard;
        ++refcount;
    }
    if (!nuvraInitialised) {
        initialiseState();
        // The first lock was taken before a depth cell existed, and initialiseState recorded it as
        // depth 1. This unlock brings the depth to 0 and releases the semaphore, and the next lock
        // takes it again with normal counting.
        nuvraUnlock();
        nuvraLock();
    }

    // Only this thread's number parsing changes; other threads keep theirs.
    locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    locale_t previous = c ? uselocale(c) : locale_t(0);
    if (DIR* dir = opendir(nuvra::kBoardDir)) {
        while (dirent* e = readdir(dir)) {
            if (strncasecmp(e->d_name, "nuvraboard", 10) != 0)
                continue;
            int s = firstFreeSlot();
            if (s < 0)
                break;
            char path[512];
            int length = std::snprintf(path, sizeof path, "%s/%s", nuvra::kBoardDir, e->d_name);
            if (length < 0 || size_t(length) >= sizeof(BoardSlot::name))
                continue;   // no device file of the service is that long
            if (nameIsOpen(path))
                continue;   // opened by an earlier attach
            // Skips the ten letters of the prefix and reads digits up to the first other
            // character: nuvraboard5001_hid gives 5001. A name without a number gives 0 and is
            // passed over.
            int port = std::atoi(e->d_name + 10);
            if (port == 0)
                continue;
            openLocalDevice(s, path, e->d_name, port);
        }
        closedir(dir);
    }
    if (c) {
        // The previous locale has to be back in place before the temporary one is freed, as a
        // locale in use by a thread must not be freed.
        uselocale(previous);
        freelocale(c);
    }
    if (firstFreeSlot() >= 0)
        connectVirtualHubs();

    std::fprintf(stderr, "Halvane: Async for %d\n", nuvraBoardState.deviceCount);
    nuvraStartAsyncReader();
    // Read while the cross-process lock is still held, so another thread's attach or last detach
    // cannot change the total in between.
    int count = nuvraBoardState.deviceCount;
    nuvraUnlock();
    std::fprintf(stderr, "Halvane: Nuvra devices %d\n", count);
    return count;
}

// Calls beyond the number of attaches leave the count at 0 but still run the closing steps, which
// find no open slots.
void nuvraDetach(void)
{
    if (!nuvraInitialised)
        return;
    {
        boardex::LibraryGuard guard;
        if (refcount > 0)
            --refcount;
        if (refcount != 0)
            return;
    }
    // No lock is held while the threads end: a callback may be waiting for
    // libraryMutex or the cross-process lock. The closing itself runs under
    // the cross-process lock, so that it never meets the plug-and-play
    // handling or an attach of another thread halfway.
    boardex::stopCallbackThread();
    nuvraLock();
    bool last;
    {
        boardex::LibraryGuard guard;
        // Read again because another thread may have attached while no lock was held; its
        // reference then keeps the devices open.
        last = refcount == 0;
    }
    if (last)
        closeDevices();
    nuvraUnlock();
    if (!last)
        return;
    // Runs after the cross-process lock is released, since the plug-and-play thread may be waiting
    // for that lock and could then not end.
    closePnp();
    clearCallbacks();
}

// Only the outermost level of a thread takes the semaphore. Two nested calls bring the depth to 1
// and 2, and the matching unlocks to 1 and 0, with the release at 0.
void nuvraLock(void)
{
    int* depth = depthCell(true);
    if (!semlock_id)
        openGlobalLock();
    if (!depth) {
        semaphore_lock(semlock_id);
        return;
    }
    if (*depth == 0)
        semaphore_lock(semlock_id);
    ++*depth;
    std::fprintf(stderr, "Halvane: locked count %d\n", *depth);
}

void nuvraUnlock(void)
{
    if (int* depth = depthCell(false)) {
        // An unlock without a matching lock leaves the depth at 0 and does not touch the
        // semaphore, which another process may hold.
        if (*depth > 0) {
            --*depth;
            if (*depth == 0)
                semaphore_unlock(semlock_id);
        }
        std::fprintf(stderr, "Halvane: Unlocked count %d\n", *depth);
        return;
    }
    semaphore_unlock(semlock_id);
}

// Returns the previous timeout, or -1 if the device is not open. Negative values are stored as 0,
// so a timeout set here is never mistaken for the error result.
int nuvraSetTimeout(int device, int ms)
{
    int s = boardex::resolveDevice(device);
    if (s < 0)
        return -1;
    BoardSlot& b = nuvraBoardState.slots[s];
    if (ms < 0)
        ms = 0;
    int previous = b.timeoutMs;
    b.timeoutMs = ms;
    std::fprintf(stderr, "Halvane: Setting socket timeout to %d ms\n", ms);
    setReceiveTimeout(b.dataSocket, ms);
    return previous;
}

// Takes a slot index, not an instance value, and does nothing for a closed slot. Must not be
// called with libraryMutex held if the reader could be waiting for it, because the reader is
// stopped before the guard is taken.
void nuvraDetachDevice(int slot)
{
    if (!boardex::slotOpen(slot))
        return;
    BoardSlot& b = nuvraBoardState.slots[slot];
    std::fprintf(stderr, "Halvane: Detach device %d\n", slot);
    // Ends reading on the socket first, so that a reader blocked on it wakes up and can finish.
    shutdown(b.dataSocket, SHUT_RD);
    // Cleared first: the reader must not take this shutdown for a lost hub
    // and ask for a rescan, which would close the devices again.
    if (b.isVirtual.exchange(0)) {
        std::fprintf(stderr, "Halvane: Shutting down socket for virtual device\n");
        shutdown(b.dataSocket, SHUT_RDWR);
    }
    // The reader uses the slot's socket and ring until it has ended.
    boardex::stopReader();
    boardex::LibraryGuard guard;
    // libraryMutex first, then the table mutex, the same order as in clearCallbacks; reversing it
    // in one place could deadlock the two.
    std::lock_guard<std::mutex> tables(boardex::tableMutex());
    if (b.ackSocket >= 0) {
        shutdown(b.ackSocket, SHUT_RDWR);
        close(b.ackSocket);
        b.ackSocket = -1;
        // Only a socket file this slot bound itself is ours to remove.
        if (b.ackNumber != 0) {
            char path[64];
            std::snprintf(path, sizeof path, nuvra::kAckSocketFormat, b.ackNumber);
            unlink(path);
        }
    }
    b.ackNumber = 0;
    detachSharedMemory(slot);
    boardex::forgetSlot(slot);
    close(b.dataSocket);
    // From here the slot counts as free and can be given to the next device, so the socket, the
    // ack file and the shared memory are released before it.
    b.dataSocket = -1;
    b.kind = b.hid = b.isVirtual = 0;
    for (PacketCallbackFn& f : b.callbacks)
        f = nullptr;
    b.ringSize = 0;
    // The slot owns its ring, which must therefore come from the malloc family.
    std::free(b.ring);
    b.ring = nullptr;
    b.ringReadPos = b.ringCount = 0;
    b.acksOwed = 0;
    --nuvraBoardState.deviceCount;
}

// Returns 0 on success and -1 on failure, leaving the slot's block fields untouched in that case.
// A version mismatch is only reported: the block stays attached and the result is still 0.
int attachToSharedMemory(int slot, int port)
{
    if (slot < 0 || slot >= kBoardSlots)
        return -1;
    BoardSlot& b = nuvraBoardState.slots[slot];
    // The hid flag takes precedence over kind, so a serial entry marked _hid uses the HID path.
    const char* kind = b.hid ? nuvra::kKindHid : b.kind == 2 ? nuvra::kKindBluetooth
                                               : b.kind == 1 ? nuvra::kKindSerial : nuvra::kKindUsb;
    char path[128];
    std::snprintf(path, sizeof path, nuvra::kDeviceFileFormat, port, kind);
    key_t key = ftok(path, 0);
    if (key == -1) {
        std::fprintf(stderr, "Halvane: Shared Memory key not created: %s\n", path);
        return -1;
    }
    // With no creation flag, shmget only finds an existing segment, so this fails until another
    // process has created it.
    int id = shmget(key, nuvra::kStateBlockSize, 0);
    if (id == -1) {
        std::fprintf(stderr, "Halvane: shmget failed: %s\n", path);
        std::perror("Error:");
        return -1;
    }
    void* address = shmat(id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void*>(-1)) {
        std::fprintf(stderr, "Halvane: shmat returned -1: %s\n", path);
        return -1;
    }
    b.stateBlockId = id;
    b.stateBlock = static_cast<const nuvra::DeviceStateBlock*>(address);
    std::fprintf(stderr, "Halvane: mem: version %d\n", b.stateBlock->version);
    if (b.stateBlock->version != nuvra::kStateBlockVersion)
        std::fprintf(stderr, "Halvane: Driver Update Necessary: shared memory version is incorrect (expecting %d)\n",
                     nuvra::kStateBlockVersion);
    return 0;
}

// Safe to repeat: the pointer is cleared after shmdt, and a slot without a block only has its
// fields reset.
void detachSharedMemory(int slot)
{
    if (slot < 0 || slot >= kBoardSlots)
        return;
    BoardSlot& b = nuvraBoardState.slots[slot];
    if (b.stateBlock)
        shmdt(b.stateBlock);
    b.stateBlock = nullptr;
    b.stateBlockId = -1;
}

void closeDevices(void)
{
    std::fprintf(stderr, "Halvane: Detaching devices\n");
    // First the callbacks: none may run on a slot that is being closed.
    boardex::stopCallbackThread();
    for (int s = 0; s < kBoardSlots; ++s)
        nuvraDetachDevice(s);
    // nuvraDetachDevice stops the reader only for open slots, so this covers the case where none
    // was open.
    boardex::stopReader();
    std::fprintf(stderr, "Halvane: Detached devices\n");
}

void closePnp(void)
{
    // A plug-and-play callback that detaches leaves its own thread running.
    if (boardex::onPnpThread())
        return;
    boardex::stopPnpThread();
}

// Clears every slot, open or not, because a callback may have been left on one. Before
// initialisation there is no mutex to take and nothing registered.
void clearCallbacks(void)
{
    if (!nuvraInitialised)
        return;
    boardex::LibraryGuard guard;
    std::lock_guard<std::mutex> tables(boardex::tableMutex());
    for (BoardSlot& b : nuvraBoardState.slots) {
        for (int i = 0; i < kSlotCallbacks; ++i) {
            b.callbacks[i] = nullptr;
            b.callbackUsers[i] = nullptr;
        }
    }
    for (PnpCallbackFn& f : nuvraBoardState.pnpCallbacks)
        f = nullptr;
}

// Returns 0 when connected at once, 1 when connected during the wait and -1 on failure or timeout.
// The descriptor stays open in each case, and its original flags are restored before returning.
int connect_timeout(int fd, const sockaddr* address, socklen_t length, int ms)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int result = connect(fd, address, length);
    if (result == 0) {
        result = 0;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // Whole seconds only, as the callers expect.
        int ready = poll(&p, 1, (ms / 1000) * 1000);
        if (ready <= 0) {
            result = -1;
        } else {
            int error = 0;
            socklen_t size = sizeof error;
            // A socket also becomes writable when its connection fails, so the outcome has to be
            // read from SO_ERROR.
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            std::fprintf(stderr, "Halvane: Delayed connection: %d - %s\n", error, std::strerror(error));
            result = error == 0 ? 1 : -1;
        }
    } else {
        std::perror("Connect error");
    }
    fcntl(fd, F_SETFL, flags);
    return result;
}

// Treats 0 like a negative value: it prints the message and closes nothing.
void my_close(int descriptor)
{
    if (descriptor > 0)
        close(descriptor);
    else
        std::fprintf(stderr, "Halvane: ERROR: closing handle %d\n", descriptor);
}
