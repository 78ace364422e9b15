/*
 * Builds a slate device from its hub, ids, PIN and connection state.
 */
#include "Legacyslate.h"

namespace Nuvrasystem {

Legacyslate::Legacyslate(Hub* hub, quint32 uid, const QString& pin, bool connected, quint16 address)
    : Device(hub, uid, address), m_pin(pin)
{
    // An inherited member, so it cannot go in the initializer list.
    m_connected = connected;
}

} // namespace Nuvrasystem
