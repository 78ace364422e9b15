// The header of a value change dump (VCD) file, written the same way by every
// program that makes one.
#pragma once

#include <string>
#include <vector>

struct VcdHeader {
    std::string date;        // empty: no "$date" line
    std::string version;
    std::string comment;     // empty: no "$comment" line
    std::string timescale;   // "1 ns"
    std::string scope;       // the module name
    // Whole "$var ..." lines, with or without their line feed.
    std::vector<std::string> variables;
};

// "$date <date> $end", "$version <version> $end", "$comment <comment> $end",
// "$timescale <timescale> $end", "$scope module <scope> $end", the variable
// lines, "$upscope $end" and "$enddefinitions $end", each ended by a line feed.
std::string vcdHeaderText(const VcdHeader& header);
