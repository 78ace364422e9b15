/*
 * Owns one websocket server at a time and passes traffic both ways: texts and connection counts
 * come in as the server's signals and leave as this class's own, and packets go out as a broadcast
 * to all clients. Port, interface and origins are only stored until open() hands them to a new
 * server, so a change takes effect at the next open(). Before the first open(), publishing returns
 * false and the count of full connections is 0. The address that starts each packet is looked up
 * once and then kept.
 */
#include "NuvraRelayServer.h"

#include "libwebsocketQtServer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

NuvraRelayServer::NuvraRelayServer(const QString& port, QObject* parent) : QObject(parent), port_(port) {}

NuvraRelayServer::~NuvraRelayServer()
{
    close();
}

bool NuvraRelayServer::open()
{
    // A closed server is never opened again: each open makes a new one.
    if (server_) {
        // The old server stops at once, but its deletion waits for the event loop, so the object
        // outlives the current call.
        server_->close();
        server_->deleteLater();
    }
    server_ = new libwebsocketQtServer(this);
    server_->setInterface(interface_);
    server_->setAllowedOrigins(origins_);
    server_->setServerAddress(getIpAddress());
    connect(server_, &libwebsocketQtServer::textMessageReceived, this, &NuvraRelayServer::onTextMessageReceived);
    connect(server_, &libwebsocketQtServer::numConnectionsChanged, this, &NuvraRelayServer::onNumConnectionsChanged);
    // server_ stays set when this fails, so a non-null pointer does not mean that a port is open.
    return server_->open(port_);
}

void NuvraRelayServer::close()
{
    if (server_)
        server_->close();
}

bool NuvraRelayServer::publish(const QString& packet)
{
    // Dotted IPv4 text has no comma, so the first comma ends the address. With no address found
    // the packet starts with that comma.
    return server_ && server_->broadcastTextMessage(getIpAddress() + "," + packet);
}

int NuvraRelayServer::fullConnections()
{
    return server_ ? server_->fullConnections() : 0;
}

// Takes the first IPv4 address that is not loopback, in the system's order. An empty result is not
// kept, so the next call searches again.
QString NuvraRelayServer::getIpAddress()
{
    if (!address_.isEmpty())
        return address_;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return QString();
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // getifaddrs lists interfaces without an address too, with a null ifa_addr; it must be
        // tested before the family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        // INADDR_LOOPBACK is in host byte order and s_addr in network order, hence ntohl.
        if (ntohl(in->sin_addr.s_addr) == INADDR_LOOPBACK)
            continue;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && QLatin1String(text) != QLatin1String("127.0.0.1")) {
            address_ = QString::fromLatin1(text);
            break;
        }
    }
    // Reached after the break as well; address_ holds its own text by then.
    freeifaddrs(list);
    return address_;
}

void NuvraRelayServer::onTextMessageReceived(QString message)
{
    emit apiMessageReceived(message);
}

void NuvraRelayServer::onNumConnectionsChanged(int count)
{
    emit setNumConnections(count);
}
