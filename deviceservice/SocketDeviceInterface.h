// The socket server through which client programs reach one board: a local
// stream socket per board (/tmp/nuvraboard/data.<port>.socket), one thread per
// client, frames of one length byte and up to 255 bytes from the client, board
// packets to the client, and an acknowledgement datagram after each handled
// frame once the client has registered its number with "\UDP %d".
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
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
    // Handles one frame of a client: board data or a service command.
    void ForwardClientData(int client, unsigned char* frame, unsigned char length, int* ackNumber);

    void AddClient(int socket);
    void RemoveClient(int socket);

    int port();
    bool running();
    size_t clientCount();
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    void LockDeviceWrite() { writeMutex_.lock(); }
    void UnlockDeviceWrite() { writeMutex_.unlock(); }

    // Bit k set: port 6800 + k is taken by some board of this process.
    static uint32_t m_nSocketPortsInUseMask;

private:
    static void* ServerThread(void* self);
    static void* ClientThread(void* record);
    void ServerLoop();
    void ClientLoop(int socket);
    void ClientThreadEnded();

    NuvraDevice* device_;
    bool running_ = false;
    int port_ = 0;
    std::vector<int> clients_;              // in connection order
    int listenSocket_ = -1;
    pthread_t serverThread_{};
    bool serverStarted_ = false;
    bool portReleased_ = false;        // the port's bit has been given back
    std::recursive_mutex mutex_;            // guards running_, port_, clients_, listenSocket_
    std::recursive_mutex writeMutex_;       // serialises writes to the board

    // The start-up handshake and the count of client threads still running.
    std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    bool portChosen_ = false;
    int clientThreads_ = 0;
};
