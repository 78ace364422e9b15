// Base of the three discovery methods: the coordinator that created the
// thread and the time-out it was given (stored only; each method keeps its
// own fixed waits).
#pragma once

#include <QThread>

class server_discovery;

class DiscoveryThread : public QThread {
    Q_OBJECT
public:
    DiscoveryThread(server_discovery* coordinator, int timeout);

    server_discovery* coordinator() const { return coordinator_; }
    int timeout() const { return timeout_; }

public slots:
    void MoveIt();

protected:
    server_discovery* coordinator_;
    int timeout_;
};
