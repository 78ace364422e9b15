// The loader of a USB board and of a 2.4 GHz device, played on the simulated
// bus: it answers ":FU\r" with "NEW", each USB packet by its sequence number,
// ":SF\r" with "OK", each 2.4 GHz block by its index and ":FF\r", and keeps
// what it was sent. A test changes single answers through its policies.
#pragma once

#include "BoardPlayer.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class WiredLoaderModel {
public:
    enum class Answer { Ack, Nack, Defunct, WrongSequence, Silent };

    struct UsbPacket {
        unsigned char sequence;
        std::string data;
        bool checksumOk;
    };

    // Which answer the n-th USB packet (counting every packet from 0) gets.
    std::function<Answer(size_t n, const UsbPacket&)> usbPolicy = [](size_t, const UsbPacket&) { return Answer::Ack; };
    // Which answer the n-th 2.4 GHz block gets.
    std::function<Answer(size_t n, unsigned int index)> blockPolicy = [](size_t, unsigned int) { return Answer::Ack; };
    bool answerFu = true;
    bool answerSf = true;
    // Called on the player's thread after each answered packet, with its count so far.
    std::function<void(size_t)> afterPacket;

    static std::string packet(const std::string& body) { return std::string(1, char(body.size() + 1)) + body; }

    // Board version reply of the identification, e.g. "V3.05".
    void attach(boardclient::BoardPlayer& player, int location, const std::string& version)
    {
        // The identification: version, no serial number, revision 7, pen type 1.
        player.script(location, {{":Q1\r", {packet("2Q1" + version)}},
                                 {":SN\r", {packet("2i")}},
                                 {":QR\r", {packet("2007")}},
                                 {":VG\r", {packet("i\x01")}}});
        player.respond(location, [this](const std::string& written) { return answer(written); });
    }

    std::vector<UsbPacket> usbPackets()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return usb_;
    }
    std::vector<std::string> commands()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    // The 2.4 GHz blocks: index, data.
    std::vector<std::pair<unsigned int, std::string>> blocks()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_;
    }

private:
    std::vector<std::string> answer(const std::string& w)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto u = [](char c) { return static_cast<unsigned char>(c); };
        if (w == ":FU\r") {
            transfer_ = true;
            commands_.push_back(w);
            return answerFu ? std::vector<std::string>{packet("2NEW")} : std::vector<std::string>{};
        }
        if (w.size() == 6 && w.compare(0, 4, ":SF\r") == 0) {
            transfer_ = true;
            commands_.push_back(w);
            return answerSf ? std::vector<std::string>{packet("2OK")} : std::vector<std::string>{};
        }
        if (w.size() == 8 && w.compare(0, 4, ":FF\r") == 0) {
            commands_.push_back(w);
            return {packet("2OK")};
        }
        if (w.size() >= 8 && w.compare(0, 4, ":FU\r") == 0) {
            const unsigned int index = u(w[4]) | (u(w[5]) << 8);
            blocks_.emplace_back(index, w.substr(7));
            const Answer a = blockPolicy(blocks_.size() - 1, index);
            notify(blocks_.size());
            if (a == Answer::Silent)
                return {};
            const unsigned int acked = a == Answer::WrongSequence ? index + 1 : index;
            return {packet(std::string("3") + char(acked & 0xFF) + char(acked >> 8))};
        }
        if (w.size() >= 5 && u(w[1]) + 2u == w.size()) {
            UsbPacket p{u(w[0]), w.substr(2, w.size() - 4), false};
            unsigned int sum = 0;
            for (size_t i = 0; i + 2 < w.size(); ++i)
                sum += u(w[i]);
            p.checksumOk = u(w[w.size() - 2]) == (((sum >> 8) & 0xFF) | 0x80)
                           && u(w[w.size() - 1]) == ((sum & 0xFF) | 0x80);
            usb_.push_back(p);
            const Answer a = usbPolicy(usb_.size() - 1, p);
            notify(usb_.size());
            switch (a) {
            case Answer::Ack:
                return {packet(std::string("3") + char(p.sequence))};
            case Answer::Nack:
                return {packet(std::string("5") + char(p.sequence))};
            case Answer::Defunct:
                return {packet(std::string("6") + char(p.sequence))};
            case Answer::WrongSequence:
                return {packet(std::string("3") + char(p.sequence + 7))};
            case Answer::Silent:
                return {};
            }
        }
        // Other commands from the first transfer on (the identification's are left out).
        if (transfer_)
            commands_.push_back(w);
        return {};
    }
    void notify(size_t count)
    {
        if (afterPacket)
            afterPacket(count);
    }

    std::mutex mutex_;
    bool transfer_ = false;
    std::vector<UsbPacket> usb_;
    std::vector<std::string> commands_;
    std::vector<std::pair<unsigned int, std::string>> blocks_;
};
