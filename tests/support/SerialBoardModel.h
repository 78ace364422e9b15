// A serial or Bluetooth board as the service meets it on its line, for every
// rig that plays one (a pseudo-terminal on the simulated bus, a USB serial
// gadget's tty on the real kernel): its frames, its answers to the commands it
// receives, and a player that runs it on one end of a line.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

namespace nuvratest {

// A serial general message: header, source 1, type 0x1F, text.
inline std::string serialMessage(const std::string& text)
{
    return std::string(1, char(0x80 | (text.size() + 3))) + char(0x01) + char(0x1F) + text;
}

// The version reply whose byte 5 names the family ('K', 'T' or 'V').
inline std::string versionReply(char family)
{
    return serialMessage(std::string("Q1") + family + "2.05");
}

// A 9-byte pen packet, coordinates in 7-bit groups: a board pen (type 0x21,
// its number in byte 6) or a slate pen (type 0x01, its number in byte 1).
inline std::string serialPen(uint16_t x, uint16_t y, int buttons, int pen = 1, bool slate = false)
{
    std::string p(9, '\0');
    p[0] = char(0x89);
    p[1] = char(slate ? pen & 0x7F : 0x01);
    p[2] = char(slate ? 0x01 : 0x21);
    p[3] = char(((x >> 14) & 3) | (buttons & 3) << 2);
    p[4] = char((x >> 7) & 0x7F);
    p[5] = char(x & 0x7F);
    p[6] = char(((y >> 14) & 3) | (slate ? 0 : (pen & 0x0F) << 3));
    p[7] = char((y >> 7) & 0x7F);
    p[8] = char(y & 0x7F);
    return p;
}

// The board's firmware: it keeps every byte it receives, answers ":Q1\r" sent
// alone with its family's version reply, and every command that begins with a
// registered text with that text's reply.
class SerialBoardModel {
public:
    void setReply(char family) { family_ = family; }   // 0: ":Q1\r" goes unanswered
    void answer(const std::string& command, const std::string& reply)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.emplace_back(command, reply);
    }
    // Bytes from the line; the replies they call for, in order.
    std::vector<std::string> receive(const char* data, size_t length)
    {
        std::vector<std::string> replies;
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(data, length);
        pending_.append(data, length);
        for (size_t end; (end = pending_.find('\r')) != std::string::npos;) {
            const std::string command = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
            const size_t q1 = command.find(":Q1\r");
            if (q1 != std::string::npos && q1 + 4 == command.size() && family_)
                replies.push_back(versionReply(family_));
            for (const auto& a : answers_)
                if (command.compare(0, a.first.size(), a.first) == 0)
                    replies.push_back(a.second);
        }
        if (pending_.size() > 64)
            pending_.erase(0, pending_.size() - 64);
        return replies;
    }
    std::string received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    int count(const std::string& command)
    {
        std::string all = received();
        int n = 0;
        for (size_t at = all.find(command); at != std::string::npos; at = all.find(command, at + 1))
            ++n;
        return n;
    }

private:
    std::atomic<char> family_{'K'};
    std::mutex mutex_;   // guards the fields below
    std::vector<std::pair<std::string, std::string>> answers_;
    std::string received_;
    std::string pending_;
};

// Runs a board model on one end of a line (a descriptor it does not own):
// reads what the service writes and answers it, and sends what the test plays.
class SerialLinePlayer {
public:
    explicit SerialLinePlayer(SerialBoardModel& model) : model_(model) {}
    ~SerialLinePlayer() { stop(); }

    void start(int fd)
    {
        stop();
        fd_ = fd;
        stop_ = false;
        reader_ = std::thread([this] { run(); });
    }
    void stop()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        std::lock_guard<std::mutex> lock(writeMutex_);
        fd_ = -1;
    }
    // Writes no faster than the pace set (none by default).
    bool send(const std::string& data)
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (fd_ < 0)
            return false;
        if (paceUs_ == 0)
            return writeAll(data.data(), data.size());
        for (char c : data) {
            if (!writeAll(&c, 1))
                return false;
            usleep(paceUs_);
        }
        return true;
    }
    // Sends only to a line with room, so that a closed line never blocks the sender.
    bool sendIfRoom(const std::string& data)
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        pollfd p{fd_, POLLOUT, 0};
        if (fd_ < 0 || poll(&p, 1, 0) != 1 || (p.revents & POLLHUP) || !(p.revents & POLLOUT))
            return false;
        return ::write(fd_, data.data(), data.size()) == ssize_t(data.size());
    }
    // A line speed for send: 1042 us a byte is 9600 baud at ten bits a byte.
    void setPace(unsigned int microsecondsPerByte) { paceUs_ = microsecondsPerByte; }

private:
    bool writeAll(const char* data, size_t length)
    {
        while (length > 0) {
            ssize_t n = ::write(fd_, data, length);
            if (n < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            if (n <= 0)
                return false;
            data += n;
            length -= size_t(n);
        }
        return true;
    }
    void run()
    {
        char buffer[256];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            int n = poll(&p, 1, 20);
            if (n <= 0)
                continue;
            if (!(p.revents & POLLIN)) {
                usleep(10000);   // nobody at the other end yet
                continue;
            }
            ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                usleep(10000);
                continue;
            }
            for (const std::string& r : model_.receive(buffer, size_t(got)))
                send(r);
        }
    }

    SerialBoardModel& model_;
    int fd_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned int> paceUs_{0};
    std::mutex writeMutex_;   // guards fd_ for writers; one write at a time
};

} // namespace nuvratest
