/*
 * Collects hub announcements from UDP and has a reader thread fetch each new hub's directory over
 * TCP. The work is skipped when a central controller can be reached. Readers report back through
 * processDirectoryData() and removeReader(), so run() must not return while one of them still
 * holds its pointer to this object. The reader count is shared under readerLock_, while the list
 * of reader objects is touched by the discovery thread alone.
 */
#include "BroadcastDiscoveryThread.h"

#include "BroadcastDiscoveryDataReaderThread.h"
#include "server_discovery.h"
#include "zentorserver_helper.h"
#include "TsanHandoff.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QUdpSocket>

bool BroadcastDiscoveryThread::cancelled() const
{
    return coordinator_->isCancelled();
}

void BroadcastDiscoveryThread::processDirectoryData(QByteArray& data, const QHostInfo& host)
{
    // Several readers can finish at the same time, so the merge runs under the coordinator's lock,
    // one directory after another.
    std::lock_guard<std::recursive_mutex> locker(coordinator_->lock());
    coordinator_->processDirectoryData(data, host);
}

void BroadcastDiscoveryThread::addReader()
{
    std::lock_guard<std::mutex> locker(readerLock_);
    ++readerCount_;
    qDebug() << readerCount_ << "readers <<";
}

void BroadcastDiscoveryThread::removeReader()
{
    std::lock_guard<std::mutex> locker(readerLock_);
    --readerCount_;
    qDebug() << readerCount_ << "readers >>";
}

int BroadcastDiscoveryThread::readers()
{
    std::lock_guard<std::mutex> locker(readerLock_);
    return readerCount_;
}

void BroadcastDiscoveryThread::run()
{
    QSettings settings(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Halvane"),
                       QStringLiteral("classroomserver"));
    {
        // The inner scope destroys the client before listening starts.
        zentorserver_helper client;
        if (client.connectToController(QString(), 0)) {
            qDebug() << "No need to check for distributed, we found a centralised directory.";
            return;
        }
    }
    const int port = settings.value(QStringLiteral("Network Discovery/use_udp_port"), kDefaultPort).toInt();
    QUdpSocket udp;
    if (!udp.bind(QHostAddress::AnyIPv4, quint16(port),
                  QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        qDebug() << "ERROR: Hub broadcast could not bind";

    QElapsedTimer started;
    started.start();
    qDebug() << "Start broadcast discovery";
    QStringList seen;
    // The limit is tested between datagrams. A wait begun just before 5000 ms can last another
    // 2500 ms, so listening may take about 7.5 seconds.
    while (started.elapsed() < kListenMs && !cancelled()) {
        releaseEndedReaders(false);
        if (!udp.hasPendingDatagrams() && !udp.waitForReadyRead(kSilenceMs)) {
            qDebug() << "Halvane: hub broadcaster did not receive anything";
            break;
        }
        char buffer[1024];
        // One byte is held back for the terminator written below, so at most 1023 bytes of a
        // datagram are used.
        const qint64 size = udp.readDatagram(buffer, sizeof buffer - 1);
        if (size <= 0)
            continue;
        buffer[size] = '\0';
        const QString text = QString::fromLatin1(buffer);
        // Hubs repeat their announcement. The exact text is the key, so a changed port or address
        // counts as new.
        if (seen.contains(text))
            continue;
        // A full set of readers drops the announcement unremembered: its
        // next repeat is read once a reader has ended.
        if (readers() >= kMaximumReaders) {
            qDebug() << "Broadcast discovery: too many directory readers, announcement dropped";
            continue;
        }
        seen.append(text);
        qDebug() << text;
        startReader(text);
    }
    while (readers() > 0)
        msleep(10);
    // A count of zero only says that the readers have called removeReader(); their threads may
    // still be returning from run(). Waiting for each one makes it deletable.
    releaseEndedReaders(true);
    qDebug() << "Broadcast discovery end";
}

void BroadcastDiscoveryThread::startReader(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("NuvraRallio host<(.*)> addr<(.*)> port<(\\d+)>"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) {
        qDebug() << "Halvane: broadcast Data found, but incorrect" << text;
        return;
    }
    QHostInfo host;
    host.setHostName(m.captured(1));
    QList<QHostAddress> addresses;
    const QStringList parts = m.captured(2).split(QLatin1Char(';'));
    for (const QString& part : parts) {
        if (addresses.size() == kMaximumAddresses)
            break;
        addresses.append(QHostAddress(part));
    }
    host.setAddresses(addresses);
    auto* reader = new BroadcastDiscoveryDataReaderThread(
        this, _addressdata(QStringLiteral("Broadcast"), host, m.captured(3).toInt(), -1, _addressdata::TypeBroadcast));
    // Counted before the start, so that a quick reader cannot count itself out first and run()
    // cannot miss it.
    addReader();
    readerThreads_.append(reader);
    reader->start(QThread::InheritPriority);
}

// Deletes finished readers and drops them from the list. With false it never blocks and leaves
// running ones for a later call; with true it waits for each in turn, so the list ends up empty.
void BroadcastDiscoveryThread::releaseEndedReaders(bool waitForAll)
{
    for (auto it = readerThreads_.begin(); it != readerThreads_.end();) {
        if (waitForAll)
            (*it)->wait();
        if ((*it)->isFinished()) {
            nuvra::handOffAcquire(*it);   // its run() has returned
            delete *it;
            it = readerThreads_.erase(it);
        } else {
            ++it;
        }
    }
}
