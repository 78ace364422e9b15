// A process-wide recorder of named values over time, saved as a value change
// dump that waveform viewers open. Recording is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class Vcd {
public:
    struct change {
        int32_t id;
        int32_t kind;
        double value;
        int64_t time;   // nanoseconds since m_starttime
    };
    enum Kind { Char = 0, Double = 1, Int = 2, Unsigned = 3 };

    Vcd(const std::string& name, char value);
    Vcd(const std::string& name, double value);
    Vcd(const std::string& name, int value);
    Vcd(const std::string& name, unsigned int value);

    // Records a change of this object's variable; an unchanged value records nothing.
    void update(double value);

    // Writes everything recorded to the file, replacing it; nothing when it
    // cannot be opened.
    static void write_vcd(const std::string& fileName);

    // The identifier text of a variable number (33 and up): base 93 over the
    // characters 33 to 125, least significant first.
    static std::string identifier(uint32_t number);

private:
    Vcd(const std::string& name, int32_t kind, double value);

    uint32_t m_id;
    int32_t kind;

    static std::mutex m_mutex;
    static uint32_t m_next_id;
    static std::map<std::string, uint32_t> m_name_to_id_map;
    static std::map<uint32_t, std::string> m_id_to_name_map;
    static std::map<uint32_t, std::vector<change>> m_id_to_changes_map;
    static const std::chrono::steady_clock::time_point m_starttime;
};
