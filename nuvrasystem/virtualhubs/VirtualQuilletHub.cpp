#include "VirtualQuilletHub.h"

namespace Nuvrasystem {

VirtualQuilletHub::VirtualQuilletHub(NuvraSystem* system, int handle, bool connected, int productId, QString url,
                                     QString hubName, QString user, QString password,
                                     AvailabilityChanged availabilityChanged)
    : VirtualTwoPointFourGHzHub(system, handle, 0, connected, productId, QString())
    , m_hubName(hubName)
    , m_url(url)
    , m_user(user)
    , m_password(password)
    , m_availabilityChanged(availabilityChanged)
{
}

void VirtualQuilletHub::verifyAndInitialize()
{
}

bool VirtualQuilletHub::startQuilletSession()
{
    return false;
}

bool VirtualQuilletHub::isQuilletHub()
{
    return true;
}

PresenterClient* VirtualQuilletHub::quilletPresenterClient()
{
    return nullptr;
}

quint64 VirtualQuilletHub::serialNumber()
{
    return m_serial;
}

} // namespace Nuvrasystem
