// One device of a device list as clients show it.
#pragma once

#include "Device.h"

#include <QString>

namespace Nuvrasystem {

struct DeviceDisplayInfo {
    DeviceDisplayInfo() = default;
    DeviceDisplayInfo(const QString& name, quint32 uid, Device::SubType subType)
        : name(name), uid(uid), subType(subType)
    {
    }

    QString name;
    quint32 uid = 0;
    Device::SubType subType = Device::SubType_None;
    QString extra;
};

} // namespace Nuvrasystem
