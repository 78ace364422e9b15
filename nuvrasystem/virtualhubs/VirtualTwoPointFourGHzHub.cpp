#include "VirtualTwoPointFourGHzHub.h"

namespace Nuvrasystem {

VirtualTwoPointFourGHzHub::VirtualTwoPointFourGHzHub(NuvraSystem* system, int handle, quint64 serial,
                                                     bool connected, int productId, QString name)
    : Hub(system, handle, serial, connected, productId)
    , m_name(name)
{
    m_replyTimeout = kReplyTimeoutMs;
}

bool VirtualTwoPointFourGHzHub::isPenPacket(const QByteArray&)
{
    return false;
}

void VirtualTwoPointFourGHzHub::getPenData(const QByteArray&, quint8& penId, int& x, int& y, bool& tip,
                                           bool& barrel, bool& third)
{
    penId = 0;
    x = y = 0;
    tip = barrel = third = false;
}

bool VirtualTwoPointFourGHzHub::isHubBusy()
{
    return m_sessionState != 0;
}

bool VirtualTwoPointFourGHzHub::hasWX7Board() const
{
    return false;
}

bool VirtualTwoPointFourGHzHub::supportsRegistration() const
{
    return false;
}

int VirtualTwoPointFourGHzHub::penCount() const
{
    return 0;
}

bool VirtualTwoPointFourGHzHub::isTouchSupported()
{
    return false;
}

bool VirtualTwoPointFourGHzHub::isEraseSupported()
{
    return false;
}

Hub::Type VirtualTwoPointFourGHzHub::hubType()
{
    return Type_TwoPointFourGHz;
}

bool VirtualTwoPointFourGHzHub::isVirtual()
{
    return true;
}

bool VirtualTwoPointFourGHzHub::getDeviceCount(Device::Type, int* count)
{
    if (count)
        *count = 0;
    return true;
}

bool VirtualTwoPointFourGHzHub::getDeviceList(Device::Type, QList<Device*>*)
{
    return true;
}

bool VirtualTwoPointFourGHzHub::getCompleteDeviceList(QList<Device*>*)
{
    return true;
}

bool VirtualTwoPointFourGHzHub::readRegisteredDevicesLists()
{
    return true;
}

bool VirtualTwoPointFourGHzHub::processPinNamingSessionResponse(const QByteArray&, quint32&, QString&)
{
    return false;
}

quint32 VirtualTwoPointFourGHzHub::getDeviceId(quint32 address)
{
    return address;
}

bool VirtualTwoPointFourGHzHub::setHubBusyCallback(HubBusyCallback, void*)
{
    recordError(Error_NotSupported);
    return false;
}

} // namespace Nuvrasystem
