// Reads the directory of one announcing hub over TCP, from the first of its
// addresses that connects.
#pragma once

#include "_addressdata.h"

#include <QThread>

class BroadcastDiscoveryThread;

class BroadcastDiscoveryDataReaderThread : public QThread {
    Q_OBJECT
public:
    static constexpr int kConnectMs = 5000;
    static constexpr int kMaximumDirectory = 1 << 20;
    static constexpr int kMaximumReadMs = 10000;

    BroadcastDiscoveryDataReaderThread(BroadcastDiscoveryThread* parent, const _addressdata& announcement);

protected:
    void run() override;

private:
    void readDirectory();

    _addressdata announcement_;
    BroadcastDiscoveryThread* parent_;
};
