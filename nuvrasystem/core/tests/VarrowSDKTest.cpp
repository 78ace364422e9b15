// The voting SDK plug-in loader, the bridge and the nvsdk_ exports, with the
// tests' recording plug-in installed in a root-owned temporary folder.
#include "NuvraSDK.h"
#include "SDKPlugInManager.h"
#include "HubOnBus.h"
#include "OKResponse.h"
#include "SystemOnBus.h"
#include "TwoPointFourGHzHub.h"
#include "VarrowSDKInterface.h"

#include <QFile>

#include <gmock/gmock.h>

#include "sdkplugin/RecordingPlugIn.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <fstream>
#include <map>
#include <sstream>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Nuvrasystem;
using namespace nuvratest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Follows the voting plug-in from the loader to the hubs: which files are accepted, what the
// exports return with nothing loaded, how the bridge opens a device and sends commands, and how
// plug-in events come back as hub packets. The plug-in under test records the calls it gets;
// loadedPlugIn reaches its controls, and commandsSent reduces the record to the commands. The
// tests without a plug-in and the refused-folder test expect that none is loaded yet. Which hub
// holds the bridge is static state, so the fixture frees it after each test.
struct TableRow {
    std::string name;
    std::string result;
    std::string fallback;
};

// The rows of the function table, read as the generator reads them.
std::vector<TableRow> tableRows()
{
    std::ifstream in(NUVRA_SOURCE_DIR "/nuvrasystem/core/nvsdk.table");
    std::vector<TableRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> cells;
        std::stringstream s(line);
        std::string cell;
        // Cell 0 is whatever stands before the first bar, so the name is in cell 1, the result
        // type in cell 2 and the fallback in cell 4.
        while (std::getline(s, cell, '|')) {
            // Strips the padding around a cell; a cell of nothing but spaces becomes an empty
            // string.
            const size_t b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
            cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
        }
        // Only the first word of the fallback cell counts, so "-1 (note)" would give "-1". Without
        // a space, find returns npos and substr keeps the whole cell. A row with too few cells
        // makes at() throw.
        rows.push_back({cells.at(1), cells.at(2), cells.at(4).substr(0, cells.at(4).find(' '))});
    }
    return rows;
}

std::string run(const std::string& command)
{
    std::string out;
    // A command that cannot be started gives the same empty string as one that prints nothing, and
    // the exit status is dropped, so callers must judge by the text.
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// A folder holding a copy of the recording plug-in, owned by root, mode 0755.
struct PlugInFolder {
    TempDir dir;
    std::string file(const std::string& name = "recording.so") const { return dir.path() + "/" + name; }
    PlugInFolder()
    {
        // Only the modes are set here. Root's ownership comes from the test process running as
        // root, which the chown cases below need as well.
        chmod(dir.path().c_str(), 0755);
        install("recording.so");
    }
    void install(const std::string& name) const
    {
        QFile::copy(NUVRA_SDK_TEST_PLUGIN, QString::fromStdString(file(name)));
        chmod(file(name).c_str(), 0755);
    }
};

// The loaded plug-in's controls; null when nothing is loaded.
RecordingPlugIn* loadedPlugIn()
{
    if (g_sdk_plugins.empty())
        return nullptr;
    // The controls are found by symbol name in the first loaded library; a library without that
    // symbol gives null, just as when nothing is loaded.
    auto control = reinterpret_cast<RecordingPlugInControlFunction>(
        dlsym(g_sdk_plugins.front(), RECORDING_PLUGIN_CONTROL));
    return control ? control() : nullptr;
}

std::string counted(const RecordedCall& call)
{
    if (call.command.empty())
        return "";
    // The first byte is the length of the text behind it: 4, ':', 'V', 'C', '\r' gives ":VC\r".
    // The record must hold at least that many bytes after the count.
    return std::string(call.command.begin() + 1, call.command.begin() + 1 + call.command[0]);
}

std::vector<std::string> commandsSent(RecordingPlugIn* plugIn)
{
    std::vector<std::string> sent;
    for (const RecordedCall& c : plugIn->calls()) {
        if (c.name == "ExecuteSimpleCommand") {
            // For a four-character command the terminator is at index 5, after the count byte and
            // the text.
            EXPECT_EQ(c.command.at(1 + c.command.at(0)), 0) << "counted text ends in a zero byte";
            sent.push_back(counted(c));
        } else if (c.name == "StartVoting" || c.name == "voteStop" || c.name == "Stop") {
            std::string words;
            for (intptr_t w : c.words)
                words += " " + std::to_string(w);
            // Voting calls carry numbers and no text, so they are written as the name and its
            // words in decimal, as in "StartVoting 257 7000".
            sent.push_back(c.name + words);
        }
    }
    return sent;
}

} // namespace

// ---- without a plug-in ------------------------------------------------------

TEST(VarrowSDKWithoutPlugIn, EveryExportReturnsItsFallback)
{
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so the exports
    // tested are those this program itself uses. It still takes a reference, which the dlclose at
    // the end gives back.
    void* library = dlopen("libnuvrasystem.so.5", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    // One signature serves all the exports: thirteen pointer-sized arguments are passed whatever a
    // function takes, and the surplus ones are ignored by the callee.
    typedef intptr_t (*AnyCall)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
    const std::vector<TableRow> rows = tableRows();
    // Also guards the loop: a table that could not be opened would give no rows, and the test
    // would pass without calling anything.
    ASSERT_EQ(rows.size(), 235u);
    testing::internal::CaptureStdout();
    for (const TableRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto call = reinterpret_cast<AnyCall>(dlsym(library, ("nvsdk_" + row.name).c_str()));
        ASSERT_NE(call, nullptr);
        // Out pointers, if any, point at this word, which must stay untouched.
        intptr_t untouched = 0x5A5A;
        const intptr_t p = reinterpret_cast<intptr_t>(&untouched);
        const intptr_t r = call(p, p, p, p, p, p, p, p, p, p, p, p, p);
        if (row.result == "int32_t") {
            // Only the low 32 bits of the returned word are meaningful for an int32_t function, so
            // the rest is cut off before comparing.
            EXPECT_EQ(int32_t(r), std::stoi(row.fallback));
        } else if (row.result == "void*") {
            EXPECT_EQ(r, 0);
        }
        EXPECT_EQ(untouched, 0x5A5A);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // The exact comparison means that, of all the calls in the loop, just this one export printed
    // something, and only once.
    EXPECT_EQ(printed, "_nvsdk_class is NULL in nvsdk_RegisterNotificationsExtended\n");
    int handle = 77;
    EXPECT_EQ(nvsdk_GetDeviceInstance(2, &handle), -1);
    EXPECT_EQ(handle, 77);
    EXPECT_EQ(nvsdk_GetDeviceCount(), -1);
    EXPECT_EQ(nvsdk_GetCFProperty(0, 0), nullptr);
    nvsdk_voteInit();
    nvsdk_inputRelease();
    dlclose(library);
}

TEST(VarrowSDKWithoutPlugIn, TheLibraryExportsExactlyTheTablesFunctions)
{
    const std::string symbols = run("nm -D --defined-only " + shellQuoted(NUVRA_LIBNUVRASYSTEM) + " | awk '{print $2 \" \" $3}'");
    std::set<std::string> exported;
    std::stringstream s(symbols);
    std::string kind, name;
    while (s >> kind >> name) {
        // rfind with position 0 can match only at the start of the name, which makes this a prefix
        // test.
        if (name.rfind("nvsdk_", 0) == 0) {
            EXPECT_EQ(kind, "T") << name;
            exported.insert(name);
        }
    }
    // These three are exported without being in the table. With its 235 rows they make 238; a name
    // listed twice would shrink the set and show up in the size check.
    std::set<std::string> expected = {"nvsdk_plugin_preinit", "nvsdk_plugin_init", "nvsdk_plugin_release"};
    for (const TableRow& row : tableRows())
        expected.insert("nvsdk_" + row.name);
    EXPECT_EQ(expected.size(), 238u);
    EXPECT_EQ(exported, expected);
}

TEST(VarrowSDKWithoutPlugIn, TheBridgeSaysSoAndRefusesEverything)
{
    TempDir empty;
    // The constructor does the printing, so only its run is captured.
    testing::internal::CaptureStdout();
    VarrowSDKInterface bridge(empty.path().c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "g_sdk_initialized is FALSE !!!\n_nvsdk_class in plugin_init\n"
                       "RETURN CODE FROM nvsdk_plugin_init: 0xe00002f0\n"
                       "NuvraSDK For Mac not  attached: VR will not work.\n");
    EXPECT_FALSE(bridge.isReady());
    TestSystem system;
    TestHub hub(&system, 1, 1);
    EXPECT_FALSE(bridge.startVote(&hub, 0));
    EXPECT_FALSE(bridge.startRegistration(&hub, ":VR\r"));
    EXPECT_FALSE(bridge.startPinNaming(&hub, ":VZ3\r"));
    EXPECT_FALSE(bridge.command(":VC\r"));
    EXPECT_FALSE(bridge.rename(&hub, "ABCDEFGHIJKL", "XY"));
    EXPECT_FALSE(bridge.remove(&hub, "ABCDEFGHIJKL"));
    EXPECT_FALSE(bridge.stop(&hub));
    // Starts with an entry to show that even a refused call empties the caller's list.
    QStringList votes{"stale"};
    EXPECT_FALSE(bridge.getVirtualVotes(votes));
    EXPECT_TRUE(votes.isEmpty());
    EXPECT_EQ(VarrowSDKInterface::holdingHub(), nullptr);
}

// ---- the folder checks --------------------------------------------------------

TEST(VarrowSDKLoader, OnlyRootOwnedFilesNobodyElseMayWriteAreLoaded)
{
    // The folder and its files are judged separately: a bad file leaves folderTrusted true but is
    // missing from listed, while a bad folder yields no files at all.
    struct Case {
        const char* what;
        std::function<void(const PlugInFolder&)> change;
        bool folderTrusted;
        std::vector<std::string> listed;
    };
    // The sticky bit in 01777 does not save a folder writable by others, and a link is left out
    // even though the file it points to is accepted.
    const Case cases[] = {
        {"root's folder and file", [](const PlugInFolder&) {}, true, {"recording.so"}},
        {"folder writable by its group", [](const PlugInFolder& f) { chmod(f.dir.path().c_str(), 0775); }, false, {}},
        {"folder writable by others", [](const PlugInFolder& f) { chmod(f.dir.path().c_str(), 01777); }, false, {}},
        {"folder of another user", [](const PlugInFolder& f) { (void)chown(f.dir.path().c_str(), 65534, 0); },
         false, {}},
        {"file writable by its group", [](const PlugInFolder& f) { chmod(f.file().c_str(), 0775); }, true, {}},
        {"file writable by others", [](const PlugInFolder& f) { chmod(f.file().c_str(), 0757); }, true, {}},
        {"file of another user", [](const PlugInFolder& f) { (void)chown(f.file().c_str(), 65534, 65534); }, true,
         {}},
        {"a link to root's file", [](const PlugInFolder& f) { (void)symlink(f.file().c_str(), f.file("b.so").c_str()); },
         true, {"recording.so"}},
        {"names in order, other files ignored",
         [](const PlugInFolder& f) {
             f.install("a.so");
             f.install("z.so");
             f.install("notes.txt");
             // A bare ".so" is ignored too, as is the directory whose name ends in ".so".
             f.install(".so");
             mkdir(f.file("dir.so").c_str(), 0755);
         },
         true, {"a.so", "recording.so", "z.so"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, since the changes to modes, owners and files are not undone.
        PlugInFolder folder;
        c.change(folder);
        std::string why;
        EXPECT_EQ(SDKPlugInManager::isTrusted(folder.dir.path(), true, &why), c.folderTrusted) << why;
        std::vector<std::string> expected;
        for (const std::string& name : c.listed)
            expected.push_back(folder.file(name));
        EXPECT_EQ(SDKPlugInManager::trustedPlugIns(folder.dir.path()), expected);
    }
    // An empty path, a relative one, one that does not exist, and one that names a file where a
    // folder is needed.
    for (const char* refused : {"", "relative/folder", "/no/such/folder", "/etc/hostname"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(SDKPlugInManager::isTrusted(refused, true));
        EXPECT_TRUE(SDKPlugInManager::trustedPlugIns(refused).empty());
    }
}

TEST(VarrowSDKLoader, ARefusedFolderLoadsNothing)
{
    PlugInFolder folder;
    chmod(folder.dir.path().c_str(), 0777);
    testing::internal::CaptureStderr();
    // This call only hands over the folder; the search, and with it the refusal and its message,
    // comes with Initialize.
    nvsdk_plugin_preinit(folder.dir.path().c_str());
    EXPECT_FALSE(SDKPlugInManager::Initialize());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("refused: writable by group or others"));
    EXPECT_TRUE(g_sdk_plugins.empty());
    // Put right, the same process loads it: a failed search is tried again.
    chmod(folder.dir.path().c_str(), 0755);
    EXPECT_TRUE(SDKPlugInManager::Initialize());
    EXPECT_EQ(g_sdk_plugins.size(), 1u);
}

// ---- with the recording plug-in ----------------------------------------------

class VarrowSDK : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvsdk_plugin_preinit(folder.dir.path().c_str());
        ASSERT_TRUE(SDKPlugInManager::Initialize());
        plugIn = loadedPlugIn();
        ASSERT_NE(plugIn, nullptr);
        // The controls belong to the loaded library and not to this fixture, so settings and calls
        // left by an earlier test are cleared first.
        plugIn->reset();
    }
    void TearDown() override
    {
        bridge.reset();
        // The holder is a static pointer. Left set, it would point at a hub that is destroyed with
        // this fixture, and the next test would find the bridge taken.
        VarrowSDKInterface::releaseHub(VarrowSDKInterface::holdingHub());
    }
    void open()
    {
        testing::internal::CaptureStdout();
        // The new bridge is built before reset deletes the old one. A test that opens twice must
        // therefore reset the bridge itself first, or the old destructor would run after the new
        // bridge has opened.
        bridge.reset(new VarrowSDKInterface(folder.dir.path().c_str()));
        printed = testing::internal::GetCapturedStdout();
    }

    PlugInFolder folder;
    RecordingPlugIn* plugIn = nullptr;
    std::unique_ptr<VarrowSDKInterface> bridge;
    std::string printed;
    TestSystem system;
    // Declared after the system so that both hubs are destroyed before the system they refer to.
    TestHub hub{&system, 1, 1};
    TestHub otherHub{&system, 2, 2};
};

TEST_F(VarrowSDK, OpenProbesFiveDevicesAndOpensTheFirstOfType5)
{
    open();
    ASSERT_TRUE(bridge->isReady());
    EXPECT_EQ(bridge->deviceHandle(), 0x101);
    EXPECT_EQ(printed, "RETURN CODE FROM nvsdk_plugin_init: 0x0\nDevice 1 is the best choice\n"
                       "Device with handle 101 was open successfully.\n");
    // The instance is made and asked for the interface; index 4 has no device,
    // so its probe reads and closes nothing.
    EXPECT_THAT(plugIn->callNames(),
                ElementsAre("NuvraSDKPlugInFactory", "QueryInterface", "Release", "init", "GetDefaultDevice",
                            "GetDeviceInstance", "GetDeviceInfo", "DeviceClose", "GetDeviceInstance",
                            "GetDeviceInfo", "DeviceClose", "GetDeviceInstance", "GetDeviceInfo", "DeviceClose",
                            "GetDeviceInstance", "GetDeviceInfo", "DeviceClose", "GetDeviceInstance",
                            "GetDeviceInstance", "GetDeviceInfo", "OpenDeviceExt", "RegisterNotificationsExtended"));
    // The numbers below are positions in the list of names above: 4 is GetDefaultDevice, 7 the
    // first DeviceClose, 18 the GetDeviceInstance after the five probes, 20 OpenDeviceExt and 21
    // the registration. One more or one fewer call shifts all that follow it.
    const std::vector<RecordedCall> calls = plugIn->calls();
    EXPECT_EQ(calls.at(4).words.at(0), 1);                     // the default device of type 1
    EXPECT_THAT(calls.at(7).words, ElementsAre(0x100, VarrowSDKInterface::kClientValue));
    EXPECT_EQ(calls.at(18).words.at(0), 1);                    // the chosen index
    const std::vector<intptr_t>& open = calls.at(20).words;
    ASSERT_EQ(open.size(), 11u);
    EXPECT_EQ(open[0], 0x101);
    // Callback addresses differ from run to run, so they are only checked for being set.
    for (int i : {1, 2, 3, 7})
        EXPECT_NE(open[size_t(i)], 0) << "callback " << i;
    EXPECT_THAT(std::vector<intptr_t>(open.begin() + 4, open.begin() + 7), ElementsAre(0, 0, 0));
    EXPECT_THAT(std::vector<intptr_t>(open.begin() + 8, open.end()),
                ElementsAre(0x82, VarrowSDKInterface::kClientValue, 8000));
    const std::vector<intptr_t>& notifications = calls.at(21).words;
    EXPECT_EQ(notifications.at(0), 0);
    EXPECT_EQ(notifications.at(1), 0);
    EXPECT_NE(notifications.at(2), 0);
    EXPECT_EQ(notifications.at(4), VarrowSDKInterface::kClientValue);
    // The destructor releases the plug-in's instance.
    bridge.reset();
    // With the instance gone, the exports are back to their fallbacks, hence the -1 from
    // GetDeviceCount.
    EXPECT_EQ(plugIn->instances, 0);
    EXPECT_EQ(SDKPlugInManager::interfaceInstance(), nullptr);
    EXPECT_EQ(nvsdk_GetDeviceCount(), -1);
}

TEST_F(VarrowSDK, OpenVariants)
{
    struct Case {
        const char* what;
        int defaultDevice;
        std::array<int, 5> types;
        int openFailures;
        bool ready;
        int handle;
        const char* printed;
    };
    // Handles are 0x100 plus the device index, so index 2 opens as 0x102, printed in hex without a
    // prefix. A type of -2 stands for an index with no device, and "Device -1" is printed when no
    // probe found type 5.
    const Case cases[] = {
        {"a default device is opened without probing", 0x104, {{1, 5, 5, 0, -2}}, 0, true, 0x104,
         "Device with handle 104 was open successfully.\n"},
        {"a failed open resets the cache and opens again", 0, {{0, 0, 5, 0, 0}}, 1, true, 0x102,
         "Device 2 is the best choice\nDevice 2 is the best choice\nDevice with handle 102 was open successfully.\n"},
        {"two failed opens leave the bridge closed", 0, {{0, 0, 5, 0, 0}}, 2, false, 0,
         "Device 2 is the best choice\nDevice 2 is the best choice\n"
         "NuvraSDK For Mac not  attached: VR will not work.\n"},
        {"no device of type 5: the probe of index 4 is opened", 0, {{1, 1, 1, 1, 3}}, 0, true, 0x104,
         "Device -1 is the best choice\nDevice with handle 104 was open successfully.\n"},
        {"no device at all", 0, {{-2, -2, -2, -2, -2}}, 0, false, 0,
         "Device -1 is the best choice\nDevice -1 is the best choice\n"
         "NuvraSDK For Mac not  attached: VR will not work.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old bridge goes before the plug-in is reset, so that the calls its destructor makes
        // are not counted in the next case.
        bridge.reset();
        plugIn->reset();
        plugIn->defaultDevice = c.defaultDevice;
        plugIn->deviceTypes = c.types;
        plugIn->openFailures = c.openFailures;
        open();
        EXPECT_EQ(bridge->isReady(), c.ready);
        EXPECT_EQ(bridge->deviceHandle(), c.handle);
        EXPECT_EQ(printed, std::string("RETURN CODE FROM nvsdk_plugin_init: 0x0\n") + c.printed);
        const std::vector<std::string> names = plugIn->callNames();
        // The cache is reset once, after a first attempt that failed for any reason. Having no
        // device counts as well: there openFailures is 0 but ready is false, so 1 is expected,
        // while a first success expects 0.
        EXPECT_EQ(std::count(names.begin(), names.end(), "ResetDeviceCach"), c.openFailures || !c.ready ? 1 : 0);
        if (c.openFailures) {
            // There is one retry and no more: one failure means a failed and a good open, two
            // failures mean both attempts were used up.
            EXPECT_EQ(std::count(names.begin(), names.end(), "OpenDeviceExt"), 2);
            // Each failed open closes the device again.
            EXPECT_EQ(names.at(std::find(names.begin(), names.end(), "RegisterNotificationsExtended") - names.begin() + 1),
                      "DeviceClose");
        }
    }
}

TEST_F(VarrowSDK, EachOperationSendsItsCommandToThePlugIn)
{
    open();
    ASSERT_TRUE(bridge->isReady());
    plugIn->clearCalls();
    EXPECT_TRUE(bridge->startVote(&hub, 0));
    EXPECT_TRUE(bridge->startVote(&hub, 1));
    // Mode 2 is accepted, yet it leaves no entry in the list below; only modes 0 and 1 send
    // StartVoting, with 7000 and 7001.
    EXPECT_TRUE(bridge->startVote(&hub, 2));
    EXPECT_TRUE(bridge->startRegistration(&hub, ":VR1A2\r"));
    EXPECT_TRUE(bridge->startPinNaming(&hub, ":VZ3\r"));
    EXPECT_TRUE(bridge->command(":VC\r"));
    EXPECT_TRUE(bridge->rename(&hub, "ABCDEFGHIJKL", "XY"));
    EXPECT_TRUE(bridge->rename(&hub, "ABCDEFGHIJKL", QByteArray("Jo\0\0", 4)));
    EXPECT_TRUE(bridge->rename(&hub, "ABCDEFGHIJKL", "Longer name"));
    EXPECT_TRUE(bridge->remove(&hub, "0123456789AB"));
    EXPECT_TRUE(bridge->stop(&hub));
    // The handle 0x101 shows as 257. The last four characters of an address move to the front:
    // ABCDEFGHIJKL is sent as IJKLABCDEFGH. Names shorter than four characters are padded with
    // spaces, zero bytes included, so "XY" and "Jo" with two zeros both fill four places; longer
    // names go out whole.
    EXPECT_THAT(commandsSent(plugIn),
                ElementsAre("StartVoting 257 7000", "StartVoting 257 7001", ":VR1A2\r", ":VZ3\r", ":VC\r",
                            ":VNIJKLABCDEFGHXY  \r", ":VNIJKLABCDEFGHJo  \r", ":VNIJKLABCDEFGHLonger name\r",
                            ":RD89AB01234567\r", "voteStop 257", "Stop 257"));
    EXPECT_EQ(VarrowSDKInterface::holdingHub(), nullptr);

    // The plug-in's refusal is the bridge's false.
    plugIn->commandResult = 3;
    EXPECT_FALSE(bridge->command(":VC\r"));
}

TEST_F(VarrowSDK, TextsThatDoNotFitAreRefusedUnsent)
{
    open();
    ASSERT_TRUE(bridge->isReady());
    plugIn->clearCalls();
    // The longest text that is still taken; one character more is refused.
    const std::string longest(126, 'x');
    EXPECT_TRUE(bridge->command(longest.c_str()));
    EXPECT_FALSE(bridge->command(std::string(127, 'x').c_str()));
    EXPECT_FALSE(bridge->startRegistration(&hub, std::string(200, 'x').c_str()));
    EXPECT_FALSE(bridge->startRegistration(&hub, nullptr));
    EXPECT_FALSE(bridge->command(nullptr));
    // Renaming has a tighter limit: ":VN", 12 address characters, 33 of the name and "\r" make 49,
    // and a 34th name character is refused. Addresses one character short, or empty, are refused
    // as well.
    EXPECT_TRUE(bridge->rename(&hub, "ABCDEFGHIJKL", QByteArray(33, 'n')));
    EXPECT_FALSE(bridge->rename(&hub, "ABCDEFGHIJKL", QByteArray(34, 'n')));
    EXPECT_FALSE(bridge->rename(&hub, "ABCDEFGHIJK", "XY"));
    EXPECT_FALSE(bridge->remove(&hub, "ABCDEFGHIJK"));
    EXPECT_FALSE(bridge->remove(&hub, QByteArray()));
    // Only the two accepted calls show up, so the refusals happened before anything reached the
    // plug-in.
    EXPECT_THAT(commandsSent(plugIn), ElementsAre(longest, ":VNIJKLABCDEFGH" + std::string(33, 'n') + "\r"));
}

TEST_F(VarrowSDK, ASecondHubIsRefusedUntilTheFirstStops)
{
    open();
    ASSERT_TRUE(bridge->isReady());
    EXPECT_TRUE(bridge->startVote(&hub, 0));
    EXPECT_EQ(VarrowSDKInterface::holdingHub(), &hub);
    // Cleared after the first hub's start, so that an empty record proves the second hub's calls
    // stopped in the bridge.
    plugIn->clearCalls();
    EXPECT_FALSE(bridge->startVote(&otherHub, 0));
    EXPECT_FALSE(bridge->startRegistration(&otherHub, ":VR\r"));
    EXPECT_FALSE(bridge->startPinNaming(&otherHub, ":VZ1\r"));
    EXPECT_FALSE(bridge->rename(&otherHub, "ABCDEFGHIJKL", "XY"));
    EXPECT_FALSE(bridge->remove(&otherHub, "ABCDEFGHIJKL"));
    EXPECT_FALSE(bridge->stop(&otherHub));
    EXPECT_TRUE(plugIn->calls().empty());
    // Clearing is no hub's: it passes whoever holds the bridge.
    EXPECT_TRUE(bridge->command(":VC\r"));
    EXPECT_EQ(VarrowSDKInterface::holdingHub(), &hub);
    EXPECT_TRUE(bridge->stop(&hub));
    // Stopping freed the bridge, and starting a vote is enough for the other hub to take it over.
    EXPECT_TRUE(bridge->startVote(&otherHub, 1));
    EXPECT_EQ(VarrowSDKInterface::holdingHub(), &otherHub);
}

TEST_F(VarrowSDK, PlugInEventsArriveAsTheHoldingHubsPackets)
{
    open();
    ASSERT_TRUE(bridge->isReady());
    const long long id = 0x1234;   // id0 0x34, id1 0x12
    // Free bridge: nothing reaches any hub.
    plugIn->fireVote(id, 3);
    ASSERT_TRUE(bridge->startVote(&hub, 0));
    plugIn->fireVote(id, 3);
    // The mask clears id2, the 0x33, because an id with that byte set is dropped. What is left is
    // 0x665544002211.
    plugIn->fireVote(0x665544332211LL & ~0xFF0000LL, 8);
    plugIn->fireVote(id | 0x10000, 3);          // id2 set: dropped
    plugIn->fireVote(id, 0);                    // no such key: dropped
    plugIn->fireVote(id, 9);
    plugIn->fireRegistration(0x665544002211LL, 0x141, 2, 3, 4);
    plugIn->fireRegistration(0x665544332211LL, 1, 2, 3, 4);   // id2 set: dropped
    plugIn->firePinNaming(0x665544002211LL, 7, 5, 6, 0xF);
    plugIn->firePinNaming(0x10000, 1, 1, 1, 1);               // dropped
    plugIn->vr(0, nullptr, 0);
    plugIn->vrService(0, nullptr, 0);
    // The id is sent as a zero, id3, id4, id5, id0, id1, so 0x1234 ends in 34 12. A vote's key
    // becomes one bit: 3 gives 0x04 and 8 gives 0x80. Registration keeps the low byte of 0x141,
    // 0x41. PIN digits take three bits each, so 7, 5, 6 and 0xF cut to 7 pack into 0x0F77. The
    // explicit lengths keep the zero bytes inside the strings.
    EXPECT_THAT(hub.packets(),
                ElementsAre(qbytes(std::string("\x09\x65\x00\x00\x00\x00\x34\x12\x04", 9)),
                            qbytes(std::string("\x09\x65\x00\x44\x55\x66\x11\x22\x80", 9)),
                            qbytes(std::string("\x0D\x67\x00\x44\x55\x66\x11\x22\x06\x41\x02\x03\x04", 13)),
                            qbytes(std::string("\x0B\x67\x00\x44\x55\x66\x11\x22\x0F\x77\x5F", 11))));
    EXPECT_TRUE(otherHub.packets().empty());
    ASSERT_TRUE(bridge->stop(&hub));
    plugIn->fireVote(id, 1);
    // Still four: once the hub has stopped, a further vote reaches nobody.
    EXPECT_EQ(hub.packets().size(), 4u);
}

TEST_F(VarrowSDK, VirtualHandsetsAreListedByTheirIdAndName)
{
    auto handset = [](std::initializer_list<unsigned char> id, const char* name) {
        std::array<unsigned char, NUVRASDK_VIRTUAL_HANDSET_SIZE> r{};
        std::copy(id.begin(), id.end(), r.begin());
        // The name starts at byte 8 behind the id and is capped at 32 bytes. The record is
        // zero-filled beforehand, so a shorter name has an end and one of 32 characters has none.
        std::memcpy(r.data() + 8, name, std::min<size_t>(std::strlen(name), 32));
        return r;
    };
    plugIn->virtualHandsets = {handset({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0}, "Anna Lisa"),
                               handset({0x0A, 0, 0, 0, 0, 0, 0, 0}, "Bo"),
                               handset({0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x99, 0x99}, "")};
    // A name that fills the record without an end is read no further than 4 characters.
    plugIn->virtualHandsets.push_back(handset({1, 2, 3, 4, 5, 6, 7, 8}, std::string(32, 'Z').c_str()));
    open();
    ASSERT_TRUE(bridge->isReady());
    QStringList votes{"stale"};
    EXPECT_TRUE(bridge->getVirtualVotes(votes));
    // Bytes 2 to 5 of the id come first, then bytes 0 and 1, so 11 22 33 44 55 66 reads
    // 334455661122. Bytes 6 and 7 do not appear, as the 0x99 pair shows, and the name is cut to
    // four characters.
    EXPECT_EQ(votes, QStringList({"33445566" "1122#Anna", "00000000" "0a00#Bo", "ef012345" "abcd#",
                                  "03040506" "0102#ZZZZ"}));
    // The hub base reads them only through its system's bridge, which this system lacks.
    QStringList fromHub;
    EXPECT_TRUE(hub.readVirtualVoteFile(fromHub));
    EXPECT_TRUE(fromHub.isEmpty());
    quint32 lo = 0, hi = 0;
    // The lowest byte of the number is the first byte of the id. The high half takes bytes 2 to 5
    // and the low half bytes 0 and 1, which is the same order as in the list above.
    VarrowSDKInterface::DeviceIDToHILO(0x665544332211LL, lo, hi);
    EXPECT_EQ(hi, 0x33445566u);
    EXPECT_EQ(lo, 0x1122u);
}

// ---- the singleton and its hubs on the simulated bus -----------------------

class VarrowSDKOnBus : public SystemOnBus {
protected:
    void SetUp() override
    {
        SystemOnBus::SetUp();
        // The loader is one-shot: loaded here, the singleton's bridge finds it.
        nvsdk_plugin_preinit(folder.dir.path().c_str());
        ASSERT_TRUE(SDKPlugInManager::Initialize());
        plugIn = loadedPlugIn();
        ASSERT_NE(plugIn, nullptr);
        plugIn->reset();
        plugIn->virtualHandsets.resize(1);
        // Twelve values are given and the rest of the record is zero, so the name at byte 8 is
        // "Virt" and ends there.
        plugIn->virtualHandsets[0] = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0, 'V', 'i', 'r', 't'}};
    }
    PlugInFolder folder;
    RecordingPlugIn* plugIn = nullptr;
};

TEST_F(VarrowSDKOnBus, TheSingletonMakesOneBridgeThatItsHubsMirrorInto)
{
    // Plugged in before initialise, so that the hub asked for below already exists when initialise
    // returns.
    addHub(1, 6800);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(system->initialise());
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Device with handle 101 was open successfully."));
    VarrowSDKInterface* bridge = system->Varrow();
    ASSERT_NE(bridge, nullptr);
    ASSERT_TRUE(bridge->isReady());
    TestHub* hub = system->hub(0);
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->Varrow(), bridge);

    plugIn->clearCalls();
    ASSERT_TRUE(hub->startNuvravotePinNamingSession(3, nullptr, nullptr));
    // The same command goes both ways: out to the board here, and to the plug-in in the next
    // check.
    EXPECT_TRUE(player.waitForWrite(1, ":VZ3\r"));
    EXPECT_THAT(commandsSent(plugIn), ElementsAre(":VZ3\r"));
    EXPECT_EQ(VarrowSDKInterface::holdingHub(), hub);

    QStringList votes;
    EXPECT_TRUE(hub->readVirtualVoteFile(votes));
    EXPECT_EQ(votes, QStringList({"334455661122#Virt"}));

    // A PIN naming event of the plug-in reaches the holding hub on the plug-in's thread.
    plugIn->firePinNaming(0x665544002211LL, 1, 2, 3, 4);
    ASSERT_TRUE(hub->waitForPackets(1));
    // The digits 1, 2, 3 and 4 at three bits each are octal 1234, or 0x029C, which gives the bytes
    // 02 and 9C.
    EXPECT_EQ(hub->packets().back(), qbytes(std::string("\x0B\x67\x00\x44\x55\x66\x11\x22\x02\x9C\x5F", 11)));

    // Shut down and started again: the same bridge, with no hub holding it.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(system->shutdown());
    EXPECT_EQ(VarrowSDKInterface::holdingHub(), nullptr);
    ASSERT_TRUE(system->initialise());
    // Silence shows that the second start opened no device again; the first start printed the
    // device line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(system->Varrow(), bridge);
    EXPECT_EQ(plugIn->instances, 1);
}

// The 2.4 GHz hub mirrors its voting, handset registration, removal,
// naming, clearing and stops into the bridge.
TEST_F(VarrowSDKOnBus, TheTwoPointFourGHzHubMirrorsItsHandsetCommands)
{
    // Set before initialise, since the hubs are made during its scan and updateHubs does not
    // replace a hub it already has.
    system->makeHub = [](NuvraSystem* s, int handle, quint64 serial) -> Hub* {
        return new TwoPointFourGHzHub(s, handle, serial, true, 3);
    };
    std::vector<Rule> rules = HubOnBus::standardLists();
    rules.push_back({":CS", {ok}});
    addHub(1, 6800, rules);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(system->initialise());
    testing::internal::GetCapturedStdout();
    // Taken through anyHub, because hub() would cast this object to TestHub, which it is not.
    auto* hub = static_cast<TwoPointFourGHzHub*>(system->anyHub(0));
    ASSERT_NE(hub, nullptr);
    hub->setConnected(true);
    ASSERT_NE(hub->Varrow(), nullptr);
    plugIn->clearCalls();

    ASSERT_TRUE(hub->startVotingSession(Hub::VotingMode_Multiple, nullptr, nullptr));
    ASSERT_TRUE(hub->stopSession());
    ASSERT_TRUE(hub->startVoteRegistrationSession(5, 0, 0, RegistrationCode(QString("ABC"))));
    ASSERT_TRUE(hub->stopVoteRegistrationSession());
    // The name arrives in the plug-in as "ANNA": this hub cuts it to four characters, although the
    // bridge's own rename passes longer ones.
    ASSERT_TRUE(hub->nameNuvravote(0x06000011, "ANNABEL"));
    ASSERT_TRUE(hub->stopNuvravoteNamingSession());
    ASSERT_TRUE(hub->removeNuvravote(0x06000022));
    // Ending a removal mirrors nothing, unlike the stops of voting, registration and naming, which
    // each add a voteStop and a Stop.
    ASSERT_TRUE(hub->stopRemoveVoteDeviceSession());
    ASSERT_TRUE(hub->removeNuvraslate(0x07000044));   // not a handset: not mirrored
    ASSERT_TRUE(hub->stopRemoveSlateDeviceSession());
    OKResponse reply;
    ASSERT_TRUE(hub->clearHubOfVotes(&reply));
    ASSERT_TRUE(hub->clearHubOfSlates(&reply));   // not mirrored
    ASSERT_TRUE(hub->clearHub(&reply));
    EXPECT_TRUE(hub->resetHubSession());
    const std::vector<std::string> sent = commandsSent(plugIn);
    // Joined only to show the whole sequence when the comparison fails.
    std::string all;
    for (const std::string& c : sent)
        all += "[" + c + "]";
    EXPECT_THAT(sent, ElementsAre("StartVoting 257 7001", "voteStop 257", "Stop 257", ":VR0050000ABC\r", "voteStop 257",
                                  "Stop 257", ":VN111106000011ANNA\r", "voteStop 257", "Stop 257", ":RD222206000022\r",
                                  ":CS06\r", ":CS99\r", "voteStop 257", "Stop 257"))
        << all;
}

// Run under the thread sanitizer too: the plug-in votes without pause while
// the hub that holds the bridge is deleted.
TEST_F(VarrowSDKOnBus, EventsWhileTheHoldingHubIsDeleted)
{
    addHub(1, 6800);
    ASSERT_TRUE(system->initialise());
    TestHub* hub = system->hub(0);
    ASSERT_NE(hub, nullptr);
    ASSERT_TRUE(system->Varrow()->startVote(hub, 0));
    plugIn->startVoting(0x1234, 1);
    // Three packets prove that events are flowing before the shutdown begins, so the deletion
    // really overlaps with them.
    ASSERT_TRUE(hub->waitForPackets(3));
    EXPECT_TRUE(system->shutdown());
    EXPECT_EQ(VarrowSDKInterface::holdingHub(), nullptr);
    // Stopped only now, so that votes keep coming during and after the shutdown. The hub pointer
    // is dangling by this point and must not be used.
    plugIn->stopVoting();
}
