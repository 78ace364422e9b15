// A family 20 response hub on 127.0.0.1 for the client library's network
// hub connections: answers the identification dialogue on every connection
// and records what each connection sent.
#pragma once

#include "HubRule.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP listener on 127.0.0.1 with an ephemeral port; -1 on failure.
int listenOnLoopback(int backlog, int* port);

class VirtualHubPeer {
public:
    VirtualHubPeer();
    ~VirtualHubPeer();
    int port() const { return port_; }
    int connections();
    // Waits until the latest connection has sent bytes.
    bool waitFor(const std::string& bytes, int timeoutMs = 10000);
    std::string received();   // what the latest connection sent
    bool send(const std::string& bytes);   // to the latest connection
    void hangUp();
    // Commands that begin with a rule's command are answered with its packets,
    // before the identification dialogue's own answers.
    void script(const std::vector<boardclient::Rule>& rules);

private:
    void answer(size_t c, const std::string& command);
    void run();

    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> clients_;
    std::vector<std::string> received_;
    std::vector<size_t> scanned_;
    std::thread thread_;
    std::vector<boardclient::Rule> rules_;   // under mutex_
};
