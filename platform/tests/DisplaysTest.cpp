// Screens without an X display: the kernel's DRM outputs read from a sysfs
// tree made in a temporary folder, and the administrator's list of screens.
#include "Displays.h"
#include "linux/DrmDisplays.h"

#include "TestPeers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace platform {

// Both operators live in namespace platform, where argument-dependent lookup finds them from
// inside the vector comparison and the test library's failure messages.
bool operator==(const DisplayBounds& a, const DisplayBounds& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Prints the form the list tests use, so a screen at x -1920 shows as 1920x1080+-1920+0.
std::ostream& operator<<(std::ostream& out, const DisplayBounds& d)
{
    return out << d.width << "x" << d.height << "+" << d.x << "+" << d.y;
}

} // namespace platform

namespace {

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// A sysfs tree: entries of class/drm by name, each with its attribute files.
using Attributes = std::map<std::string, std::string>;

using Drm = std::map<std::string, Attributes>;   // an empty map makes a plain file of that name

// framebuffer: fb0's virtual_size, when not empty.
void build(const std::string& root, const Drm& drm, const std::string& framebuffer = "")
{
    // mkdir makes one level at a time and fails on an existing folder, so root must be a fresh one
    // and each parent comes before its child. A failed ASSERT leaves build() alone; the calling
    // test goes on with the failure recorded.
    ASSERT_EQ(mkdir((root + "/class").c_str(), 0755), 0);
    if (!drm.empty()) {
        ASSERT_EQ(mkdir((root + "/class/drm").c_str(), 0755), 0);
    }
    for (const auto& entry : drm) {
        const std::string path = root + "/class/drm/" + entry.first;
        if (entry.second.empty()) {
            writeFile(path, "");
            continue;
        }
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        for (const auto& file : entry.second)
            writeFile(path + "/" + file.first, file.second);
    }
    if (!framebuffer.empty()) {
        ASSERT_EQ(mkdir((root + "/class/graphics").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/class/graphics/fb0").c_str(), 0755), 0);
        writeFile(root + "/class/graphics/fb0/virtual_size", framebuffer);
    }
}

// By default a connected, lit output. An empty modes still writes the file, so a case that needs
// the file missing lists its attributes without this helper.
Attributes output(const std::string& modes, const char* status = "connected\n", const char* enabled = "enabled\n")
{
    return {{"status", status}, {"enabled", enabled}, {"modes", modes}, {"dpms", "On\n"}};
}

// Without this the connector_id file is absent, and the order has to come from the name.
Attributes withId(Attributes a, int id)
{
    a["connector_id"] = std::to_string(id) + "\n";
    return a;
}

} // namespace

TEST(KernelDisplays, ConnectedOutputsSideBySide)
{
    struct Case {
        const char* name;
        Drm drm;
        std::string framebuffer;
        std::vector<DisplayBounds> want;
    };
    // Each x is the sum of the widths before it: a 1920-wide panel puts the next screen at x 1920.
    // Several orders differ from plain name order: "card0-DP-10" sorts before "card0-DP-2" as
    // text, yet 2 comes first; connector ids 45 and 40 put DP-2 ahead of DP-1; and the eDP panel
    // leads despite id 95 against 80. Where several modes are listed, the first gives the size, so
    // 1920x1080 is wanted and not 1280x720.
    const Case cases[] = {
        {"one monitor; the card itself, its render node and version are no outputs",
         {{"card0", {{"dev", "226:0\n"}}},
          {"renderD128", {{"dev", "226:128\n"}}},
          {"version", {}},
          {"card0-HDMI-A-1", output("1920x1080\n1680x1050\n1280x720\n")}},
         "",
         {{0, 0, 1920, 1080}}},
        {"a laptop: its panel first, whatever the connector numbers",
         {{"card0-HDMI-A-1", withId(output("2560x1440\n"), 80)}, {"card0-eDP-1", withId(output("1920x1200\n"), 95)}},
         "",
         {{0, 0, 1920, 1200}, {1920, 0, 2560, 1440}}},
        {"by the kernel's connector number where sysfs gives it",
         {{"card0-DP-1", withId(output("1920x1080\n"), 45)}, {"card0-DP-2", withId(output("1280x1024\n"), 40)}},
         "",
         {{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}}},
        {"else by type and number, 2 before 10",
         {{"card0-DP-10", output("1920x1080\n")}, {"card0-DP-2", output("1280x1024\n")}},
         "",
         {{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}}},
        {"a second card's outputs after the first's",
         {{"card1-HDMI-A-1", output("1024x768\n")}, {"card0-Virtual-1", output("1280x800\n")}},
         "",
         {{0, 0, 1280, 800}, {1280, 0, 1024, 768}}},
        {"disconnected outputs and dark ones beside a lit one do not count",
         {{"card0-HDMI-A-1", output("1920x1080\n")},
          {"card0-HDMI-A-2", output("", "disconnected\n", "disabled\n")},
          {"card0-DP-1", output("3840x2160\n", "connected\n", "disabled\n")},
          {"card0-Writeback-1", output("", "unknown\n", "disabled\n")}},
         "",
         {{0, 0, 1920, 1080}}},
        {"before anything is lit, every connected output counts",
         {{"card0-Virtual-1", output("1024x768\n", "connected\n", "disabled\n")},
          {"card0-Virtual-2", output("800x600\n", "connected\n", "disabled\n")}},
         "",
         {{0, 0, 1024, 768}, {1024, 0, 800, 600}}},
        {"an interlaced mode; outputs without a readable mode are skipped",
         {{"card0-HDMI-A-1", output("1920x1080i\n")},
          {"card0-HDMI-A-2", output("")},
          {"card0-HDMI-A-3", output("banana\n")},
          {"card0-HDMI-A-4", output("0x1080\n")},
          {"card0-HDMI-A-5", output("1920x\n")},
          {"card0-DP-1", {{"status", "connected\n"}, {"enabled", "enabled\n"}}}},
         "",
         {{0, 0, 1920, 1080}}},
        {"no DRM output: the boot framebuffer", {}, "1024,768\n", {{0, 0, 1024, 768}}},
        {"a DRM card with nothing connected: the boot framebuffer",
         {{"card0-HDMI-A-1", output("", "disconnected\n", "disabled\n")}},
         "1280,1024\n",
         {{0, 0, 1280, 1024}}},
        {"a framebuffer of no size", {}, "0,0\n", {}},
        {"nothing", {}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, as build() fails on one that already holds class.
        TempDir root;
        build(root.path(), c.drm, c.framebuffer);
        EXPECT_EQ(kernelDisplays(root.path()), c.want);
    }
}

// Opening a FIFO to read normally blocks until a writer comes, and here none does, so code that
// opened these files plainly would hang the test instead of failing it.
TEST(KernelDisplays, AFifoInTheTreeIsNoOutputAndBlocksNothing)
{
    TempDir root;
    // DP-1 gets its status alone, because mkfifo fails when modes or enabled already exists.
    build(root.path(), {{"card0-HDMI-A-1", output("1920x1080\n")}, {"card0-DP-1", {{"status", "connected\n"}}}});
    const std::string dp = root.path() + "/class/drm/card0-DP-1";
    ASSERT_EQ(mkfifo((dp + "/modes").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dp + "/enabled").c_str(), 0644), 0);
    EXPECT_EQ(kernelDisplays(root.path()), (std::vector<DisplayBounds>{{0, 0, 1920, 1080}}));
}

TEST(DisplayList, ScreensAsXrandrWritesThem)
{
    struct Case {
        const char* text;
        std::vector<DisplayBounds> want;   // empty: refused
        const char* error;
    };
    const Case cases[] = {
        {"1920x1080+0+0\n", {{0, 0, 1920, 1080}}, ""},
        {"# main screen on the right\n\n  1920x1080+1920+0\n1920x1080+0+0", {{1920, 0, 1920, 1080}, {0, 0, 1920, 1080}}, ""},
        {"1920/531x1080/299+0+0\r\n2560/597x1440/336+1920+0  \n", {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}}, ""},
        {"1920x1080+-1920+0\n1920x1080+0+0\n", {{-1920, 0, 1920, 1080}, {0, 0, 1920, 1080}}, ""},
        {"1920x1080+0+1080\n1920x1080+0+0\n", {{0, 1080, 1920, 1080}, {0, 0, 1920, 1080}}, ""},
        {"1920x1080\n", {}, "line 1 \"1920x1080\" is not WIDTHxHEIGHT+X+Y"},
        {"1920x1080+0+0\n1920x1080+0\n", {}, "line 2"},
        {"0x1080+0+0\n", {}, "line 1"},
        {"1920x1080+0+0 HDMI-1\n", {}, "line 1"},
        {"-1920x1080+0+0\n", {}, "line 1"},
        {"99999x1080+0+0\n", {}, "line 1"},
        {"1920x1080+0+99999999999999999999\n", {}, "line 1"},
        {"# nothing but a comment\n", {}, "no screen listed"},
        {"", {}, "no screen listed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<DisplayBounds> screens;
        std::string error;
        const bool ok = parseDisplayList(c.text, &screens, &error);
        // An empty want stands for refusal, so ok must be true exactly when want has screens. For
        // a refused text, error need only contain the given words.
        EXPECT_EQ(ok, !c.want.empty());
        if (ok)
            EXPECT_EQ(screens, c.want);
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }

    // Seventeen well-formed lines, at x 0, 800 and so on to 12800, go one past the limit of 16
    // that the error names.
    std::string many;
    for (int i = 0; i < 17; ++i)
        many += "800x600+" + std::to_string(800 * i) + "+0\n";
    std::vector<DisplayBounds> screens;
    std::string error;
    EXPECT_FALSE(parseDisplayList(many, &screens, &error));
    EXPECT_NE(error.find("more than 16"), std::string::npos) << error;
    // A NUL byte ends no line: what follows it is still the line's.
    EXPECT_FALSE(parseDisplayList(std::string("1920x1080+0+0\0junk\n", 19), &screens, &error));
    // The length 19 covers 13 characters of geometry, the NUL, "junk" and the newline; without it
    // the string would end at the NUL and the text would look valid.
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
}

TEST(DisplayList, TheFileIsReadOnlyWhenItIsAPlainFile)
{
    TempDir dir;
    std::vector<DisplayBounds> screens;
    std::string error;
    // A missing file returns false but leaves error empty, which lets a caller tell it from a file
    // that is there and wrong.
    EXPECT_FALSE(readDisplayList(dir.path() + "/displays.conf", &screens, &error));
    EXPECT_EQ(error, "") << "no file is no fault";

    writeFile(dir.path() + "/displays.conf", "1280x1024+0+0\n");
    ASSERT_TRUE(readDisplayList(dir.path() + "/displays.conf", &screens, &error)) << error;
    EXPECT_EQ(screens, (std::vector<DisplayBounds>{{0, 0, 1280, 1024}}));

    // This FIFO has no writer either, so it must be refused by its type, without a blocking open.
    ASSERT_EQ(mkfifo((dir.path() + "/fifo.conf").c_str(), 0644), 0);
    EXPECT_FALSE(readDisplayList(dir.path() + "/fifo.conf", &screens, &error));
    EXPECT_EQ(error, "not a regular file");

    writeFile(dir.path() + "/bad.conf", "1280x1024\n");
    EXPECT_FALSE(readDisplayList(dir.path() + "/bad.conf", &screens, &error));
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
}
