// The socket server through which client programs reach one board: a local
// stream socket per board (/tmp/nuvraboard/data.<port>.socket), one thread per
// client, frames of one length byte and up to 255 bytes from the client, board
// packets to the client, and an acknowledgement datagram after each handled
// frame once the client has registered its number with "\UDP %d".
//
// Board packets go out without blocking: the processing thread sends straight
// to a client whose output buffer is empty and queues the rest; one writer
// thread per board drains the buffers as the clients' sockets take them.
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class NuvraDevice;

class SocketDeviceInterface {
public:
    explicit SocketDeviceInterface(NuvraDevice* device) : device_(device) {}
    ~SocketDeviceInterface() { Destroy(); }
    SocketDeviceInterface(const SocketDeviceInterface&) = delete;
    SocketDeviceInterface& operator=(const SocketDeviceInterface&) = delete;

    // Starts the server once; returns its port, 0 when no port was free.
    int Create();
    // Stops the server, disconnects every client and waits for their threads.
    void Destroy();

    // Sends a packet to every client; a client that cannot take it is dropped.
    void ForwardDeviceData(const unsigned char* packet, unsigned char length);
    // The same in two steps, so that a run of packets reaches each client in
    // one call: queue each packet, then flush once the run is over.
    void QueueDeviceData(const unsigned char* packet, unsigned char length);
    void FlushDeviceData();
    // Handles one frame of a client: board data or a service command.
    void ForwardClientData(int client, unsigned char* frame, unsigned char length, int* ackNumber);

    void AddClient(int socket);
    void RemoveClient(int socket);

    int port();
    bool running();
    size_t clientCount();
    // A thread of the server was left running by Destroy: the server (and its
    // board) must stay in memory.
    bool hasStrayThreads() const { return strayThreads_; }
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    void LockDeviceWrite() { writeMutex_.lock(); }
    void UnlockDeviceWrite() { writeMutex_.unlock(); }

    // Bit k set: port 6800 + k is taken by some board of this process.
    static uint32_t m_nSocketPortsInUseMask;

    // A client whose queued packets make no progress for this long is dropped.
    static constexpr int kStallLimitMs = 1000;
    // Bytes queued for one client beyond what its socket holds; more drops it.
    static constexpr size_t kMaxPendingBytes = 1 << 20;

private:
    struct Client {
        int socket;
        uint64_t serial;                    // epoll key: never reused by a later client
        std::vector<unsigned char> output;  // queued bytes from outputStart on
        size_t outputStart = 0;
        int64_t progressMs = 0;             // last time the queue began or moved
        bool armed = false;                 // in the writer's epoll set
        size_t pending() const { return output.size() - outputStart; }
    };

    static void* ServerThread(void* self);
    static void* ClientThread(void* record);
    static void* WriterThread(void* self);
    void ServerLoop();
    void ClientLoop(int socket, uid_t uid);
    void WriterLoop();
    void ClientThreadEnded();
    bool StartWriter();
    void StopWriter();
    // sentTo gets the identity of the socket file the acknowledgement went to.
    void SendAck(int ackSocket, int number, uid_t uid, bool newNumber, struct stat* sentTo);

    // Under mutex_.
    std::vector<std::unique_ptr<Client>>::iterator find(int socket);
    // Hands a queue its socket cannot take yet to the writer; false when the
    // client had to be dropped.
    bool Arm(Client& client);
    // Sends what is queued; false when the client had to be dropped.
    bool Flush(Client& client, int64_t nowMs);
    void Drop(Client& client, int ret, int size, int error);
    void Disarm(Client& client);

    NuvraDevice* device_;
    bool running_ = false;
    int port_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;   // in connection order
    uint64_t nextSerial_ = 1;
    unsigned long drops_ = 0;
    bool unflushed_ = false;                // packets queued since the last flush
    int listenSocket_ = -1;
    pthread_t serverThread_{};
    bool serverStarted_ = false;
    bool portReleased_ = false;        // the port's bit has been given back
    std::atomic<bool> strayThreads_{false};
    std::recursive_mutex mutex_;            // guards running_, port_, clients_, listenSocket_, the writer's fields
    std::recursive_mutex writeMutex_;       // serialises writes to the board

    // The writer: an epoll set of the clients with queued bytes and an eventfd
    // that wakes it to stop or to take up a deadline while it sleeps unbounded.
    int epoll_ = -1;
    int wake_ = -1;
    pthread_t writerThread_{};
    bool writerStarted_ = false;
    bool writerStop_ = false;
    bool writerIdle_ = false;

    // The start-up handshake and the count of client threads still running.
    std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    bool portChosen_ = false;
    int clientThreads_ = 0;
};
