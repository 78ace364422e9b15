// One classroom server found by a discovery method, with the method it came from.
#pragma once

#include <QHostInfo>
#include <QString>

struct _addressdata {
    enum Type {
        TypeNone = 0,
        TypeSystemList = 1,      // ClassroomServerList (system scope)
        TypePersonalList = 2,    // PersonalClassroomServerList (user scope)
        TypeBroadcast = 3,       // a hub's directory after its broadcast
        TypeLocalList = 4,       // servers.list
        TypeCentralServer = 5,   // the central classroom server's hub list
    };

    _addressdata() = default;
    _addressdata(const QString& name, const QHostInfo& hostInfo, int hubPort, int devicePort, int type);

    // Same ports, same host name and at least one address in common.
    bool operator==(const _addressdata& other) const;
    bool operator!=(const _addressdata& other) const { return !(*this == other); }

    // name@host:address:hubport:deviceport with the first address.
    QString descriptor() const;
    // The host with the descriptor's address when it is one, else with the
    // addresses a (blocking) name lookup of the host gives.
    static QHostInfo hostInfoFor(const QString& host, const QString& address);

    QString name;
    QHostInfo hostInfo;
    int hubPort = 0;
    int devicePort = 0;
    int type = TypeNone;
};

// The descriptor pattern: name, host, address (may be empty), hub port, device port.
extern const char* const kServerDescriptorPattern;
