/*
 * Collects the IPv4 address entries of the usable interfaces, from the system or from a source
 * that a caller has set. GetInterfaceAddressList applies the filters, and GetAddressListForHost
 * keeps only the IPs of its result. A mutex guards the source, so it may be replaced while another
 * thread collects.
 */
#include "NetworkHelper.h"

#include <QDebug>
#include <QNetworkInterface>

#include <mutex>

namespace {
std::mutex sourceLock;
NetworkHelper::InterfaceSource source;
} // namespace

void NetworkHelper::setInterfaceSource(InterfaceSource newSource)
{
    std::lock_guard<std::mutex> locker(sourceLock);
    source = std::move(newSource);
}

QList<NetworkHelper::Interface> NetworkHelper::systemInterfaces()
{
    QList<Interface> list;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& i : all) {
        Interface entry;
        entry.loopback = i.flags().testFlag(QNetworkInterface::IsLoopBack);
        entry.up = i.flags().testFlag(QNetworkInterface::IsUp);
        entry.running = i.flags().testFlag(QNetworkInterface::IsRunning);
        entry.entries = i.addressEntries();
        list.append(entry);
    }
    return list;
}

void NetworkHelper::GetInterfaceAddressList(QList<QNetworkAddressEntry>& out)
{
    out.clear();
    InterfaceSource current;
    {
        std::lock_guard<std::mutex> locker(sourceLock);
        // Copied under the lock and called after its release, so a source may itself call
        // setInterfaceSource without a deadlock.
        current = source;
    }
    const QList<Interface> interfaces = current ? current() : systemInterfaces();
    for (const Interface& i : interfaces) {
        if (i.loopback || !(i.up && i.running))
            continue;
        for (const QNetworkAddressEntry& entry : i.entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            if (entry.ip().toString().startsWith(QLatin1String("169.254")) &&
                entry.netmask().toString().startsWith(QLatin1String("255.255"))) {
                qDebug() << "Found a self assigned internal address, ignore";
                continue;
            }
            // Whole entries are compared, so one IP with two netmasks stays in the list twice.
            if (!out.contains(entry))
                out.append(entry);
        }
    }
}

void NetworkHelper::GetAddressListForHost(QList<QHostAddress>& out)
{
    out.clear();
    QList<QNetworkAddressEntry> entries;
    GetInterfaceAddressList(entries);
    for (const QNetworkAddressEntry& entry : qAsConst(entries))
        out.append(entry.ip());
}
