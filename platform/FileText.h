// Small text files of the system (sysfs attributes, settings in /etc), read
// without ever blocking on a FIFO or device that stands in a file's place.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

enum class FileText {
    Read,         // *text holds the whole file
    Missing,      // nothing at the path
    NotRegular,   // a directory, FIFO, device...
    TooLarge,     // more than limit bytes
    Failed,       // open or read failed otherwise; *error is errno
};

FileText readFileText(const std::string& path, size_t limit, std::string* text, int* error = nullptr);

} // namespace platform
