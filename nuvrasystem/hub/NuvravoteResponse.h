// A vote parser of one hub kind; the getters read a packet that
// isValidPacket has accepted.
#pragma once

#include "Hub.h"

#include <QByteArray>
#include <QHash>

namespace Nuvrasystem {

class NuvravoteResponse {
public:
    virtual ~NuvravoteResponse();
    virtual bool isValidPacket(const QByteArray& packet) = 0;
    virtual quint32 getDeviceID(const QByteArray& packet) = 0;
    virtual char getAnswer(const QByteArray& packet) = 0;
    virtual bool getBatteryLow(const QByteArray& packet) = 0;

    // The parser of a hub kind and connection; null when there is none. The caller owns it.
    static NuvravoteResponse* createNuvravoteResponse(Hub::Type hubType, Hub::ConnectionType connectionType);

protected:
    // The duplicate filter of the first-generation parsers.
    static bool acceptNew(QHash<quint32, char>& last, quint32 device, char answer);
};

} // namespace Nuvrasystem
