/*
 * Supplies the defaults of a device without special abilities, and reports a connection change
 * once, when the flag really flips.
 */
#include "Device.h"

namespace Nuvrasystem {

QString Device::name() const
{
    return QString();
}

Device::SubType Device::subType() const
{
    return SubType_None;
}

bool Device::enableRemoteControl()
{
    return false;
}

bool Device::disableRemoteControl()
{
    return false;
}

void Device::setConnected(bool connected)
{
    if (connected == m_connected)
        return;
    m_connected = connected;
    // The parameter hides the signal of the same name, so `this->` is needed.
    if (connected)
        emit this->connected(this);
    else
        emit disconnected(this);
}

} // namespace Nuvrasystem
