// A client's generic session with the expression devices of one hub: messages
// and application files go out, the devices' documents come back through a
// callback or deviceMessageReceived.
#pragma once

#include "ApplicationFileInfo.h"

#include <QByteArray>
#include <QList>
#include <QObject>

namespace Nuvrasystem {

class Hub;

class EnhancedGenericSession : public QObject {
    Q_OBJECT
public:
    typedef void (*DeviceMessageCallback)(EnhancedGenericSession*, quint32 uid, const QByteArray& message,
                                          void* userData);

    explicit EnhancedGenericSession(Hub* hub);
    ~EnhancedGenericSession() override;

    bool startSession();
    bool stopSession();
    bool sendAsyncMessage(quint32 uid, const QByteArray& message);
    void setDeviceMessageReceivedCallback(DeviceMessageCallback callback, void* userData);
    void setApplicationFileList(const QList<ApplicationFileInfo>& files);
    bool isStarted() const { return m_started; }

    static void responseCallback(Hub* hub, quint32 uid, const QByteArray& message, void*, bool);

signals:
    void deviceMessageReceived(Nuvrasystem::EnhancedGenericSession* pSession, quint32 uid, QByteArray message);

private:
    Hub* m_hub;
    bool m_started = false;
    DeviceMessageCallback m_callback = nullptr;
    void* m_userData = nullptr;
};

} // namespace Nuvrasystem
