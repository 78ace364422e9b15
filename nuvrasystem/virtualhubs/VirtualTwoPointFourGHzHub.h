// A 2.4 GHz hub reached over the network: the client library's device of
// class 4, named "ip://<host>:<address>:<hub port>:<device port>". It speaks
// the 2.4 GHz hub protocol with these changes:
// - every reply may take 6000 ms;
// - its name comes from ":GL" within 500 ms;
// - the registration PIN of expression devices comes from the central
//   classroom server, which also hears when the registration ends; both name
//   the hub by its descriptor "<name>@<host>:<address>:<hub port>:<device port>";
// - generic messages go out as one ":AE002" command each, and come in as
//   packets [0x00][size 24][0xE1][address 16][message] that the event thread
//   hands to the generic session's receive callback (or asyncReceiveMsg);
// - it is virtual, so the generic session starts with ":AE001"; it keeps no
//   application file list.
//
// Base of the response-server and cloud hubs, which override the protected
// operations below with their own server's answers.
//
// Threads: the hub belongs to the thread that made it (the rescan's). Its
// packets arrive on the client library's callback thread; generic messages are
// delivered on the response-system event thread. The central-server client
// runs on a worker thread of the hub's own, since its Qt socket must stay in
// one thread while PINs are asked and registrations stopped from any thread;
// each call waits for the worker.
#pragma once

#include "TwoPointFourGHzHub.h"
#include "zentorserver_helper.h"

#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

namespace Nuvrasystem {

class VirtualTwoPointFourGHzHub : public TwoPointFourGHzHub {
    Q_OBJECT
public:
    static constexpr int kReplyTimeoutMs = 6000;
    static constexpr int kNameTimeoutMs = 500;

    // deviceName: the client library's name of the device; its ":"-separated
    // parts 1 to 4 are the address fields (part 1 without its "/"), all empty
    // when it has fewer than five parts. Replies wait up to 6000 ms.
    VirtualTwoPointFourGHzHub(NuvraSystem* system, int deviceHandle, quint64 serialNumber, bool connected,
                              int productId, QString deviceName);
    ~VirtualTwoPointFourGHzHub() override;

    // Overrides of the hub interface, in its slot order.
    void setConnected(bool connected) override;
    bool isVirtual() override;
    // Library callback thread: a generic packet during the generic session
    // (state 22) is posted to the event thread, any other goes to the 2.4 GHz hub.
    void processPacket(const QByteArray& packet) override;
    // Event thread: the base handling, then a generic packet (type 3) is delivered.
    void handleAsEvent(EventType type, const QByteArray& data) override;
    // The PIN from the central classroom server; false (nothing recorded,
    // code unchanged) when the server is unreachable, answers no 3-character
    // PIN, or the hub's name cannot be read.
    bool asGetRegistrationPin(RegistrationCode& code) override;
    // One ":AE002" command to the device's radio address, OK awaited for
    // 6000 ms; Error_InvalidParameter for a uid without an address (nothing
    // sent), Error_CommsFailure when the write is refused (a command longer
    // than one library write of 255 bytes) or no OK comes.
    bool sendGenericAsyncMessage(quint32 uid, const QByteArray& message) override;
    // The network hub serves no application files: nothing is kept or sent.
    void setApplicationFileList(const QList<ApplicationFileInfo>& files) override;
    // Asked of the hub every time (":GL", 500 ms); tr("???") with
    // Error_NotConnected or Error_CommsFailure when it cannot be read.
    QString name() override;
    // Tells the central classroom server that the registration ended.
    void asEndExpressionRegSession() override;

protected:
    // Whether the central classroom server can be reached: connected, or one
    // connection attempt now (at most one every 10 s).
    virtual bool asIsZentorServerAvailable();
    // "<name>@<host>:<address>:<hub port>:<device port>", reading the name.
    virtual QString asGetHubDetails();
    // The name from ":GL"; false, with tr("???") and the error recorded, when
    // the hub is not connected or does not answer.
    virtual bool readName(QString* name);
    // The descriptor of a hub of that name.
    QString hubDescriptor(const QString& name) const;
    // Event thread: one generic packet to the receive callback stored by
    // startEnhancedGenericSession, or else to asyncReceiveMsg, with the uid of
    // its radio address (0 for address 0) and the expression-V2 flag set.
    virtual void processGenericAsyncPacket(const QByteArray& packet);

    // Runs work on the central-server client's thread and waits for it.
    bool onClassroomServerThread(const std::function<bool()>& work);

    QString m_serverHost;      // part 1 of the device name without "/"
    QString m_serverAddress;   // part 2
    QString m_serverPort;      // part 3, the hub port
    QString m_serverPort2;     // part 4, the device port
    zentorserver_helper m_classroomServer;   // lives on m_classroomServerThread

private:
    class CallRunner;
    std::unique_ptr<CallRunner> m_callRunner;   // the client's event filter, on its thread
    QThread m_classroomServerThread;
    std::mutex m_classroomServerCalls;   // held by a caller of onClassroomServerThread
};

} // namespace Nuvrasystem
