// A serial or Bluetooth board played on the master side of a real
// pseudo-terminal, reached by the service through a link that the test can
// re-point when the board "resets" onto a new line; and the serial frames it sends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace serialboard {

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

// A board on the master side of a pseudo-terminal. The service opens the
// link path, which points at the current slave.
class PtyBoard {
public:
    explicit PtyBoard(const std::string& link) : link_(link) { plug(); }
    ~PtyBoard() { unplug(); }

    // A new line behind the same link, as when the board comes back after a reset.
    void plug()
    {
        unplug();
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        std::string slave = ptsname(master_);
        unlink(link_.c_str());
        ASSERT_EQ(symlink(slave.c_str(), link_.c_str()), 0);
        stop_ = false;
        reader_ = std::thread([this] { run(); });
    }
    // The line goes away: the service's next read finds the other end gone.
    void unplug()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

    void setReply(char family) { family_ = family; }
    // Whether the service holds the line open: the master hangs up while nobody does.
    bool lineOpen()
    {
        pollfd p{master_, 0, 0};
        return master_ >= 0 && poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
    }
    // Sends only to an open line with room, so that a closed line never blocks the sender.
    bool stream(const std::string& data)
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        pollfd p{master_, POLLOUT, 0};
        if (master_ < 0 || poll(&p, 1, 0) != 1 || (p.revents & POLLHUP) || !(p.revents & POLLOUT))
            return false;
        return ::write(master_, data.data(), data.size()) == ssize_t(data.size());
    }
    bool send(const std::string& data)
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        return master_ >= 0 && ::write(master_, data.data(), data.size()) == ssize_t(data.size());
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
    void run()
    {
        std::string pending;
        char buffer[256];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            int n = poll(&p, 1, 20);
            if (n <= 0)
                continue;
            if (!(p.revents & POLLIN)) {
                usleep(10000);   // no slave open yet
                continue;
            }
            ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                usleep(10000);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.append(buffer, size_t(got));
            }
            pending.append(buffer, size_t(got));
            for (size_t at; (at = pending.find(":Q1\r")) != std::string::npos;) {
                pending.erase(0, at + 4);
                if (family_)
                    send(versionReply(family_));
            }
            if (pending.size() > 16)
                pending.erase(0, pending.size() - 16);
        }
    }

    std::string link_;
    int master_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<char> family_{'K'};
    std::mutex mutex_;        // guards received_
    std::mutex writeMutex_;
    std::string received_;
};

} // namespace serialboard
