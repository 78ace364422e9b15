/*
 * Passes registration and naming calls on to a 2.4 GHz hub and repeats the hub's device signals to
 * the session's listeners. The start functions look the hub up by handle and keep the new session
 * in a file-level pointer, where it stays until the matching stop function deletes it. Callers
 * therefore must not delete a session themselves or use it after the stop. Enhanced sessions come
 * from a replaceable provider function instead. The pointers have no lock, so starts and stops
 * must not run at the same time on different threads.
 */
#include "RelayLibrarySessions.h"

#include "ExpressionNameReceivedResponse.h"
#include "NuvraSystem.h"
#include "OKResponse.h"
#include "TwoPointFourGHzHub.h"

using Nuvrasystem::TwoPointFourGHzHub;

// The hub must not be null here, because connect needs a sender. Later it may go away: hub_ then
// turns null and each operation returns false.
RelayRegistrationSession::RelayRegistrationSession(TwoPointFourGHzHub* hub) : hub_(hub)
{
    connect(hub, &TwoPointFourGHzHub::expressionDeviceRegistered, this,
            &RelayRegistrationSession::expressionDeviceRegistered);
}

bool RelayRegistrationSession::startExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                                  const Nuvrasystem::RegistrationCode& code)
{
    return hub_ && hub_->startExpressionRegistrationSession(count, option1, option2, code);
}

bool RelayRegistrationSession::startNamingExpressionRegistrationSession(quint16 count, quint8 option1,
                                                                        quint8 option2,
                                                                        const Nuvrasystem::RegistrationCode& code,
                                                                        Nuvrasystem::CharacterType type,
                                                                        bool forceLength, quint8 maxNameLength)
{
    return hub_
           && hub_->startNamingExpressionRegistrationSession(count, option1, option2, code, type, forceLength,
                                                             maxNameLength);
}

bool RelayRegistrationSession::stopExpressionRegistrationSession()
{
    return hub_ && hub_->stopExpressionRegistrationSession();
}

bool RelayRegistrationSession::clearHubOfExpressions()
{
    // The call needs a reply object, but its content is not read; the caller learns only success
    // or failure.
    Nuvrasystem::OKResponse reply;
    return hub_ && hub_->clearHubOfExpressions(&reply);
}

bool RelayRegistrationSession::removeSlate(quint32 uid)
{
    return hub_ && hub_->removeNuvraslate(uid);
}

bool RelayRegistrationSession::removeNuvravote(quint32 uid)
{
    return hub_ && hub_->removeNuvravote(uid);
}

bool RelayRegistrationSession::removeNuvraexpression(quint32 uid)
{
    return hub_ && hub_->removeNuvraexpression(uid);
}

RelayNamingSession::RelayNamingSession(TwoPointFourGHzHub* hub) : hub_(hub)
{
    connect(hub, &TwoPointFourGHzHub::expressionDeviceNamed, this, &RelayNamingSession::expressionDeviceNamed);
}

bool RelayNamingSession::startExpressionNamingSession()
{
    return hub_ && hub_->startExpressionNamingSession();
}

bool RelayNamingSession::stopExpressionNamingSession()
{
    return hub_ && hub_->stopExpressionNamingSession();
}

bool RelayNamingSession::nameExpression(quint32 uid, const QString& name)
{
    Nuvrasystem::ExpressionNameReceivedResponse reply;
    return hub_ && hub_->nameExpression(uid, name, &reply);
}

namespace relaysessions {
namespace {

RelayRegistrationSession* openRegistration = nullptr;
RelayNamingSession* openNaming = nullptr;
// Lets the stop function reach the hub without going through the session's private pointer; it
// turns null if the hub is destroyed first.
QPointer<TwoPointFourGHzHub> registrationHub;

// A static inside the function is built on first use, so the provider can be set during the
// start-up of another source file.
std::function<RelayEnhancedSession*(Nuvrasystem::Hub*)>& provider()
{
    static std::function<RelayEnhancedSession*(Nuvrasystem::Hub*)> p;
    return p;
}

TwoPointFourGHzHub* hubWithHandle(Nuvrasystem::NuvraSystem* system, int handle)
{
    QList<Nuvrasystem::Hub*> hubs;
    if (!system || !system->isInitialised() || !system->getHubList(&hubs))
        return nullptr;
    for (Nuvrasystem::Hub* h : hubs)
        if (h->hubHandle() == handle)
            return qobject_cast<TwoPointFourGHzHub*>(h);
    // The result is also null when the handle matches a hub of another kind, since the cast then
    // fails.
    return nullptr;
}

}  // namespace

RelayRegistrationSession* startRegistrationSession(Nuvrasystem::NuvraSystem* system, int hubHandle)
{
    // A second start gets null, not the session already open, so a caller cannot end up sharing it
    // unawares.
    if (openRegistration)
        return nullptr;
    TwoPointFourGHzHub* hub = hubWithHandle(system, hubHandle);
    if (!hub)
        return nullptr;
    registrationHub = hub;
    openRegistration = new RelayRegistrationSession(hub);
    return openRegistration;
}

void stopRegistrationSession()
{
    if (!openRegistration)
        return;
    // Cuts all listeners off from the session's signals first, so they hear of no device
    // registered while the hub is stopping.
    openRegistration->disconnect();
    if (registrationHub)
        registrationHub->stopSession();
    delete openRegistration;
    openRegistration = nullptr;
}

RelayNamingSession* startNamingSession(Nuvrasystem::NuvraSystem* system, int hubHandle)
{
    if (openNaming)
        return nullptr;
    TwoPointFourGHzHub* hub = hubWithHandle(system, hubHandle);
    if (!hub)
        return nullptr;
    openNaming = new RelayNamingSession(hub);
    return openNaming;
}

void stopNamingSession()
{
    if (!openNaming)
        return;
    // The result is ignored: the session is deleted even if the hub refuses, which lets a new one
    // be started.
    openNaming->stopExpressionNamingSession();
    delete openNaming;
    openNaming = nullptr;
}

RelayEnhancedSession* enhancedSessionOf(Nuvrasystem::Hub* hub)
{
    // The provider is tested first because calling an empty std::function throws.
    return hub && provider() ? provider()(hub) : nullptr;
}

void setEnhancedSessionProvider(std::function<RelayEnhancedSession*(Nuvrasystem::Hub*)> p)
{
    provider() = std::move(p);
}

}  // namespace relaysessions
