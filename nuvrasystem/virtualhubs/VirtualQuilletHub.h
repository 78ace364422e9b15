// The hub of the cloud lesson service: its devices are the learners of a
// live session. The stand-in keeps what it was given and never initialises.
#pragma once

#include "VirtualTwoPointFourGHzHub.h"

namespace Nuvrasystem {

class VirtualQuilletHub : public VirtualTwoPointFourGHzHub {
    Q_OBJECT
public:
    typedef void (*AvailabilityChanged)(void* user);

    VirtualQuilletHub(NuvraSystem* system, int handle, bool connected, int productId, QString url, QString hubName,
                      QString user, QString password, AvailabilityChanged availabilityChanged);

    void verifyAndInitialize();
    bool initialized() const { return false; }
    quint32 serial() const { return m_serial; }
    QString hubName() const { return m_hubName; }
    bool startQuilletSession();
    bool isQuilletHub() override;
    PresenterClient* quilletPresenterClient() override;
    quint64 serialNumber() override;

private:
    QString m_hubName;
    QString m_url;
    QString m_user;
    QString m_password;
    AvailabilityChanged m_availabilityChanged;
    quint32 m_serial = 0;
};

} // namespace Nuvrasystem
