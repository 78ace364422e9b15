// A stand-in for hidapi's hidraw library (same API and soname) whose devices
// come from the line link named by HALVANE_HIDSIM instead of /dev/hidraw*.
// Without that variable it lists no device. See the README's test section.
#include "HidEnumerate.h"
#include "sim/SimHex.h"

#include <hidapi/hidapi.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// C linkage and default visibility let programs built against hidapi resolve these names here.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// The type hidapi leaves opaque to its callers. Link's reader thread fills both queues and sets
// gone under the link's mutex, while the handle itself belongs to the caller until hid_close. It
// refers to its board by location and not by pointer, because the board may be removed or replaced
// while the handle is open.
struct hid_device_ {
    std::string location;
    bool gone = false;                 // the board was removed or the link closed
    bool nonBlocking = false;
    std::deque<Bytes> input;           // input reports not read yet
    std::deque<Bytes> featureReplies;  // answers to getfeature
    hid_device_info* info = nullptr;
    std::wstring error;
    std::chrono::steady_clock::time_point lastWrite{};   // of output reports, for a paced device
};

namespace {

constexpr size_t kMaxQueuedReports = 4096;   // like hidraw's ring, a reader that never reads loses old reports
constexpr int kFeatureReplyMs = 2000;

// What the harness has announced about one board. A new "add" for the same location replaces the
// whole entry, so the pace and pending one-shot results are reset too.
struct SimDevice {
    unsigned short vendor = 0, product = 0, usagePage = 0, usage = 0;
    Bytes descriptor;
    int writeResult = INT_MIN;     // a one-shot result for the next output report (INT_MIN: none)
    int featureResult = INT_MIN;   // the same for the next feature report
    unsigned paceUs = 0;           // least time between two output reports, like an interrupt endpoint's interval
};

// Takes hexadecimal text that must be used up entirely: "0D48" gives 3400, while an empty string,
// trailing characters or an overflow give false.
bool parseNumber(const std::string& text, unsigned long* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoul(text.c_str(), &end, 16);   // "0x" allowed by strtoul base 16
    return !*end && errno == 0;
}

// Uses malloc because hid_free_enumeration releases the copy with free.
wchar_t* wideCopy(const wchar_t* text)
{
    size_t n = std::wcslen(text) + 1;
    auto* copy = static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t)));
    if (copy)
        std::wmemcpy(copy, text, n);
    return copy;
}

// The process's one connection to the harness. API calls send lines from the caller's thread, and
// a detached reader thread per connection takes in the harness's lines and updates boards and open
// handles. All waiting is done on changed_ with mutex_, with a different condition for each kind
// of waiter. generation_ tells connections apart, so a reader left over from an earlier one cannot
// alter the state of its successor.
class Link {
public:
    static Link& instance()
    {
        static Link* link = new Link;   // never destroyed: its reader may outlive static destruction
        return *link;
    }

    // Connects when HALVANE_HIDSIM names another socket than the last attempt,
    // or the last link has closed, so that one process can meet several harnesses.
    void ensureConnected()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const char* env = std::getenv("HALVANE_HIDSIM");
        const std::string path = env ? env : "";
        // A path that could not be reached counts as tried too, so later calls return at once and
        // do not spend the 5 seconds again.
        if (path.empty() || (path == triedPath_ && !closed_))
            return;
        // Closing here could let the descriptor number be reused while the old reader still
        // receives on it. The shutdown makes its recv return, and the reader then closes the
        // descriptor itself.
        if (fd_ >= 0)
            ::shutdown(fd_, SHUT_RDWR);   // its reader closes it
        triedPath_ = path;
        // From here on, lines and the end of the old connection are ignored by handle() and
        // readLoop(). Handles opened on it are marked gone and do not come back, even if the new
        // harness has a board at the same location.
        ++generation_;
        fd_ = -1;
        ready_ = closed_ = false;
        devices_.clear();
        for (hid_device* dev : open_)
            dev->gone = true;
        start_ = Clock::now();
        const auto deadline = start_ + std::chrono::seconds(5);
        int fd;
        // Tries again every 20 ms, so the program may start before the harness listens. The mutex
        // is released during the sleep.
        for (;;) {
            fd = connectTo(path.c_str());
            if (fd >= 0 || Clock::now() >= deadline)
                break;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            lock.lock();
        }
        if (fd < 0) {
            closed_ = false;   // not again for this path
            return;
        }
        fd_ = fd;
        std::thread(&Link::readLoop, this, fd, generation_).detach();
        // The harness announces the boards already present, then "ready".
        const unsigned generation = generation_;
        // The wait releases the mutex, which the reader needs to enter the boards, so an
        // enumeration right after connecting finds them. Without "ready" the call goes on after 5
        // seconds with whatever has arrived.
        changed_.wait_until(lock, Clock::now() + std::chrono::seconds(5),
                            [&] { return generation != generation_ || ready_ || closed_; });
    }

    // Zero for vendor or product matches any, as in hidapi. A board yields one entry per top-level
    // collection, all with the same path, and the boards come in order of location because the map
    // is sorted.
    hid_device_info* enumerate(unsigned short vendor, unsigned short product)
    {
        ensureConnected();
        std::lock_guard<std::mutex> lock(mutex_);
        hid_device_info* head = nullptr;
        hid_device_info** tail = &head;
        for (const auto& [location, d] : devices_) {
            if ((vendor && d.vendor != vendor) || (product && d.product != product))
                continue;
            for (auto [page, usage] : topLevelUsages(d)) {
                hid_device_info* info = makeInfo(location, d, page, usage);
                if (!info)
                    return head;
                *tail = info;
                // tail points at the last next field, so entries are appended without a special
                // case for the first.
                tail = &info->next;
            }
        }
        return head;
    }

    hid_device* open(const std::string& path)
    {
        ensureConnected();
        // Paths are those made by makeInfo: "sim:1-2" opens the board at location "1-2". Anything
        // else is refused.
        if (path.compare(0, 4, "sim:") != 0)
            return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = devices_.find(path.substr(4));
        if (it == devices_.end())
            return nullptr;
        // topLevelUsages returns at least one pair, so front() is valid. The handle's info
        // describes the first collection, whichever entry the path was taken from.
        auto usages = topLevelUsages(it->second);
        auto* dev = new hid_device_;
        dev->location = it->first;
        dev->info = makeInfo(it->first, it->second, usages.front().first, usages.front().second);
        // Through this list the reader thread delivers reports and marks handles as gone.
        open_.push_back(dev);
        return dev;
    }

    void close(hid_device* dev)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The handle must leave open_ under the lock before it is deleted, or the reader
            // thread could still write to its queues.
            for (auto it = open_.begin(); it != open_.end(); ++it)
                if (*it == dev) {
                    open_.erase(it);
                    break;
                }
        }
        hid_free_enumeration(dev->info);
        delete dev;
    }

    // Sends an output or a feature report; the first letter of kind tells them apart. Returns the
    // length, as hidapi does, unless the harness has set another result.
    int write(hid_device* dev, const unsigned char* data, size_t length, const char* kind)
    {
        if (!data || length == 0) {
            dev->error = L"nothing to send";
            return -1;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (kind[0] == 'o') {
            auto paced = devices_.find(dev->location);
            const unsigned pace = paced == devices_.end() ? 0 : paced->second.paceUs;
            if (pace) {
                // The sleep is done without the mutex, so input keeps flowing. With a pace of 8000
                // us and the last write 3 ms ago it lasts 5 ms. The board may vanish meanwhile,
                // which is why gone is tested only afterwards.
                lock.unlock();
                std::this_thread::sleep_until(dev->lastWrite + std::chrono::microseconds(pace));
                dev->lastWrite = Clock::now();
                lock.lock();
            }
        }
        if (dev->gone || fd_ < 0) {
            dev->error = L"device removed";
            return -1;
        }
        int result = int(length);
        auto it = devices_.find(dev->location);
        if (it != devices_.end()) {
            // The result is taken once and cleared, so the next write succeeds again. The
            // reference lets both kinds share the code.
            int& oneShot = kind[0] == 'o' ? it->second.writeResult : it->second.featureResult;
            if (oneShot != INT_MIN) {
                result = oneShot;
                oneShot = INT_MIN;
            }
        }
        std::string line;
        if (kind[0] == 'o') {
            // Output lines carry the milliseconds since this connection was begun.
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
            line = "out " + dev->location + " " + std::to_string(ms) + " ";
        } else {
            line = "feature " + dev->location + " ";
        }
        // A short or failed write still reports what reached the wire.
        size_t sent = result < 0 ? 0 : std::min(size_t(result), length);
        // For a 64-byte report, a result of 5 puts 5 bytes on the link, 0 or -1 none, and 100 the
        // full 64, although 100 is returned.
        if (result != 0 && sent > 0)
            sendLocked(line + platform::hexBytes(data, sent) + "\n");
        if (result < 0)
            dev->error = L"write failed";
        return result;
    }

    int read(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A removed board also ends the wait, so a reader without a timeout does not hang on it.
        auto ready = [&] { return !dev->input.empty() || dev->gone; };
        if (milliseconds < 0)
            changed_.wait(lock, ready);
        else
            changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
        // Checked before gone: reports queued ahead of the removal are still handed out, and only
        // then does the read fail.
        if (!dev->input.empty()) {
            Bytes report = std::move(dev->input.front());
            dev->input.pop_front();
            // A report longer than the buffer is cut, and its rest is lost with the queue entry.
            size_t n = std::min(length, report.size());
            std::memcpy(data, report.data(), n);
            return int(n);
        }
        if (dev->gone) {
            dev->error = L"device removed";
            return -1;
        }
        // The time ran out without a report, which hidapi reports as 0 and not as an error.
        return 0;
    }

    // On entry data[0] holds the id of the wanted report; the reply then overwrites the buffer
    // from the start.
    int getFeature(hid_device* dev, unsigned char* data, size_t length)
    {
        if (!data || length == 0)
            return -1;
        std::unique_lock<std::mutex> lock(mutex_);
        if (dev->gone || fd_ < 0)
            return -1;
        // Drops a reply that came too late for an earlier request, which would otherwise be taken
        // for the answer to this one.
        dev->featureReplies.clear();
        sendLocked("getfeature " + dev->location + " " + std::to_string(data[0]) + " " + std::to_string(length) +
                   "\n");
        auto ready = [&] { return !dev->featureReplies.empty() || dev->gone; };
        // The mutex is released while waiting, so the reader can queue the reply. A removal during
        // the wait counts as failure even if a reply has come.
        if (!changed_.wait_for(lock, std::chrono::milliseconds(kFeatureReplyMs), ready) || dev->gone) {
            dev->error = L"no feature report";
            return -1;
        }
        Bytes reply = std::move(dev->featureReplies.front());
        dev->featureReplies.pop_front();
        size_t n = std::min(length, reply.size());
        std::memcpy(data, reply.data(), n);
        return int(n);
    }

private:
    static int connectTo(const char* path)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    // Lists usage page and usage of the collections at depth 0 of the descriptor, in its order.
    // The result is not empty, which open() relies on.
    static std::vector<std::pair<unsigned short, unsigned short>> topLevelUsages(const SimDevice& d)
    {
        std::vector<std::pair<unsigned short, unsigned short>> out;
        nuvra::HidDescriptor parsed = nuvra::parseHidReportDescriptor(d.descriptor.data(), d.descriptor.size());
        for (const nuvra::HidElement& e : parsed.elements)
            if (e.type == nuvra::HidElementType::Collection && e.depth == 0)
                out.emplace_back(e.usagePage, e.usage);
        if (out.empty())   // no collection to read: the usage the board was announced with
            out.emplace_back(d.usagePage, d.usage);
        return out;
    }

    static hid_device_info* makeInfo(const std::string& location, const SimDevice& d, unsigned short page,
                                     unsigned short usage)
    {
        // calloc leaves next null, so one entry is already a complete list. That lets close()
        // release a handle's info with hid_free_enumeration.
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        if (!info)
            return nullptr;
        info->path = strdup(("sim:" + location).c_str());
        info->vendor_id = d.vendor;
        info->product_id = d.product;
        info->serial_number = wideCopy(L"");
        info->manufacturer_string = wideCopy(L"");
        info->product_string = wideCopy(L"");
        info->usage_page = page;
        info->usage = usage;
        info->interface_number = 0;
        info->bus_type = HID_API_BUS_USB;
        return info;
    }

    // The caller must hold mutex_, which keeps lines from writers and the reader's "pong" from
    // mixing. A send may take part of a line, so it loops over the rest. On an error the line is
    // given up without a report to the caller; MSG_NOSIGNAL keeps a closed peer from raising
    // SIGPIPE.
    void sendLocked(const std::string& line)
    {
        size_t done = 0;
        while (fd_ >= 0 && done < line.size()) {
            ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }

    // Runs in its own thread until the harness closes or ensureConnected shuts the socket down. It
    // owns fd and closes it on the way out.
    void readLoop(int fd, unsigned generation)
    {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            buffer.append(chunk, size_t(n));
            size_t end;
            // A received chunk may hold several lines or part of one: after "ready\npi" the "pi"
            // stays in the buffer until the rest comes.
            while ((end = buffer.find('\n')) != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                handle(line, generation);
            }
        }
        ::close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        // A newer connection has taken over, and its boards and handles must be left alone.
        if (generation != generation_)
            return;
        fd_ = -1;
        closed_ = true;
        devices_.clear();
        for (hid_device* dev : open_)
            dev->gone = true;
        // Wakes readers and feature requests, which then find their handles gone.
        changed_.notify_all();
    }

    // One line from the harness; lines that are not understood are ignored.
    void handle(const std::string& line, unsigned generation)
    {
        std::vector<std::string> w = platform::lineWords(line);
        if (w.empty())
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        // Tested under the lock for each line, since the connection may have been replaced after
        // the line was received.
        if (generation != generation_)
            return;
        if (w[0] == "ready") {
            ready_ = true;
        } else if (w[0] == "ping" && w.size() == 2) {
            // Lines are handled in order, so the pong tells the harness that what it sent before
            // the ping has taken effect.
            sendLocked("pong " + w[1] + "\n");
        } else if (w[0] == "add" && w.size() == 8 && w[1] == "hid") {
            unsigned long vendor, product, page, usage;
            SimDevice d;
            if (!parseNumber(w[3], &vendor) || !parseNumber(w[4], &product) || !parseNumber(w[5], &page) ||
                !parseNumber(w[6], &usage) || !platform::parseHexBytes(w[7], &d.descriptor))
                return;
            d.vendor = static_cast<unsigned short>(vendor);
            d.product = static_cast<unsigned short>(product);
            d.usagePage = static_cast<unsigned short>(page);
            d.usage = static_cast<unsigned short>(usage);
            devices_[w[2]] = d;
        } else if (w[0] == "remove" && w.size() == 2) {
            // Open handles stay in open_, marked gone, until the caller closes them. Adding the
            // board again does not revive them.
            devices_.erase(w[1]);
            for (hid_device* dev : open_)
                if (dev->location == w[1])
                    dev->gone = true;
        } else if (w[0] == "in" && w.size() == 4 && w[2] == "0") {
            Bytes report;
            if (!platform::parseHexBytes(w[3], &report) || report.empty())
                return;
            // Each open handle gets its own copy, so two readers of one board do not take reports
            // from each other.
            for (hid_device* dev : open_)
                if (dev->location == w[1] && !dev->gone) {
                    if (dev->input.size() >= kMaxQueuedReports)
                        dev->input.pop_front();
                    dev->input.push_back(report);
                }
        } else if (w[0] == "feature-reply" && w.size() == 3) {
            Bytes reply;
            if (!platform::parseHexBytes(w[2], &reply))
                return;
            for (hid_device* dev : open_)
                if (dev->location == w[1])
                    dev->featureReplies.push_back(reply);
        } else if (w[0] == "pace" && w.size() == 3) {
            auto it = devices_.find(w[1]);
            char* end = nullptr;
            const unsigned long us = std::strtoul(w[2].c_str(), &end, 10);   // decimal microseconds
            // At most one second is accepted; 0 turns the pacing off.
            if (it != devices_.end() && !w[2].empty() && !*end && us <= 1000000)
                it->second.paceUs = unsigned(us);
        } else if (w[0] == "fault" && w.size() == 4 && (w[2] == "write" || w[2] == "feature")) {
            auto it = devices_.find(w[1]);
            char* end = nullptr;
            long result = std::strtol(w[3].c_str(), &end, 10);
            // Accepts -1 for a failure or a byte count from 0. INT_MIN, which means no pending
            // result, cannot be set this way, and a number too large for strtol is clamped and
            // fails the upper bound.
            if (it != devices_.end() && !*end && result >= -1 && result < INT_MAX)
                (w[2] == "write" ? it->second.writeResult : it->second.featureResult) = int(result);
        }
        // Waiters for the link, for input and for feature replies share one condition variable, so
        // all are woken and test their own condition.
        changed_.notify_all();
    }

    std::mutex mutex_;   // guards everything below and the socket's writes
    std::condition_variable changed_;
    // The path of the last attempt, whether or not it succeeded.
    std::string triedPath_;
    unsigned generation_ = 0;
    bool ready_ = false;
    bool closed_ = false;
    int fd_ = -1;
    Clock::time_point start_ = Clock::now();
    std::map<std::string, SimDevice> devices_;
    // Handles not yet closed; the list does not own them.
    std::vector<hid_device*> open_;
};

// hid_version returns its address, so it needs static storage.
const hid_api_version kVersion = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};

} // namespace

FAKE_EXPORT int hid_init(void)
{
    // Succeeds without a harness too. Enumerating and opening connect by themselves, so a program
    // may leave this call out.
    Link::instance().ensureConnected();
    return 0;
}

FAKE_EXPORT int hid_exit(void)
{
    // The link and open handles stay as they are.
    return 0;
}

FAKE_EXPORT hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    return Link::instance().enumerate(vendor_id, product_id);
}

FAKE_EXPORT void hid_free_enumeration(hid_device_info* devs)
{
    while (devs) {
        // Read before the entry is freed. A null list is accepted and does nothing.
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

FAKE_EXPORT hid_device* hid_open_path(const char* path)
{
    return path ? Link::instance().open(path) : nullptr;
}

FAKE_EXPORT hid_device* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number)
{
    hid_device_info* all = hid_enumerate(vendor_id, product_id);
    hid_device* dev = nullptr;
    // Without a serial number the first match is opened. The simulated boards have an empty one,
    // so any other text finds nothing.
    for (hid_device_info* d = all; d && !dev; d = d->next)
        if (!serial_number || (d->serial_number && std::wcscmp(serial_number, d->serial_number) == 0))
            dev = hid_open_path(d->path);
    // The handle has its own info, so the list can go.
    hid_free_enumeration(all);
    return dev;
}

FAKE_EXPORT int hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    return dev ? Link::instance().write(dev, data, length, "out") : -1;
}

FAKE_EXPORT int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length)
{
    return dev ? Link::instance().write(dev, data, length, "feature") : -1;
}

FAKE_EXPORT int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    if (!dev || !data)
        return -1;
    return Link::instance().read(dev, data, length, milliseconds);
}

FAKE_EXPORT int hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    // A handle in non-blocking mode polls with timeout 0; otherwise the read waits without limit.
    // A null dev is passed on and refused there.
    return hid_read_timeout(dev, data, length, dev && dev->nonBlocking ? 0 : -1);
}

FAKE_EXPORT int hid_set_nonblocking(hid_device* dev, int nonblock)
{
    if (!dev)
        return -1;
    // Looked at by hid_read alone; hid_read_timeout goes by its argument.
    dev->nonBlocking = nonblock != 0;
    return 0;
}

FAKE_EXPORT int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length)
{
    return dev ? Link::instance().getFeature(dev, data, length) : -1;
}

FAKE_EXPORT int hid_get_input_report(hid_device* dev, unsigned char*, size_t)
{
    if (dev)
        dev->error = L"input reports on request are not simulated";
    return -1;
}

FAKE_EXPORT void hid_close(hid_device* dev)
{
    if (dev)
        Link::instance().close(dev);
}

static int copyString(const wchar_t* text, wchar_t* string, size_t maxlen)
{
    if (!string || maxlen == 0)
        return -1;
    std::wcsncpy(string, text, maxlen);
    // wcsncpy writes no terminator when the text fills the buffer: with maxlen 4, "abcdef" would
    // leave "abcd", and this line makes it "abc".
    string[maxlen - 1] = L'\0';
    return 0;
}

FAKE_EXPORT int hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return dev ? copyString(L"", string, maxlen) : -1;
}

FAKE_EXPORT int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return dev ? copyString(L"", string, maxlen) : -1;
}

FAKE_EXPORT int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return dev ? copyString(L"", string, maxlen) : -1;
}

FAKE_EXPORT int hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t)
{
    if (dev)
        dev->error = L"indexed strings are not simulated";
    return -1;
}

FAKE_EXPORT hid_device_info* hid_get_device_info(hid_device* dev)
{
    // The entry belongs to the handle and is released by hid_close, so the caller must not free
    // it.
    return dev ? dev->info : nullptr;
}

FAKE_EXPORT const wchar_t* hid_error(hid_device* dev)
{
    if (!dev)
        return L"no device";
    // A later success does not clear the text, so it tells of the last failure recorded on this
    // handle. The pointer holds until the next failure or hid_close.
    return dev->error.empty() ? L"Success" : dev->error.c_str();
}

FAKE_EXPORT const hid_api_version* hid_version(void)
{
    return &kVersion;
}

FAKE_EXPORT const char* hid_version_str(void)
{
    return HID_API_VERSION_STR;
}
