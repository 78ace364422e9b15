// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include "SynchronousExchange.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstring>

namespace {

constexpr int kPacketRoom = 255;
constexpr qint64 kSkippedPacketBudgetMs = 2000;

} // namespace

SynchronousExchange::SynchronousExchange(NuvraWrapper* wrapper, int instance)
    : wrapper_(wrapper)
    , instance_(instance)
{
    // Without a wrapper channel_ stays -1, which makes send() and readUntil() return false at
    // once.
    if (wrapper_)
        channel_ = wrapper_->OpenSynchronousChannel(instance_, nullptr, nullptr);
}

SynchronousExchange::~SynchronousExchange()
{
    if (isOpen())
        wrapper_->CloseSynchronousChannel(instance_, channel_);
}

bool SynchronousExchange::send(const char* command)
{
    return isOpen() && wrapper_->SendCommand(instance_, command) > 0;
}

bool SynchronousExchange::readUntil(int timeoutMs,
                                    const std::function<bool(const unsigned char* packet, int length)>& accept)
{
    if (!isOpen())
        return false;
    QElapsedTimer clock;
    clock.start();
    // The budget is checked between packets only. With a time-out of 500 ms it is 2500 ms, and a
    // last read begun just before that can add another 500.
    const qint64 budget = timeoutMs + kSkippedPacketBudgetMs;
    // One byte more than is ever read, so a zero follows even a full packet.
    unsigned char packet[kPacketRoom + 1];
    while (clock.elapsed() < budget) {
        std::memset(packet, 0, sizeof packet);
        int length = wrapper_->ReadSynchronousPacket(instance_, channel_, packet, kPacketRoom,
                                                     static_cast<unsigned int>(timeoutMs));
        if (length <= 0)
            return false;
        length = std::min(length, kPacketRoom);
        // If 8 bytes arrive and the length byte says 4, accept() gets 4. A length byte of 0 leaves
        // the received length as it is.
        if (packet[0] >= 1)
            length = std::min(length, static_cast<int>(packet[0]));
        if (accept(packet, length))
            return true;
    }
    return false;
}
