// The test's end of the simulated bus when it plays the boards: it answers
// board writes by a script and keeps what it saw.
#pragma once

#include "HubRule.h"
#include "SimHarness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace boardclient {

// Bytes from the bus's hexadecimal text.
inline std::string unhex(const std::string& text)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}


// Reads every line of the bus, answers board writes by the script, and keeps
// what it saw for the test to look at.
class BoardPlayer {
public:
    explicit BoardPlayer(SimHarness& bus) : bus_(bus) {}
    ~BoardPlayer() { stop(); }

    void script(int location, const std::vector<Rule>& rules)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rules_[location] = rules;
    }
    // A board model: asked after the rules for each write to the board at
    // location; the packets it returns are played on the input pipe. It runs
    // on the player's thread.
    using Responder = std::function<std::vector<std::string>(const std::string& written)>;
    void respond(int location, Responder responder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        responders_[location] = std::move(responder);
    }
    void start()
    {
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    bool send(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        return bus_.send(line);
    }
    // Waits until the service's reader of the board's pipe is past the 100 ms
    // in which it drops what arrives (see SimHarness::waitForReader).
    bool waitForReader(int location, int pipe = 1) { return bus_.waitForReader(location, pipe, true); }
    // The bytes written to the board at location, in order.
    std::vector<std::string> writes(int location)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_[location];
    }
    bool waitForWrites(int location, size_t count, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return writes_[location].size() >= count; });
    }
    // Waits until the writes at location satisfy done.
    bool waitForWrites(int location, const std::function<bool(const std::vector<std::string>&)>& done,
                       int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(writes_[location]); });
    }
    bool waitForWrite(int location, const std::string& bytes, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            const std::vector<std::string>& w = writes_[location];
            return std::find(w.begin(), w.end(), bytes) != w.end();
        });
    }
    bool waitForLine(const std::string& line, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
        });
    }
    // Every line of the bus so far, in order.
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool sawLineStarting(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& l : lines_)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

private:
    void run()
    {
        std::string line;
        while (running_) {
            if (!bus_.readLine(&line, 100))
                continue;
            std::vector<std::string> answers;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
                int location = 0, ms = 0;
                char bytes[1024] = {};
                if (std::sscanf(line.c_str(), "out %x %d %1023s", &location, &ms, bytes) == 3) {
                    std::string written = unhex(bytes);
                    writes_[location].push_back(written);
                    for (const Rule& r : rules_[location])
                        if (written.compare(0, r.command.size(), r.command) == 0)
                            for (const std::string& reply : r.replies)
                                answers.push_back("in " + std::to_string(location) + " 1 " + hex(reply));
                    if (responders_.count(location))
                        for (const std::string& reply : responders_[location](written))
                            answers.push_back("in " + std::to_string(location) + " 1 " + hex(reply));
                }
            }
            changed_.notify_all();
            for (const std::string& a : answers)
                send(a);
        }
    }

    SimHarness& bus_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex mutex_, sendMutex_;
    std::condition_variable changed_;
    std::map<int, std::vector<Rule>> rules_;
    std::map<int, Responder> responders_;
    std::map<int, std::vector<std::string>> writes_;
    std::vector<std::string> lines_;
};

} // namespace boardclient
