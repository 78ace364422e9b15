// One handset's PIN during PIN naming: exactly [11]['g'][uid, 4 bytes]
// [address, 2 bytes][PIN, 2 bytes][unused]; the PIN is four 3-bit codes.
#pragma once

#include "HubResponse.h"

#include <QByteArray>
#include <QString>

namespace Nuvrasystem {

class TwoPointFourGHzPinNamingResponse : public HubResponse {
public:
    TwoPointFourGHzPinNamingResponse() = default;
    explicit TwoPointFourGHzPinNamingResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    // Codes 1 to 6 are 'A' to 'F'; code 0 adds nothing, any other a space.
    static QString getPin(const QByteArray& packet);
    static QChar translateToPinCharacter(quint8 code);

    quint32 uid() const { return m_uid; }
    quint16 address() const { return m_address; }
    QString pin() const { return m_pin; }

private:
    quint32 m_uid = 0;
    quint16 m_address = 0;
    QString m_pin;
};

} // namespace Nuvrasystem
