#include "Vcd.h"

#include "VcdHeader.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {

constexpr uint32_t kFirstId = 33;
constexpr uint32_t kDigits = 93;

std::string real(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "r%g", value);
    return text;
}

} // namespace

std::mutex Vcd::m_mutex;
uint32_t Vcd::m_next_id = kFirstId;
std::map<std::string, uint32_t> Vcd::m_name_to_id_map;
std::map<uint32_t, std::string> Vcd::m_id_to_name_map;
std::map<uint32_t, std::vector<Vcd::change>> Vcd::m_id_to_changes_map;
const std::chrono::steady_clock::time_point Vcd::m_starttime = std::chrono::steady_clock::now();

Vcd::Vcd(const std::string& name, char value) : Vcd(name, Char, double(static_cast<signed char>(value))) {}
Vcd::Vcd(const std::string& name, double value) : Vcd(name, Double, value) {}
Vcd::Vcd(const std::string& name, int value) : Vcd(name, Int, double(value)) {}
Vcd::Vcd(const std::string& name, unsigned int value) : Vcd(name, Unsigned, double(value)) {}

Vcd::Vcd(const std::string& name, int32_t kind, double value)
    : kind(kind)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_name_to_id_map.find(name);
        if (it == m_name_to_id_map.end()) {
            m_id = m_next_id++;
            m_name_to_id_map[name] = m_id;
            m_id_to_name_map[m_id] = name;
        } else {
            m_id = it->second;
        }
    }
    update(value);
}

void Vcd::update(double value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<change>& changes = m_id_to_changes_map[m_id];
    if (!changes.empty() && changes.back().value == value)
        return;
    int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_starttime)
                    .count();
    if (!changes.empty() && changes.back().time >= t)
        t = changes.back().time + 1;
    changes.push_back({int32_t(m_id), kind, value, t});
}

std::string Vcd::identifier(uint32_t number)
{
    uint32_t code = number - kFirstId;
    std::string text;
    for (;;) {
        text += char(code % kDigits + kFirstId);
        const uint32_t before = code;
        code /= kDigits;
        if (before < kDigits)
            break;
    }
    return text;
}

void Vcd::write_vcd(const std::string& fileName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    if (!out)
        return;

    std::map<uint32_t, std::string> ids;
    VcdHeader header;
    header.date = "It's a new day.";
    header.version = "VCD generator V1.0.";
    header.comment = "Touch and pen events of nuvratouchview";
    header.timescale = "1 ns";
    header.scope = "logic";
    for (uint32_t number = kFirstId; number < m_next_id; ++number) {
        ids[number] = identifier(number);
        header.variables.push_back("$var real 64 " + ids[number] + " " + m_id_to_name_map[number] + " $end");
    }
    out << vcdHeaderText(header);

    std::vector<change> all;
    for (const auto& entry : m_id_to_changes_map)
        all.insert(all.end(), entry.second.begin(), entry.second.end());
    std::stable_sort(all.begin(), all.end(), [](const change& a, const change& b) { return a.time < b.time; });

    int64_t now = 0;
    for (const change& c : all) {
        if (c.time != now) {
            out << '#' << c.time << '\n';
            now = c.time;
        }
        if (c.kind == Char) {
            // A character that would break the value line is written as its code.
            const int code = ((int64_t(c.value) % 256) + 256) % 256;
            if (code >= 33 && code <= 126)
                out << 's' << char(code);
            else
                out << real(code);
        } else {
            out << real(c.value);
        }
        out << ' ' << ids[uint32_t(c.id)] << '\n';
    }
}
