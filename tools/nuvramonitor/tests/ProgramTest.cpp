// The real nuvramonitor on a private X server against the real service, with
// two USB boards played on the simulated bus: commands typed into the command
// box with xdotool, read back on the bus and through the log file.
#include "BoardsOnBus.h"
#include "NuvraWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using boardclient::hex;

std::string bytes(std::initializer_list<int> list)
{
    std::string b;
    for (int v : list)
        b += char(v);
    return b;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

class MonitorProgram : public BoardsOnBus {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BoardsOnBus::SetUp());
        logPath = home() + "/monitor.txt";
    }

    // Starts the program; find: learn which board is the first device.
    void start(bool find = true)
    {
        ASSERT_TRUE(startProgram("nuvramonitor"));
        window = xdotool("search --sync --onlyvisible --name '^nuvramonitor$'");
        window = window.substr(0, window.find('\n'));
        ASSERT_FALSE(window.empty());
        xdotool("windowfocus --sync " + window);
        // Attached: the library has identified both boards.
        ASSERT_TRUE(player.waitForWrites(kFirstBoard, 1));
        ASSERT_TRUE(player.waitForWrites(kSecondBoard, 1));
        usleep(300000);
        if (find) {
            ASSERT_NO_FATAL_FAILURE(findPositions());
        }
    }
    // Types a line into the command box (which has the focus) and presses Return.
    void type(const std::string& line)
    {
        xdotool("key --clearmodifiers ctrl+a");
        xdotool("type --delay 2 '" + line + "'");
        xdotool("key Return");
    }
    // A marker command; returns once the board got it, so that every line
    // typed before it has been handled.
    void sync(int location)
    {
        static int n = 0;
        char marker[8];
        std::snprintf(marker, sizeof marker, ":Z%02d", n++ % 100);
        type(location == positions[0] ? marker : std::string("@2") + marker);
        ASSERT_TRUE(player.waitForWrite(location, std::string(marker) + "\r")) << marker;
    }
    // Which bus location the first and the second device of the window are.
    void findPositions()
    {
        type(":ZA");
        ASSERT_TRUE(waitUntil(5000, [&] {
            return player.writes(kFirstBoard).back() == ":ZA\r" || player.writes(kSecondBoard).back() == ":ZA\r";
        }));
        positions[0] = player.writes(kFirstBoard).back() == ":ZA\r" ? kFirstBoard : kSecondBoard;
        positions[1] = positions[0] == kFirstBoard ? kSecondBoard : kFirstBoard;
    }
    // Checks "Log To File" from the keyboard and names the file in the save dialog.
    void logToFile()
    {
        xdotool("key shift+Tab shift+Tab shift+Tab space");
        std::string dialog = xdotool("search --sync --onlyvisible --name 'Select a name for the file'");
        ASSERT_FALSE(dialog.empty());
        xdotool("type --delay 2 '" + logPath + "'");
        xdotool("key Return");
        ASSERT_TRUE(waitUntil(5000, [&] { return readFile(logPath).find("-----\n") != std::string::npos; }));
        // The dialog took the X focus with it: back to the window, and from
        // the check box to the command box.
        xdotool("windowfocus --sync " + window);
        xdotool("key Tab Tab Tab");
    }
    // The views, the filter edit and the command box, by where the 700 x 400
    // window lays them out (the arrow keys both move and pick a view).
    void click(int x, int y) { xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }
    void pickView(int id) { click(40 + id * 66, 91); }
    void commandBox() { click(530, 91); }
    void filterText(const std::string& text)
    {
        click(360, 91);
        xdotool("key ctrl+a");
        xdotool("type '" + text + "'");
        commandBox();
    }
    std::vector<std::string> logLines() { return split(readFile(logPath), '\n'); }
    // The log's rows (8 tab-ended fields each) whose field column contains text.
    std::vector<std::vector<std::string>> rows(int column = -1, const std::string& text = "")
    {
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : logLines()) {
            if (std::count(line.begin(), line.end(), '\t') != 8)
                continue;
            std::vector<std::string> fields = split(line, '\t');
            fields.resize(8);
            if (column < 0 || fields[size_t(column)].find(text) != std::string::npos)
                out.push_back(fields);
        }
        return out;
    }
    bool waitForRow(int column, const std::string& text, int timeoutMs = 8000)
    {
        return waitUntil(timeoutMs, [&] { return !rows(column, text).empty(); });
    }
    std::vector<int> outTimes(int location, const std::string& written)
    {
        std::vector<int> ms;
        const std::string prefix = "out " + std::to_string(location) + " ";
        for (const std::string& line : player.lines()) {
            if (line.compare(0, prefix.size(), prefix) != 0)
                continue;
            int loc, t;
            char text[1024];
            if (std::sscanf(line.c_str(), "out %x %d %1023s", &loc, &t, text) == 3 && text == hex(written))
                ms.push_back(t);
        }
        return ms;
    }
    void quit()
    {
        xdotool("key ctrl+q");
        EXPECT_EQ(program.wait(15000), 0);
    }

    std::string window;
    std::string logPath;
    int positions[2] = {kFirstBoard, kSecondBoard};
};

TEST_F(MonitorProgram, TypedCommandsReachTheChosenBoard)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const int first = positions[0], second = positions[1];
    const std::string seventy = home() + "/seventy.bin";
    {
        std::ofstream f(seventy, std::ios::binary);
        for (int i = 0; i < 70; ++i)
            f << char('a' + i % 26);
    }

    struct Case {
        std::string line;
        std::vector<std::string> toFirst, toSecond;
    } cases[] = {
        {":Q1", {":Q1\r"}, {}},
        {":GD08 more", {":GD08\r"}, {}},
        {"@2:Q1", {}, {":Q1\r"}},
        {"@1:SN", {":SN\r"}, {}},
        {"@3:SN", {}, {}},
        {"@0:SN", {}, {}},
        {":TC", {}, {}},             // "\TC" to the service
        {"@1:TC", {":TC\r"}, {}},
        {"hello", {}, {}},
        {"repeat 2 :Q1:SN", {":Q1\r", ":SN\r", ":Q1\r", ":SN\r"}, {}},
        {"file:" + seventy, {std::string(seventy.size(), '\0')}, {}},   // replaced below
        {"@2file:" + seventy, {}, {}},
    };
    std::string content = readFile(seventy);
    cases[10].toFirst = {content.substr(0, 32), content.substr(32, 32), content.substr(64)};
    cases[11].toSecond = cases[10].toFirst;

    for (const Case& c : cases) {
        const size_t firstBefore = player.writes(first).size(), secondBefore = player.writes(second).size();
        type(c.line);
        ASSERT_NO_FATAL_FAILURE(sync(first));
        ASSERT_NO_FATAL_FAILURE(sync(second));
        std::vector<std::string> toFirst = player.writes(first), toSecond = player.writes(second);
        toFirst.erase(toFirst.begin(), toFirst.begin() + long(firstBefore));
        toSecond.erase(toSecond.begin(), toSecond.begin() + long(secondBefore));
        toFirst.erase(std::remove_if(toFirst.begin(), toFirst.end(), [](auto& w) { return w.rfind(":Z", 0) == 0; }),
                      toFirst.end());
        toSecond.erase(std::remove_if(toSecond.begin(), toSecond.end(), [](auto& w) { return w.rfind(":Z", 0) == 0; }),
                       toSecond.end());
        EXPECT_EQ(toFirst, c.toFirst) << c.line;
        EXPECT_EQ(toSecond, c.toSecond) << c.line;
    }

    // A repeat timer of 100 ms runs at 250 ms until it is switched off.
    type("@2timer 100 :ZT");
    ASSERT_TRUE(waitUntil(5000, [&] { return outTimes(second, ":ZT\r").size() >= 4; }));
    type("timer off");
    ASSERT_NO_FATAL_FAILURE(sync(second));
    const std::vector<int> times = outTimes(second, ":ZT\r");
    // The mean gap, which a late acknowledgement does not shorten: 250 ms, not 100.
    ASSERT_GE(times.size(), 4u);
    EXPECT_GE((times.back() - times.front()) / int(times.size() - 1), 200);
    usleep(700000);
    EXPECT_EQ(outTimes(second, ":ZT\r").size(), times.size()) << "stopped";
    EXPECT_TRUE(outTimes(first, ":ZT\r").empty());
}

TEST_F(MonitorProgram, RoutingDebugAndDeviceReportsReadBack)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(logToFile());

    type("dual");
    type("pens");
    ASSERT_TRUE(waitForRow(7, "Touch: ")) << readFile(logPath);
    EXPECT_EQ(rows(7, "Pen 1 to 16: Dual").size(), 2u);
    EXPECT_EQ(rows(7, "Slate 1 to 32: Dual").size(), 2u);
    EXPECT_EQ(rows(7, "Touch: Dual, Enabled: 1, System Redirect: 1").size(), 2u);

    type("private");
    type("pens");
    ASSERT_TRUE(waitForRow(7, "Pen 1 to 16: Private"));
    EXPECT_EQ(rows(7, "Pen 1 to 16: Private").size(), 2u);
    EXPECT_EQ(rows(7, "Slate 1 to 32: Private").size(), 2u);
    EXPECT_EQ(rows(7, "Touch: Private, Enabled: 1, System Redirect: 1").size(), 2u);

    type("coords s 3 n");
    type("systemtouch off");
    type("pens");
    ASSERT_TRUE(waitForRow(7, "Slate 3 to 3: Disabled")) << readFile(logPath);
    EXPECT_EQ(rows(7, "Touch: Disabled, Enabled: 1, System Redirect: 0").size(), 2u);

    type("system");
    type("systemtouch on");
    type("pens");
    ASSERT_TRUE(waitForRow(7, "Pen 1 to 16: System"));
    EXPECT_EQ(rows(7, "Touch: System, Enabled: 1, System Redirect: 1").size(), 2u);
    EXPECT_EQ(rows(7, "Slate 1 to 32: System").size(), 2u);

    // The devices report: one row per device, the connection kind and the version.
    type("devices");
    ASSERT_TRUE(waitForRow(6, "Device Index 2"));
    std::vector<std::vector<std::string>> devices = rows(6, "Device Index");
    ASSERT_EQ(devices.size(), 2u);
    std::vector<std::string> data = {devices[0][7], devices[1][7]};
    std::sort(data.begin(), data.end());
    EXPECT_EQ(data[0], "USB V2.10:0, SN 000000000000");
    EXPECT_EQ(data[1], "USB V4.02:0, SN 000000000000");
    EXPECT_EQ(devices[0][4].compare(0, 2, "0x"), 0);

    // A debug text packet reaches clients only from level 4 on.
    const std::string debugText = std::string(1, char(40)) + "w" + std::string(38, 'd');
    auto listedDebugPackets = [&] { return rows(6, "28 77 64").size(); };
    ASSERT_TRUE(play(kFirstBoard, debugText));
    type("debug info");
    ASSERT_NO_FATAL_FAILURE(sync(positions[0]));
    ASSERT_TRUE(play(kFirstBoard, debugText));
    ASSERT_TRUE(waitUntil(8000, [&] { return listedDebugPackets() == 1; }));
    type("dbg off");
    ASSERT_NO_FATAL_FAILURE(sync(positions[0]));
    ASSERT_TRUE(play(kFirstBoard, debugText));
    type("devices");
    ASSERT_TRUE(waitUntil(8000, [&] { return rows(6, "Device Index").size() == 4; }));
    usleep(1500000);
    EXPECT_EQ(listedDebugPackets(), 1u) << "levels 1 and 0 keep it from the clients";
}

TEST_F(MonitorProgram, PacketsOfEveryKindAreListedDecodedAndLogged)
{
    ASSERT_NO_FATAL_FAILURE(start());
    type("dual");   // pens reach the clients too
    ASSERT_NO_FATAL_FAILURE(sync(positions[0]));
    ASSERT_NO_FATAL_FAILURE(logToFile());

    const std::string pen = bytes({8, 0x21, 0, 0x34, 0x12, 0x00, 0x10, 0x0D});
    std::string state70 = bytes({70, 0x42, 0, 4});
    for (int i = 4; i < 70; ++i)
        state70 += char(0x30 + i % 10);
    const std::vector<std::string> packets = {
        pen, pen, pen,
        bytes({9, 0x65, 0x03, 0x02, 0x81, 0, 0, 0, 0x04}),
        bytes({10, 0x51, 0x01, 0x02, 0x00, 0x10, 3, 4, 5, 6}),
        bytes({6, 0x31, 0x39, 0x02, 0, 0x05}),
        bytes({2, 0x43}),
    };
    for (const std::string& p : packets)
        ASSERT_TRUE(play(kFirstBoard, p));
    // The board's pipe reads 64 bytes at most: the long packet comes in two reads.
    ASSERT_TRUE(play(kFirstBoard, state70.substr(0, 64)));
    ASSERT_TRUE(play(kFirstBoard, state70.substr(64)));
    ASSERT_TRUE(waitForRow(6, "State")) << readFile(logPath);
    // NUVRA_SCREENSHOT names a PNG file for a look at the window with a stroke.
    if (const char* shot = getenv("NUVRA_SCREENSHOT")) {
        for (int i = 0; i <= 40; ++i) {
            const int x = 3000 + i * 600, y = 8000 + (i % 10) * 1500;
            ASSERT_TRUE(play(kFirstBoard, bytes({8, 0x21, 0, x & 0xFF, x >> 8, y & 0xFF, y >> 8, i == 40 ? 0x0C : 0x0D})));
        }
        usleep(2500000);
        commandOutput("DISPLAY=" + display.name() + " import -window root -crop 720x420+0+0 '" + shot + "'");
    }

    std::vector<std::vector<std::string>> all = rows();
    auto at = [&](const std::string& text) {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i][6].find(text) != std::string::npos)
                return int(i);
        return -1;
    };
    // The service calibrates the pen's coordinates; the rest is as played.
    const int penRow = at("08 21 00 ");
    ASSERT_GE(penRow, 0);
    EXPECT_EQ(all[size_t(penRow)][3], "1") << "a logged row keeps its first count";
    EXPECT_EQ(all[size_t(penRow)][5], "8");
    EXPECT_EQ(all[size_t(penRow)][6].substr(21), "0d ");
    EXPECT_EQ(all[size_t(penRow) + 1][6].compare(0, 17, "Board 0 Pen ID 1:"), 0);
    EXPECT_EQ(all[size_t(penRow) + 1][7], "L: ON, R:off, Px: 1");
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(all[size_t(penRow) + 1][size_t(c)], "") << c;
    const int voteRow = at("09 65 03");
    ASSERT_EQ(voteRow, penRow + 2) << "the repeats made no rows";
    EXPECT_EQ(std::stoi(all[size_t(voteRow)][2]), std::stoi(all[size_t(penRow)][2]) + 3) << "but were counted";
    EXPECT_EQ(all[size_t(voteRow)][7], ".e.......");
    EXPECT_GE(at("Vote 'C'"), 0);
    EXPECT_EQ(all[size_t(at("Vote 'C'"))][7], "ID 66051");
    EXPECT_EQ(all[size_t(at("Votes 258 / 16"))][7], "Boards 3 / 4 Slates 5 / 6");
    EXPECT_EQ(all[size_t(at("Pen 1 Exclusive"))][7], "Pressure, Pressure Not sent");
    const int gesture = at("02 43 ");
    ASSERT_GE(gesture, 0);
    EXPECT_EQ(all[size_t(gesture) + 1][5], "70") << "the gesture has no row of its own";
    const int state = gesture + 1;
    EXPECT_EQ(all[size_t(state) + 1][5], "") << "continuation";
    EXPECT_EQ(split(all[size_t(state)][6], ' ').size(), 32u);
    EXPECT_EQ(split(all[size_t(state) + 1][6], ' ').size(), 32u);
    EXPECT_EQ(all[size_t(state) + 2][6], "State");
    EXPECT_EQ(all[size_t(state) + 2][7], "NVS_Voting");
    // After the header (rule, date, rule) every line is a row of 8 tabs.
    const std::vector<std::string> lines = logLines();
    auto rule = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) { return l.rfind("---", 0) == 0; });
    ASSERT_NE(rule, lines.rend());
    for (auto line = rule.base(); line != lines.end(); ++line)
        EXPECT_EQ(std::count(line->begin(), line->end(), '\t'), 8) << *line;
}

TEST_F(MonitorProgram, ViewsAndFilterChooseTheListedPackets)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(logToFile());
    auto pen = [](int id, int state, int x) {
        return bytes({8, 0x21, 0, x & 0xFF, x >> 8, 0x00, 0x10, (id << 3) | state});
    };

    // A view other than Drawing routes the pens to the system pointer and to
    // the list.
    pickView(2);
    filterText("2");
    ASSERT_NO_FATAL_FAILURE(sync(positions[0]));
    // In range (bit 2) with the tip down (bit 0).
    ASSERT_TRUE(play(kFirstBoard, pen(1, 5, 0x1101)));
    ASSERT_TRUE(play(kFirstBoard, pen(2, 5, 0x1202)));
    ASSERT_TRUE(play(kFirstBoard, bytes({2, 0x43})));
    ASSERT_TRUE(play(kFirstBoard, pen(2, 5, 0x1203)));
    ASSERT_TRUE(waitUntil(8000, [&] { return rows(6, "Pen ID 2").size() == 2; })) << readFile(logPath);
    EXPECT_TRUE(rows(6, "Pen ID 1").empty()) << "pen 1 is filtered out";
    EXPECT_TRUE(rows(6, "02 43").empty());

    // Drawing view: the boards are told to report pens, routed to the clients,
    // and only changes of a pen's state bits are listed.
    pickView(3);
    commandBox();
    ASSERT_TRUE(player.waitForWrite(kFirstBoard, ":PN32\r"));
    ASSERT_TRUE(player.waitForWrite(kSecondBoard, ":PN32\r"));
    const std::vector<std::string> pn = {":PN12\r", ":PN22\r", ":PN32\r"};
    std::vector<std::string> w = player.writes(kFirstBoard);
    EXPECT_TRUE(std::search(w.begin(), w.end(), pn.begin(), pn.end()) != w.end());
    type("pens");
    ASSERT_TRUE(waitForRow(7, "Pen 1 to 16: Private"));
    // In range, pressed, held, released: three changes of the state bits.
    ASSERT_TRUE(play(kFirstBoard, pen(3, 4, 0x1301)));
    ASSERT_TRUE(play(kFirstBoard, pen(3, 4, 0x1302)));
    ASSERT_TRUE(play(kFirstBoard, pen(3, 5, 0x1303)));
    ASSERT_TRUE(play(kFirstBoard, pen(3, 5, 0x1304)));
    ASSERT_TRUE(play(kFirstBoard, pen(3, 4, 0x1305)));
    ASSERT_TRUE(waitUntil(8000, [&] { return rows(6, "Pen ID 3").size() == 3; })) << readFile(logPath);
    usleep(1200000);
    EXPECT_EQ(rows(6, "Pen ID 3").size(), 3u) << "moving alone lists nothing";
    std::vector<std::vector<std::string>> pen3 = rows(6, "Pen ID 3");
    EXPECT_EQ(std::count_if(pen3.begin(), pen3.end(), [](auto& r) { return r[7].rfind("L: ON", 0) == 0; }), 1);

    // Back to the Mask view: the pens go to the system pointer and the list.
    pickView(0);
    commandBox();
    type("pens");
    ASSERT_TRUE(waitForRow(7, "Pen 1 to 16: Dual"));
}

// As it opens, the default Mask view lists a pen stroke while the pointer
// still follows the pen; at the end the pens are the pointer's alone again.
TEST_F(MonitorProgram, TheDefaultViewListsPensAndClosingGivesThemBack)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(logToFile());
    const size_t from = player.lines().size();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(play(kFirstBoard, bytes({8, 0x21, 0, 0x00, 0x10 + i, 0x00, 0x10, i == 7 ? 0x0C : 0x0D})));
    ASSERT_TRUE(waitUntil(8000, [&] { return rows(6, "Pen ID 1").size() == 8; })) << readFile(logPath);
    const std::vector<std::string> lines = player.lines();
    EXPECT_GT(std::count_if(lines.begin() + long(from), lines.end(),
                            [](const std::string& l) { return l.rfind("input move", 0) == 0; }),
              0)
        << "the pointer follows the pen";
    ASSERT_NO_FATAL_FAILURE(quit());

    NuvraWrapper reader;
    reader.Attach();
    ASSERT_EQ(reader.GetDeviceCount(), 2);
    for (int index = 0; index < 2; ++index) {
        _NUVRA_DEVICE_INFO info = {};
        info.recordVersion = 9;
        ASSERT_TRUE(reader.EnumDeviceInfo(index, &info));
        const int instance = int(info.instance);
        for (int pen = 1; pen <= 16; ++pen)
            EXPECT_EQ(reader.GetPointingDeviceDestination(instance, uint8_t(pen), false), 0) << pen;
        EXPECT_EQ(reader.GetPointingDeviceDestination(instance, 32, true), 0);
        EXPECT_EQ(reader.GetTouchDestination(instance), 0);
    }
    reader.Detach();
}

TEST_F(MonitorProgram, AFullListIsClearedAndPlugAndPlayReattaches)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(logToFile());
    // 4001 distinct general messages, a row each: the list is full. Played in
    // batches that the library's 500-entry queue holds.
    for (int i = 0; i <= 4000; ++i) {
        ASSERT_TRUE(play(kFirstBoard, boardclient::numberedPacket(i)));
        if (i % 400 == 399) {
            ASSERT_TRUE(waitUntil(20000, [&] { return rows().size() >= size_t(i + 1); })) << i;
        }
    }
    ASSERT_TRUE(waitUntil(20000, [&] { return rows().size() >= 4001; }));
    usleep(1200000);
    ASSERT_TRUE(play(kFirstBoard, boardclient::numberedPacket(9999, 'q')));
    ASSERT_TRUE(waitForRow(7, "qqq"));
    const std::vector<std::string> last = rows(7, "qqq").back();
    EXPECT_EQ(last[2], "1") << "the list and its counter were cleared first";

    // The second board goes away: the window re-attaches to the one left.
    ASSERT_TRUE(player.send("remove " + std::to_string(kSecondBoard)));
    usleep(4000000);   // the library looks at the device files every 2.5 s
    type("devices");
    ASSERT_TRUE(waitForRow(6, "Device Index 1"));
    usleep(500000);
    EXPECT_EQ(rows(6, "Device Index").size(), 1u);
    EXPECT_EQ(rows(7, "V2.10").size(), 1u);
    type("@2:Q7");
    type(":Q8");
    EXPECT_TRUE(player.waitForWrite(kFirstBoard, ":Q8\r"));
    EXPECT_FALSE(player.waitForWrite(kFirstBoard, ":Q7\r", 300));
}

TEST_F(MonitorProgram, SettingsAndHistoryOutliveTheProgramAndBrowseStreamsAFile)
{
    ASSERT_NO_FATAL_FAILURE(start());
    type(":QA");
    type(":QB");
    type(":QB");
    type("@2:QC");
    ASSERT_TRUE(player.waitForWrite(positions[1], ":QC\r"));
    ASSERT_NO_FATAL_FAILURE(quit());

    const std::string ini = home() + "/.config/Halvane/nuvramonitor.ini";
    auto get = [&](const std::string& section, const std::string& key) {
        std::string v = commandOutput("crudini --get '" + ini + "' '" + section + "' '" + key + "' 2>/dev/null");
        return v.substr(0, v.find('\n'));
    };
    EXPECT_EQ(get("General", "autoscroll"), "true");
    EXPECT_EQ(get("General", "size"), "@Size(700 400)");
    EXPECT_EQ(get("General", "pos"), "@Point(10 10)");
    EXPECT_EQ(get("historycmd", "0"), ":ZA");
    EXPECT_EQ(get("historycmd", "1"), ":QA");
    EXPECT_EQ(get("historycmd", "2"), ":QB");
    EXPECT_EQ(get("historycmd", "3"), "@@2:QC") << "QSettings doubles a leading @";
    EXPECT_EQ(get("historycmd", "4"), "");

    // The next start shows the last command selected; Up goes back, Down on.
    ASSERT_NO_FATAL_FAILURE(start(false));
    xdotool("key Return");
    ASSERT_TRUE(waitUntil(5000, [&] {
        auto w = player.writes(positions[1]);
        return std::count(w.begin(), w.end(), std::string(":QC\r")) == 2;
    }));
    xdotool("key Up Up Down Return");
    ASSERT_TRUE(waitUntil(5000, [&] {
        auto w = player.writes(positions[0]);
        return std::count(w.begin(), w.end(), std::string(":QB\r")) == 3;
    }));

    // Browse: a file that is not a touch recording goes to the board in frames.
    const std::string file = home() + "/frames.bin";
    {
        std::ofstream f(file, std::ios::binary);
        f << std::string(40, 'b');
    }
    xdotool("key Tab space");
    ASSERT_FALSE(xdotool("search --sync --onlyvisible --name 'Select one or more files to open'").empty());
    xdotool("type --delay 2 '" + file + "'");
    xdotool("key Return");
    EXPECT_TRUE(player.waitForWrite(positions[0], std::string(32, 'b')));
    EXPECT_TRUE(player.waitForWrite(positions[0], std::string(8, 'b')));
}

} // namespace
