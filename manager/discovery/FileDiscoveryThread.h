// Reads servers.list and the two server list settings files.
#pragma once

#include "DiscoveryThread.h"

class FileDiscoveryThread : public DiscoveryThread {
    Q_OBJECT
public:
    using DiscoveryThread::DiscoveryThread;

protected:
    void run() override;
};
