/*
 * Builds the board object, taking its connected flag from the caller.
 */
#include "LegacyNuvraboard.h"

namespace Nuvrasystem {

LegacyNuvraboard::LegacyNuvraboard(Hub* hub, quint32 uid, bool connected, quint16 address)
    : Device(hub, uid, address)
{
    m_connected = connected;
}

} // namespace Nuvrasystem
