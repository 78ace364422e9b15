// This computer's usable IPv4 addresses: not loopback, interface up and
// running, self-assigned link-local addresses left out.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>

#include <functional>

class NetworkHelper {
public:
    // What the rules need of one interface; tests give their own lists.
    struct Interface {
        bool loopback = false;
        bool up = false;
        bool running = false;
        QList<QNetworkAddressEntry> entries;
    };
    using InterfaceSource = std::function<QList<Interface>()>;

    static void GetInterfaceAddressList(QList<QNetworkAddressEntry>& out);
    static void GetAddressListForHost(QList<QHostAddress>& out);

    // The system's interfaces (QNetworkInterface) unless a source is set; an
    // empty source restores them.
    static void setInterfaceSource(InterfaceSource source);
    static QList<Interface> systemInterfaces();
};
