/*
 * Plays a serial board on a USB gadget: create() adds the acm function and finds its ttyGS node,
 * plug() opens that node raw, starts the player on it and then connects the gadget. unplug()
 * undoes this in reverse and leaves the board ready for another plug(). hostLine() finds the
 * matching tty on the host side through sysfs.
 */
#include "AcmBoard.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace guestplayers {

// gadget_ is built from name_, since name has been moved from by then; this relies on name_ being
// declared before gadget_.
AcmBoard::AcmBoard(std::string name, uint16_t product, uint16_t vendor)
    : name_(std::move(name)), gadget_(name_, vendor, product, "S" + name_)
{
}

AcmBoard::~AcmBoard()
{
    unplug();
}

bool AcmBoard::create()
{
    if (!gadget_.create())
        return false;
    function_ = gadget_.addFunction("acm", name_);
    if (function_.empty())
        return false;
    // The attribute ends in a newline: "0\n" has to become "0" to give /dev/ttyGS0.
    std::string number = readAttribute(function_ + "/port_num");
    while (!number.empty() && number.back() == '\n')
        number.pop_back();
    tty_ = "/dev/ttyGS" + number;
    // devtmpfs makes the node as the function registers its port.
    for (int i = 0; i < 250 && access(tty_.c_str(), F_OK) != 0; ++i)
        usleep(20000);
    // After at most 250 waits of 20 ms, about 5 seconds, this check decides and sets the errno for
    // the message.
    if (access(tty_.c_str(), F_OK) != 0) {
        error_ = tty_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool AcmBoard::openLine()
{
    fd_ = open(tty_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        error_ = tty_ + ": " + std::strerror(errno);
        return false;
    }
    // The board sees bytes as they are: no echo, no line editing, no translation.
    termios t{};
    bool raw = tcgetattr(fd_, &t) == 0;
    if (raw) {
        cfmakeraw(&t);
        raw = tcsetattr(fd_, TCSANOW, &t) == 0;
    }
    if (!raw) {
        // The message is made before close(), which may change errno.
        error_ = tty_ + ": " + std::strerror(errno);
        close(fd_);
        fd_ = -1;
        return false;
    }
    player_.start(fd_);
    return true;
}

bool AcmBoard::plug()
{
    // The line is opened first, so the player is already running when the host sees the device.
    return openLine() && gadget_.plug();
}

bool AcmBoard::unplug()
{
    const bool ok = gadget_.unplug();
    // The player uses fd_, so it stops before the descriptor is closed.
    player_.stop();
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    return ok;
}

std::string AcmBoard::hostLine() const
{
    // The host side's tty sits below the gadget's USB device on the controller's bus.
    const std::string udc = gadget_.controller();
    std::string line;
    if (DIR* d = opendir("/sys/class/tty")) {
        while (dirent* e = readdir(d)) {
            if (std::strncmp(e->d_name, "ttyACM", 6) != 0)
                continue;
            char target[4096];
            const std::string link = std::string("/sys/class/tty/") + e->d_name;
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            // .../dummy_hcd.N/usbB/... for the controller dummy_udc.N
            const std::string hcd = "dummy_hcd." + udc.substr(udc.rfind('.') + 1) + "/";
            // For dummy_udc.1 the text sought is "dummy_hcd.1/"; the slash keeps it from matching
            // dummy_hcd.10. Without a controller nothing matches.
            if (!udc.empty() && std::strstr(target, hcd.c_str()))
                line = std::string("/dev/") + e->d_name;
        }
        closedir(d);
    }
    return line;
}

} // namespace guestplayers
