/*
 * Plays the board's side of the simulated link: it builds the line that adds the device, takes the
 * reports the host sends and feeds replies back through bus.input. A report enters through output,
 * which sorts it by report id into the diagnostic commands, the calibration, the loader or, for
 * the rest, feature. Tests set up replies, streams, floods, scripts and a loader policy beforehand
 * and read back copies of what arrived. lock_ guards that shared state and is released before
 * replies are sent, while a flood runs on its own thread under floodLock_.
 */
#include "CorvelBoardModel.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <string>

namespace {

constexpr size_t kCommandReportLength = 502;   // report id 6 and its 501 bytes
constexpr size_t kLoaderReportLength = 64;     // report id 4 and its 63 bytes

// 0xFFB0/3: input 5 and output 6 of 501 bytes each; 0xFFB0/1: input 1 (63),
// output 2 (62); 0xFF01/1: input 3 (63), feature 8 (14), output 4 (63).
const char kDescriptor[] =
    "06b0ff0903a10185050901150026ff00750896f50181028506090296f5019102c0"
    "06b0ff0901a10185010901150026ff007508953f810285020902953e9102c0"
    "0601ff0901a10185030901150026ff007508953f810285080902950eb10285040903953f9102c0";

} // namespace

CorvelBoardModel::CorvelBoardModel(std::string location, unsigned short product, std::string version)
    : location_(std::move(location)), product_(product), version_(std::move(version))
{
}

// The head's buffer leaves room for a location of up to 70 characters; the descriptor is appended
// afterwards because it is far longer than the buffer.
std::string CorvelBoardModel::addLine() const
{
    char head[96];
    std::snprintf(head, sizeof head, "add hid %s d48 %x ff01 1 ", location_.c_str(), product_);
    return head + std::string(kDescriptor);
}

std::string CorvelBoardModel::thirdPartyLine() const
{
    char line[64];
    std::snprintf(line, sizeof line, "d48|%x|ff01|1|0|8|0|4|40|3|40", product_);
    return line;
}

// Makes the folders from the top down, so "/a/b/list.ini" makes "/a" and then "/a/b"; the search
// starts at 1 to skip the root's slash. The results of mkdir are ignored since a folder may
// already exist, and one that is really missing makes the open fail. The file is closed before the
// check so that a failed flush also returns false.
bool CorvelBoardModel::writeDeviceList(const std::string& path, const std::string& content)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    std::ofstream out(path, std::ios::trunc);
    out << content;
    out.close();
    return bool(out);
}

void CorvelBoardModel::setReplies(const std::string& command, const std::vector<Bytes>& reports)
{
    std::lock_guard<std::mutex> lock(lock_);
    replies_[command] = reports;
}

// The chunk must not be zero: output advances through the archive by it and would not come to an
// end.
void CorvelBoardModel::setStream(const std::string& command, const Bytes& archive, size_t chunk, bool endOnStop)
{
    std::lock_guard<std::mutex> lock(lock_);
    streams_[command] = Stream{archive, chunk, endOnStop};
}

// A flood goes before a stream or replies set for the same command. An empty report means no
// flood, and the command then gets no answer at all.
void CorvelBoardModel::setFlood(const std::string& command, const Bytes& report)
{
    std::lock_guard<std::mutex> lock(lock_);
    floods_[command] = report;
}

void CorvelBoardModel::stopFlood()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(floodLock_);
        flooding_ = false;
        // Moving the thread out leaves flood_ not joinable, which is what lets output start the
        // next flood. Without a flood there is nothing to join, so an extra call does no harm.
        ending = std::move(flood_);
    }
    // Outside the lock: the thread's last sync needs the harness thread, which may want it.
    if (ending.joinable())
        ending.join();
}

void CorvelBoardModel::setScript(unsigned char mode, const Script& script)
{
    std::lock_guard<std::mutex> lock(lock_);
    // running_ may point into this map. Adding another mode leaves that pointer valid, but setting
    // the running mode again changes the script while it plays.
    scripts_[mode] = script;
}

// The length is little-endian and counts the type, the sequence number and the payload, not the
// report id or itself: result(0) gives 05 03 00 80 00 00.
CorvelBoardModel::Bytes CorvelBoardModel::reply(uint8_t type, const Bytes& payload, uint8_t sequence)
{
    const size_t length = 2 + payload.size();
    Bytes r = {5, uint8_t(length), uint8_t(length >> 8), type, sequence};
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

std::vector<CorvelBoardModel::Bytes> CorvelBoardModel::textReplies(const std::string& output, uint8_t endCode)
{
    std::vector<Bytes> r = {result(0)};
    // Pieces of 400 bytes stay below the 501 bytes of an input report: 850 bytes go out as 400,
    // 400 and 50. Empty output leaves just the result and the end.
    for (size_t at = 0; at < output.size(); at += 400)
        r.push_back(data(Bytes(output.begin() + long(at), output.begin() + long(std::min(output.size(), at + 400)))));
    r.push_back(end(endCode));
    return r;
}

// The length counts the type and the fields but not the padding: message(0x8B, {12}) starts 01 02
// 00 8B 0C and is filled with zeros up to size. A size below 4 plus the fields would cut the
// message.
CorvelBoardModel::Bytes CorvelBoardModel::message(uint8_t type, const Bytes& fields, size_t size)
{
    const size_t length = 1 + fields.size();
    Bytes r = {1, uint8_t(length), uint8_t(length >> 8), type};
    r.insert(r.end(), fields.begin(), fields.end());
    r.resize(size, 0);
    return r;
}

CorvelBoardModel::Bytes CorvelBoardModel::stateMessage(int step, uint8_t state, uint8_t action, uint8_t kind,
                                                       const Bytes& more, size_t size)
{
    // The step travels as a signed byte, so -1 becomes FF.
    Bytes fields = {uint8_t(int8_t(step)), state, action, kind};
    fields.insert(fields.end(), more.begin(), more.end());
    return message(0x89, fields, size);
}

void CorvelBoardModel::output(HidSimHarness& bus, const Bytes& report)
{
    if (report.empty())
        return;
    if (report[0] == 6) {
        std::vector<Bytes> answer;
        bool stream = false, stop = false;
        Bytes flood;
        flooding_ = false;   // any frame ends a flood; stopFlood joins its thread
        {
            std::lock_guard<std::mutex> lock(lock_);
            commands_.push_back(report);
            // A short write leaves only part of a report on the wire: a board
            // sees no command in it and answers nothing.
            if (report.size() < kCommandReportLength)
                return;
            if (report[3] == 1) {
                // Read before streaming_ is cleared, so that a stop gets an end code only while a
                // stream is open; a second stop gets none.
                stop = streaming_ && endOnStop_;
                streaming_ = false;
            } else if (report[3] == 0) {
                // The text's length is little-endian in bytes 7 and 8 and the text starts at 9. It
                // is cut to what the report holds, so a length that is too large does not read
                // past the end.
                const size_t n = size_t(report[7] | report[8] << 8);
                const std::string text(report.begin() + 9, report.begin() + long(std::min(report.size(), 9 + n)));
                auto s = streams_.find(text);
                auto r = replies_.find(text);
                auto f = floods_.find(text);
                if (f != floods_.end()) {
                    flood = f->second;
                } else if (s != streams_.end()) {
                    stream = streaming_ = true;
                    endOnStop_ = s->second.endOnStop;
                    // The whole archive is queued at once, without an end code, which follows when
                    // a stop comes. With chunks of 256, an archive of 600 bytes makes replies of
                    // 256, 256 and 88.
                    answer.push_back(result(0));
                    const Bytes& a = s->second.archive;
                    for (size_t at = 0; at < a.size(); at += s->second.chunk)
                        answer.push_back(data(Bytes(a.begin() + long(at),
                                                    a.begin() + long(std::min(a.size(), at + s->second.chunk)))));
                } else if (r != replies_.end()) {
                    answer = r->second;
                } else {
                    answer.push_back(result(1));   // the interpreter knows no such command
                }
            }
        }
        (void)stream;
        for (const Bytes& a : answer)
            bus.input(location_, a);
        if (stop)
            bus.input(location_, end(0));
        if (!flood.empty()) {
            std::lock_guard<std::mutex> lock(floodLock_);
            // Not joined here: the ending flood may wait for this thread in sync.
            if (flood_.joinable())
                return;
            // Sent before the thread exists, so that the result comes ahead of the first flood
            // report.
            bus.input(location_, result(0));
            // Must be set before the thread starts, or its loop could end before the first report.
            flooding_ = true;
            flood_ = std::thread([this, &bus, flood] {
                // In steps the fake has taken up, so that the link never runs far ahead of it.
                for (unsigned n = 1; flooding_; ++n)
                    if (!bus.input(location_, flood) || (n % 64 == 0 && !bus.sync()))
                        break;
                bus.sync();
            });
        }
        return;
    }
    if (report[0] == 2) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            calibration_.push_back(report);
        }
        // play takes lock_ itself, so the block above has to release it first; the mutex is not
        // recursive.
        play(bus, report);
        return;
    }
    // Loader reports are recognised by their text. Whatever load does not know is handled as a
    // feature report.
    if (load(bus, report))
        return;
    feature(bus, report);
}

void CorvelBoardModel::setLoaderPolicy(LoaderPolicy policy)
{
    // load calls the policy with lock_ held, so a policy must not call this model's methods that
    // take the lock, such as loaderRun. Without a policy every accepted report gets its plain
    // answer.
    std::lock_guard<std::mutex> lock(lock_);
    loaderPolicy_ = std::move(policy);
}

CorvelBoardModel::LoaderRun CorvelBoardModel::loaderRun() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return loader_;
}

bool CorvelBoardModel::load(HidSimHarness& bus, const Bytes& r)
{
    auto text = [&](size_t at, const char* what) {
        const size_t n = std::char_traits<char>::length(what);
        return r.size() >= at + n && std::equal(what, what + n, r.begin() + long(at));
    };
    // Does not check the size: callers must know that the report reaches at + width. Bytes 00 01
    // 00 00 give 256.
    auto little = [&](size_t at, int width) {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i)
            v |= uint32_t(r[at + size_t(i)]) << (8 * i);
        return v;
    };
    const bool reset = r[0] == 0 && text(1, ":RESET\r");
    char kind = 0;
    if (r[0] == 4 && text(2, ":SL\r"))
        kind = 'S';
    else if (r[0] == 4 && text(2, ":FL\r"))
        kind = 'F';
    else if (r[0] == 4 && text(2, ":LL\r"))
        kind = 'L';
    if (!reset && !kind)
        return false;
    LoaderReply how;
    uint32_t block = 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Kept before the length checks, so that short reports and resets show up in the run as
        // well.
        loader_.reports.push_back(r);
        if (reset) {
            loader_.reset = true;
            return true;
        }
        if (kind == 'F' && r.size() >= 11)
            block = little(6, 4);
        if (loaderPolicy_)
            how = loaderPolicy_(kind, block);
        // With partialToo 11 bytes are enough, which covers the block number in 6 to 9 and the
        // data count in 10. A block report of 30 bytes is thus dropped without a reply unless
        // partialToo is set.
        if (r.size() < kLoaderReportLength && !(how.partialToo && r.size() >= 11))
            return true;
        if (kind == 'S') {
            // A start begins a new record with this report as its first; earlier reports, data and
            // the reset flag are gone.
            loader_ = LoaderRun{{r}, little(6, 4), {}, {}, {}, false};
        } else if (kind == 'F') {
            // The count in byte 10 is limited to the bytes received. Blocks are appended as they
            // come, so one sent twice is in the image twice.
            const size_t count = std::min<size_t>(r[10], r.size() - 11);
            loader_.blockNumbers.push_back(block);
            loader_.image.append(r.begin() + 11, r.begin() + 11 + long(count));
        } else {
            // The digest is at most 32 characters, from byte 6 on.
            loader_.digest.assign(r.begin() + 6, r.begin() + long(std::min<size_t>(r.size(), 38)));
        }
    }
    auto reply = [](uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5) {
        Bytes answer(kLoaderReportLength, 0);
        answer[0] = 3;
        answer[1] = b1;
        answer[2] = b2;
        answer[3] = b3;
        answer[4] = b4;
        answer[5] = b5;
        return answer;
    };
    // Carries the low 24 bits of the block number, lowest byte first: block 0x010203 is
    // acknowledged with 03 02 01.
    auto ack = [&](uint32_t n) { return reply(5, '3', uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16)); };
    for (int i = 0; i < how.before; ++i)
        bus.input(location_, kind == 'F' ? ack(block - 1) : reply(5, ':', uint8_t(kind), 'B', 'Y'));
    if (how.answer)
        bus.input(location_, kind == 'F' ? ack(block) : reply(5, ':', uint8_t(kind), 'O', 'K'));
    return true;
}

// Moves a calibration script on by one step for each start or acknowledgement. With pictures {1,
// 2} the start sends picture 1, the first acknowledgement picture 2 and the second the verdict; an
// empty list gives the verdict right at the start. The messages are collected under the lock and
// sent after it.
void CorvelBoardModel::play(HidSimHarness& bus, const Bytes& r)
{
    std::vector<Bytes> send;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (r.size() < 5)
            return;
        if (r[1] == 0x13 && r[3] == 0x01) {
            auto s = scripts_.find(r[4]);
            // A mode without a script leaves nothing running, so the start gets no answer and
            // later acknowledgements are ignored.
            running_ = s == scripts_.end() ? nullptr : &s->second;
            picture_ = 0;
        } else if (r[1] == 0x02 && r[3] == 0x07 && running_) {
            ++picture_;
        } else if (r[1] == 0x01 && r[3] == 0x02) {
            running_ = nullptr;
            return;
        } else {
            return;
        }
        if (!running_)
            return;
        if (picture_ < running_->pictures.size()) {
            send.push_back(stateMessage(running_->pictures[picture_], 4));
        } else {
            send.push_back(stateMessage(0, 1));
            send.push_back(message(0x8A, {}));
            send.push_back(running_->failureCode < 0 ? message(0x8B, {12})
                                                     : message(0x8C, {uint8_t(running_->failureCode)}));
            // The run is over once the verdict is queued; further acknowledgements find no script.
            running_ = nullptr;
        }
    }
    for (const Bytes& m : send)
        bus.input(location_, m);
}

void CorvelBoardModel::feature(HidSimHarness& bus, const Bytes& report)
{
    const std::string text(report.begin(), report.end());
    if (text.find(":Q1\r") != std::string::npos) {
        // The version message packet (length byte, '2', the text) behind its length.
        Bytes r(64, 0);
        // The length counts itself, the '2' and the text: "1.3" gives 5. The version must fit the
        // 60 bytes behind the head. A version query is answered but not kept in features_.
        const uint8_t n = uint8_t(version_.size() + 2);
        r[0] = 3;
        r[1] = n;
        r[2] = n;
        r[3] = '2';
        for (size_t i = 0; i < version_.size(); ++i)
            r[4 + i] = uint8_t(version_[i]);
        bus.input(location_, r);
        return;
    }
    std::lock_guard<std::mutex> lock(lock_);
    features_.push_back(report);
}

std::vector<CorvelBoardModel::Bytes> CorvelBoardModel::commandFrames() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return commands_;
}

std::vector<CorvelBoardModel::Bytes> CorvelBoardModel::calibrationFrames() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return calibration_;
}

std::vector<CorvelBoardModel::Bytes> CorvelBoardModel::features() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return features_;
}

// Short frames are kept in commands_ too, hence the size check before bytes 7 and 8 are read; a
// frame cut within its text yields the part that arrived.
std::vector<std::string> CorvelBoardModel::commandTexts() const
{
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::string> texts;
    for (const Bytes& r : commands_)
        if (r.size() >= 9 && r[3] == 0) {
            const size_t n = size_t(r[7] | r[8] << 8);
            texts.emplace_back(r.begin() + 9, r.begin() + long(std::min(r.size(), 9 + n)));
        }
    return texts;
}
