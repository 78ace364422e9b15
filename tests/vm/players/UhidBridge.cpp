/*
 * Stands between a harness socket that speaks text lines and the kernel's uhid device, so that
 * boards simulated elsewhere appear as HID devices of this machine. start() connects and launches
 * one thread, whose run() polls the link and each board's uhid descriptor. Lines arriving on the
 * link go to handleLine(), which creates, feeds or destroys boards; what the kernel asks of a
 * board goes to handleEvent(), which turns it into a line for the harness. The board table has no
 * lock, because that thread alone uses it until the destructor has joined it; the mutex covers
 * only the error text.
 */
#include "UhidBridge.h"

#include "UsbGadget.h"
#include "sim/SimHex.h"

#include <linux/uhid.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace guestplayers {

namespace {

constexpr uint16_t kBusUsb = 0x03;

// An event goes out in a single write, since uhid takes one event per write; a short count is
// treated as failure.
bool writeEvent(int fd, const uhid_event& event)
{
    return write(fd, &event, sizeof event) == ssize_t(sizeof event);
}

// handleLine() gives a device this string and hidrawNode() searches for it, so both must build it
// here.
std::string physOf(const std::string& location)
{
    return "halvane-rig/" + location;
}

// The bytes of each input report of a descriptor, its report number (first
// byte, when reports are numbered) included; key 0 when they are not.
std::map<uint8_t, size_t> inputReportBytes(const std::vector<uint8_t>& d)
{
    // The item state that a descriptor's push and pop save and restore; it carries over from one
    // input item to the next until changed.
    struct Globals {
        uint32_t size = 0, count = 0;
        uint8_t id = 0;
    } g;
    std::vector<Globals> pushed;
    // Bits are summed per report number, as several input items may belong to one report, and
    // rounded up to bytes only at the end.
    std::map<uint8_t, size_t> bits;
    bool numbered = false;
    for (size_t at = 0; at < d.size();) {
        const uint8_t prefix = d[at];
        if (prefix == 0xFE) {   // a long item: skipped whole
            // A long item has a prefix, a size byte and a tag byte before its data, hence 3 plus
            // the size. A descriptor cut off after the prefix counts as size 0, and the loop still
            // moves on and ends.
            at += 3 + (at + 1 < d.size() ? d[at + 1] : 0);
            continue;
        }
        // The low two bits of a prefix encode 0, 1, 2 or 4 data bytes, so the code 3 means 4. The
        // data is little-endian, and bytes beyond the end of the descriptor are left as zero.
        const size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
        uint32_t value = 0;
        for (size_t k = 0; k < n && at + 1 + k < d.size(); ++k)
            value |= uint32_t(d[at + 1 + k]) << (8 * k);
        // The mask drops the size bits, so an item matches whatever its data length: 0x75 and 0x76
        // are both report size.
        switch (prefix & 0xFC) {
        case 0x74: g.size = value; break;                      // report size
        case 0x94: g.count = value; break;                     // report count
        case 0x84: g.id = uint8_t(value); numbered = true; break;   // report ID
        case 0xA4: pushed.push_back(g); break;                 // push
        case 0xB4:                                             // pop
            if (!pushed.empty()) {
                g = pushed.back();
                pushed.pop_back();
            }
            break;
        // For example 75 08 95 40 81 02 sets size 8 and count 64, then adds 512 bits to the
        // current report. That makes 64 bytes, or 65 where a report ID was declared.
        case 0x80: bits[g.id] += size_t(g.size) * g.count; break;   // input
        default: break;
        }
        at += 1 + n;
    }
    std::map<uint8_t, size_t> bytes;
    for (const auto& [id, b] : bits)
        bytes[id] = (b + 7) / 8 + (numbered ? 1 : 0);
    return bytes;
}

} // namespace

// One announced board. It owns its uhid descriptor, which must be closed before the object is
// deleted, as destroy() and the destructor do.
struct UhidBridge::Board {
    std::string location;
    std::map<uint8_t, size_t> inputBytes;   // inputReportBytes of its descriptor
    // Whether the first byte of an input report is its number, and so the key into inputBytes.
    bool numbered = false;
    int fd = -1;
    bool getPending = false;   // a feature report read waits for the model's reply
    // The kernel's id of the waiting read; the reply must carry it back to be matched.
    uint32_t getId = 0;
};

UhidBridge::UhidBridge(std::string harnessSocket) : socketPath_(std::move(harnessSocket)) {}

UhidBridge::~UhidBridge()
{
    // The flag is set before the byte is written, so that the thread finds it set when the pipe
    // wakes it from poll().
    stopping_ = true;
    if (wake_[1] >= 0)
        (void)!write(wake_[1], "x", 1);
    // The join must come before the boards are freed, because the thread uses them without a lock.
    if (thread_.joinable())
        thread_.join();
    // Closing a uhid descriptor makes the kernel remove its device, so no destroy event is needed
    // here.
    for (auto& entry : boards_) {
        close(entry.second->fd);
        delete entry.second;
    }
    boards_.clear();
    for (int fd : {link_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
}

std::string UhidBridge::error() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

long UhidBridge::elapsedMs() const
{
    using namespace std::chrono;
    return long(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) - startMs_;
}

bool UhidBridge::start()
{
    // The result of modprobe is not checked, since the access test that follows decides whether
    // the device is usable.
    if (access("/dev/uhid", F_OK) != 0)
        modprobe({"uhid"});
    if (access("/dev/uhid", R_OK | W_OK) != 0) {
        error_ = std::string("/dev/uhid: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(wake_, O_CLOEXEC) != 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath_.c_str());
    // The harness may not be listening yet, so a refused connection is tried again every 20 ms
    // until the deadline. Each try takes a fresh socket, as the state of one whose connect failed
    // is unspecified.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        link_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (link_ >= 0 && connect(link_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
        if (link_ >= 0)
            close(link_);
        link_ = -1;
        if (std::chrono::steady_clock::now() > end) {
            error_ = "cannot reach the harness at " + socketPath_;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // startMs_ is still 0 here, so elapsedMs() gives the plain clock reading, which becomes the
    // zero point for later calls. It must be set before the thread starts, because the thread
    // stamps its "out" lines with it.
    startMs_ = elapsedMs();
    thread_ = std::thread([this] { run(); });
    return true;
}

std::string UhidBridge::hidrawNode(const std::string& location) const
{
    // The closing newline makes the match exact: without it, location "1" would also match a board
    // at "10".
    const std::string phys = "HID_PHYS=" + physOf(location) + "\n";
    std::string node;
    if (DIR* d = opendir("/sys/class/hidraw")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream uevent(std::string("/sys/class/hidraw/") + e->d_name + "/device/uevent");
            std::string text((std::istreambuf_iterator<char>(uevent)), std::istreambuf_iterator<char>());
            if (text.find(phys) != std::string::npos)
                node = std::string("/dev/") + e->d_name;
        }
        closedir(d);
    }
    return node;
}

void UhidBridge::sendLine(const std::string& line)
{
    const std::string text = line + "\n";
    size_t sent = 0;
    while (sent < text.size()) {
        // A stream socket may take only part of the text, hence the loop. MSG_NOSIGNAL turns a
        // closed link into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = send(link_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += size_t(n);
    }
}

// Does nothing for an unknown location, so handleLine() can call it before every add. The iterator
// stays valid until the erase, which therefore comes last.
void UhidBridge::destroy(const std::string& location)
{
    auto it = boards_.find(location);
    if (it == boards_.end())
        return;
    uhid_event e{};
    e.type = UHID_DESTROY;
    writeEvent(it->second->fd, e);
    close(it->second->fd);
    delete it->second;
    boards_.erase(it);
}

void UhidBridge::handleLine(const std::string& line)
{
    std::vector<std::string> w = platform::lineWords(line);
    if (w.empty())
        return;
    std::vector<uint8_t> bytes;
    if (w[0] == "add" && w.size() == 8 && w[1] == "hid" && platform::parseHexBytes(w[7], &bytes)) {
        destroy(w[2]);   // announced anew, as the fake hidapi takes it
        uhid_event e{};
        e.type = UHID_CREATE2;
        std::snprintf(reinterpret_cast<char*>(e.u.create2.name), sizeof e.u.create2.name, "Halvane test board %s",
                      w[2].c_str());
        std::snprintf(reinterpret_cast<char*>(e.u.create2.phys), sizeof e.u.create2.phys, "%s",
                      physOf(w[2]).c_str());
        std::snprintf(reinterpret_cast<char*>(e.u.create2.uniq), sizeof e.u.create2.uniq, "%s", w[2].c_str());
        e.u.create2.bus = kBusUsb;
        // The ids come as hexadecimal digits: "28e1" becomes 0x28E1.
        e.u.create2.vendor = uint32_t(std::stoul(w[3], nullptr, 16));
        e.u.create2.product = uint32_t(std::stoul(w[4], nullptr, 16));
        e.u.create2.version = 0x0100;
        // The descriptor must fit the event's fixed array, otherwise the copy below would run past
        // it. A board that had this location before is already gone by now.
        if (bytes.size() > sizeof e.u.create2.rd_data) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = "descriptor of " + w[2] + " too long for uhid";
            return;
        }
        e.u.create2.rd_size = uint16_t(bytes.size());
        std::memcpy(e.u.create2.rd_data, bytes.data(), bytes.size());
        // Non-blocking, so that a read in handleEvent() with nothing queued returns at once
        // instead of holding up the link and the other boards.
        int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 || !writeEvent(fd, e)) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = "uhid create " + w[2] + ": " + std::strerror(errno);
            if (fd >= 0)
                close(fd);
            return;
        }
        auto* board = new Board;
        board->location = w[2];
        board->inputBytes = inputReportBytes(bytes);
        // inputReportBytes() uses key 0 only for unnumbered reports. A descriptor without input
        // reports counts as unnumbered.
        board->numbered = board->inputBytes.count(0) == 0 && !board->inputBytes.empty();
        board->fd = fd;
        boards_[w[2]] = board;
    } else if (w[0] == "remove" && w.size() == 2) {
        destroy(w[1]);
    } else if (w[0] == "in" && w.size() == 4 && platform::parseHexBytes(w[3], &bytes)) {
        auto it = boards_.find(w[1]);
        if (it == boards_.end() || bytes.empty())
            return;
        // A board's firmware sends whole reports, and the kernel drops a
        // shorter one ("Event data for report N was too short"): a model's
        // report is sent at its full size, the rest zeros.
        const Board& board = *it->second;
        // A 10-byte report whose declared size is 65 gets 55 zeros appended. A longer one, or one
        // whose number the descriptor does not declare, goes on unchanged.
        const auto size = board.inputBytes.find(board.numbered ? bytes[0] : 0);
        if (size != board.inputBytes.end() && bytes.size() < size->second)
            bytes.resize(size->second, 0);
        if (bytes.size() > UHID_DATA_MAX)
            return;
        uhid_event e{};
        e.type = UHID_INPUT2;
        e.u.input2.size = uint16_t(bytes.size());
        std::memcpy(e.u.input2.data, bytes.data(), bytes.size());
        writeEvent(it->second->fd, e);
    } else if (w[0] == "feature-reply" && w.size() == 3 && platform::parseHexBytes(w[2], &bytes)) {
        auto it = boards_.find(w[1]);
        // A reply is passed on only while a read waits for it, so an unasked or second reply is
        // dropped.
        if (it == boards_.end() || !it->second->getPending || bytes.size() > UHID_DATA_MAX)
            return;
        uhid_event e{};
        e.type = UHID_GET_REPORT_REPLY;
        e.u.get_report_reply.id = it->second->getId;
        e.u.get_report_reply.err = 0;
        e.u.get_report_reply.size = uint16_t(bytes.size());
        std::memcpy(e.u.get_report_reply.data, bytes.data(), bytes.size());
        writeEvent(it->second->fd, e);
        it->second->getPending = false;
    } else if (w[0] == "ping" && w.size() == 2) {
        sendLine("pong " + w[1]);
    }
    // "ready", and the faults and pacing only the fake hidapi plays, need nothing here.
}

void UhidBridge::handleEvent(Board& board)
{
    uhid_event e{};
    ssize_t n = read(board.fd, &e, sizeof e);
    if (n <= 0)
        return;
    const std::string& at = board.location;
    switch (e.type) {
    // Output reports carry the elapsed milliseconds on their line, feature reports do not.
    case UHID_OUTPUT:
        if (e.u.output.rtype == UHID_FEATURE_REPORT)
            sendLine("feature " + at + " " + platform::hexBytes(e.u.output.data, e.u.output.size));
        else
            sendLine("out " + at + " " + std::to_string(elapsedMs()) + " " +
                     platform::hexBytes(e.u.output.data, e.u.output.size));
        break;
    case UHID_SET_REPORT: {
        if (e.u.set_report.rtype == UHID_FEATURE_REPORT)
            sendLine("feature " + at + " " + platform::hexBytes(e.u.set_report.data, e.u.set_report.size));
        else
            sendLine("out " + at + " " + std::to_string(elapsedMs()) + " " +
                     platform::hexBytes(e.u.set_report.data, e.u.set_report.size));
        // The kernel holds the program's set-report call until this reply comes, so success is
        // reported at once, without waiting for the model.
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = e.u.set_report.id;
        reply.u.set_report_reply.err = 0;
        writeEvent(board.fd, reply);
        break;
    }
    case UHID_GET_REPORT:
        // Only feature reports can be asked of the model. Other kinds get an immediate error,
        // which spares the caller the kernel's timeout.
        if (e.u.get_report.rtype != UHID_FEATURE_REPORT) {
            uhid_event reply{};
            reply.type = UHID_GET_REPORT_REPLY;
            reply.u.get_report_reply.id = e.u.get_report.id;
            reply.u.get_report_reply.err = EIO;
            writeEvent(board.fd, reply);
            break;
        }
        // No reply is written yet: the model's "feature-reply" line brings it later through
        // handleLine(), and the thread goes on serving meanwhile.
        board.getPending = true;
        board.getId = e.u.get_report.id;
        sendLine("getfeature " + at + " " + std::to_string(e.u.get_report.rnum) + " " +
                 std::to_string(UHID_DATA_MAX));
        break;
    default:
        break;   // start, stop, open and close
    }
}

void UhidBridge::run()
{
    std::string buffer;
    while (!stopping_) {
        // Rebuilt on each round because lines add and remove boards. The link and the wake pipe
        // take the first two places, so the board at fds[i] has its location at locations[i - 2].
        std::vector<pollfd> fds = {{link_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        std::vector<std::string> locations;
        for (auto& entry : boards_) {
            fds.push_back({entry.second->fd, POLLIN, 0});
            locations.push_back(entry.first);
        }
        // A timeout or an interrupted poll only leads back to the check of stopping_.
        if (poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char chunk[65536];
            ssize_t n = recv(link_, chunk, sizeof chunk, 0);
            // The thread ends here, but its boards stay registered with the kernel until the
            // destructor closes them.
            if (n <= 0)
                return;   // the harness has gone
            buffer.append(chunk, size_t(n));
            // One chunk may hold several lines or end within one; an unfinished rest stays in the
            // buffer until its newline arrives.
            for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                handleLine(line);
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            // A line above may have removed the board.
            auto it = boards_.find(locations[i - 2]);
            // The descriptor is compared too, since the board may have been replaced by a new one
            // at the same location.
            if (it != boards_.end() && it->second->fd == fds[i].fd)
                handleEvent(*it->second);
        }
    }
}

} // namespace guestplayers
