/*
 * Finds the screens of the desktop and remembers the box around them. activeDisplays() asks the
 * sources in turn through readDisplays(), then record() stores the box under g_mutex, where
 * desktopBounds() picks it up without another read. Once watchDisplays() has been called, a
 * monitor change repeats the read. The parsing half turns the text of a screen list into bounds
 * and takes the whole list or nothing. The last logged texts are kept beside the box, so that
 * repeated reads with the same result stay quiet.
 */
#include "Displays.h"

#include "FileText.h"
#include "linux/DrmDisplays.h"
#include "linux/XRandRDisplays.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// Passed to the XRandR read whatever limit the caller gave, so a small max does not narrow the
// recorded box.
constexpr int kAllDisplays = 64;
constexpr size_t kMaxListedScreens = 16;
constexpr size_t kListFileLimit = 64 * 1024;
// With positions held to -32768..32767 as well, the right or bottom edge of a listed screen is at
// most 65534.
constexpr long kLargestScreen = 32767;

// The latest read, for desktopBounds().
std::mutex g_mutex;
// Two flags, because "not read yet" and "read, but no screen found" differ: only the first makes
// desktopBounds() read.
bool g_read = false;
bool g_known = false;
DisplayBounds g_desktop{0, 0, 0, 0};
std::string g_described;      // what was last logged
std::string g_listError;      // the displays.conf fault last logged

// A decimal number at p (a sign only where signed), moving p past it.
bool number(const char*& p, bool isSigned, long* value)
{
    const char* start = p;
    if (isSigned && *p == '-')
        ++p;
    // strtol would skip blanks and accept a sign by itself; insisting on a digit here refuses "+
    // 5" or an unwanted '-'.
    if (*p < '0' || *p > '9')
        return false;
    // strtol reports overflow through errno but does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    char* end = nullptr;
    *value = std::strtol(start, &end, 10);
    if (errno != 0)
        return false;
    p = end;
    return true;
}

// A size with its optional "/millimetres", as xrandr --listmonitors writes it.
bool extent(const char*& p, long* value)
{
    long millimetres = 0;
    if (!number(p, false, value))
        return false;
    // The millimetres must be a number but are then dropped: "1920/527" gives 1920, and "1920/"
    // fails.
    if (*p == '/') {
        ++p;
        return number(p, false, &millimetres);
    }
    return true;
}

bool parseScreen(const std::string& line, DisplayBounds* screen)
{
    const char* p = line.c_str();
    long w = 0, h = 0, x = 0, y = 0;
    // The || chain does the parsing from left to right, each test moving p. In "1920x1080+-1280+0"
    // the '+' is the separator and the '-' belongs to the number, so x is -1280.
    if (!extent(p, &w) || *p++ != 'x' || !extent(p, &h) || *p++ != '+' || !number(p, true, &x) || *p++ != '+' ||
        !number(p, true, &y))
        return false;
    while (*p == ' ' || *p == '\t' || *p == '\r')
        ++p;
    if (p != line.c_str() + line.size())   // more text, or a NUL byte before it
        return false;
    if (w <= 0 || h <= 0 || w > kLargestScreen || h > kLargestScreen || x < -kLargestScreen - 1 ||
        x > kLargestScreen || y < -kLargestScreen - 1 || y > kLargestScreen)
        return false;
    *screen = DisplayBounds{int(x), int(y), int(w), int(h)};
    return true;
}

std::string describe(const std::vector<DisplayBounds>& screens)
{
    std::string text;
    for (const DisplayBounds& d : screens) {
        // Four ints at their longest take 46 characters with the blank and the 'x', so 64 is
        // enough. %+d writes the sign for zero too, giving "+0+0".
        char one[64];
        std::snprintf(one, sizeof one, " %dx%d%+d%+d", d.width, d.height, d.x, d.y);
        text += one;
    }
    return text;
}

std::vector<DisplayBounds> readDisplays(const char** source)
{
    std::vector<DisplayBounds> screens = xrandrDisplays(kAllDisplays);
    if (!screens.empty()) {
        *source = "XRandR";
        return screens;
    }
    std::string error;
    if (readDisplayList(kDisplayListPath, &screens, &error)) {
        *source = kDisplayListPath;
        return screens;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!error.empty() && error != g_listError)
            std::fprintf(stderr, "Halvane: %s: %s; the file is ignored\n", kDisplayListPath, error.c_str());
        // A missing file leaves error empty and so clears this; a fault that returns later is
        // logged again.
        g_listError = error;
    }
    // Set but empty counts as not set.
    const char* sim = std::getenv("HALVANE_SIM");
    // The simulated machine has one fixed screen unless a real X server is named.
    if (sim && *sim) {
        *source = "the simulated bus";
        return {DisplayBounds{0, 0, 1920, 1080}};
    }
    *source = "the kernel";
    return kernelDisplays();
}

void record(const std::vector<DisplayBounds>& screens, const char* source)
{
    DisplayBounds box{0, 0, 0, 0};
    if (!screens.empty()) {
        int left = screens[0].x, top = screens[0].y;
        int right = left + screens[0].width, bottom = top + screens[0].height;
        // 1920x1080+0+0 with 1280x1024+-1280+0 gives left -1280, right 1920 and bottom 1080: a box
        // of 3200 x 1080 at (-1280, 0).
        for (const DisplayBounds& d : screens) {
            left = std::min(left, d.x);
            top = std::min(top, d.y);
            right = std::max(right, d.x + d.width);
            bottom = std::max(bottom, d.y + d.height);
        }
        box = DisplayBounds{left, top, right - left, bottom - top};
    }
    // The source is part of the compared text, so the same screens from another source are logged
    // once more.
    const std::string described =
        screens.empty() ? "no screen known" : std::string(source) + ":" + describe(screens);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_read = true;
    g_known = !screens.empty();
    g_desktop = box;
    if (described != g_described) {
        if (g_known)
            std::fprintf(stderr, "Halvane: desktop %d x %d from %s\n", box.width, box.height, described.c_str());
        else
            std::fprintf(stderr, "Halvane: desktop: no screen known\n");
        g_described = described;
    }
}

} // namespace

std::vector<DisplayBounds> activeDisplays(int max)
{
    if (max <= 0)
        return {};
    const char* source = "";
    std::vector<DisplayBounds> screens = readDisplays(&source);
    record(screens, source);
    // Cut only after record(), so that the desktop still spans the screens left out here.
    if (int(screens.size()) > max)
        screens.resize(size_t(max));
    return screens;
}

bool desktopBounds(DisplayBounds* desktop)
{
    bool read;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        read = g_read;
    }
    // Called with the mutex released, because record() locks it again and std::mutex is not
    // recursive. Two threads may both read here; the later result stands.
    if (!read)
        refreshDisplays();
    std::lock_guard<std::mutex> lock(g_mutex);
    *desktop = g_desktop;
    return g_known;
}

void refreshDisplays()
{
    activeDisplays(kAllDisplays);
}

void watchDisplays()
{
    watchDrmChanges([] { refreshDisplays(); });
}

bool parseDisplayList(const std::string& text, std::vector<DisplayBounds>* screens, std::string* error)
{
    // Collected apart, so *screens is unchanged when a later line fails.
    std::vector<DisplayBounds> out;
    size_t start = 0;
    int number = 0;
    // At the last piece end is text.size(), so start becomes size + 1 and the loop ends; a final
    // newline only adds an empty line, which is skipped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // For a line of blanks the search gives npos, and erase(0, npos) empties it.
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        DisplayBounds screen;
        if (!parseScreen(line, &screen)) {
            *error = "line " + std::to_string(number) + " \"" + line + "\" is not WIDTHxHEIGHT+X+Y";
            return false;
        }
        // Tested after a line has parsed, so comments and blank lines may follow the sixteenth
        // screen but a seventeenth screen fails the list.
        if (out.size() == kMaxListedScreens) {
            *error = "more than " + std::to_string(kMaxListedScreens) + " screens";
            return false;
        }
        out.push_back(screen);
    }
    if (out.empty()) {
        *error = "no screen listed";
        return false;
    }
    *screens = out;
    return true;
}

bool readDisplayList(const std::string& path, std::vector<DisplayBounds>* screens, std::string* error)
{
    error->clear();
    std::string text;
    int code = 0;
    switch (readFileText(path, kListFileLimit, &text, &code)) {
    case FileText::Read:
        return parseDisplayList(text, screens, error);
    case FileText::Missing:
        return false;
    case FileText::NotRegular:
        *error = "not a regular file";
        return false;
    case FileText::TooLarge:
        *error = "larger than any list of screens";
        return false;
    case FileText::Failed:
        *error = std::strerror(code);
        return false;
    }
    return false;
}

} // namespace platform
