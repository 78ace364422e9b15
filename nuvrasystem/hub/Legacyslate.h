// A radio slate registered with a first-generation hub, with the PIN it confirmed.
#pragma once

#include "Device.h"

#include <QString>

namespace Nuvrasystem {

class Legacyslate : public Device {
    Q_OBJECT
public:
    Legacyslate(Hub* hub, quint32 uid, const QString& pin, bool connected, quint16 address);

    Type type() const override { return LegacySlateType; }
    bool isOfType(Type type) const override { return type == LegacySlateType; }
    QString pin() const { return m_pin; }

private:
    QString m_pin;
};

} // namespace Nuvrasystem
