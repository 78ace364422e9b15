// Serial ports by location: arrival and removal of tty lines (RS-232, USB
// serial adapters and Bluetooth serial links), and the line itself at the
// settings the boards use. Backends: the simulated board bus (HALVANE_SIM,
// real pseudo-terminals) and udev.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct SerialPortInfo {
    uint32_t location = 0;   // USB location, or the link's number for Bluetooth
    std::string path;        // the callout device
    bool bluetooth = false;
    // The link is known to carry the serial port profile (an rfcomm binding);
    // other Bluetooth ports are recognised by their name.
    bool serialProfile = false;
};

class SerialPorts {
public:
    using Arrival = std::function<void(const SerialPortInfo&)>;
    // known is false when the port vanished without a location.
    using Removal = std::function<void(uint32_t location, bool known)>;

    virtual ~SerialPorts() = default;
    // The simulated bus when HALVANE_SIM is set, else udev.
    static SerialPorts& instance();

    // Reports the ports present now, before returning, then arrivals and
    // removals, on the main run loop's thread. A watch id (> 0), or -1.
    virtual int watch(Arrival arrived, Removal removed) = 0;
    virtual void unwatch(int id) = 0;
};

// One open tty line. Every call returns 0 or an errno value; the descriptor
// is owned by the caller's thread discipline (see SerialDevice).
class SerialLine {
public:
    SerialLine();
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Read-write, not the controlling terminal, non-blocking.
    int open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    int setExclusive();
    // Keeps the current attributes for restoreAttributes.
    int saveAttributes(unsigned* inputSpeed, unsigned* outputSpeed);
    // Raw, 8 data bits, 9600 baud, VMIN 12, VTIME 100, applied at once.
    int setBoardAttributes(unsigned* inputSpeed, unsigned* outputSpeed);
    int restoreAttributes();
    int setDtr(bool on);
    // DTR, RTS and carrier detect.
    int setBoardModemLines();
    int flush();
    // Any modem line up is reported in *anyUp.
    int modemLines(bool* anyUp);

    // Bytes read (> 0), 0 when the other end has gone, or -errno
    // (-EAGAIN when nothing is waiting).
    ssize_t read(uint8_t* buffer, size_t capacity);
    // Waits up to ms (-1: without a limit) for data; false on time-out, and
    // when wakeFd (if not -1) became readable first.
    bool waitReadable(int ms, int wakeFd = -1);
    // Bytes written, or -errno.
    ssize_t write(const uint8_t* data, size_t length);

private:
    int fd_ = -1;
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

} // namespace platform
