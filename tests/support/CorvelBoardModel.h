// The optical board on a HidSimHarness link: its diagnostic collection
// (0xFFB0/3: command frames on output report 6, replies on input report 5),
// its calibration collection (0xFFB0/1: commands on output report 2, messages
// on input report 1) and its own collection (0xFF01/1: feature report 8, and
// on the service's link the version query answered on input report 3).
// Commands get scripted replies; continuous commands stream a tar archive in
// 256-byte chunks; a start of a scripted calibration mode plays its pictures.
// Its loader takes a firmware file on output report 4 (start, numbered
// blocks, the MD5 end, answered on input report 3) and a reset on report 0.
#pragma once

#include "HidSimHarness.h"

#include <functional>
#include <map>
#include <mutex>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

class CorvelBoardModel : public HidSimBoard {
public:
    using Bytes = std::vector<uint8_t>;

    CorvelBoardModel(std::string location, unsigned short product = 0x000C, std::string version = "1.3");
    ~CorvelBoardModel() override
    {
        leaveHarness();
        stopFlood();
    }

    std::string location() const override { return location_; }
    std::string addLine() const override;
    void output(HidSimHarness& bus, const Bytes& report) override;
    void feature(HidSimHarness& bus, const Bytes& report) override;
    // The device service's description of the board collection (thirdpartydevices.ini).
    std::string thirdPartyLine() const;
    // Writes a device list file (its folder made first); false when it cannot.
    static bool writeDeviceList(const std::string& path, const std::string& content);

    // The reports a command text is answered with (report 5 each).
    void setReplies(const std::string& command, const std::vector<Bytes>& reports);
    // A command answered with result 0, then the archive's bytes in data
    // replies of chunk bytes; a stop request ends it (end code 0) unless silent.
    void setStream(const std::string& command, const Bytes& archive, size_t chunk = 256, bool endOnStop = true);
    // A board that never ends its reply: the command is answered with
    // report, again and again, from a thread of the model's own, until the
    // next frame on the diagnostic collection or stopFlood. Call stopFlood
    // before the next flood and before the harness goes.
    void setFlood(const std::string& command, const Bytes& report);
    // Ends a flood; every report sent has reached the fake hidapi when this returns.
    void stopFlood();

    // A calibration mode's script: the picture requests (step numbers, -1
    // for the next), each sent after the previous one was acknowledged, then
    // state 1, computing and the verdict (failure code, or -1 for success).
    struct Script {
        std::vector<int> pictures;
        int failureCode = -1;
    };
    void setScript(unsigned char mode, const Script& script);

    // How the loader answers a start ('S'), a block ('F', with its number) or
    // an end ('L'): first `before` replies that are not the answer (a busy
    // reply, or the acknowledgement of the block before), then the answer or
    // nothing. A report shorter than the loader's 64 bytes gets no reply,
    // unless partialToo (a loader that reads only a report's head).
    struct LoaderReply {
        int before = 0;
        bool answer = true;
        bool partialToo = false;
    };
    using LoaderPolicy = std::function<LoaderReply(char kind, uint32_t block)>;
    void setLoaderPolicy(LoaderPolicy policy);
    // The loader's side of a run: every report 4 and reset received (report
    // id first), the block count announced, the blocks' numbers and data in
    // the order received, and the end's digest text.
    struct LoaderRun {
        std::vector<Bytes> reports;
        uint32_t announced = 0;
        std::vector<uint32_t> blockNumbers;
        std::string image;
        std::string digest;
        bool reset = false;
    };
    LoaderRun loaderRun() const;

    // Output reports 6 and 2 and feature reports as received, report id first.
    std::vector<Bytes> commandFrames() const;
    std::vector<Bytes> calibrationFrames() const;
    std::vector<Bytes> features() const;
    // The texts of the command frames received (kind 0).
    std::vector<std::string> commandTexts() const;

    // Input report 5: the frame length, the type, the sequence number and the payload.
    static Bytes reply(uint8_t type, const Bytes& payload, uint8_t sequence = 0);
    static Bytes result(uint8_t code) { return reply(0x80, {code}); }
    static Bytes end(uint8_t code) { return reply(0x81, {code}); }
    static Bytes data(const Bytes& bytes) { return reply(0x82, bytes); }
    // Replies of a text command that completes with this output.
    static std::vector<Bytes> textReplies(const std::string& output, uint8_t endCode = 0);
    // Input report 1 of exactly size bytes: length, type, then the fields.
    static Bytes message(uint8_t type, const Bytes& fields, size_t size = 64);
    static Bytes stateMessage(int step, uint8_t state, uint8_t action = 0, uint8_t kind = 0, const Bytes& more = {},
                              size_t size = 64);

private:
    void play(HidSimHarness& bus, const Bytes& report);
    // The loader's reports; false for any other report.
    bool load(HidSimHarness& bus, const Bytes& report);
    void sendStream(HidSimHarness& bus);

    const std::string location_;
    const unsigned short product_;
    const std::string version_;
    mutable std::mutex lock_;   // guards everything below
    std::map<std::string, std::vector<Bytes>> replies_;
    struct Stream {
        Bytes archive;
        size_t chunk;
        bool endOnStop;
    };
    std::map<std::string, Stream> streams_;
    std::map<std::string, Bytes> floods_;
    std::atomic<bool> flooding_{false};
    std::thread flood_;   // started on the harness's thread, joined by stopFlood; under floodLock_
    std::mutex floodLock_;
    bool streaming_ = false;
    bool endOnStop_ = true;
    std::map<unsigned char, Script> scripts_;
    const Script* running_ = nullptr;
    size_t picture_ = 0;
    std::vector<Bytes> commands_, calibration_, features_;
    LoaderPolicy loaderPolicy_;
    LoaderRun loader_;
};
