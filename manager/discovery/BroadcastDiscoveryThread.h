// Listens for hub announcements on the broadcast port and starts one
// directory reader per new announcement; ends only after its readers.
#pragma once

#include "DiscoveryThread.h"

#include <QByteArray>
#include <QHostInfo>
#include <QList>

#include <mutex>

class BroadcastDiscoveryDataReaderThread;

class BroadcastDiscoveryThread : public DiscoveryThread {
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 8180;
    static constexpr int kListenMs = 5000;
    static constexpr int kSilenceMs = 2500;
    static constexpr int kMaximumAddresses = 16;
    static constexpr int kMaximumReaders = 32;

    using DiscoveryThread::DiscoveryThread;

    bool cancelled() const;
    // Merges one hub's directory under the coordinator's lock.
    void processDirectoryData(QByteArray& data, const QHostInfo& host);

    void addReader();
    void removeReader();
    int readers();

protected:
    void run() override;

private:
    void startReader(const QString& text);
    void releaseEndedReaders(bool waitForAll);

    std::mutex readerLock_;
    int readerCount_ = 0;   // guarded by readerLock_
    QList<BroadcastDiscoveryDataReaderThread*> readerThreads_;   // this thread only
};
