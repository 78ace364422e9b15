/*
 * Picks the process's serial port backend once from the environment, and drives a single tty line
 * through termios, ioctl and non-blocking reads and writes. A successful open comes first, then
 * saveAttributes before setBoardAttributes, because restoreAttributes can only put back what was
 * saved. Closing does not restore anything, so a caller who wants the old settings back restores
 * before close. Failures come back as errno values, negated in read and write, where positive
 * numbers are byte counts.
 */
#include "SerialPorts.h"

#include "linux/UdevSerialPorts.h"
#include "sim/SimBus.h"
#include "sim/SimSerialPorts.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

class UnavailableSerialPorts : public SerialPorts {
public:
    int watch(Arrival, Removal) override { return -1; }
    void unwatch(int) override {}
};

SerialPorts* makePorts()
{
    const char* sim = std::getenv("HALVANE_SIM");
    if (sim && *sim) {
        // With the variable set but no bus to be had, the result is a backend that reports no
        // ports, so a simulated run never reaches the real ones.
        if (SimBus* link = SimBus::instance())
            return new SimSerialPorts(*link);
        return new UnavailableSerialPorts;
    }
    return new UdevSerialPorts;
}

int errnoOf(int rc)
{
    // Call it directly on the system call's result, before anything else can change errno. EIO
    // stands in for a zero errno, so a failure never reads as success.
    return rc == 0 ? 0 : (errno ? errno : EIO);
}

} // namespace

SerialPorts& SerialPorts::instance()
{
    static SerialPorts* ports = makePorts();
    return *ports;
}

struct SerialLine::Saved {
    struct termios attributes;
    bool valid = false;
};

SerialLine::SerialLine() : saved_(new Saved) {}

SerialLine::~SerialLine()
{
    close();
}

int SerialLine::open(const std::string& path)
{
    close();
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    fd_ = fd;
    // Settings saved from an earlier line must not be restored onto this one.
    saved_->valid = false;
    return 0;
}

void SerialLine::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int SerialLine::setExclusive()
{
    return errnoOf(ioctl(fd_, TIOCEXCL));
}

int SerialLine::saveAttributes(unsigned* inputSpeed, unsigned* outputSpeed)
{
    if (tcgetattr(fd_, &saved_->attributes) != 0)
        return errnoOf(-1);
    saved_->valid = true;
    *inputSpeed = unsigned(cfgetispeed(&saved_->attributes));
    *outputSpeed = unsigned(cfgetospeed(&saved_->attributes));
    return 0;
}

int SerialLine::setBoardAttributes(unsigned* inputSpeed, unsigned* outputSpeed)
{
    struct termios t;
    if (tcgetattr(fd_, &t) != 0)
        return errnoOf(-1);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 12;
    t.c_cc[VTIME] = 100;
    cfsetspeed(&t, B9600);
    // CSIZE is a mask of several bits, so it is cleared before CS8 goes in. CLOCAL makes the
    // driver ignore the modem control lines.
    t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE)) | CS8 | CREAD | CLOCAL;
    *inputSpeed = unsigned(cfgetispeed(&t));
    *outputSpeed = unsigned(cfgetospeed(&t));
    return errnoOf(tcsetattr(fd_, TCSANOW, &t));
}

int SerialLine::restoreAttributes()
{
    if (fd_ < 0 || !saved_->valid)
        return 0;
    return errnoOf(tcsetattr(fd_, TCSANOW, &saved_->attributes));
}

int SerialLine::setDtr(bool on)
{
    int bits = TIOCM_DTR;
    return errnoOf(ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits));
}

int SerialLine::setBoardModemLines()
{
    int bits = TIOCM_DTR | TIOCM_RTS | TIOCM_CD;
    // TIOCMSET replaces the whole set, so lines not named here drop, whereas setDtr changes DTR
    // alone.
    return errnoOf(ioctl(fd_, TIOCMSET, &bits));
}

int SerialLine::flush()
{
    return errnoOf(tcflush(fd_, TCIOFLUSH));
}

int SerialLine::modemLines(bool* anyUp)
{
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0)
        return errnoOf(-1);
    *anyUp = bits != 0;
    return 0;
}

ssize_t SerialLine::read(uint8_t* buffer, size_t capacity)
{
    for (;;) {
        ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return -errno;
    }
}

bool SerialLine::waitReadable(int ms, int wakeFd)
{
    if (fd_ < 0)
        return false;
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int n;
    while ((n = poll(p, wakeFd >= 0 ? 2 : 1, ms)) < 0 && errno == EINTR) {
    }
    // A hang-up or error also sets revents, so the caller goes on to read and learns of it there.
    return n > 0 && p[0].revents != 0;
}

ssize_t SerialLine::write(const uint8_t* data, size_t length)
{
    size_t done = 0;
    // Non-blocking: a full output buffer is waited out briefly, a line that
    // takes nothing for a second is a failed write.
    while (done < length) {
        ssize_t n = ::write(fd_, data + done, length - done);
        if (n > 0) {
            // A partial write moves the start on: if 10 of 64 bytes are taken, the next round
            // offers the other 54.
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, 1000) > 0)
                continue;
        }
        return n < 0 ? -errno : -EIO;
    }
    return ssize_t(done);
}

} // namespace platform
