/*
 * Plays a network hub over TCP. One thread accepts connections, records what arrives, cuts
 * commands out of the record and answers them, while the test thread waits, sends, scripts or
 * hangs up. The connection list, the records, the scan positions and the rules are shared under
 * mutex_. A connection keeps its index in the three parallel vectors for the life of the peer, and
 * the test's calls act on the latest one.
 */
#include "VirtualHubPeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// port is read as the wanted port and, on success, overwritten with the bound one, which
// getsockname supplies when 0 was asked for. On failure it is left alone and the descriptor is
// closed.
int listenOn(const char* address, int backlog, int* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(*port));
    const int one = 1;
    socklen_t size = sizeof a;
    if (fd < 0 || inet_pton(AF_INET, address, &a.sin_addr) != 1 ||
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int listenOnLoopback(int backlog, int* port)
{
    *port = 0;
    return listenOn("127.0.0.1", backlog, port);
}

VirtualHubPeer::VirtualHubPeer() : VirtualHubPeer(Options()) {}

VirtualHubPeer::VirtualHubPeer(const Options& options)
    : options_(options)
{
    port_ = options.port;
    listen_ = listenOn(options.address, 8, &port_);
    // Started last, since run() uses listen_ and port() is read without a lock.
    thread_ = std::thread([this] { run(); });
}

VirtualHubPeer::~VirtualHubPeer()
{
    // run() looks at the flag at least after each poll of 50 ms, and the sockets may be closed
    // only once it has ended.
    running_ = false;
    thread_.join();
    for (int fd : clients_)
        if (fd >= 0)
            close(fd);
    close(listen_);
}

int VirtualHubPeer::connections()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts connections ever accepted: closed ones keep their entry.
    return int(clients_.size());
}

bool VirtualHubPeer::waitFor(const std::string& bytes, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // Searches the whole record, so bytes that came before the call also satisfy it.
        return !received_.empty() && received_.back().find(bytes) != std::string::npos;
    });
}

std::string VirtualHubPeer::received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.empty() ? std::string() : received_.back();
}

bool VirtualHubPeer::send(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !clients_.empty() &&
           ::send(clients_.back(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

void VirtualHubPeer::script(const std::vector<boardclient::Rule>& rules)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_ = rules;
}

void VirtualHubPeer::hangUp()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!clients_.empty() && clients_.back() >= 0) {
        close(clients_.back());
        // The slot stays, marked -1, so that the indexes still match received_ and scanned_.
        clients_.back() = -1;
    }
}

// Called by run() with mutex_ held, which rules_ and clients_ need.
void VirtualHubPeer::answer(size_t c, const std::string& command)
{
    // The first matching rule ends the search. A rule without replies therefore silences the
    // built-in answer.
    for (const boardclient::Rule& rule : rules_)
        if (command.compare(0, rule.command.size(), rule.command) == 0) {
            for (const std::string& reply : rule.replies)
                ::send(clients_[c], reply.data(), reply.size(), MSG_NOSIGNAL);
            return;
        }
    // First bytes are lengths that count themselves: "V20.01" gives 6 + 4 = 10, and the ":HI"
    // answer is 1 + 1 + 3 + 4 = 9. A command with no match leaves reply empty and nothing is sent.
    std::string reply;
    if (command == ":Q1\r")
        reply = std::string(1, char(options_.version.size() + 4)) + std::string("\x32\x00\x00", 3) + options_.version;
    else if (command == ":HI\r")
        reply = std::string("\x09w", 2) + options_.serial.substr(0, 3) + "0123";
    else if (command.compare(0, 4, ":MO{") == 0)
        reply = std::string("\x03\x32", 2) + (options_.readOnly ? '0' : '1');
    else if (options_.answerCounts && command.size() == 6 && command.compare(0, 3, ":GD") == 0)
        reply = std::string("\x04S", 2) + char(options_.count >> 8) + char(options_.count & 0xFF);
    else if (!options_.networkName.empty() && command == ":GL\r")
        reply = std::string(1, char(options_.networkName.size() + 2)) + "\xa3" + options_.networkName;
    if (!reply.empty())
        ::send(clients_[c], reply.data(), reply.size(), MSG_NOSIGNAL);
}

void VirtualHubPeer::run()
{
    while (running_) {
        // The listener takes index 0, so client c is found at c + 1. Closed clients are passed as
        // -1, which poll ignores.
        std::vector<pollfd> fds{{listen_, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : clients_)
                fds.push_back({fd, short(fd >= 0 ? POLLIN : 0), 0});
        }
        // Polls without the mutex, so the test thread can send or hang up meanwhile.
        if (poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        if (fds[0].revents & POLLIN) {
            clients_.push_back(accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC));
            received_.emplace_back();
            scanned_.push_back(0);
        }
        // Runs over the polled entries; a client accepted just above has none yet and is read in
        // the next round. The test for a negative descriptor covers a hangUp() during the poll.
        for (size_t i = 1; i < fds.size(); ++i) {
            const size_t c = i - 1;
            if (!fds[i].revents || clients_[c] < 0)
                continue;
            char buffer[4096];
            ssize_t n = read(clients_[c], buffer, sizeof buffer);
            if (n <= 0) {
                close(clients_[c]);
                clients_[c] = -1;
                continue;
            }
            received_[c].append(buffer, size_t(n));
            // A command is the text from the last ':' before a CR: the raw
            // bytes that follow some commands are passed over.
            for (;;) {
                size_t end = received_[c].find('\r', scanned_[c]);
                if (end == std::string::npos)
                    break;
                size_t start = received_[c].rfind(':', end);
                // rfind may reach back to the colon of a command already handled; the comparison
                // with scanned_ rejects it. Text without a CR is left for a later read, so a
                // command split over two reads is still answered once.
                if (start != std::string::npos && start >= scanned_[c])
                    answer(c, received_[c].substr(start, end - start + 1));
                scanned_[c] = end + 1;
            }
        }
        changed_.notify_all();
    }
}
