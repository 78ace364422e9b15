// One event of the library's event thread and the interface of its receivers.
#pragma once

#include <QByteArray>

namespace Nuvrasystem {

enum EventType : int {
    EventType_Rescan = 0,              // rescan the hubs
    EventType_ReadDeviceLists = 1,     // re-read one hub's registered-device lists
    EventType_AsyncPacket = 2,         // an asynchronous enhanced-device packet
    EventType_GenericAsyncPacket = 3   // a generic asynchronous packet
};

class AbstractAsEventHandler {
public:
    virtual ~AbstractAsEventHandler() = default;
    virtual void handleAsEvent(EventType type, const QByteArray& data) = 0;
};

} // namespace Nuvrasystem
