// The library's three threads and what programs register with them: the
// reader (every device socket in one poll, packets onto the queue), the
// callback thread (packet callbacks and synchronous channels) and the
// plug-and-play thread (the watch of the device files).
#include "Futex.h"
#include "Internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLocalRingSize = 4096;
constexpr int kHubRingSize = 0x1000009;
constexpr int kQueueCapacity = 500;
constexpr int kRecordHead = int(sizeof(int));     // the length before each channel record
constexpr unsigned kPnpIntervalMs = 2500;
constexpr unsigned kCountChangeIntervalMs = 500;
constexpr unsigned kStatChangeIntervalMs = 250;
// A change is handed on once the files have stayed as they are for this
// many further looks, one interval apart, timed by the clock.
constexpr int kSettleLooks = 4;
constexpr int kChannelPollMs = 100;
constexpr int kInlinePacket = 256;   // every local board packet; a hub's may be larger
// What makes the watch of the device files look again: the files appearing,
// going, being renamed, touched or written and closed, and the directory itself going.
constexpr uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

// One place of the hand-off ring: the channel record (the packet's length,
// the packet, a zero byte), in place or, for a packet too large, on the heap.
struct HandOffEntry {
    int length;
    int slot;
    unsigned generation;      // the slot's when the packet was read
    unsigned char* heap;
    unsigned char record[kRecordHead + kInlinePacket + 1];

    unsigned char* bytes() { return heap ? heap : record; }
};

// Packets from the reader thread, the only producer, to the callback thread,
// the only consumer: a ring of fixed places without lock or allocation. The
// callback thread sleeps on the futex word only when the ring is empty, and
// the reader makes the wake-up call only then. The callback thread takes a
// packet (head) before handling it, so that, as in a queue it is popped
// from, 500 packets wait besides the one in hand; that one's place is the 501st.
constexpr uint32_t kRingPlaces = kQueueCapacity + 1;
struct HandOff {
    alignas(64) std::atomic<uint32_t> tail{0};       // written by the reader
    alignas(64) std::atomic<uint32_t> head{0};       // written by the callback thread
    alignas(64) std::atomic<uint32_t> sleeping{0};   // 1 while the callback thread waits
    std::atomic<uint32_t> wantRoom{0};               // 1 while the reader waits for room
    std::atomic<bool> stop{false};
    HandOffEntry entries[kRingPlaces];
};
HandOff handOff;

// A full ring waits for the callback thread, this long in all since it was
// last half empty, before packets are dropped: a callback thread that was
// kept off the processor for a moment catches up, one that cannot keep up
// loses packets by the queue's rule.
constexpr int64_t kFullWaitNs = 50 * 1000000;

// Packets dropped on a full ring since it last had room (reader thread only).
long overflowDropped = 0;
int64_t fullWaitedNs = 0;   // reader thread only

void wakeCallbackThread(int count)
{
    if (handOff.sleeping.exchange(0))
        nuvra::futexWake(&handOff.sleeping, count);
}

// Reader: waits while the ring is full, within what is left of kFullWaitNs;
// true when a place is free.
bool waitForRoom(HandOff& q, uint32_t tail)
{
    auto full = [&] { return tail - q.head.load() >= uint32_t(kQueueCapacity); };
    if (!full()) {
        if (tail - q.head.load(std::memory_order_relaxed) <= uint32_t(kQueueCapacity / 2))
            fullWaitedNs = 0;
        return true;
    }
    // The packets already queued must reach the callback thread first.
    wakeCallbackThread(1);
    while (fullWaitedNs < kFullWaitNs && !q.stop.load()) {
        const int64_t begin = nuvra::monotonicNs();
        q.wantRoom.store(1);
        if (full())
            nuvra::futexWaitFor(&q.wantRoom, 1, kFullWaitNs - fullWaitedNs);
        q.wantRoom.store(0, std::memory_order_relaxed);
        fullWaitedNs += nuvra::monotonicNs() - begin;
        if (!full())
            return true;
    }
    return false;
}

// Requests to the plug-and-play thread (kEventWork: rescan now, kEventStop:
// end), with an eventfd that wakes its poll.
std::atomic<uint32_t> pnpRequests{0};
std::once_flag pnpWakeOnce;
int pnpWakeFd_ = -1;

int pnpWakeFd()
{
    std::call_once(pnpWakeOnce, [] { pnpWakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
    return pnpWakeFd_;
}

void requestPnp(uint32_t bits)
{
    pnpRequests.fetch_or(bits);
    uint64_t one = 1;
    if (write(pnpWakeFd(), &one, sizeof one) != ssize_t(sizeof one)) {
        // the counter is far from full
    }
}

void drainEventFd(int fd)
{
    uint64_t drained;
    while (read(fd, &drained, sizeof drained) > 0) {
    }
}

std::mutex tableMutex_;
// Bumped whenever a slot closes; a packet read under an older one is dropped.
std::atomic<unsigned> slotGeneration[kBoardSlots];

// The reader: at most one at a time, joined by whoever stops or replaces it.
std::mutex readerMutex;
pthread_t readerToJoin;
bool readerJoinable = false;
std::atomic<uint32_t> readerSlots{0};
std::once_flag readerStopOnce;
int readerStopFd = -1;   // an eventfd in every poll of the reader

std::mutex callbackMutex;
std::atomic<bool> callbackEnded{false};
std::mutex pnpMutex;

// Calls of registered callbacks in flight. A delivery takes its ticket under
// the lock that guards the registrations it copies; a clear waits until
// every delivery that may hold a copy of what it removed has finished.
struct InFlight {
    uint64_t started = 0;   // under the registrations' lock
    uint64_t finished = 0;  // under mutex
    std::mutex mutex;
    std::condition_variable done;

    void finish(uint64_t ticket)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = std::max(finished, ticket);
        }
        done.notify_all();
    }
    void waitFor(uint64_t ticket)
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return finished >= ticket; });
    }
};
InFlight packetCalls;   // the callback thread's, under tableMutex_
InFlight pnpCalls;      // the plug-and-play thread's, under libraryMutex

pthread_t loadHandle(const pthread_t& handle)
{
    return __atomic_load_n(&handle, __ATOMIC_ACQUIRE);
}

void storeHandle(pthread_t& handle, pthread_t value)
{
    __atomic_store_n(&handle, value, __ATOMIC_RELEASE);
}

bool isSelf(const pthread_t& handle)
{
    pthread_t t = loadHandle(handle);
    return t != 0 && pthread_equal(t, pthread_self());
}

int stopFd()
{
    std::call_once(readerStopOnce, [] { readerStopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
    return readerStopFd;
}

uint32_t openSlotMask()
{
    uint32_t mask = 0;
    for (int s = 0; s < kBoardSlots; ++s)
        if (boardex::slotOpen(s))
            mask |= 1u << s;
    return mask;
}

// On the reader thread. A full ring drops the packet; the message comes once
// for each run of drops, with their number when the ring has room again.
void queuePacket(int slot, const unsigned char* bytes, int length)
{
    HandOff& q = handOff;
    const uint32_t tail = q.tail.load(std::memory_order_relaxed);
    if (!waitForRoom(q, tail)) {
        if (overflowDropped++ == 0)
            std::fprintf(stderr, "Could not insert packet in queue. Consider increasing size from %d\n",
                         kQueueCapacity);
        return;
    }
    if (overflowDropped > 0) {
        std::fprintf(stderr, "Halvane: %ld packets dropped while the queue was full\n", overflowDropped);
        overflowDropped = 0;
    }
    HandOffEntry& e = q.entries[tail % kRingPlaces];
    e.heap = nullptr;
    if (length > kInlinePacket) {
        e.heap = static_cast<unsigned char*>(std::malloc(size_t(length) + kRecordHead + 1));
        if (!e.heap)
            return;
    }
    unsigned char* record = e.bytes();
    std::memcpy(record, &length, sizeof length);
    std::memcpy(record + kRecordHead, bytes, size_t(length));
    record[kRecordHead + length] = 0;
    e.length = length;
    e.slot = slot;
    e.generation = slotGeneration[slot].load(std::memory_order_relaxed);
    // Sequentially consistent, with the sleeper's store and load: either it
    // sees this packet or wakeForRun sees it sleeping.
    q.tail.store(tail + 1);
}

// On the reader thread, after a run of packets: one wake-up for all of them.
void wakeForRun()
{
    if (handOff.sleeping.load())
        wakeCallbackThread(1);
}

// "touch" without a shell: creates the file or renews its status time.
void touchPnpFile()
{
    int fd = open(nuvra::kPnpTouchFile, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        futimens(fd, nullptr);
        close(fd);
    }
}

bool stopRequested()
{
    return handOff.stop.load(std::memory_order_relaxed);
}

// A SIGPIPE raised by a write on this thread (SIGPIPE is blocked here).
void consumeSigpipe()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    timespec none{0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) > 0) {
    }
}

// One record into a channel. A full pipe is waited for, but a stop request
// ends the wait between records so that closing never hangs on a program
// that does not read. Records up to PIPE_BUF go in one write, whole or not at all.
void writeRecord(int fd, const unsigned char* record, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, record + done, size - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (done == 0 && stopRequested())
                return;
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, kChannelPollMs);
            continue;
        }
        if (n < 0 && errno == EPIPE)
            consumeSigpipe();   // the program closed its end
        return;
    }
}

void deliver(HandOffEntry& e)
{
    const int s = e.slot;
    unsigned char* record = e.bytes();
    PacketCallbackFn functions[kSlotCallbacks] = {};
    void* users[kSlotCallbacks] = {};
    int channels[kSlotChannels];
    int channelCount = 0;
    uint32_t instance = 0;
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(tableMutex_);
        if (s < 0 || s >= kBoardSlots || slotGeneration[s].load() != e.generation)
            return;
        ticket = ++packetCalls.started;
        const BoardSlot& b = boardex::slotAt(s);
        instance = b.instance;
        for (int i = 0; i < kSlotCallbacks; ++i) {
            functions[i] = b.callbacks[i];
            users[i] = b.callbackUsers[i];
        }
        // Our own copy of each write end: the program may close the channel
        // while a record is on its way.
        for (const SynchronousChannel& c : b.channels)
            if (c.writeFd >= 0) {
                int fd = fcntl(c.writeFd, F_DUPFD_CLOEXEC, 0);
                if (fd >= 0)
                    channels[channelCount++] = fd;
            }
    }
    for (int i = 0; i < kSlotCallbacks; ++i)
        if (functions[i])
            functions[i](int(instance), record + kRecordHead, unsigned(e.length), users[i]);
    packetCalls.finish(ticket);
    for (int i = 0; i < channelCount; ++i) {
        writeRecord(channels[i], record, size_t(e.length) + kRecordHead);
        close(channels[i]);
    }
}

struct FileEntry {
    int64_t changed;   // status-change time, nanoseconds
    std::string path;
};

// The inotify watch of the device files' directory. Unarmed where the
// system has no inotify or the directory does not exist (yet): the thread
// then looks on a timer.
class DirectoryWatch {
public:
    DirectoryWatch(const char* directory, const char* prefix) : directory_(directory), prefix_(prefix) {}
    ~DirectoryWatch()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    bool armed() const { return watch_ >= 0; }
    int fd() const { return fd_; }
    // True when the watch is armed by this call.
    bool arm()
    {
        if (armed() || unavailable_)
            return false;
        if (fd_ < 0) {
            fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd_ < 0) {
                unavailable_ = true;
                std::fprintf(stderr, "Halvane: No watch of %s (%s): looking every %u ms\n", directory_,
                             std::strerror(errno), kPnpIntervalMs);
                return false;
            }
        }
        watch_ = inotify_add_watch(fd_, directory_, kWatchedEvents);
        return armed();
    }
    // Reads what is pending: true when a file with the prefix changed, the
    // directory went, or events were lost.
    bool changed()
    {
        alignas(inotify_event) char buffer[4096];
        bool relevant = false;
        for (;;) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return relevant;
            for (ssize_t at = 0; at < n;) {
                const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    if (e->mask & IN_IGNORED)
                        watch_ = -1;
                    relevant = true;
                } else if (e->mask & IN_Q_OVERFLOW) {
                    relevant = true;
                } else if (e->len > 0 && strncasecmp(e->name, prefix_, std::strlen(prefix_)) == 0) {
                    relevant = true;
                }
            }
        }
    }

private:
    const char* directory_;
    const char* prefix_;
    int fd_ = -1;
    int watch_ = -1;
    bool unavailable_ = false;
};

// Waits up to ms (-1: without limit) for a request or for a change the watch
// reports. Returns the requests (the stop request stays set for the stopper
// to clear), with kEventWork for a change of the files.
uint32_t waitForChange(DirectoryWatch& watch, int ms, bool* filesChanged)
{
    *filesChanged = false;
    const int64_t deadline = boardex::monotonicMs() + (ms < 0 ? 0 : ms);
    for (;;) {
        int left = -1;
        if (ms >= 0) {
            int64_t rest = deadline - boardex::monotonicMs();
            left = rest > 0 ? int(rest) : 0;
        }
        pollfd p[2] = {{pnpWakeFd(), POLLIN, 0}, {watch.fd(), POLLIN, 0}};
        int ready = poll(p, watch.armed() ? 2 : 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        uint32_t requests = 0;
        if (ready > 0 && p[0].revents) {
            drainEventFd(pnpWakeFd());
            requests = pnpRequests.fetch_and(kEventStop);
        }
        if (ready > 0 && watch.armed() && p[1].revents && watch.changed())
            *filesChanged = true;
        if (requests || *filesChanged || ready <= 0)
            return requests;
    }
}

// The new thread's id in *started: a reader with nothing to read may have
// ended and cleared its handle before this returns.
bool startThread(pthread_t* handle, void* (*body)(void*), void* argument, pthread_t* started = nullptr)
{
    pthread_t t;
    if (pthread_create(&t, nullptr, body, argument) != 0)
        return false;
    // The reader names itself, since it also clears its handle when it ends.
    if (handle != &nuvraBoardState.readerThread)
        storeHandle(*handle, t);
    if (started)
        *started = t;
    eventWaitAndReset(&EventThreadReady, kEventWork);
    return true;
}

} // namespace

namespace boardex {

std::mutex& tableMutex()
{
    return tableMutex_;
}

void stopReader()
{
    std::lock_guard<std::mutex> lock(readerMutex);
    if (!readerJoinable)
        return;
    uint64_t one = 1;
    if (write(stopFd(), &one, sizeof one) != ssize_t(sizeof one)) {
        // the counter is far from full; the reader still ends on its sockets
    }
    pthread_join(readerToJoin, nullptr);
    readerJoinable = false;
    uint64_t drained;
    while (read(stopFd(), &drained, sizeof drained) > 0) {
    }
    storeHandle(nuvraBoardState.readerThread, 0);
}

void stopCallbackThread()
{
    if (isSelf(nuvraBoardState.callbackThread)) {
        // Joined by the next stop or start once it has returned.
        handOff.stop = true;
        return;
    }
    std::lock_guard<std::mutex> lock(callbackMutex);
    pthread_t t = loadHandle(nuvraBoardState.callbackThread);
    if (!t)
        return;
    handOff.stop = true;
    wakeCallbackThread(INT_MAX);
    pthread_join(t, nullptr);
    storeHandle(nuvraBoardState.callbackThread, 0);
}

void forgetSlot(int slot)
{
    // Its packets still in the ring are dropped when the callback thread reaches them.
    ++slotGeneration[slot];
    BoardSlot& b = slotAt(slot);
    // The program still owns the read end: it sees the end of the stream.
    for (SynchronousChannel& c : b.channels)
        if (c.writeFd >= 0) {
            close(c.writeFd);
            c.writeFd = -1;
        }
}

bool onPnpThread()
{
    return isSelf(nuvraBoardState.pnpThread);
}

void stopPnpThread()
{
    std::lock_guard<std::mutex> lock(pnpMutex);
    pthread_t t = loadHandle(nuvraBoardState.pnpThread);
    if (!t)
        return;
    requestPnp(kEventStop);
    pthread_join(t, nullptr);
    // A rescan asked for meanwhile is not the next thread's business.
    pnpRequests = 0;
    drainEventFd(pnpWakeFd());
    storeHandle(nuvraBoardState.pnpThread, 0);
}

} // namespace boardex

// At unload (with the library kept mapped, at the end of the process): the
// threads that have ended are joined. Running ones are left alone, since a
// callback may be in the program's code, and so is a lock another thread holds.
__attribute__((destructor)) static void joinEndedThreads()
{
    if (callbackMutex.try_lock()) {
        pthread_t t = loadHandle(nuvraBoardState.callbackThread);
        if (t && callbackEnded.load() && !pthread_equal(t, pthread_self())) {
            pthread_join(t, nullptr);
            storeHandle(nuvraBoardState.callbackThread, 0);
        }
        callbackMutex.unlock();
    }
    if (readerMutex.try_lock()) {
        if (readerJoinable && !loadHandle(nuvraBoardState.readerThread)) {
            pthread_join(readerToJoin, nullptr);
            readerJoinable = false;
        }
        readerMutex.unlock();
    }
}

bool nuvraStartAsyncReader(void)
{
    if (!boardex::libraryInitialised())
        return true;
    {
        std::lock_guard<std::mutex> lock(readerMutex);
        // A reader polls the slots that were open when it started: one that
        // misses a slot opened since is replaced, so no device goes unread.
        if (readerJoinable && loadHandle(nuvraBoardState.readerThread) && readerSlots.load() != openSlotMask()) {
            readerMutex.unlock();
            boardex::stopReader();
            readerMutex.lock();
        }
        if (readerJoinable && !loadHandle(nuvraBoardState.readerThread)) {
            pthread_join(readerToJoin, nullptr);   // ended on its own
            readerJoinable = false;
        }
        if (!readerJoinable &&
            startThread(&nuvraBoardState.readerThread, threadAsyncReader, &nuvraBoardState, &readerToJoin))
            readerJoinable = true;
    }
    {
        std::lock_guard<std::mutex> lock(callbackMutex);
        pthread_t t = loadHandle(nuvraBoardState.callbackThread);
        if (t && callbackEnded.load()) {
            pthread_join(t, nullptr);
            storeHandle(nuvraBoardState.callbackThread, 0);
            t = 0;
        }
        if (!t) {
            callbackEnded = false;
            handOff.stop = false;   // no consumer runs now
            startThread(&nuvraBoardState.callbackThread, threadCallbackProcessor, nullptr);
        }
    }
    // The plug-and-play thread re-attaching from its callbacks is running already.
    if (!boardex::onPnpThread()) {
        std::lock_guard<std::mutex> lock(pnpMutex);
        if (!loadHandle(nuvraBoardState.pnpThread))
            startThread(&nuvraBoardState.pnpThread, threadPnpMonitor, nullptr);
    }
    return true;
}

pthread_t nuvraGetAsyncThreadHandle(void)
{
    return loadHandle(nuvraBoardState.readerThread);
}

namespace {

struct Tickets {
    uint64_t packet = 0;
    uint64_t pnp = 0;
};

// Removes the registrations; the tickets of the deliveries that may still
// call them.
Tickets removeCallback(int device, PacketCallbackFn function, void* user)
{
    boardex::LibraryGuard guard;
    std::lock_guard<std::mutex> lock(tableMutex_);
    Tickets t{packetCalls.started, pnpCalls.started};
    int s = boardex::resolveDevice(device);
    if (s >= 0) {
        BoardSlot& b = boardex::slotAt(s);
        for (int i = 0; i < kSlotCallbacks; ++i) {
            if (b.callbacks[i] == function && b.callbackUsers[i] == user) {
                b.callbacks[i] = nullptr;
                b.callbackUsers[i] = nullptr;
                std::fprintf(stderr, "Halvane: Clear callback for device %08x index %d\n", unsigned(device), s);
                break;
            }
        }
    }
    for (int i = 0; i < kPnpCallbacks; ++i) {
        if (nuvraBoardState.pnpCallbacks[i] &&
            reinterpret_cast<void*>(nuvraBoardState.pnpCallbacks[i]) == reinterpret_cast<void*>(function) &&
            nuvraBoardState.pnpUsers[i] == user) {
            nuvraBoardState.pnpCallbacks[i] = nullptr;
            nuvraBoardState.pnpUsers[i] = nullptr;
            std::fprintf(stderr, "Halvane: Clear PNP callback %p\n", reinterpret_cast<void*>(function));
        }
    }
    return t;
}

} // namespace

void nuvraSetCallback(int device, PacketCallbackFn function, void* user)
{
    int s = boardex::resolveDevice(device);
    if (s < 0 || !function)
        return;
    boardex::LibraryGuard guard;
    removeCallback(device, function, user);
    std::lock_guard<std::mutex> lock(tableMutex_);
    BoardSlot& b = boardex::slotAt(s);
    for (int i = 0; i < kSlotCallbacks; ++i) {
        if (b.callbacks[i])
            continue;
        b.callbacks[i] = function;
        b.callbackUsers[i] = user;
        std::fprintf(stderr, "Halvane: Setting callback %p for device 0x%08x on index %d\n",
                     reinterpret_cast<void*>(function), unsigned(device), s);
        return;
    }
}

void nuvraClearCallback(int device, PacketCallbackFn function, void* user)
{
    if (!boardex::libraryInitialised())
        return;
    const Tickets t = removeCallback(device, function, user);
    // Without any lock, as a callback may call into the library. A callback
    // that clears on one of the library's threads does not wait (for itself
    // or for the other thread), nor does a thread holding the cross-process
    // lock, which a callback may be waiting for.
    const int* depth = static_cast<const int*>(pthread_getspecific(nuvraBoardState.lockDepthKey));
    if ((depth && *depth > 0) || isSelf(nuvraBoardState.callbackThread) || isSelf(nuvraBoardState.pnpThread))
        return;
    packetCalls.waitFor(t.packet);
    pnpCalls.waitFor(t.pnp);
}

void nuvraSetPnpCallback(PnpCallbackFn function, void* user)
{
    if (!boardex::libraryInitialised() || !function)
        return;
    boardex::LibraryGuard guard;
    removeCallback(0, reinterpret_cast<PacketCallbackFn>(reinterpret_cast<void*>(function)), user);
    for (int i = 0; i < kPnpCallbacks; ++i) {
        if (nuvraBoardState.pnpCallbacks[i])
            continue;
        nuvraBoardState.pnpCallbacks[i] = function;
        nuvraBoardState.pnpUsers[i] = user;
        return;
    }
}

int nuvraOpenSynchronousChannel(int device, PacketCallbackFn function, void* user)
{
    int s = boardex::resolveDevice(device);
    if (s < 0)
        return -1;
    boardex::LibraryGuard guard;
    std::lock_guard<std::mutex> lock(tableMutex_);
    BoardSlot& b = boardex::slotAt(s);
    // The channel takes the place of the callback for a program that reads synchronously.
    for (int i = 0; i < kSlotCallbacks; ++i) {
        if (function && b.callbacks[i] == function && b.callbackUsers[i] == user) {
            b.callbacks[i] = nullptr;
            b.callbackUsers[i] = nullptr;
            break;
        }
    }
    if (b.channelCount >= kSlotChannels)
        return -1;
    for (SynchronousChannel& c : b.channels) {
        if (c.readFd >= 0 || c.writeFd >= 0)
            continue;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        // The callback thread waits on a full pipe by poll, so that a stop can end the wait.
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        c.readFd = fds[0];
        c.writeFd = fds[1];
        ++b.channelCount;
        return fds[0];
    }
    return -1;
}

void nuvraCloseSynchronousChannel(int device, int descriptor)
{
    int s = boardex::resolveDevice(device);
    // A channel outlives the closing of its device until the program closes it.
    if (s < 0 && boardex::libraryInitialised() && device >= 0 && device < kBoardSlots)
        s = device;
    if (s < 0 || descriptor < 0)
        return;
    boardex::LibraryGuard guard;
    std::lock_guard<std::mutex> lock(tableMutex_);
    BoardSlot& b = boardex::slotAt(s);
    for (SynchronousChannel& c : b.channels) {
        if (c.readFd != descriptor)
            continue;
        close(c.readFd);
        if (c.writeFd >= 0)
            close(c.writeFd);
        c.readFd = c.writeFd = -1;
        if (b.channelCount > 0)
            --b.channelCount;
    }
}

static ssize_t readFully(int fd, unsigned char* buffer, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return got > 0 ? ssize_t(got) : n;
        got += size_t(n);
    }
    return ssize_t(got);
}

int nuvraReadSynchronousPacket(int device, int descriptor, unsigned char* buffer, int size, int ms)
{
    if (boardex::resolveDevice(device) < 0 || descriptor < 0)
        return -1;
    pollfd p{descriptor, POLLIN, 0};
    int ready;
    do
        ready = poll(&p, 1, ms < 0 ? 0 : ms);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return ready;
    int length = 0;
    ssize_t n = readFully(descriptor, reinterpret_cast<unsigned char*>(&length), sizeof length);
    if (n == 0) {
        errno = ENODEV;   // the device closed: no more records will come
        return -1;
    }
    if (n < 0)
        return int(n);
    if (n != ssize_t(sizeof length) || length < 0)
        return -1;
    int stored = 0;
    if (buffer && size > 0) {
        int want = length < size ? length : size;
        n = readFully(descriptor, buffer, size_t(want));
        if (n != want)
            return -1;
        stored = want;
    }
    // The rest of a record larger than the buffer is dropped.
    unsigned char rest[512];
    for (int left = length - stored; left > 0;) {
        int chunk = left < int(sizeof rest) ? left : int(sizeof rest);
        n = readFully(descriptor, rest, size_t(chunk));
        if (n != chunk)
            return -1;
        left -= chunk;
    }
    return stored;
}

void* threadAsyncReader(void* state)
{
    NuvraBoardState* st = state ? static_cast<NuvraBoardState*>(state) : &nuvraBoardState;
    storeHandle(st->readerThread, pthread_self());
    pollfd fds[kBoardSlots + 1];
    int slotOf[kBoardSlots];
    int count = 0;
    int timeout = 60000;
    int bufferSize = kLocalRingSize;
    uint32_t mask = 0;
    for (int s = 0; s < kBoardSlots; ++s) {
        if (!boardex::slotOpen(s))
            continue;
        BoardSlot& b = st->slots[s];
        fds[count] = {b.dataSocket, POLLIN, 0};
        slotOf[count++] = s;
        // A time-out of 0 would turn the poll into a busy loop; the stop
        // descriptor ends the wait anyway.
        timeout = b.timeoutMs > 0 ? b.timeoutMs : -1;
        mask |= 1u << s;
        if (!b.ring) {
            int size = b.isVirtual ? kHubRingSize : kLocalRingSize;
            b.ring = static_cast<uint8_t*>(std::malloc(size_t(size)));
            b.ringSize = b.ring ? size : 0;
            b.ringReadPos = b.ringCount = 0;
        }
        if (b.ringSize > bufferSize)
            bufferSize = b.ringSize;
    }
    fds[count] = {stopFd(), POLLIN, 0};
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(size_t(bufferSize)));
    readerSlots = mask;
    eventSet(&EventThreadReady, kEventWork);

    int last = -1;
    bool running = count > 0 && buffer;
    while (running) {
        if (poll(fds, nfds_t(count + 1), timeout) <= 0)
            continue;
        if (fds[count].revents)
            break;   // asked to stop
        for (int i = 0; i < count && running; ++i) {
            const short events = fds[i].revents;
            if (!events)
                continue;
            const int s = slotOf[i];
            last = s;
            if (events & (POLLERR | POLLHUP | POLLNVAL)) {
                // A hub reset or hung up: no read tells of it any more.
                if (st->slots[s].isVirtual.load())
                    requestPnp(kEventWork);
                running = false;
                break;
            }
            if (!(events & POLLIN))
                continue;
            do {
                int length = nuvraReadPacket(s, buffer, bufferSize);
                if (length > 0) {
                    queuePacket(s, buffer, length);
                    continue;
                }
                if (length == 0)
                    break;
                const int error = errno;
                const bool hub = st->slots[s].isVirtual.load();
                if (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT)
                    break;
                if (error == EBADF || error == ENODEV) {
                    if (hub)
                        requestPnp(kEventWork);
                } else {
                    std::fprintf(stderr, "Error when reading : %s\n", std::strerror(error));
                    if (hub && (error == ENOTSOCK || error == ECONNRESET))
                        touchPnpFile();
                }
                running = false;
            } while (running && nuvraDecodePacket(s, nullptr, 0, 0) > 0);
        }
        wakeForRun();
    }
    storeHandle(st->readerThread, 0);
    std::free(buffer);
    std::fprintf(stderr, "Halvane: Stopping for device %d\n", last);
    return nullptr;
}

void* threadCallbackProcessor(void*)
{
    // A program that closes its end of a channel must not kill the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    eventSet(&EventThreadReady, kEventWork);
    HandOff& q = handOff;
    // A stop leaves what is still queued for the next callback thread.
    while (!q.stop.load()) {
        const uint32_t head = q.head.load(std::memory_order_relaxed);
        if (head == q.tail.load()) {
            q.sleeping.store(1);
            if (head == q.tail.load() && !q.stop.load())
                nuvra::futexWait(&q.sleeping, 1);
            q.sleeping.store(0, std::memory_order_relaxed);
            continue;
        }
        // Taken: its place stays this thread's until the next one is taken,
        // and the packet before it is done with.
        HandOffEntry& e = q.entries[head % kRingPlaces];
        q.head.store(head + 1);
        // The reader waits for half the ring, so that it takes a run at a time.
        if (q.wantRoom.load() && q.tail.load(std::memory_order_relaxed) - (head + 1) <= uint32_t(kQueueCapacity / 2) &&
            q.wantRoom.exchange(0))
            nuvra::futexWake(&q.wantRoom, 1);
        deliver(e);
        std::free(e.heap);
        e.heap = nullptr;
    }
    callbackEnded = true;
    return nullptr;
}

void* threadPnpMonitor(void*)
{
    std::fprintf(stderr, "Halvane: File Monitor Starting.\n");
    PollFile(nuvra::kBoardDir, "nuvraboard");
    std::fprintf(stderr, "Halvane: File Monitor Exiting.\n");
    return nullptr;
}

void PollFile(const char* directory, const char* prefix)
{
    if (!directory || !prefix)
        return;
    std::fprintf(stderr, "Halvane: Pollfile: %s\n", directory);
    std::vector<FileEntry> previous, current;
    DirectoryWatch watch(directory, prefix);
    watch.arm();   // before the first scan, so that nothing between the two goes unseen
    eventSet(&EventThreadReady, kEventWork);
    long previousCount = -1;
    // When the last change counts as settled (monotonic ms); -1: none pending.
    // Only the clock ends the settling: the watch may wake the thread for
    // events that change nothing (a device file opened for writing).
    int64_t settledAt = -1;
    unsigned wait = 0;
    unsigned interval = kPnpIntervalMs;
    const size_t prefixLength = std::strlen(prefix);
    for (;;) {
        if (wait != 0) {
            // Between changes only the watch wakes the thread; the settling
            // after a change, and a system without the watch, go by the clock.
            bool filesChanged = false;
            const uint32_t requests =
                waitForChange(watch, watch.armed() && settledAt < 0 ? -1 : int(wait), &filesChanged);
            if (requests & kEventStop)
                break;
            // A lost network hub leaves no trace in the directory: the
            // rescan it asks for is handed on at once.
            if (requests & kEventWork)
                settledAt = boardex::monotonicMs();
        }

        // Every entry is looked at, however many devices there are. A
        // directory that is not there holds no device files.
        DIR* dir = opendir(directory);
        if (dir || errno == ENOENT) {
            current.clear();
            while (dirent* e = dir ? readdir(dir) : nullptr) {
                if (strncasecmp(e->d_name, prefix, prefixLength) != 0)
                    continue;
                std::string path = std::string(directory) + "/" + e->d_name;
                struct stat st;
                if (lstat(path.c_str(), &st) == 0)
                    current.push_back({int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, path});
            }
            if (dir)
                closedir(dir);
            if (previousCount != -1) {
                bool changed = false;
                if (long(current.size()) != previousCount) {
                    std::fprintf(stderr, "Halvane: device change detected. New count %d, old count %d\n",
                                 int(current.size()), int(previousCount));
                    interval = kCountChangeIntervalMs;
                    changed = true;
                } else {
                    for (const FileEntry& c : current) {
                        bool seen = false;
                        for (const FileEntry& p : previous)
                            seen = seen || (p.changed == c.changed && p.path == c.path);
                        if (!seen) {
                            std::fprintf(stderr, "Halvane: device stat change detected.\n");
                            interval = kStatChangeIntervalMs;
                            changed = true;
                        }
                    }
                }
                if (changed)
                    settledAt = boardex::monotonicMs() + int64_t(kSettleLooks) * interval;
            }
            previous.swap(current);
            previousCount = long(previous.size());
        }

        const int64_t now = boardex::monotonicMs();
        if (settledAt >= 0 && now >= settledAt) {
            settledAt = -1;
            doPnpCallback();
            interval = kPnpIntervalMs;
        }
        // While settling: a look every interval, the last one at the deadline.
        wait = settledAt < 0 ? interval : unsigned(std::max<int64_t>(1, std::min<int64_t>(interval, settledAt - now)));
        // A directory made since the last look: watched from now on, and
        // looked at once more for what came before the watch.
        if (!watch.armed() && watch.arm())
            wait = 0;
    }
}

void FileMonitor(void)
{
    PollFile(nuvra::kBoardDir, "nuvraboard");
}

void doPnpCallback(void)
{
    std::fprintf(stderr, "Halvane:nuvralock pnp callback --------------------\n");
    // Before the lock: a packet callback may be waiting for it.
    boardex::stopCallbackThread();
    nuvraLock();
    std::fprintf(stderr, "Halvane: ---- closing prior to pnp callback--------------------\n");
    closeDevices();
    std::fprintf(stderr, "Halvane: ----------- Doing pnp callback --------------------\n");
    PnpCallbackFn functions[kPnpCallbacks] = {};
    void* users[kPnpCallbacks] = {};
    int saved;
    uint64_t ticket;
    {
        boardex::LibraryGuard guard;
        ticket = ++pnpCalls.started;
        saved = refcount;
        for (int i = 0; i < kPnpCallbacks; ++i) {
            functions[i] = nuvraBoardState.pnpCallbacks[i];
            users[i] = nuvraBoardState.pnpUsers[i];
        }
    }
    // The last detach is waiting for this thread: its program wants no more events.
    const bool stopping = pnpRequests.load() & kEventStop;
    for (int i = 0; i < kPnpCallbacks && !stopping; ++i)
        if (functions[i])
            functions[i](users[i]);
    pnpCalls.finish(ticket);
    {
        boardex::LibraryGuard guard;
        refcount = saved;
    }
    nuvraUnlock();
    std::fprintf(stderr, "Halvane:pnp callback Unlocked--------------------\n");
}

int circularQueueInit(CircularQueue* queue, int capacity)
{
    if (!queue || capacity <= 0)
        return -1;
    queue->entries = static_cast<QueuedPacket**>(std::calloc(size_t(capacity), sizeof(QueuedPacket*)));
    queue->head = 0;
    queue->count = 0;
    queue->capacity = queue->entries ? capacity : 0;
    pthread_mutex_init(&queue->mutex, nullptr);
    return queue->entries ? 0 : -1;
}

bool circularQueuePush(CircularQueue* queue, QueuedPacket* packet)
{
    if (!queue)
        return false;
    pthread_mutex_lock(&queue->mutex);
    bool stored = queue->count < queue->capacity;
    if (stored) {
        queue->entries[(queue->head + queue->count) % queue->capacity] = packet;
        ++queue->count;
    }
    pthread_mutex_unlock(&queue->mutex);
    return stored;
}

QueuedPacket* circularQueuePop(CircularQueue* queue)
{
    if (!queue)
        return nullptr;
    pthread_mutex_lock(&queue->mutex);
    QueuedPacket* packet = nullptr;
    if (queue->count > 0) {
        packet = queue->entries[queue->head];
        queue->head = (queue->head + 1) % queue->capacity;
        --queue->count;
    }
    pthread_mutex_unlock(&queue->mutex);
    return packet;
}

int circularQueueSize(CircularQueue* queue)
{
    if (!queue)
        return 0;
    pthread_mutex_lock(&queue->mutex);
    int size = queue->count;
    pthread_mutex_unlock(&queue->mutex);
    return size;
}
