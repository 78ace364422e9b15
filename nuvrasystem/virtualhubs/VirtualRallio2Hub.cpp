#include "VirtualRallio2Hub.h"

namespace Nuvrasystem {

VirtualRallio2Hub::VirtualRallio2Hub(NuvraSystem* system, int handle, bool connected, int productId,
                                     QString serverUrl, QString hubName, AvailabilityChanged availabilityChanged)
    : VirtualTwoPointFourGHzHub(system, handle, 0, connected, productId, QString())
    , m_hubName(hubName)
    , m_serverUrl(serverUrl)
    , m_availabilityChanged(availabilityChanged)
{
}

bool VirtualRallio2Hub::readUrl(QString&, QString&)
{
    return true;
}

void VirtualRallio2Hub::verifyAndInitialize()
{
}

quint64 VirtualRallio2Hub::serialNumber()
{
    return m_serial;
}

} // namespace Nuvrasystem
