// Answer to ":GL": [length][0xA3][name...], the name 8-bit text up to its first zero byte.
#pragma once

#include "HubResponse.h"

#include <QByteArray>
#include <QString>

namespace Nuvrasystem {

class EnhancedNameResponse : public HubResponse {
public:
    EnhancedNameResponse() = default;
    explicit EnhancedNameResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);

    QString name() const { return m_name; }

private:
    QString m_name;
};

} // namespace Nuvrasystem
