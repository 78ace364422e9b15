// A serial or Bluetooth board played on the master side of a real
// pseudo-terminal, reached by the service through a link that the test can
// re-point when the board "resets" onto a new line. The board itself and its
// frames are SerialBoardModel's.
#pragma once

#include "SerialBoardModel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace nuvratest {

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
        player_.start(master_);
    }
    // The line goes away: the service's next read finds the other end gone.
    void unplug()
    {
        player_.stop();
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

    void setReply(char family) { model_.setReply(family); }
    // Answers every later command that starts with this text.
    void answer(const std::string& command, const std::string& reply) { model_.answer(command, reply); }
    // Whether the service holds the line open: the master hangs up while nobody does.
    bool lineOpen()
    {
        pollfd p{master_, 0, 0};
        return master_ >= 0 && poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
    }
    // Sends only to an open line with room, so that a closed line never blocks the sender.
    bool stream(const std::string& data) { return player_.sendIfRoom(data); }
    // Writes no faster than the pace set (none by default).
    bool send(const std::string& data) { return player_.send(data); }
    // A line speed for send: 1042 us a byte is 9600 baud at ten bits a byte.
    void setPace(unsigned int microsecondsPerByte) { player_.setPace(microsecondsPerByte); }
    std::string received() { return model_.received(); }
    int count(const std::string& command) { return model_.count(command); }

private:
    std::string link_;
    int master_ = -1;
    SerialBoardModel model_;
    SerialLinePlayer player_{model_};
};

} // namespace nuvratest
