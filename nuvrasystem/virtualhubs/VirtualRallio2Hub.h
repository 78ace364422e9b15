// The hub of the classroom response server: its devices come from the
// server. The stand-in keeps what it was given and never initialises.
#pragma once

#include "VirtualTwoPointFourGHzHub.h"

namespace Nuvrasystem {

class VirtualRallio2Hub : public VirtualTwoPointFourGHzHub {
    Q_OBJECT
public:
    typedef void (*AvailabilityChanged)(void* user);

    VirtualRallio2Hub(NuvraSystem* system, int handle, bool connected, int productId, QString serverUrl,
                      QString hubName, AvailabilityChanged availabilityChanged);

    // The server URL and hub name of the response-server settings; always true.
    static bool readUrl(QString& url, QString& hubName);
    void verifyAndInitialize();
    bool initializing() const { return false; }
    bool initialized() const { return false; }
    bool beaconWorking() const { return false; }
    quint32 serial() const { return m_serial; }
    QString hubName() const { return m_hubName; }
    QString serverUrl() const { return m_serverUrl; }
    quint64 serialNumber() override;

private:
    QString m_hubName;
    QString m_serverUrl;
    AvailabilityChanged m_availabilityChanged;
    quint32 m_serial = 0;
};

} // namespace Nuvrasystem
