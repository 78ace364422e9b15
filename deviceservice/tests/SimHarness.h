// Test side of the simulated board bus, and a launcher for the real service
// binary. Used by the in-process core tests and the black-box process tests.
#pragma once

#include "NuvraBoardProtocol.h"
#include "TestPeers.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Listens on a Unix stream socket; the service (or the test process itself)
// connects as the bus client named by HALVANE_SIM.
class SimHarness {
public:
    SimHarness() : peer_(dir_.path() + "/bus.socket") {}

    const std::string& path() const { return peer_.path(); }
    // Waits up to timeoutMs for the client to connect.
    bool accept(int timeoutMs = 5000 * kWaitScale) { return peer_.accept(timeoutMs); }
    bool send(const std::string& line);
    // Next line from the client, or false after timeoutMs. The client's
    // "reading" lines are kept apart for waitForReader and never returned.
    bool readLine(std::string* line, int timeoutMs = 5000 * kWaitScale);
    // The service's reader drops what a USB board sends in its first 100 ms:
    // waits until the reader of the pipe of the board at location began reading
    // that long ago. The location is the number whose decimal digits the test's
    // "add" line holds (the bus reads them as hexadecimal). A test that reads
    // the bus itself lets this read on (the lines read meanwhile come next from
    // readLine); one whose bus is read by another thread (a board player) sets
    // othersRead, and this only waits.
    bool waitForReader(int location, int pipe = 1, bool othersRead = false, int timeoutMs = 5000 * kWaitScale);
    // Reads lines until one starts with prefix; the lines read before it are kept in skipped.
    bool waitFor(const std::string& prefix, std::string* line = nullptr, int timeoutMs = 5000 * kWaitScale,
                 std::vector<std::string>* skipped = nullptr);
    // Every line that arrives within timeoutMs.
    std::vector<std::string> drain(int timeoutMs);

private:
    // Records a "reading" line; false for any other line.
    bool noteReader(const std::string& line);

    TempDir dir_;
    LinePeer peer_;
    std::deque<std::string> held_;   // lines read by waitForReader, not yet returned
    std::mutex readersMutex_;        // guards readers_
    // When each pipe's reader first read since the board arrived, by location and pipe.
    std::map<std::pair<int, int>, std::chrono::steady_clock::time_point> readers_;
};

// The real nuvrahardwareservice in a child process.
class ServiceProcess {
public:
    ServiceProcess() = default;
    ~ServiceProcess();

    // Starts the binary with extra environment and arguments; stdout and
    // stderr go to files read by output() and errors().
    bool start(const std::vector<std::string>& args = {},
               const std::map<std::string, std::string>& env = {});
    pid_t pid() const { return pid_; }
    // Waits for the child to exit; returns its exit status, -2 on time-out, -3 when signalled.
    int wait(int timeoutMs = 10000 * kWaitScale);
    void kill(int sig);
    bool running();
    std::string output() const;
    std::string errors() const;

private:
    pid_t pid_ = -1;
    TempDir dir_;
};

std::string serviceBinary();
std::string readFile(const std::string& path);
bool waitUntil(int timeoutMs, const std::function<bool()>& condition);

// A client of the boards' local protocol over plain sockets, and small helpers
// for the black-box tests.
namespace boardclient {

// A board's device file: kind is "usb", "hid", "serial" or "bluetooth".
std::string deviceFile(int port, const char* kind = "usb");
// The shared state block of a board's device file, attached read-only as
// clients attach it; null while the board has none.
class StateBlock {
public:
    explicit StateBlock(const std::string& deviceFile);
    ~StateBlock();
    StateBlock(const StateBlock&) = delete;
    StateBlock& operator=(const StateBlock&) = delete;
    const nuvra::DeviceStateBlock* get() const { return block_; }
    const nuvra::DeviceStateBlock* operator->() const { return block_; }
    // n bytes from offset, or "" without a block.
    std::string bytes(size_t offset, size_t n) const;

private:
    const nuvra::DeviceStateBlock* block_ = nullptr;
};
std::string dataSocket(int port);
bool exists(const std::string& path);
// Bytes as the bus writes them: hexadecimal without spaces.
std::string hex(const std::string& bytes);
// The whole-screen record of a linear map of the board across a 1920 x 1080
// screen, as the 168-byte block of "\CALIB".
std::string linearCalibrationBlock();
// An 8-byte '!' pen packet.
std::string penPacket(uint16_t x, uint16_t y, uint8_t flags);
// An 8-byte general message carrying a 24-bit number in bytes 2 to 4: clients
// get it whatever the destinations.
std::string numberedPacket(int number, char fill = 'n');

// A client of one board, speaking the protocol with plain sockets.
class Client {
public:
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    bool connect(int port);
    // Binds ack.<n>.socket and registers n with the service.
    bool registerAck(int n);
    bool raw(const void* data, size_t n);
    bool frame(const std::string& payload);
    // The number of the next acknowledgement, or -1 after timeoutMs.
    int ack(int timeoutMs = 3000 * kWaitScale);
    // Bytes that arrive on the data socket within timeoutMs.
    std::string read(size_t want, int timeoutMs = 3000 * kWaitScale);
    void close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int ack_ = -1;
};

} // namespace boardclient
