#include "SocketDeviceInterface.h"

#include "Log.h"
#include "NuvraBoardProtocol.h"
#include "NuvraDevice.h"
#include "ThreadStop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

uint32_t SocketDeviceInterface::m_nSocketPortsInUseMask = 0;

namespace {

// The port mask is shared by every board of the process.
std::mutex& portMutex()
{
    static std::mutex m;
    return m;
}

struct ClientRecord {
    SocketDeviceInterface* server;
    int socket;
    uid_t uid;
};

bool fillAddress(sockaddr_un* address, const char* path)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    return std::snprintf(address->sun_path, sizeof address->sun_path, "%s", path) < int(sizeof address->sun_path);
}

// Reads exactly length bytes, appending after those already there. False when
// the peer closed or the read failed before all arrived. Waits in poll, which
// only input wakes: a thread asleep in recv would also be woken each time the
// peer reads what the board sent it.
bool readFully(int socket, unsigned char* buffer, size_t length)
{
    size_t have = 0;
    while (have < length) {
        pollfd p{socket, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        ssize_t n = recv(socket, buffer + have, length - have, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        have += size_t(n);
    }
    return true;
}

// The client's ack socket, opened without following a link, when it is a
// socket of the client's own; -1 otherwise.
int openOwnAckSocket(const char* path, uid_t uid, bool* foreign)
{
    *foreign = false;
    int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != uid) {
        *foreign = true;
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int SocketDeviceInterface::port()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return port_;
}

bool SocketDeviceInterface::running()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return running_;
}

size_t SocketDeviceInterface::clientCount()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return clients_.size();
}

int SocketDeviceInterface::Create()
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (running_)
            return port_;
    }
    hvlog(1, kLogDevice, "Creating socket server for %p\n", static_cast<void*>(this));
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        portChosen_ = false;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (serverStarted_)
            return 0;   // a server that failed to start its socket keeps its thread until Destroy
        portReleased_ = false;
    }
    if (pthread_create(&serverThread_, nullptr, &SocketDeviceInterface::ServerThread, this) != 0) {
        hvlog(1, kLogDevice, "Cannot start the socket server thread.\n");
        return 0;
    }
    serverStarted_ = true;
    // Wait until the thread has chosen its port and is listening, or has given up.
    std::unique_lock<std::mutex> state(stateMutex_);
    stateChanged_.wait_for(state, std::chrono::seconds(5), [this] { return portChosen_; });
    state.unlock();
    return running() ? port() : 0;
}

void* SocketDeviceInterface::ServerThread(void* self)
{
    static_cast<SocketDeviceInterface*>(self)->ServerLoop();
    return nullptr;
}

void SocketDeviceInterface::ServerLoop()
{
    auto announce = [this] {
        std::lock_guard<std::mutex> state(stateMutex_);
        portChosen_ = true;
        stateChanged_.notify_all();
    };

    int chosen = 0;
    {
        std::lock_guard<std::mutex> ports(portMutex());
        for (int k = 0; k < nuvra::kPortCount; ++k) {
            if (!(m_nSocketPortsInUseMask & (1u << k))) {
                m_nSocketPortsInUseMask |= 1u << k;
                chosen = nuvra::kFirstPort + k;
                break;
            }
        }
    }
    if (chosen == 0) {
        announce();
        return;
    }
    hvlog(1, kLogClient, "Free port for device : %d\n", chosen);

    char path[108];
    std::snprintf(path, sizeof path, nuvra::kDataSocketFormat, chosen);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = listener >= 0;
    if (!ok)
        std::perror("socket:");
    if (ok) {
        int yes = 1;
        if (setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0)
            std::perror("SO_REUSEADDR");
        struct linger lg = {1, 30};
        if (setsockopt(listener, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0)
            std::perror("SO_LINGER ");
        unlink(path);   // a stale socket file or whatever was planted there; never followed
        sockaddr_un address;
        fillAddress(&address, path);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::perror("SOCKET: bind() ");
            ok = false;
        } else {
            // The directory is sticky, so nobody else can swap this file before the mode change.
            if (fchmodat(AT_FDCWD, path, 0777, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOTSUP)
                chmod(path, 0777);
            if (listen(listener, 5) != 0) {
                std::perror("SOCKET: listen() ");
                ok = false;
            }
        }
    }
    if (ok && !StartWriter()) {
        hvlog(1, kLogDevice, "Cannot start the socket writer for port %d.\n", chosen);
        ok = false;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        port_ = chosen;
        listenSocket_ = listener;
        running_ = ok;
    }
    announce();

    while (running()) {
        std::printf("SOCKET: Waiting for server connection\n");
        std::fflush(stdout);
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            if (!running())
                break;
            std::printf("Error: server socket %d, port %d\n", listener, chosen);
            std::perror("Halvane: socket accept()");
            sleep(1);
            continue;
        }
        std::printf("SOCKET: Incoming server connection\n");
        std::fflush(stdout);
        if (!running()) {
            close(client);
            break;
        }
        AddClient(client);
    }

    unlink(path);
    hvlog(1, kLogClient, "Exiting server on port %d\n", chosen);
    Destroy();
}

void SocketDeviceInterface::AddClient(int s)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!running_) {
        close(s);
        return;
    }
    // The socket is non-blocking: the 1 s rule for a client that does not
    // read is kept by its queue (kStallLimitMs), not by a send time-out.
    struct ucred peer = {};
    socklen_t size = sizeof peer;
    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        peer.uid = uid_t(-1);   // nobody's: such a client gets no acknowledgements
    auto client = std::make_unique<Client>();
    client->socket = s;
    client->serial = nextSerial_++;
    clients_.push_back(std::move(client));
    hvlog(1, kLogClient, "Adding 1 client on socket %d, %ld clients\n", s, long(clients_.size()));
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        ++clientThreads_;
    }
    auto* record = new ClientRecord{this, s, peer.uid};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &SocketDeviceInterface::ClientThread, record) != 0) {
        delete record;
        RemoveClient(s);
        close(s);
        ClientThreadEnded();
        return;
    }
    pthread_detach(thread);
}

void* SocketDeviceInterface::ClientThread(void* record)
{
    ClientRecord r = *static_cast<ClientRecord*>(record);
    delete static_cast<ClientRecord*>(record);
    r.server->ClientLoop(r.socket, r.uid);
    r.server->ClientThreadEnded();
    return nullptr;
}

void SocketDeviceInterface::ClientThreadEnded()
{
    std::lock_guard<std::mutex> state(stateMutex_);
    --clientThreads_;
    stateChanged_.notify_all();
}

// The client's socket belongs to this thread: other paths only shut it down,
// and this thread closes it once, after its last use.
void SocketDeviceInterface::ClientLoop(int s, uid_t uid)
{
    const int serverPort = port();
    hvlog(1, kLogClient, "New client instance on port %d\n", serverPort);
    int ack = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ack < 0)
        hvlog(2, kLogAny, "ERROR: ack socket not created\n");
    int number = 0;
    struct stat ackFile = {};   // the socket file the last acknowledgement went to

    unsigned char frame[nuvra::kMaxFrame + 1];
    for (;;) {
        unsigned char length = 0;
        if (!readFully(s, &length, 1))
            break;
        if (length == 0)
            continue;
        // A client that closes mid-frame leaves nothing behind: the frame is dropped whole.
        if (!readFully(s, frame, length))
            break;
        frame[length] = 0;
        const int registered = number;
        ForwardClientData(s, frame, length, &number);
        if (number != 0 && ack >= 0)
            SendAck(ack, number, uid, number != registered, &ackFile);
    }

    RemoveClient(s);
    // Only this thread hands s to the board, so nothing can make s the owner
    // again between here and the close that frees the number for reuse.
    LockDeviceWrite();
    if (device_) {
        device_->EndFirmwareExclusiveOf(s);
        device_->EndCalibrationModeOf(s);
    }
    UnlockDeviceWrite();
    close(s);
    if (ack >= 0)
        close(ack);
    if (number != 0) {
        char path[108];
        std::snprintf(path, sizeof path, nuvra::kAckSocketFormat, number);
        bool foreign = false;
        int own = openOwnAckSocket(path, uid, &foreign);
        struct stat st;
        // Only the socket this client was acknowledged on: a later connection
        // of the same user may have bound the same number since.
        if (own >= 0 && fstat(own, &st) == 0 && st.st_dev == ackFile.st_dev && st.st_ino == ackFile.st_ino)
            unlink(path);   // the directory is sticky: only that user can have swapped the file since
        if (own >= 0)
            close(own);
    }
    hvlog(1, kLogClient, "Exiting client instance on port %d\n", serverPort);
}

// Acknowledgements go only to a socket of the registering client's own user,
// checked on the descriptor that the datagram is then sent through, and never
// wait: a client whose ack socket is full loses that acknowledgement.
void SocketDeviceInterface::SendAck(int ackSocket, int number, uid_t uid, bool newNumber, struct stat* sentTo)
{
    char path[108];
    std::snprintf(path, sizeof path, nuvra::kAckSocketFormat, number);
    bool foreign = false;
    int own = openOwnAckSocket(path, uid, &foreign);
    if (own < 0) {
        if (!foreign)
            std::perror("Halvane: ERROR: ack socket not sent\n");
        else if (newNumber)
            hvlog(2, kLogAny, "ERROR: %s is not a socket of the client's user %d\n", path, int(uid));
        return;
    }
    nuvra::AckDatagram datagram = number;
    sockaddr_un address;
    char through[64];
    std::snprintf(through, sizeof through, "/proc/self/fd/%d", own);
    fillAddress(&address, through);
    ssize_t sent = sendto(ackSocket, &datagram, sizeof datagram, MSG_NOSIGNAL | MSG_DONTWAIT,
                          reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (sent < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // No /proc: the path itself, whose owner was checked just now in the sticky directory.
        fillAddress(&address, path);
        sent = sendto(ackSocket, &datagram, sizeof datagram, MSG_NOSIGNAL | MSG_DONTWAIT,
                      reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (sent != sizeof datagram)
        std::perror("Halvane: ERROR: ack socket not sent\n");
    else if (fstat(own, sentTo) != 0)
        *sentTo = {};
    close(own);
}

void SocketDeviceInterface::ForwardClientData(int client, unsigned char* frame, unsigned char length, int* ackNumber)
{
    if (!running() || !device_ || length == 0)
        return;
    // The exclusive state changes only under the device-write lock.
    LockDeviceWrite();
    if (device_->firmwareExclusive() || frame[0] != nuvra::kServiceCommandPrefix) {
        device_->CheckForFirmwareUpgradeCommand(reinterpret_cast<const char*>(frame), length, client);
        if (device_->AllowClientCommand(client))
            device_->write(frame, length);
        UnlockDeviceWrite();
        return;
    }
    UnlockDeviceWrite();
    hvlog(4, kLogClient, "Internal command : %s\n", reinterpret_cast<const char*>(frame));
    if (length >= 4 && std::memcmp(frame, "\\UDP", 4) == 0) {
        *ackNumber = length > 5 ? std::atoi(reinterpret_cast<const char*>(frame) + 5) : 0;
        return;
    }
    device_->ioctl(frame, length, client);
}

void SocketDeviceInterface::ForwardDeviceData(const unsigned char* packet, unsigned char length)
{
    QueueDeviceData(packet, length);
    FlushDeviceData();
}

// A packet goes to each client whole and in order, after what is queued for
// it. A client that cannot take it (its queue stuck for the stall limit, or
// full) is dropped; the others never wait for it.
void SocketDeviceInterface::QueueDeviceData(const unsigned char* packet, unsigned char length)
{
    if (!packet || length == 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!running_ || !device_ || clients_.empty())
        return;
    const int64_t now = monotonicMs();
    for (size_t i = 0; i < clients_.size();) {
        Client& c = *clients_[i];
        if (c.pending() > 0 && now - c.progressMs >= kStallLimitMs) {
            Drop(c, -1, int(length), EAGAIN);   // the list shrinks: the next client is now at i
            continue;
        }
        if (c.pending() + length > kMaxPendingBytes) {
            Drop(c, -1, int(length), ENOBUFS);
            continue;
        }
        if (c.pending() == 0)
            c.progressMs = now;
        c.output.insert(c.output.end(), packet, packet + length);
        unflushed_ = true;
        ++i;
    }
}

// Each client's queue goes out in one call; what its socket cannot take yet
// is left to the writer.
void SocketDeviceInterface::FlushDeviceData()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!unflushed_)
        return;
    unflushed_ = false;
    const int64_t now = monotonicMs();
    for (size_t i = 0; i < clients_.size();) {
        Client& c = *clients_[i];
        if (c.armed || c.pending() == 0) {   // an armed queue is the writer's to send
            ++i;
            continue;
        }
        if (!Flush(c, now) || (c.pending() > 0 && !Arm(c)))
            continue;   // dropped: the next client is now at i
        ++i;
    }
}

std::vector<std::unique_ptr<SocketDeviceInterface::Client>>::iterator SocketDeviceInterface::find(int socket)
{
    auto it = clients_.begin();
    while (it != clients_.end() && (*it)->socket != socket)
        ++it;
    return it;
}

bool SocketDeviceInterface::Arm(Client& c)
{
    if (c.armed)
        return true;
    epoll_event event = {};
    event.events = EPOLLOUT;
    event.data.u64 = c.serial;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, c.socket, &event) != 0) {
        Drop(c, -1, int(c.pending()), errno);
        return false;
    }
    c.armed = true;
    if (writerIdle_) {
        // The writer sleeps without a deadline: let it take this client's.
        writerIdle_ = false;
        uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0)
            hvlog(2, kLogAny, "ERROR: socket writer not woken: %s\n", std::strerror(errno));
    }
    return true;
}

bool SocketDeviceInterface::Flush(Client& c, int64_t nowMs)
{
    while (c.pending() > 0) {
        ssize_t sent = send(c.socket, c.output.data() + c.outputStart, c.pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            c.outputStart += size_t(sent);
            c.progressMs = nowMs;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        Drop(c, int(sent), int(c.pending()), sent < 0 ? errno : EPIPE);
        return false;
    }
    constexpr size_t kKeep = 64 * 1024;
    if (c.pending() == 0) {
        c.output.clear();
        c.outputStart = 0;
        if (c.output.capacity() > kKeep)
            std::vector<unsigned char>().swap(c.output);
        Disarm(c);
    } else if (c.outputStart >= kKeep && c.outputStart * 2 >= c.output.size()) {
        c.output.erase(c.output.begin(), c.output.begin() + long(c.outputStart));
        c.outputStart = 0;
    }
    return true;
}

void SocketDeviceInterface::Drop(Client& c, int ret, int size, int error)
{
    const int s = c.socket;
    hvlog(1, kLogAny, "forward socket[%d] data error : ret %d, sz %d\n", s, ret, size);
    errno = error;
    std::perror("Halvane: data error writing to socket:");
    ++drops_;
    hvlog(1, kLogAny, "client %d dropped, %zu bytes pending (%lu drops on port %d)\n", s, c.pending(), drops_,
          port_);
    RemoveClient(s);
}

void SocketDeviceInterface::Disarm(Client& c)
{
    if (!c.armed)
        return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.socket, nullptr);
    c.armed = false;
}

bool SocketDeviceInterface::StartWriter()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = 0;   // client serials start at 1
    writerStop_ = false;
    writerIdle_ = false;
    if (epoll_ >= 0 && wake_ >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) == 0 &&
        pthread_create(&writerThread_, nullptr, &SocketDeviceInterface::WriterThread, this) == 0) {
        writerStarted_ = true;
        return true;
    }
    if (epoll_ >= 0)
        close(epoll_);
    if (wake_ >= 0)
        close(wake_);
    epoll_ = wake_ = -1;
    return false;
}

void SocketDeviceInterface::StopWriter()
{
    pthread_t writer;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!writerStarted_)
            return;
        writerStarted_ = false;
        writerStop_ = true;
        writer = writerThread_;
        uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0)
            hvlog(2, kLogAny, "ERROR: socket writer not woken: %s\n", std::strerror(errno));
    }
    if (!JoinWithin(writer, "The socket writer thread")) {
        strayThreads_ = true;
        return;   // it still waits on the epoll set and the eventfd
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    close(epoll_);
    close(wake_);
    epoll_ = wake_ = -1;
}

void* SocketDeviceInterface::WriterThread(void* self)
{
    static_cast<SocketDeviceInterface*>(self)->WriterLoop();
    return nullptr;
}

// Sends what is queued for each client as its socket takes it, and drops the
// clients whose queue has not moved for the stall limit.
void SocketDeviceInterface::WriterLoop()
{
    epoll_event events[32];
    int ready = 0;
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            if (writerStop_)
                return;
            const int64_t now = monotonicMs();
            for (int k = 0; k < ready; ++k) {
                if (events[k].data.u64 == 0) {
                    uint64_t count;
                    while (read(wake_, &count, sizeof count) > 0) {
                    }
                    continue;
                }
                for (auto& c : clients_) {
                    if (c->serial == events[k].data.u64) {
                        Flush(*c, now);   // may drop c: the scan ends here either way
                        break;
                    }
                }
            }
            for (size_t i = 0; i < clients_.size();) {
                Client& c = *clients_[i];
                if (c.pending() == 0) {
                    ++i;
                    continue;
                }
                const int64_t left = c.progressMs + kStallLimitMs - now;
                if (left <= 0) {
                    Drop(c, -1, int(c.pending()), EAGAIN);
                    continue;
                }
                timeout = timeout < 0 ? int(left) : std::min(timeout, int(left));
                ++i;
            }
            writerIdle_ = timeout < 0;
        }
        ready = epoll_wait(epoll_, events, 32, timeout);
        if (ready < 0)
            ready = 0;
    }
}

void SocketDeviceInterface::RemoveClient(int s)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = find(s);
    if (it == clients_.end())
        return;
    if (device_)
        device_->removePrivateDataClient(s);
    Disarm(**it);
    shutdown(s, SHUT_RDWR);   // wakes the client thread, which closes the socket
    clients_.erase(it);
    hvlog(1, kLogClient, "Removed 1 client on socket %d, %ld clients\n", s, long(clients_.size()));
}

void SocketDeviceInterface::Destroy()
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (port_ != 0 && !portReleased_) {
            running_ = false;
            portReleased_ = true;
            {
                std::lock_guard<std::mutex> ports(portMutex());
                hvlog(1, kLogDevice, "Destroying socket server for %p %x\n", static_cast<void*>(this),
                      m_nSocketPortsInUseMask);
                if (port_ >= nuvra::kFirstPort && port_ <= nuvra::kLastPort)
                    m_nSocketPortsInUseMask &= ~(1u << (port_ - nuvra::kFirstPort));
            }
            for (auto& c : clients_) {
                hvlog(4, kLogDevice, "Closing client socket %d\n", c->socket);
                if (device_)
                    device_->removePrivateDataClient(c->socket);
                Disarm(*c);
                shutdown(c->socket, SHUT_RDWR);
            }
            clients_.clear();
            if (listenSocket_ >= 0) {
                hvlog(1, kLogDevice, "Closing server socket Port %d\n", port_);
                shutdown(listenSocket_, SHUT_RDWR);
            }
            hvlog(1, kLogDevice, "Destroyed socket server for %p\n", static_cast<void*>(this));
        }
    }
    StopWriter();
    // The server thread ends its loop with this call: whoever stopped it joins
    // it and waits for the clients.
    if (serverStarted_ && pthread_equal(pthread_self(), serverThread_))
        return;
    if (serverStarted_) {
        const bool joined = JoinWithin(serverThread_, "The socket server thread");
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!joined) {
            strayThreads_ = true;   // serverStarted_ stays: no second server beside it
        } else {
            serverStarted_ = false;
            if (listenSocket_ >= 0)
                close(listenSocket_);
            listenSocket_ = -1;
        }
        port_ = 0;
    }
    // Every client socket is shut down, so a client thread ends as soon as it
    // is out of the frame it was handling; the board must outlive them. One
    // stuck in a board write that never completes is left running.
    std::unique_lock<std::mutex> state(stateMutex_);
    auto ended = [this] { return clientThreads_ == 0; };
    if (!stateChanged_.wait_for(state, std::chrono::milliseconds(kThreadStopMs), ended)) {
        hvlog(1, kLogDevice, "%d client threads of %p did not end within %d s; going on without them\n",
              clientThreads_, static_cast<void*>(this), kThreadStopMs / 1000);
        strayThreads_ = true;
    }
}
