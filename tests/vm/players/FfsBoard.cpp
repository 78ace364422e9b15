/*
 * Plays a vendor-specific USB device from user space through FunctionFS. create() writes the
 * descriptors and strings to ep0, opens the two endpoint files and starts three threads: one
 * follows control events, one reads what the host writes and passes it to the model, one sends
 * queued packets to the host. The model's answers and the packets of send() share the queue
 * pending_. mutex_ guards that queue, the recorded writes and enabled_, and changed_ is notified
 * when one of them changes in a way a waiter needs.
 */
#include "FfsBoard.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace guestplayers {

namespace {

// Packed because the kernel parses these as a plain run of bytes: 9 for the interface and 7 for
// each endpoint, 23 in all, with no padding allowed.
struct Interface {
    usb_interface_descriptor interface;
    usb_endpoint_descriptor_no_audio in;
    usb_endpoint_descriptor_no_audio out;
} __attribute__((packed));

// The counts come before all descriptors, one for each speed flag set in the header, and the
// full-speed set precedes the high-speed one.
struct Descriptors {
    usb_functionfs_descs_head_v2 header;
    __le32 fsCount;
    __le32 hsCount;
    Interface fs, hs;
} __attribute__((packed));

constexpr char kInterfaceName[] = "board";

// The name keeps its terminating zero, which ends the string in the FunctionFS format.
struct Strings {
    usb_functionfs_strings_head header;
    __le16 language;
    char name[sizeof kInterfaceName];
} __attribute__((packed));

Interface interfaceOf(InPipe in, bool highSpeed)
{
    Interface d{};
    d.interface.bLength = sizeof d.interface;
    d.interface.bDescriptorType = USB_DT_INTERFACE;
    d.interface.bNumEndpoints = 2;
    d.interface.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    // String indexes count from 1, so this names the first and only entry of Strings.
    d.interface.iInterface = 1;
    d.in.bLength = sizeof d.in;
    d.in.bDescriptorType = USB_DT_ENDPOINT;
    d.in.bEndpointAddress = 1 | USB_DIR_IN;
    if (in == InPipe::Interrupt) {
        d.in.bmAttributes = USB_ENDPOINT_XFER_INT;
        d.in.wMaxPacketSize = htole16(64);
        // High speed counts in powers of two of 125 microsecond microframes: 4 means 2^3 = 8 of
        // them, 1 ms. Full speed counts whole 1 ms frames, so 1 gives the same rate.
        d.in.bInterval = highSpeed ? 4 : 1;   // every millisecond
    } else {
        d.in.bmAttributes = USB_ENDPOINT_XFER_BULK;
        // USB fixes the bulk packet size at 512 bytes for high speed; 64 is the largest at full
        // speed.
        d.in.wMaxPacketSize = htole16(highSpeed ? 512 : 64);
    }
    d.out.bLength = sizeof d.out;
    d.out.bDescriptorType = USB_DT_ENDPOINT;
    d.out.bEndpointAddress = 2 | USB_DIR_OUT;
    d.out.bmAttributes = USB_ENDPOINT_XFER_BULK;
    d.out.wMaxPacketSize = htole16(highSpeed ? 512 : 64);
    return d;
}

// The signal that ends a blocking endpoint call (it is installed without
// SA_RESTART, so the call returns EINTR).
constexpr int kWakeSignal = SIGUSR2;

// The handler does nothing but must exist, since the default action of SIGUSR2 ends the process.
// The static makes the installation happen once, however many boards are created.
void installWakeSignal()
{
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        return sigaction(kWakeSignal, &action, nullptr) == 0;
    }();
    (void)installed;
}

// A partial write counts as failure: FunctionFS takes each block whole in a single write.
bool writeAll(int fd, const void* data, size_t length)
{
    return write(fd, data, length) == ssize_t(length);
}

} // namespace

FfsBoard::FfsBoard(std::string name, uint16_t product, InPipe in, Model model, uint16_t vendor)
    : name_(std::move(name)), product_(product), inPipe_(in), model_(std::move(model)),
      gadget_(name_, vendor, product, "B" + name_)
{
}

FfsBoard::~FfsBoard()
{
    // Set before the signals are sent: a signal only breaks a blocking call, and the loops would
    // otherwise start the next one.
    stopping_ = true;
    changed_.notify_all();
    interrupt(in_);
    interrupt(out_);
    interrupt(control_);
    gadget_.unplug();
    // The threads have been joined, so none still uses these files. They are closed before the
    // unmount, which open files would keep busy.
    for (int* fd : {&epIn_, &epOut_, &ep0_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (!mount_.empty()) {
        umount(mount_.c_str());
        rmdir(mount_.c_str());
    }
}

// Ends one worker thread; stopping_ must already be set. A thread that was never started is not
// joinable and is skipped, which covers a create() that failed early.
void FfsBoard::interrupt(std::thread& thread)
{
    if (!thread.joinable())
        return;
    // The thread may be about to block: wake it until it has gone.
    const pthread_t handle = thread.native_handle();
    std::atomic<bool> joined{false};
    std::thread waker([&] {
        while (!joined) {
            pthread_kill(handle, kWakeSignal);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    thread.join();
    joined = true;
    waker.join();
}

bool FfsBoard::create()
{
    installWakeSignal();
    if (!gadget_.create() || gadget_.addFunction("ffs", name_).empty())
        return false;
    mount_ = "/dev/ffs-" + name_;
    mkdir(mount_.c_str(), 0755);
    // The mount source selects the function instance, so it has to be the name given to
    // addFunction().
    if (mount(name_.c_str(), mount_.c_str(), "functionfs", 0, nullptr) != 0) {
        error_ = "mount functionfs: " + std::string(std::strerror(errno));
        // An empty mount_ tells the destructor that there is nothing to unmount.
        mount_.clear();
        return false;
    }
    ep0_ = open((mount_ + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (ep0_ < 0) {
        error_ = "ep0: " + std::string(std::strerror(errno));
        return false;
    }
    Descriptors d{};
    d.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    // The length covers the whole block, header included: 12 + 4 + 4 + 2 * 23 = 66 bytes.
    d.header.length = htole32(sizeof d);
    d.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    // Three descriptors for each speed: the interface and its two endpoints.
    d.fsCount = htole32(3);
    d.hsCount = htole32(3);
    d.fs = interfaceOf(inPipe_, false);
    d.hs = interfaceOf(inPipe_, true);
    Strings s{};
    s.header.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    s.header.length = htole32(sizeof s);
    s.header.str_count = htole32(1);
    s.header.lang_count = htole32(1);
    s.language = htole16(0x0409);
    std::memcpy(s.name, kInterfaceName, sizeof kInterfaceName);
    // FunctionFS expects the descriptors first and the strings second, and makes the endpoint
    // files only after both.
    if (!writeAll(ep0_, &d, sizeof d) || !writeAll(ep0_, &s, sizeof s)) {
        error_ = "FunctionFS descriptors: " + std::string(std::strerror(errno));
        return false;
    }
    // The endpoint files follow the endpoints' order in the descriptors.
    epIn_ = open((mount_ + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
    epOut_ = open((mount_ + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
    if (epIn_ < 0 || epOut_ < 0) {
        error_ = "endpoint files: " + std::string(std::strerror(errno));
        return false;
    }
    // The threads start last, when every descriptor they use is open; a create() that fails leaves
    // none running.
    control_ = std::thread([this] { controlLoop(); });
    out_ = std::thread([this] { outLoop(); });
    in_ = std::thread([this] { inLoop(); });
    return true;
}

bool FfsBoard::unplug()
{
    bool ok = gadget_.unplug();
    std::lock_guard<std::mutex> lock(mutex_);
    // Packets not yet taken for sending are dropped, so they do not turn up after the next plug.
    // The recorded writes stay until clearWrites().
    pending_.clear();
    // Cleared at once, without waiting for the event that controlLoop() reads.
    enabled_ = false;
    changed_.notify_all();
    return ok;
}

// Only queues the packet and returns; inLoop() writes it to the endpoint after those queued before
// it.
void FfsBoard::send(const std::string& packet)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(packet);
    changed_.notify_all();
}

bool FfsBoard::waitEnabled(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return enabled_; });
}

std::vector<std::string> FfsBoard::writes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

// Counts all writes recorded since the last clearWrites(), not since this call: with two already
// there, a count of 2 returns at once. False means the time ran out.
bool FfsBoard::waitForWrites(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return writes_.size() >= count; });
}

// Matches one whole recorded write, not a part of one, and earlier writes count too: "ab" is not
// found in a recorded "abc".
bool FfsBoard::waitForWrite(const std::string& bytes, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::find(writes_.begin(), writes_.end(), bytes) != writes_.end();
    });
}

void FfsBoard::clearWrites()
{
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
}

void FfsBoard::controlLoop()
{
    usb_functionfs_event events[4];
    while (!stopping_) {
        // The 100 ms limit lets the loop look at stopping_ even when no event comes.
        pollfd p{ep0_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = read(ep0_, events, sizeof events);
        if (n <= 0)
            continue;
        // One read can bring up to four events, handled in the order they arrived.
        for (size_t i = 0; i < size_t(n) / sizeof events[0]; ++i) {
            const usb_functionfs_event& e = events[i];
            if (e.type == FUNCTIONFS_ENABLE || e.type == FUNCTIONFS_DISABLE || e.type == FUNCTIONFS_UNBIND) {
                std::lock_guard<std::mutex> lock(mutex_);
                enabled_ = e.type == FUNCTIONFS_ENABLE;
                changed_.notify_all();
            } else if (e.type == FUNCTIONFS_SETUP) {
                // The board has no requests of its own: a request without data is
                // acknowledged, any other refused (reading an IN request or
                // writing an OUT one stalls it).
                char none = 0;
                if (e.u.setup.bRequestType & USB_DIR_IN)
                    (void)!read(ep0_, &none, 0);
                else if (le16toh(e.u.setup.wLength) == 0)
                    (void)!read(ep0_, &none, 0);
                else
                    (void)!write(ep0_, &none, 0);
            }
        }
    }
}

void FfsBoard::outLoop()
{
    // A multiple of both bulk packet sizes, 64 and 512, so that whole packets fit; a short packet
    // ends the read earlier.
    std::vector<char> buffer(4096);
    while (!stopping_) {
        ssize_t n = read(epOut_, buffer.data(), buffer.size());
        if (n < 0) {
            // Interrupted, or unplugged meanwhile: the next read waits for the host.
            if (errno != EINTR && errno != ESHUTDOWN)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const std::string written(buffer.data(), size_t(n));
        // The model runs without mutex_, so a slow answer does not hold up send() or the waiting
        // calls.
        std::vector<std::string> answers = model_(written);
        std::lock_guard<std::mutex> lock(mutex_);
        // The write and its answers are added under one lock, so whoever sees the write in writes_
        // knows its answers have been queued.
        writes_.push_back(written);
        pending_.insert(pending_.end(), answers.begin(), answers.end());
        changed_.notify_all();
    }
}

void FfsBoard::inLoop()
{
    while (!stopping_) {
        std::string packet;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            // Stopping wins over a filled queue: packets still waiting are not sent.
            if (stopping_)
                return;
            // The packet is taken out and the lock released before the write, which can block
            // until the host reads.
            packet = pending_.front();
            pending_.pop_front();
        }
        // Sent, or lost to an unplug as a real board loses it; an interrupted
        // write is sent again unless the test is ending.
        if (write(epIn_, packet.data(), packet.size()) < 0 && errno == EINTR && !stopping_) {
            std::lock_guard<std::mutex> lock(mutex_);
            // It goes back to the front, ahead of packets queued meanwhile, to keep the order.
            pending_.push_front(packet);
        }
    }
}

} // namespace guestplayers
