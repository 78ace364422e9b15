/*
 * Runs one query of the central server on its own thread: it fetches the hub list, matches each
 * entry against the shared descriptor pattern and hands the parsed records to the coordinator.
 */
#include "ZentorDiscoveryThread.h"

#include "server_discovery.h"
#include "zentorserver_helper.h"

#include <QRegularExpression>

void ZentorDiscoveryThread::run()
{
    zentorserver_helper client;
    if (!client.connectToController(QString(), 0))
        return;
    QStringList hubs;
    client.getHubList(hubs);
    static const QRegularExpression pattern(QString::fromLatin1(kServerDescriptorPattern));
    for (const QString& entry : qAsConst(hubs)) {
        if (coordinator_->isCancelled())
            break;
        const QRegularExpressionMatch m = pattern.match(entry);
        if (!m.hasMatch())
            continue;
        // May block in a name lookup, so a cancel takes effect only after it.
        const QHostInfo host = _addressdata::hostInfoFor(m.captured(2), m.captured(3));
        coordinator_->addFound(_addressdata(m.captured(1), host, m.captured(4).toInt(), m.captured(5).toInt(),
                                            _addressdata::TypeCentralServer));
    }
}
