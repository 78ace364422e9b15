// The recorded contact streams of streams/ (made by make_streams.py).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

struct Stream {
    std::vector<uint8_t> information;                            // empty on QBT boards
    std::vector<std::pair<int, std::vector<uint8_t>>> reports;   // (ms since the first, report)
    bool found = false;
};

inline std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// "two-tap.qbt0" and the like.
inline Stream readStream(const std::string& name)
{
    Stream s;
    std::ifstream in(std::string(HALVMACGESTURES_STREAMS) + "/" + name + ".stream");
    s.found = bool(in);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string first, hex;
        words >> first >> hex;
        if (first == "info")
            s.information = fromHex(hex);
        else
            s.reports.emplace_back(std::stoi(first), fromHex(hex));
    }
    return s;
}
