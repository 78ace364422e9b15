/*
 * Holds the text form of a server record, its comparison and the step that turns the host and
 * address fields back into a QHostInfo.
 */
#include "_addressdata.h"

const char* const kServerDescriptorPattern = "(.+)@(.+):(.*):(\\d+):(\\d+)";

_addressdata::_addressdata(const QString& name, const QHostInfo& hostInfo, int hubPort, int devicePort, int type)
    : name(name), hostInfo(hostInfo), hubPort(hubPort), devicePort(devicePort), type(type)
{
}

bool _addressdata::operator==(const _addressdata& other) const
{
    if (hubPort != other.hubPort || devicePort != other.devicePort ||
        hostInfo.hostName() != other.hostInfo.hostName())
        return false;
    const QList<QHostAddress> mine = hostInfo.addresses();
    const QList<QHostAddress> theirs = other.hostInfo.addresses();
    for (const QHostAddress& a : mine)
        if (theirs.contains(a))
            return true;
    // Also reached when either list is empty, so a record whose host did not resolve equals no
    // other.
    return false;
}

QString _addressdata::descriptor() const
{
    const QList<QHostAddress> addresses = hostInfo.addresses();
    // An unresolved host leaves the address field empty but keeps its colon: Lab@room::4000:5000,
    // which the pattern still matches.
    return QStringLiteral("%1@%2:%3:%4:%5")
        .arg(name, hostInfo.hostName(), addresses.isEmpty() ? QString() : addresses.constFirst().toString())
        .arg(hubPort)
        .arg(devicePort);
}

QHostInfo _addressdata::hostInfoFor(const QString& host, const QString& address)
{
    QHostInfo info;
    info.setHostName(host);
    QHostAddress parsed;
    if (parsed.setAddress(address)) {
        info.setAddresses({parsed});
    } else {
        // Only a missing or unreadable address costs a lookup; if that fails, the host name stays
        // and the address list is empty.
        const QHostInfo looked = QHostInfo::fromName(host);
        info.setAddresses(looked.error() == QHostInfo::NoError ? looked.addresses() : QList<QHostAddress>());
    }
    return info;
}
