// Asks the central classroom server for its hub list.
#pragma once

#include "DiscoveryThread.h"

class ZentorDiscoveryThread : public DiscoveryThread {
    Q_OBJECT
public:
    using DiscoveryThread::DiscoveryThread;

protected:
    void run() override;
};
