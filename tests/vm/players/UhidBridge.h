// The HID boards of a HidSimHarness played at the guest kernel's own HID
// core through uhid: the bridge takes the fake hidapi's end of the harness's
// link, so every board model of tests/support runs unchanged. Each announced
// board becomes a uhid device with its ids and report descriptor, which the
// kernel binds like a USB HID device (hidraw, udev, evdev); its input reports
// come from the model, and the output and feature reports that programs send
// through hidraw go back to the model as the fake hidapi's lines.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace guestplayers {

class UhidBridge {
public:
    explicit UhidBridge(std::string harnessSocket);
    ~UhidBridge();
    UhidBridge(const UhidBridge&) = delete;
    UhidBridge& operator=(const UhidBridge&) = delete;

    // Connects to the harness (retrying for up to 5 s) and serves it on a
    // thread of its own; false when /dev/uhid or the harness is missing.
    bool start();
    std::string error() const;
    // The hidraw node the kernel made for the board at location, "" while it has none.
    std::string hidrawNode(const std::string& location) const;

private:
    struct Board;

    void run();
    void handleLine(const std::string& line);
    void handleEvent(Board& board);
    void sendLine(const std::string& line);
    void destroy(const std::string& location);
    long elapsedMs() const;

    const std::string socketPath_;
    int link_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::map<std::string, Board*> boards_;   // the bridge's thread only
    mutable std::mutex mutex_;   // guards error_
    std::string error_;
    long startMs_ = 0;
};

} // namespace guestplayers
