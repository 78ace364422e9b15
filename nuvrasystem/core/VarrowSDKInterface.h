// The process-wide bridge to the voting SDK plug-in: the hubs mirror their
// voting, registration, naming, clearing and removal commands into it, and the
// plug-in's registration, PIN naming and vote events come back as reply
// packets of the hub that holds the bridge.
#pragma once

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <cstdint>

namespace Nuvrasystem {
class Hub;
}

struct QEVNuvravoteEvent;
struct QEVNuvravoteVRServiceEvent;

class VarrowSDKInterface {
public:
    static constexpr const char* kPlugInFolder = "/usr/lib/halvane/sdk-plugins";
    // The one value the plug-in gets as the bridge's identification.
    static constexpr intptr_t kClientValue = 0x4E565342;
    static constexpr int kCommandSize = 128;   // counted: length, text, zero
    static constexpr int kRenameSize = 50;

    // Opens the plug-in device; folder is where the plug-ins are looked for.
    explicit VarrowSDKInterface(const char* folder = kPlugInFolder);
    ~VarrowSDKInterface();
    VarrowSDKInterface(const VarrowSDKInterface&) = delete;
    VarrowSDKInterface& operator=(const VarrowSDKInterface&) = delete;

    int32_t open();
    bool isReady() const { return m_ready; }
    int32_t deviceHandle() const { return m_handle; }

    bool startVote(Nuvrasystem::Hub* hub, int mode);
    bool stop(Nuvrasystem::Hub* hub);
    bool startRegistration(Nuvrasystem::Hub* hub, const char* command);
    bool startPinNaming(Nuvrasystem::Hub* hub, const char* command);
    bool command(const char* command);
    bool rename(Nuvrasystem::Hub* hub, const QByteArray& serial, const QByteArray& name);
    bool remove(Nuvrasystem::Hub* hub, const QByteArray& serial);
    bool getVirtualVotes(QStringList& list);

    static void DeviceIDToHILO(long long id, quint32& lo, quint32& hi);
    // The hub is about to go: it gives the bridge up, and once this returns
    // no callback of the plug-in is still inside it.
    static void releaseHub(Nuvrasystem::Hub* hub);
    static Nuvrasystem::Hub* holdingHub() { return m_pHub.load(); }

    static void RegistrationCallback(long, long long id, long a, long b, long c, long d, long, long);
    static void PinNamingCallback(long, long long id, long a, long b, long c, long d, long, long);
    static void VoteCallback(long, long long id, long key, long, long);
    static void VRCallback(long, QEVNuvravoteEvent*, long);
    static void VRServiceCallback(long, QEVNuvravoteVRServiceEvent*, long);

    static std::atomic<Nuvrasystem::Hub*> m_pHub;

private:
    bool claim(Nuvrasystem::Hub* hub);
    bool execute(const char* text, size_t length);
    static void feedHub(const QByteArray& packet);

    std::atomic<bool> m_ready{false};
    int32_t m_handle = 0;
};
