// One file offered to expression devices.
#pragma once

#include <QByteArray>
#include <QUuid>

namespace Nuvrasystem {

struct ApplicationFileInfo {
    QUuid id;
    qint32 fileId = 0;
    qint32 fileType = 0;
    QByteArray data;
};

} // namespace Nuvrasystem
