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
// A TCP listener on an IPv4 address and port (0: ephemeral); -1 on failure.
int listenOn(const char* address, int backlog, int* port);

class VirtualHubPeer {
public:
    struct Options {
        const char* address = "127.0.0.1";
        int port = 0;                        // 0: ephemeral
        std::string version = "V20.01";      // the ":Q1" answer
        bool readOnly = false;               // another client came first
        std::string serial = "\x12\x34\x56";  // in the ":HI" answer; the library's instance
        bool answerCounts = false;           // ":GDxx" answered with count
        int count = 0;
        std::string networkName;             // the ":GL" answer when not empty
    };
    VirtualHubPeer();
    explicit VirtualHubPeer(const Options& options);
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

    Options options_;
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
