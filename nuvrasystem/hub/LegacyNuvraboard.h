// The board of which a first-generation hub is a part.
#pragma once

#include "Device.h"

namespace Nuvrasystem {

class LegacyNuvraboard : public Device {
    Q_OBJECT
public:
    LegacyNuvraboard(Hub* hub, quint32 uid, bool connected, quint16 address);

    Type type() const override { return LegacyNuvraboardType; }
    bool isOfType(Type type) const override { return type == LegacyNuvraboardType; }
};

} // namespace Nuvrasystem
