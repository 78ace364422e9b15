// A 2.4 GHz hub broadcasting radio firmware, played on the simulated bus: it
// answers ":HI\r" with its version packet; after the announcement it asks for
// the blocks of its script all at once or, when endless, for one block after
// each data packet, round the file for ever. It keeps what it was sent.
#pragma once

#include "BoardPlayer.h"

#include <mutex>
#include <string>
#include <vector>

class RadioHubModel {
public:
    // The text of the 'w' reply after its type byte; empty: no reply to ":HI\r".
    std::string versionText;
    // Packets of another type played before the version reply.
    int noiseBeforeVersion = 0;
    // Block numbers asked for after the announcement; then silence.
    std::vector<int> requests;
    bool endless = false;
    int endlessBlocks = 0;

    static std::string packet(const std::string& body) { return std::string(1, char(body.size() + 1)) + body; }
    static std::string request(int block) { return packet(std::string("3") + char(block & 0xFF) + char(block >> 8)); }

    void attach(boardclient::BoardPlayer& player, int location)
    {
        player.respond(location, [this](const std::string& written) { return answer(written); });
    }

    std::vector<std::string> announcements()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return announcements_;
    }
    std::vector<std::string> dataPackets()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    int hello()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return hello_;
    }
    int ends()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ends_;
    }
    // Everything written after the identification, in order.
    std::vector<std::string> writes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }

private:
    std::vector<std::string> answer(const std::string& w)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (w == ":HI\r") {
            writes_.push_back(w);
            ++hello_;
            std::vector<std::string> out(size_t(noiseBeforeVersion), packet("9x"));
            if (!versionText.empty())
                out.push_back(packet("w" + versionText));
            return out;
        }
        if (w.compare(0, 3, ":CD") == 0) {
            writes_.push_back(w);
            announcements_.push_back(w);
            last_ = -3;
            if (endless)
                return nextRequest();
            std::vector<std::string> out;
            for (int block : requests)
                out.push_back(request(block));
            return out;
        }
        if (w.compare(0, 4, ":RN\r") == 0) {
            writes_.push_back(w);
            data_.push_back(w);
            return nextRequest();
        }
        if (w == ":ED\r") {
            writes_.push_back(w);
            ++ends_;
        }
        return {};
    }
    std::vector<std::string> nextRequest()
    {
        if (endless && endlessBlocks > 0) {
            last_ = (last_ + 3) % endlessBlocks;
            return {request(last_)};
        }
        return {};
    }

    std::mutex mutex_;
    int last_ = -3;
    int hello_ = 0;
    int ends_ = 0;
    std::vector<std::string> announcements_;
    std::vector<std::string> data_;
    std::vector<std::string> writes_;
};
