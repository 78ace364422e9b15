/*
 * Fetches one hub's directory in its own thread and hands the bytes to the parent discovery
 * thread, which merges them. The addresses are tried in order until one connects, and that
 * connection is the last one tried, even if it delivers nothing. The parent must outlive this
 * thread, since it is asked for cancellation and told of the end.
 */
#include "BroadcastDiscoveryDataReaderThread.h"

#include "BroadcastDiscoveryThread.h"
#include "TsanHandoff.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QTcpSocket>

BroadcastDiscoveryDataReaderThread::BroadcastDiscoveryDataReaderThread(BroadcastDiscoveryThread* parent,
                                                                       const _addressdata& announcement)
    : announcement_(announcement), parent_(parent)
{
}

void BroadcastDiscoveryDataReaderThread::run()
{
    // Declared first, so it is destroyed last, after removeReader(). The reader is counted out
    // only once its data has been merged.
    const nuvra::HandOffOnExit handOff{this};
    readDirectory();
    parent_->removeReader();
}

void BroadcastDiscoveryDataReaderThread::readDirectory()
{
    const QList<QHostAddress> addresses = announcement_.hostInfo.addresses();
    for (const QHostAddress& address : addresses) {
        if (parent_->cancelled())
            return;
        QTcpSocket socket;
        QElapsedTimer connecting;
        connecting.start();
        socket.connectToHost(address, quint16(announcement_.hubPort), QIODevice::ReadWrite);
        if (!socket.waitForConnected(kConnectMs)) {
            qDebug() << "Failed to connect broadcast discovery " << address;
            socket.abort();
            continue;
        }
        // The patience for each read grows with the connection time: a connect of 40 ms gives 2 *
        // 40 + 1000 = 1080 ms.
        const int readTimeout = int(2 * connecting.elapsed() + 1000);
        qDebug() << "Start broadcast discovery Read" << announcement_.hostInfo.hostName() << addresses
                 << readTimeout;
        // Bounded in size, time and by a cancel: a hub that streams for ever
        // holds neither the discovery nor the memory.
        QByteArray received;
        QElapsedTimer reading;
        reading.start();
        while (received.size() < kMaximumDirectory && reading.elapsed() < kMaximumReadMs && !parent_->cancelled()) {
            const int wait = int(qMin<qint64>(readTimeout, kMaximumReadMs - reading.elapsed()));
            // Bytes already buffered are read without waiting. Silence or a closed connection ends
            // the loop, and what has arrived so far is still processed.
            if (socket.bytesAvailable() == 0 && (wait <= 0 || !socket.waitForReadyRead(wait)))
                break;
            received += socket.read(kMaximumDirectory - received.size());
        }
        qDebug() << "Done broadcast discovery Read, received " << received.size() << "bytes";
        if (!received.isEmpty())
            parent_->processDirectoryData(received, announcement_.hostInfo);
        socket.abort();
        return;
    }
}
