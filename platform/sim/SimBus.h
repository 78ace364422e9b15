// Client side of the simulated board bus: a Unix stream socket named by the
// environment variable HALVANE_SIM, one text event per line (numbers in
// hexadecimal with or without 0x, byte strings as hexadecimal without spaces).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class SimBus {
public:
    // The process's bus once connectFromEnvironment has succeeded, else null.
    // It stays the same object for the life of the process (backends keep a
    // reference to it); connected() tells whether the link is still up.
    static SimBus* instance();

    // Connects to HALVANE_SIM, retrying for up to 5 s, reads the lines the
    // harness sends at once (until it has been quiet for 250 ms, 2 s at most),
    // and watches the socket on the main run loop. Returns false when
    // HALVANE_SIM is unset or the connection fails. After disconnect() it
    // connects the same object again, keeping its handlers.
    static bool connectFromEnvironment();
    static void disconnect();

    // A bus of its own on path (tests), set up as connectFromEnvironment does;
    // null when the connection fails within 5 s.
    static std::unique_ptr<SimBus> connect(const std::string& path);

    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    bool connected() const { return !closed_; }

    // Sends one line (without its line end). Safe from any thread. False when
    // the line could not be written whole.
    bool send(const std::string& line);
    bool sendReady() { return send("ready"); }
    // "out <location> <ms> <bytes>", ms since start on the monotonic clock.
    bool sendOut(uint32_t location, const uint8_t* data, int length);
    bool sendFeature(uint32_t location, const uint8_t* data, int length);
    // "reading <location> <pipe>": a reader has begun to read the pipe.
    bool sendReading(uint32_t location, int pipe);

    // Handlers of harness lines by key: the first word ("remove", "in",
    // "power"), or the first two for "add" lines ("add usb", "add hid",
    // "add serial", "add bluetooth"). Called on the main run loop's thread with
    // all the line's words. Every handler of a key gets each line; lines that
    // came before the first handler of their key are replayed to it, in order,
    // before setHandler returns. Malformed lines never reach a handler. Set
    // handlers on the main run loop's thread.
    using Handler = std::function<void(const std::vector<std::string>& words)>;
    void setHandler(const std::string& key, Handler handler);

    // Reads and dispatches whatever lines have arrived, without blocking.
    void pump();

    // Numbers of the lines, hexadecimal with or without 0x; false on malformed
    // text. Byte strings: sim/SimHex.h.
    static bool parseNumber(const std::string& text, uint32_t* value);

private:
    SimBus() = default;
    bool open(const std::string& path);
    void close();
    void dispatch(const std::string& line);

    // The socket; the loop thread changes it only under sendMutex_, so that a
    // sender never writes to a descriptor number that has been reused.
    int fd_ = -1;
    int watchId_ = -1;
    std::atomic<bool> closed_{true};
    std::mutex sendMutex_;
    std::string pending_;                  // a line not yet complete
    bool discarding_ = false;              // skipping the rest of an overlong line
    std::vector<std::pair<std::string, Handler>> handlers_;
    std::vector<std::string> unhandled_;   // lines that arrived before their handler
};

} // namespace platform
