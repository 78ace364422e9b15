/*
 * Opens the relay server and puts a listener on it, then closes and reopens that same server on
 * request while the listener stays in place.
 */
#include "NuvraRelayDaemon.h"

#include "NuvraRelayListener.h"
#include "NuvraRelayServer.h"

NuvraRelayDaemon::NuvraRelayDaemon(const QString& port, bool, QObject* parent, const QString& interface,
                                   const QStringList& origins)
    : QObject(parent), port_(port)
{
    server_ = new NuvraRelayServer(port, this);
    server_->setInterface(interface);
    server_->setAllowedOrigins(origins);
    listening_ = server_->open();
    listener_ = new NuvraRelayListener(server_);
}

NuvraRelayDaemon::~NuvraRelayDaemon()
{
    // The server is a child object and is destroyed after this body, so the listener still finds
    // it here.
    delete listener_;
}

void NuvraRelayDaemon::stop()
{
    server_->close();
    listening_ = false;
}

void NuvraRelayDaemon::pause()
{
    server_->close();
    listening_ = false;
}

void NuvraRelayDaemon::resume()
{
    listening_ = server_->open();
}
