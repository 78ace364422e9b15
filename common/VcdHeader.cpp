/*
 * Assembles the header text in a fixed order, leaving out the date and comment lines when they are
 * empty.
 */
#include "VcdHeader.h"

std::string vcdHeaderText(const VcdHeader& header)
{
    std::string text;
    if (!header.date.empty())
        text += "$date " + header.date + " $end\n";
    text += "$version " + header.version + " $end\n";
    if (!header.comment.empty())
        text += "$comment " + header.comment + " $end\n";
    text += "$timescale " + header.timescale + " $end\n";
    text += "$scope module " + header.scope + " $end\n";
    for (const std::string& line : header.variables) {
        text += line;
        // Emptiness is tested first because back() needs a character; an empty entry becomes a
        // blank line.
        if (line.empty() || line.back() != '\n')
            text += '\n';
    }
    text += "$upscope $end\n";
    text += "$enddefinitions $end\n";
    return text;
}
