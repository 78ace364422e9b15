// Base of every device a hub has registered.
#pragma once

#include <QObject>
#include <QString>

namespace Nuvrasystem {

// A forward declaration is enough here, since a device holds just a pointer to its hub.
class Hub;

class Device : public QObject {
    Q_OBJECT
public:
    enum Type {
        LegacyNuvraboardType = 0,
        LegacySlateType = 1,
        LegacyNuvravoteType = 2,
        TwoPointFourGHzSlateType = 3,
        TwoPointFourGHzNuvravoteType = 4,
        NuvraexpressionType = 5,
        TwoPointFourGHzBoardType = 6,
        NoDeviceType = 7,
        PenExpressionType = 8
    };
    enum SubType { SubType_None = 0, SubType_1 = 1, SubType_2 = 2 };

    // No QObject parent is passed on, so deleting the device is up to whoever created it. The hub
    // pointer is stored as it is and is not deleted here.
    Device(Hub* hub, quint32 uid, quint16 address) : m_uid(uid), m_hub(hub), m_address(address) {}

    virtual QString name() const;
    virtual Type type() const = 0;
    virtual SubType subType() const;
    virtual bool isOfType(Type type) const = 0;
    virtual bool enableRemoteControl();
    virtual bool disableRemoteControl();

    quint32 uid() const { return m_uid; }
    quint16 address() const { return m_address; }
    Hub* hub() const { return m_hub; }
    bool isConnected() const { return m_connected; }
    // Emits connected or disconnected when the flag changes.
    void setConnected(bool connected);

signals:
    void connected(Nuvrasystem::Device* pDevice);
    void disconnected(Nuvrasystem::Device* pDevice);

protected:
    quint32 m_uid;
    Hub* m_hub;
    // A device starts as connected, so setConnected(true) on a new one emits nothing.
    bool m_connected = true;
    quint16 m_address;
};

} // namespace Nuvrasystem

// Needed for Qt to carry SubType in a QVariant and, once registered, as an argument of a queued
// signal.
Q_DECLARE_METATYPE(Nuvrasystem::Device::SubType)
