/*
 * Builds a registered handset and derives two-byte addresses from text.
 */
#include "LegacyNuvravote.h"

namespace Nuvrasystem {

LegacyNuvravote::LegacyNuvravote(Hub* hub, quint32 uid, bool connected, quint16 address,
                                 const QByteArray& extendedSerialNumber)
    : Device(hub, uid, address), m_extendedSerialNumber(extendedSerialNumber)
{
    m_connected = connected;
}

QByteArray LegacyNuvravote::getAddress(const QByteArray& text)
{
    // "00a1B2" gives bytes 0xA1 and 0xB2; a pair that is missing or not hexadecimal gives 0.
    const QByteArray last = text.right(4).toUpper();
    QByteArray address;
    address.append(char(last.mid(0, 2).toUInt(nullptr, 16)));
    address.append(char(last.mid(2, 2).toUInt(nullptr, 16)));
    return address;
}

} // namespace Nuvrasystem
