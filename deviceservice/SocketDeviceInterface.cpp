#include "SocketDeviceInterface.h"

#include "Log.h"
#include "NuvraBoardProtocol.h"
#include "NuvraDevice.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
};

bool fillAddress(sockaddr_un* address, const char* path)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    return std::snprintf(address->sun_path, sizeof address->sun_path, "%s", path) < int(sizeof address->sun_path);
}

// Reads exactly length bytes, appending after those already there. False when
// the peer closed or the read failed before all arrived.
bool readFully(int socket, unsigned char* buffer, size_t length)
{
    size_t have = 0;
    while (have < length) {
        ssize_t n = recv(socket, buffer + have, length - have, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        have += size_t(n);
    }
    return true;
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
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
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
    struct timeval timeout = {1, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    clients_.push_back(s);
    hvlog(1, kLogClient, "Adding 1 client on socket %d, %ld clients\n", s, long(clients_.size()));
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        ++clientThreads_;
    }
    auto* record = new ClientRecord{this, s};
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
    r.server->ClientLoop(r.socket);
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
void SocketDeviceInterface::ClientLoop(int s)
{
    const int serverPort = port();
    hvlog(1, kLogClient, "New client instance on port %d\n", serverPort);
    int ack = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ack < 0)
        hvlog(2, kLogAny, "ERROR: ack socket not created\n");
    int number = 0;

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
        ForwardClientData(s, frame, length, &number);
        if (number != 0 && ack >= 0) {
            char path[108];
            std::snprintf(path, sizeof path, nuvra::kAckSocketFormat, number);
            sockaddr_un address;
            fillAddress(&address, path);
            nuvra::AckDatagram datagram = number;
            if (sendto(ack, &datagram, sizeof datagram, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                       sizeof address) != sizeof datagram)
                std::perror("Halvane: ERROR: ack socket not sent\n");
        }
    }

    RemoveClient(s);
    close(s);
    if (ack >= 0)
        close(ack);
    if (number != 0) {
        char path[108];
        std::snprintf(path, sizeof path, nuvra::kAckSocketFormat, number);
        unlink(path);
    }
    hvlog(1, kLogClient, "Exiting client instance on port %d\n", serverPort);
}

void SocketDeviceInterface::ForwardClientData(int client, unsigned char* frame, unsigned char length, int* ackNumber)
{
    if (!running() || !device_ || length == 0)
        return;
    if (device_->firmwareExclusive() || frame[0] != nuvra::kServiceCommandPrefix) {
        LockDeviceWrite();
        device_->CheckForFirmwareUpgradeCommand(reinterpret_cast<const char*>(frame), length, client);
        if (device_->AllowClientCommand(client))
            device_->write(frame, length);
        UnlockDeviceWrite();
        return;
    }
    hvlog(4, kLogClient, "Internal command : %s\n", reinterpret_cast<const char*>(frame));
    if (length >= 4 && std::memcmp(frame, "\\UDP", 4) == 0) {
        *ackNumber = length > 5 ? std::atoi(reinterpret_cast<const char*>(frame) + 5) : 0;
        return;
    }
    device_->ioctl(frame, length, client);
}

void SocketDeviceInterface::ForwardDeviceData(const unsigned char* packet, unsigned char length)
{
    if (!packet || length == 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!running_ || !device_)
        return;
    for (size_t i = 0; i < clients_.size();) {
        int s = clients_[i];
        ssize_t sent = send(s, packet, length, MSG_NOSIGNAL);
        if (sent != ssize_t(length)) {
            hvlog(1, kLogAny, "forward socket[%d] data error : ret %d, sz %d\n", s, int(sent), int(length));
            std::perror("Halvane: data error writing to socket:");
            RemoveClient(s);   // the list shrinks: the next client is now at i
            continue;
        }
        ++i;
    }
}

void SocketDeviceInterface::RemoveClient(int s)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (*it != s)
            continue;
        if (device_)
            device_->removePrivateDataClient(s);
        shutdown(s, SHUT_RDWR);   // wakes the client thread, which closes the socket
        clients_.erase(it);
        hvlog(1, kLogClient, "Removed 1 client on socket %d, %ld clients\n", s, long(clients_.size()));
        return;
    }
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
            for (int s : clients_) {
                hvlog(4, kLogDevice, "Closing client socket %d\n", s);
                if (device_)
                    device_->removePrivateDataClient(s);
                shutdown(s, SHUT_RDWR);
            }
            clients_.clear();
            if (listenSocket_ >= 0) {
                hvlog(1, kLogDevice, "Closing server socket Port %d\n", port_);
                shutdown(listenSocket_, SHUT_RDWR);
            }
            hvlog(1, kLogDevice, "Destroyed socket server for %p\n", static_cast<void*>(this));
        }
    }
    if (serverStarted_ && !pthread_equal(pthread_self(), serverThread_)) {
        pthread_join(serverThread_, nullptr);
        serverStarted_ = false;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (listenSocket_ >= 0)
            close(listenSocket_);
        listenSocket_ = -1;
        port_ = 0;
    }
    std::unique_lock<std::mutex> state(stateMutex_);
    stateChanged_.wait(state, [this] { return clientThreads_ == 0; });
}
