// A reply queue of the command exchange: the packet thread stores, the
// waiting thread takes.
#pragma once

class QByteArray;

namespace Nuvrasystem {

class IResponseHandler {
public:
    virtual ~IResponseHandler() = default;
    virtual void reset() = 0;
    // Waits up to timeoutMs for a packet when the queue is empty; packet may be null.
    virtual bool getNextPacket(QByteArray* packet, int timeoutMs) = 0;
    virtual void storePacket(const QByteArray& packet) = 0;
};

} // namespace Nuvrasystem
