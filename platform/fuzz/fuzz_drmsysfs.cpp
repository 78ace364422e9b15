// The DRM connectors and the boot framebuffer as sysfs shows them: any files
// give screens side by side within the desktop's coordinates. Input: fields
// split at NUL bytes, five a connector (directory name, status, enabled,
// connector_id, modes); a field left over is fb0's virtual_size.
#include "FuzzCheck.h"
#include "linux/DrmDisplays.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A file name of the field: no slash, not "." or "..", not empty.
std::string entryName(std::string field)
{
    for (char& c : field)
        if (c == '/')
            c = '_';
    if (field.size() > 64)
        field.resize(64);
    if (field.empty() || field == "." || field == "..")
        field = "card0-" + field + "x";
    return field;
}

void checkScreens(const std::vector<platform::DisplayBounds>& screens)
{
    int x = 0;
    for (const platform::DisplayBounds& s : screens) {
        FUZZ_CHECK(s.width > 0 && s.height > 0 && s.height <= 32767);
        FUZZ_CHECK(s.x == x && s.y == 0);
        FUZZ_CHECK(s.width <= 32767 - s.x);
        x += s.width;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            fields.emplace_back();
        else
            fields.back() += char(data[i]);
    }
    static const fs::path root = [] {
        char pattern[] = "/tmp/fuzz_drmsysfs.XXXXXX";
        const char* made = mkdtemp(pattern);
        FUZZ_CHECK(made != nullptr);
        return fs::path(made);
    }();
    std::error_code error;
    fs::remove_all(root / "class", error);
    const fs::path drm = root / "class" / "drm";
    fs::create_directories(drm, error);
    size_t at = 0;
    for (; at + 5 <= fields.size() && at < 40; at += 5) {
        const fs::path dir = drm / entryName(fields[at]);
        if (!fs::create_directory(dir, error))
            continue;   // a name seen before
        const char* files[] = {"status", "enabled", "connector_id", "modes"};
        for (int f = 0; f < 4; ++f)
            writeFile(dir / files[f], fields[at + 1 + size_t(f)]);
    }
    if (at < fields.size()) {
        const fs::path fb = root / "class" / "graphics" / "fb0";
        fs::create_directories(fb, error);
        writeFile(fb / "virtual_size", fields[at]);
    }

    const std::vector<platform::DrmConnector> connectors = platform::readDrmConnectors(root.string());
    for (const platform::DrmConnector& c : connectors)
        FUZZ_CHECK((c.width == 0) == (c.height == 0) && c.width >= 0 && c.width <= 32767 && c.height <= 32767);
    checkScreens(platform::layOutDrmConnectors(connectors));
    platform::DisplayBounds framebuffer{};
    if (platform::readFramebufferSize(root.string(), &framebuffer))
        checkScreens({framebuffer});
    checkScreens(platform::kernelDisplays(root.string()));
    return 0;
}
