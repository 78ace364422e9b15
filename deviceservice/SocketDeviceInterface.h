// The socket server through which client programs reach one board. This file
// holds what the device core needs of it: the connected clients and the
// forwarding of board packets to them.
#pragma once

#include <mutex>
#include <vector>

class NuvraDevice;

class SocketDeviceInterface {
public:
    explicit SocketDeviceInterface(NuvraDevice* device) : device_(device) {}
    SocketDeviceInterface(const SocketDeviceInterface&) = delete;
    SocketDeviceInterface& operator=(const SocketDeviceInterface&) = delete;

    // Sends a packet to every connected client; a client whose send fails is dropped.
    void ForwardDeviceData(const unsigned char* packet, unsigned char length);

    int port() const { return port_; }
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    void LockDeviceWrite() { writeMutex_.lock(); }
    void UnlockDeviceWrite() { writeMutex_.unlock(); }

private:
    NuvraDevice* device_;
    bool running_ = false;
    int port_ = 0;
    std::vector<int> clients_;              // in connection order
    std::recursive_mutex mutex_;            // guards running_, port_, clients_
    std::recursive_mutex writeMutex_;       // serialises writes to the board
};
