// Raw input events as `xinput test-xi2 --root` prints them, for the tests that
// read back what the program posted on the X display.
#pragma once

#include <QProcess>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

template <typename T>
size_t count(const std::vector<T>& v, const T& c)
{
    return size_t(std::count(v.begin(), v.end(), c));
}

// (type name, detail) of every raw event so far; text keeps what was read.
inline std::vector<std::pair<std::string, int>> rawEvents(QProcess& monitor, std::string* text)
{
    monitor.waitForReadyRead(20);
    *text += monitor.readAllStandardOutput().toStdString();
    std::vector<std::pair<std::string, int>> out;
    std::istringstream in(*text);
    std::string line, type;
    while (std::getline(in, line)) {
        const size_t open = line.find("(Raw");
        if (line.rfind("EVENT type", 0) == 0)
            type = open == std::string::npos ? std::string() : line.substr(open + 1, line.find(')') - open - 1);
        else if (!type.empty() && line.find("detail:") != std::string::npos) {
            out.emplace_back(type, std::stoi(line.substr(line.find(':') + 1)));
            type.clear();
        }
    }
    return out;
}

inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    for (int waited = 0; !done(); waited += 10) {
        if (waited > timeoutMs)
            return false;
        usleep(10000);
    }
    return true;
}
