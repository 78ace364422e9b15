// The network virtual hub (device class 4). It waits up to 6000 ms for each
// reply. Until its sessions exist it answers every query as a hub with no
// devices.
#pragma once

#include "Hub.h"

namespace Nuvrasystem {

class VirtualTwoPointFourGHzHub : public Hub {
    Q_OBJECT
public:
    static constexpr int kReplyTimeoutMs = 6000;

    VirtualTwoPointFourGHzHub(NuvraSystem* system, int handle, quint64 serial, bool connected, int productId,
                              QString name);

    QString name() const { return m_name; }

    bool isPenPacket(const QByteArray& packet) override;
    void getPenData(const QByteArray& packet, quint8& penId, int& x, int& y, bool& tip, bool& barrel,
                    bool& third) override;
    bool isHubBusy() override;
    bool hasWX7Board() const override;
    bool supportsRegistration() const override;
    int penCount() const override;
    bool isTouchSupported() override;
    bool isEraseSupported() override;
    Type hubType() override;
    bool isVirtual() override;
    bool getDeviceCount(Device::Type type, int* count) override;
    bool getDeviceList(Device::Type type, QList<Device*>* devices) override;
    bool getCompleteDeviceList(QList<Device*>* devices) override;
    bool readRegisteredDevicesLists() override;
    bool processPinNamingSessionResponse(const QByteArray& packet, quint32& uid, QString& name) override;
    quint32 getDeviceId(quint32 address) override;
    bool setHubBusyCallback(HubBusyCallback callback, void* user) override;

protected:
    QString m_name;
};

} // namespace Nuvrasystem
