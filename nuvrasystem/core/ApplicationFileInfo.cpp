/*
 * Writes and reads ApplicationFileInfo fields in one fixed order; fileType travels as a signed
 * byte and is read back unsigned, so 200 survives.
 */
#include "ApplicationFileInfo.h"

#include <QDataStream>

namespace Nuvrasystem {

QDataStream& operator<<(QDataStream& stream, const ApplicationFileInfo& info)
{
    return stream << info.id << info.fileId << qint8(info.fileType) << info.data;
}

QDataStream& operator>>(QDataStream& stream, ApplicationFileInfo& info)
{
    qint8 type = 0;
    stream >> info.id >> info.fileId >> type >> info.data;
    info.fileType = quint8(type);
    return stream;
}

} // namespace Nuvrasystem
