// The synchronous exchange the control panel pages have with one device: a
// channel of its own receives every packet of the device; a reply is awaited
// by reading and skipping packets until the awaited one or a time-out.
#pragma once

#include <functional>

class NuvraWrapper;

class SynchronousExchange {
public:
    // Opens a channel on the device; isOpen() is false when that failed.
    SynchronousExchange(NuvraWrapper* wrapper, int instance);
    ~SynchronousExchange();
    SynchronousExchange(const SynchronousExchange&) = delete;
    SynchronousExchange& operator=(const SynchronousExchange&) = delete;

    bool isOpen() const { return channel_ >= 0; }
    bool send(const char* command);
    // Reads packets until accept() takes one (true) or no packet comes within
    // timeoutMs (false). accept() sees only the bytes received, cut to the
    // packet's own length byte. A device that keeps sending other packets
    // ends the wait after a budget of a few time-outs.
    bool readUntil(int timeoutMs, const std::function<bool(const unsigned char* packet, int length)>& accept);

private:
    NuvraWrapper* wrapper_;
    int instance_;
    int channel_ = -1;
};
