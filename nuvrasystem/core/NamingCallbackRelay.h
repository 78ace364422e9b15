// Carries a hub's named-device reports to a client's naming callback. The hub
// calls the relay on its packet thread; a relay that is being deleted waits
// for a report in progress, and a report that comes after finds it gone.
#pragma once

#include <QString>

namespace Nuvrasystem {

class Hub;
class TwoPointFourGHzHub;

class NamingCallbackRelay {
public:
    typedef void (*NamedCallback)(Hub* hub, const QString& name, unsigned int uid, void* user);

    NamingCallbackRelay();
    ~NamingCallbackRelay();

    void set(NamedCallback callback, void* user);
    // The hub's callback form; user is the relay.
    static void report(TwoPointFourGHzHub* hub, quint32 uid, const QString& name, void* user);

private:
    NamedCallback m_callback = nullptr;
    void* m_user = nullptr;
};

} // namespace Nuvrasystem
