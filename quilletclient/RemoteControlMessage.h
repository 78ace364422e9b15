// One remote-control command of the live session, as handed to the host.
#pragma once

#include "QuilletExport.h"

#include <QMetaType>
#include <QString>
#include <QVariant>

namespace Quillet {

class QUILLET_EXPORT RemoteControlMessage {
public:
    RemoteControlMessage(QString from = QString(), QString type = QString(), QVariant data = QVariant());
    RemoteControlMessage(const RemoteControlMessage& other);
    RemoteControlMessage& operator=(const RemoteControlMessage& other) = default;

    QString from;   // the sender's user token
    QString type;   // the command name
    QVariant data;  // the command's decoded data
};

} // namespace Quillet

Q_DECLARE_METATYPE(Quillet::RemoteControlMessage)
