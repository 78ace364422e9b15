// What the latency benchmarks share: the median and 99th percentile of a set
// of samples, and the bus's hexadecimal byte text.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

struct LatencyFigures {
    double median = 0, p99 = 0;
};

// us is sorted in place.
inline LatencyFigures percentiles(std::vector<double>& us)
{
    LatencyFigures f;
    if (us.empty())
        return f;
    std::sort(us.begin(), us.end());
    f.median = us[us.size() / 2];
    f.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    return f;
}

// False for text of odd length; the bus writes only well-formed bytes.
inline bool parseHex(const std::string& text, std::string* bytes)
{
    if (text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2)
        bytes->push_back(char(std::stoi(text.substr(i, 2), nullptr, 16)));
    return true;
}
