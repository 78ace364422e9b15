// One file offered to expression devices.
#pragma once

#include <QByteArray>
#include <QUuid>

class QDataStream;

namespace Nuvrasystem {

struct ApplicationFileInfo {
    QUuid id;
    qint32 fileId = 0;
    qint32 fileType = 0;   // one byte on a stream
    QByteArray data;
};

QDataStream& operator<<(QDataStream& stream, const ApplicationFileInfo& info);
QDataStream& operator>>(QDataStream& stream, ApplicationFileInfo& info);

} // namespace Nuvrasystem
