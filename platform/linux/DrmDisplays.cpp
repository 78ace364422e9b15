/*
 * Turns what the kernel shows under sysfs into a row of screens, left to right from x = 0.
 * Connectors are read from their directories, filtered, sorted and laid out, and the framebuffer's
 * size is used only when that leaves no screen. The readers take the sysfs root as a parameter and
 * keep no state between calls, so they also work on a made-up tree. Change events are handled
 * apart from this: a burst of them is merged into one callback through a timer on the main run
 * loop, and the callback has to read the displays again itself.
 */
#include "linux/DrmDisplays.h"

#include "FileText.h"
#include "RunLoop.h"
#include "linux/UdevMonitor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <tuple>

namespace platform {

namespace {

constexpr int kLargestScreen = 32767;
constexpr size_t kFileLimit = 64 * 1024;   // a mode list of a few hundred lines

// The first line of a small file, without its line end; false when it cannot be read.
bool firstLine(const std::string& path, std::string* line)
{
    std::string text;
    // Without a line end, find gives npos and substr keeps the whole text. An empty file is
    // therefore a successful read of an empty line.
    if (readFileText(path, kFileLimit, &text) != FileText::Read)
        return false;
    *line = text.substr(0, text.find('\n'));
    return true;
}

// "1920x1080", also "1920x1080i" and "1920,1080": false for anything else.
bool parseSize(const std::string& text, char separator, int* width, int* height)
{
    const char* p = text.c_str();
    char* end = nullptr;
    // strtol reports overflow only through errno, so it has to be cleared first.
    errno = 0;
    long w = std::strtol(p, &end, 10);
    // strtol itself would accept leading blanks and signs; the digit test on the first character
    // refuses " 1920x1080" and "+1920x1080". The outputs are written only once every check has
    // passed.
    if (end == p || *end != separator || errno != 0 || *p < '0' || *p > '9')
        return false;
    p = end + 1;
    long h = std::strtol(p, &end, 10);
    if (end == p || errno != 0 || *p < '0' || *p > '9')
        return false;
    if (*end != '\0' && *end != 'i')
        return false;
    if (w <= 0 || h <= 0 || w > kLargestScreen || h > kLargestScreen)
        return false;
    *width = int(w);
    *height = int(h);
    return true;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    // stat follows symbolic links, which is what the entries of a sysfs class directory are; lstat
    // would turn them all away.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool builtIn(const std::string& name)
{
    // The match is at the start of the name, so "eDP-1" is built in and "DP-1" is not.
    for (const char* type : {"eDP-", "LVDS-", "DSI-"})
        if (name.compare(0, std::strlen(type), type) == 0)
            return true;
    return false;
}

// "HDMI-A-12" -> ("HDMI-A", 12): connectors of one type in number order.
std::pair<std::string, long> typeAndNumber(const std::string& name)
{
    size_t dash = name.rfind('-');
    if (dash == std::string::npos)
        return {name, 0};
    // Splitting at the last dash keeps the dashes inside the type. Comparing the number as a
    // number puts HDMI-A-2 before HDMI-A-12, which plain text order would reverse.
    return {name.substr(0, dash), std::strtol(name.c_str() + dash + 1, nullptr, 10)};
}

} // namespace

std::vector<DrmConnector> readDrmConnectors(const std::string& sysRoot)
{
    std::vector<DrmConnector> connectors;
    const std::string dir = sysRoot + "/class/drm";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return connectors;
    while (dirent* entry = readdir(d)) {
        // "card0-HDMI-A-1"; "card0" itself, "renderD128" and "version" are no connectors.
        unsigned card = 0;
        int consumed = 0;
        // %n is stored only after the dash has matched. For "card0" sscanf still returns 1 but
        // consumed stays 0, which is why both are tested; for "card0-HDMI-A-1" consumed is 6 and
        // the name starts there.
        if (std::sscanf(entry->d_name, "card%u-%n", &card, &consumed) != 1 || consumed == 0 ||
            entry->d_name[consumed] == '\0')
            continue;
        const std::string path = dir + "/" + entry->d_name;
        if (!isDirectory(path))
            continue;
        DrmConnector c;
        c.name = entry->d_name + consumed;
        c.card = card;
        std::string text;
        c.connected = firstLine(path + "/status", &text) && text == "connected";
        c.enabled = firstLine(path + "/enabled", &text) && text == "enabled";
        if (firstLine(path + "/connector_id", &text)) {
            char* end = nullptr;
            long id = std::strtol(text.c_str(), &end, 10);
            // The whole line must be a number; otherwise the id keeps its initial value.
            if (end != text.c_str() && *end == '\0' && id >= 0)
                c.id = id;
        }
        // The first mode listed gives the size. A connector without a usable mode stays in the
        // list with size 0, and the layout drops it.
        if (firstLine(path + "/modes", &text) && !parseSize(text, 'x', &c.width, &c.height))
            c.width = c.height = 0;
        connectors.push_back(c);
    }
    closedir(d);
    return connectors;
}

// Works on its own copy of the list, which may come in any order, as readdir promises none.
std::vector<DisplayBounds> layOutDrmConnectors(std::vector<DrmConnector> connectors)
{
    connectors.erase(std::remove_if(connectors.begin(), connectors.end(),
                                    [](const DrmConnector& c) { return !c.connected || c.width <= 0; }),
                     connectors.end());
    // If at least one connected screen is enabled, the dark ones are left out. If none is, all
    // connected ones stay, so there is still a layout before anything is lit.
    const bool anyLit = std::any_of(connectors.begin(), connectors.end(), [](const DrmConnector& c) { return c.enabled; });
    if (anyLit)
        connectors.erase(std::remove_if(connectors.begin(), connectors.end(),
                                        [](const DrmConnector& c) { return !c.enabled; }),
                         connectors.end());
    std::sort(connectors.begin(), connectors.end(), [](const DrmConnector& a, const DrmConnector& b) {
        const bool aIn = builtIn(a.name), bIn = builtIn(b.name);
        // Built-in panels come first whatever their card, so a laptop's own panel gets x = 0.
        if (aIn != bIn)
            return aIn;
        if (a.card != b.card)
            return a.card < b.card;
        if (a.id >= 0 && b.id >= 0 && a.id != b.id)
            return a.id < b.id;
        return typeAndNumber(a.name) < typeAndNumber(b.name);
    });
    std::vector<DisplayBounds> screens;
    int x = 0;
    for (const DrmConnector& c : connectors) {
        // Subtracting from the limit keeps the right edge within 32767. With screens 3840 wide,
        // eight fit and end at 30720; the ninth would need x to be at most 28927, so the row stops
        // there.
        if (x > kLargestScreen - c.width)
            break;   // beyond any desktop's coordinates
        screens.push_back(DisplayBounds{x, 0, c.width, c.height});
        x += c.width;
    }
    return screens;
}

bool readFramebufferSize(const std::string& sysRoot, DisplayBounds* screen)
{
    std::string text;
    int width = 0, height = 0;
    if (!firstLine(sysRoot + "/class/graphics/fb0/virtual_size", &text) || !parseSize(text, ',', &width, &height))
        return false;
    *screen = DisplayBounds{0, 0, width, height};
    return true;
}

std::vector<DisplayBounds> kernelDisplays(const std::string& sysRoot)
{
    std::vector<DisplayBounds> screens = layOutDrmConnectors(readDrmConnectors(sysRoot));
    DisplayBounds framebuffer;
    if (screens.empty() && readFramebufferSize(sysRoot, &framebuffer))
        screens.push_back(framebuffer);
    return screens;
}

void watchDrmChanges(std::function<void()> onChange, int quietMs)
{
    // Lives as long as the process: the main loop holds its watch.
    static UdevMonitor* monitor = new UdevMonitor("drm");
    static int timer = -1;
    static std::shared_ptr<std::function<void()>> callback;
    // A later call replaces the function for events still to come; a timer already pending keeps
    // the one it was started with.
    callback = std::make_shared<std::function<void()>>(std::move(onChange));
    monitor->start([quietMs](const char*, udev_device*) {
        RunLoop& loop = RunLoop::main();
        // Each event cancels the pending timer and starts a new one. With quietMs at 100 and
        // events at 0, 40 and 80 ms, the callback runs once, at about 180 ms. Timers may be
        // touched on the loop's thread only, so events must be delivered there.
        if (timer > 0)
            loop.removeTimer(timer);
        std::shared_ptr<std::function<void()>> cb = callback;
        timer = loop.addTimer(quietMs, false, [cb] {
            // The one-shot timer has fired, so its id is forgotten before the callback runs, and
            // the next event does not try to remove it.
            timer = -1;
            (*cb)();
        });
    });
}

} // namespace platform
