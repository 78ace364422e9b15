/*
 * Plays the far end of a line-based link: one reader thread accepts the peer, announces the
 * attached boards, then stores each line it receives and hands it to the board named in it. Test
 * threads send lines and wait on a condition variable for stored lines or connection flags to
 * change. Where both are needed, dispatchLock_ is taken before lock_. Board callbacks run under
 * dispatchLock_ alone, so they can send replies and read the stored lines.
 */
#include "HidSimHarness.h"

#include "sim/SimHex.h"

#include <chrono>
#include <cstdlib>
#include <iterator>

HidSimHarness::HidSimHarness(const std::string& socketPath) : peer_(socketPath) {}

HidSimHarness::~HidSimHarness()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
    }
    // The reader looks at stopping_ only between reads, so this join also waits out an accept
    // still in progress. Joining comes before the locks below because the reader needs both to
    // finish a line.
    if (reader_.joinable())
        reader_.join();
    std::lock_guard<std::recursive_mutex> dispatch(dispatchLock_);
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& entry : boards_)
        entry.second->harness_ = nullptr;
}

void HidSimBoard::leaveHarness()
{
    // The harness pointer is read under the lock of the harness it names; a
    // harness clears it under that lock before it goes.
    HidSimHarness* h = harness_;
    // Null when the board was never attached, was detached, or has outlived its harness.
    if (h)
        h->forget(this);
}

void HidSimHarness::forget(HidSimBoard* board)
{
    // Waits for a callback running on the reader thread. The lock is recursive so that a board can
    // be detached from within its own callback.
    std::lock_guard<std::recursive_mutex> dispatch(dispatchLock_);
    std::lock_guard<std::mutex> lock(lock_);
    // Searches by pointer, not by location, so an entry that another board has since taken over
    // stays.
    for (auto it = boards_.begin(); it != boards_.end();)
        it = it->second == board ? boards_.erase(it) : std::next(it);
    board->harness_ = nullptr;
}

void HidSimHarness::attach(HidSimBoard* board)
{
    bool announce;
    {
        std::lock_guard<std::recursive_mutex> dispatch(dispatchLock_);
        board->harness_ = this;
        std::lock_guard<std::mutex> lock(lock_);
        // location() runs under lock_ here, as addLine() does in announce(), so neither may call a
        // harness method that takes that lock.
        boards_[board->location()] = board;
        // Read in the same locked step as the insertion: either announce() finds the board in the
        // map or this call sends its line, never both or neither.
        announce = started_;
    }
    if (announce)
        sendLine(board->addLine());
}

void HidSimHarness::detach(HidSimBoard* board)
{
    // Taken off first, so no callback reaches the board once its removal is sent. The board must
    // still be alive for location().
    forget(board);
    remove(board->location());
}

void HidSimHarness::start(Peer peer, int acceptTimeoutMs)
{
    // Set before the thread exists, so the reader can use it without a lock. Call start() once
    // only: assigning to a running std::thread ends the process.
    peerKind_ = peer;
    reader_ = std::thread(&HidSimHarness::readLoop, this, acceptTimeoutMs);
}

bool HidSimHarness::announce()
{
    std::vector<std::string> adds;
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (const auto& entry : boards_)
            adds.push_back(entry.second->addLine());
        started_ = true;
    }
    // Sent after lock_ is released, so a slow socket does not hold up threads that read the state.
    for (const std::string& line : adds)
        if (!sendLine(line))
            return false;
    return peerKind_ == Peer::Service || sendLine("ready");
}

bool HidSimHarness::waitConnected(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(lock_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return connected_ || acceptFailed_; }) ||
        !connected_)
        return false;
    // waitForLines() takes lock_ itself, and the mutex is not recursive. It also gets the full
    // timeout anew, so a service may take up to twice timeoutMs.
    lock.unlock();
    if (peerKind_ == Peer::Service)
        return waitForLines([](const std::string& l) { return l == "ready"; }, 1, timeoutMs);
    return true;
}

bool HidSimHarness::sendLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(sendLock_);
    return peer_.sendLine(line);
}

bool HidSimHarness::input(const std::string& location, const std::vector<uint8_t>& report)
{
    return sendLine("in " + location + " 0 " + platform::hexBytes(report.data(), report.size()));
}

bool HidSimHarness::remove(const std::string& location)
{
    return sendLine("remove " + location);
}

bool HidSimHarness::featureReply(const std::string& location, const std::vector<uint8_t>& report)
{
    return sendLine("feature-reply " + location + " " + platform::hexBytes(report.data(), report.size()));
}

bool HidSimHarness::failNextWrite(const std::string& location, int result)
{
    return sendLine("fault " + location + " write " + std::to_string(result));
}

bool HidSimHarness::failNextFeature(const std::string& location, int result)
{
    return sendLine("fault " + location + " feature " + std::to_string(result));
}

bool HidSimHarness::paceOutputs(const std::string& location, unsigned microseconds)
{
    return sendLine("pace " + location + " " + std::to_string(microseconds));
}

bool HidSimHarness::sync(int timeoutMs)
{
    unsigned n;
    {
        std::lock_guard<std::mutex> lock(lock_);
        n = ++pings_;
    }
    // The number keeps an earlier pong, still among the stored lines, from ending this wait: the
    // first call accepts only "pong 1", the second only "pong 2".
    const std::string pong = "pong " + std::to_string(n);
    return sendLine("ping " + std::to_string(n)) &&
           waitForLines([&](const std::string& l) { return l == pong; }, 1, timeoutMs);
}

bool HidSimHarness::waitPeerGone(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(lock_);
    // A failed accept ends the wait early, but the result is then false.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return peerGone_ || acceptFailed_; }) &&
           peerGone_;
}

std::vector<std::string> HidSimHarness::received() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return lines_;
}

std::vector<std::vector<uint8_t>> HidSimHarness::outputs(const std::string& location) const
{
    std::vector<std::vector<uint8_t>> out;
    for (const std::string& line : received()) {
        std::vector<std::string> w = platform::lineWords(line);
        std::vector<uint8_t> bytes;
        if (w.size() == 4 && w[0] == "out" && w[1] == location && platform::parseHexBytes(w[3], &bytes))
            out.push_back(bytes);
    }
    return out;
}

bool HidSimHarness::waitForLines(const std::function<bool(const std::string&)>& match, size_t count,
                                 int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(lock_);
    // Counts over the lines received since the start, not just new ones, so a repeated wait needs
    // a higher count. match runs under lock_ and must not call back into the harness. A line is
    // stored before its board handles it, so success does not prove that the callback has
    // finished.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (const std::string& line : lines_)
            n += match(line) ? 1 : 0;
        return n >= count;
    });
}

bool HidSimHarness::waitForOutputs(const std::string& location, size_t count, int timeoutMs) const
{
    // The closing space keeps location "1-1" from matching lines for "1-10".
    const std::string prefix = "out " + location + " ";
    return waitForLines([&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }, count,
                        timeoutMs);
}

HidSimBoard* HidSimHarness::boardAt(const std::string& location)
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = boards_.find(location);
    // The pointer stays good only while the caller holds dispatchLock_, which forget() needs;
    // dispatch() does so.
    return it == boards_.end() ? nullptr : it->second;
}

void HidSimHarness::dispatch(const std::string& line)
{
    std::lock_guard<std::recursive_mutex> dispatch(dispatchLock_);   // the board cannot go meanwhile
    std::vector<std::string> w = platform::lineWords(line);
    std::vector<uint8_t> bytes;
    if (w.size() == 4 && w[0] == "out" && platform::parseHexBytes(w[3], &bytes)) {
        // Runs on the only thread that reads the link, so a callback that waits for another line,
        // as sync() does, can only time out.
        if (HidSimBoard* board = boardAt(w[1]))
            board->output(*this, bytes);
    } else if (w.size() == 3 && w[0] == "feature" && platform::parseHexBytes(w[2], &bytes)) {
        if (HidSimBoard* board = boardAt(w[1]))
            board->feature(*this, bytes);
    } else if (w.size() == 4 && w[0] == "getfeature") {
        char *endId = nullptr, *endLength = nullptr;
        unsigned long id = std::strtoul(w[2].c_str(), &endId, 10), length = std::strtoul(w[3].c_str(), &endLength, 10);
        HidSimBoard* board = boardAt(w[1]);
        // Both numbers must be decimal to their last character, and the id must fit the byte it is
        // cast to.
        if (board && !*endId && !*endLength && id < 256)
            board->getFeature(*this, uint8_t(id), length);
    }
}

void HidSimHarness::readLoop(int acceptTimeoutMs)
{
    // The peer counts as connected only once the boards have been announced to it.
    const bool ok = peer_.accept(acceptTimeoutMs) && announce();
    {
        std::lock_guard<std::mutex> lock(lock_);
        connected_ = ok;
        acceptFailed_ = !ok;
    }
    changed_.notify_all();
    if (!ok)
        return;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (stopping_)
                return;
        }
        std::string line;
        // The short timeout brings the loop back to stopping_ even when the peer is silent.
        if (!peer_.readLine(&line, 100)) {
            if (peer_.peerClosed()) {
                {
                    std::lock_guard<std::mutex> lock(lock_);
                    peerGone_ = true;
                }
                changed_.notify_all();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));   // also after the peer hung up
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(lock_);
            // Stored before dispatch, so a callback that calls received() finds the line that
            // caused it.
            lines_.push_back(line);
        }
        dispatch(line);
        changed_.notify_all();
    }
}
