// The client library's headers first: their records use names Qt defines as macros.
#include "NuvraDeviceInfo.h"
#include "NuvraWrapper.h"

#include "SystemOnBus.h"

#include "DeviceCountResponse.h"
#include "HubCommand.h"
#include "OKResponse.h"
#include "RegisteredVoteResponse.h"

#include <QThread>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace nuvratest {

using namespace Nuvrasystem;

// Puts the library's system object in front of a running service on a simulated bus and lets tests
// plug in scripted boards. SetUp starts the service and waits for the bus side before it creates
// the system; addHub and addLegacyHub script a board first and plug it in second.
// TestSystem::updateHubs turns the class 3 devices it enumerates into hubs, and
// TestHub::processPacket keeps a timed copy of what arrives under a mutex. Tests then poll through
// waitForPackets, spinUntil or outMs. The static clock, started in SetUp, gives packets and
// re-reads one time base.
std::atomic<bool> TestHub::deletedAfterReRead{false};
QElapsedTimer TestHub::clock;

std::string packet(const std::string& body)
{
    // The count byte includes itself: "2OK" becomes 4, '2', 'O', 'K'. A body may have at most 254
    // bytes for the count to fit.
    return std::string(1, char(body.size() + 1)) + body;
}

QByteArray qbytes(const std::string& s)
{
    return QByteArray(s.data(), int(s.size()));
}

std::string sbytes(const QByteArray& b)
{
    return std::string(b.constData(), size_t(b.size()));
}

TestHub::TestHub(NuvraSystem* system, int handle, quint64 serial)
    : Hub(system, handle, serial, true, 3)
{
    registerResponseHandler<OKResponse>();
    registerResponseHandler<DeviceCountResponse>();
    registerResponseHandler<RegisteredVoteResponse>();
    createPenRecords();
}

TestHub::~TestHub()
{
    // Copied into a static because the hub's own flag dies with it; a test can then tell whether
    // the re-read had finished before the deletion.
    deletedAfterReRead = reReadFinished.load();
}

// The test's own pen packet, one the service forwards as it stands:
// [8]['P'][pen][x low][x high][y low][y high][bit 0 tip, bit 1 barrel].
bool TestHub::isPenPacket(const QByteArray& packet)
{
    return packet.size() == 8 && packet.at(1) == 'P';
}

void TestHub::getPenData(const QByteArray& p, quint8& penId, int& x, int& y, bool& tip, bool& barrel, bool& third)
{
    penId = quint8(p.at(2));
    // Low byte first: 0x34 then 0x12 gives 0x1234. The quint8 casts keep bytes above 0x7F from
    // being sign-extended. Bytes up to index 7 are read unchecked, so isPenPacket must have
    // accepted the packet.
    x = quint8(p.at(3)) | (quint8(p.at(4)) << 8);
    y = quint8(p.at(5)) | (quint8(p.at(6)) << 8);
    tip = p.at(7) & 1;
    barrel = p.at(7) & 2;
    third = false;
}

bool TestHub::getDeviceCount(Device::Type type, int* count)
{
    DeviceCountResponse reply;
    if (!sendAndReceive(HubCommand::getDeviceCount(type), &reply, m_replyTimeout))
        return false;
    *count = reply.count();
    return true;
}

bool TestHub::readRegisteredDevicesLists()
{
    reReadStarted = true;
    for (int i = 0; i < exchangesPerReRead; ++i) {
        DeviceCountResponse reply;
        // The result is ignored: an unanswered exchange merely uses up the reply timeout, which
        // stretches the re-read to a length the test chooses.
        sendAndReceive(HubCommand::getDeviceCount(6), &reply, m_replyTimeout);
    }
    lastReReadMs = clock.elapsed();
    ++reReads;
    reReadFinished = true;
    return true;
}

bool TestHub::processPinNamingSessionResponse(const QByteArray& packet, quint32& uid, QString& name)
{
    if (packet.size() < 3 || packet.at(1) != 'p')
        return false;
    uid = quint8(packet.at(2));
    name = QString::fromLatin1(packet.mid(3));
    return true;
}

void TestHub::processPacket(const QByteArray& packet)
{
    {
        // The packet is recorded before the base class handles it, and the inner block drops the
        // mutex first, so handling that leads back to packets() cannot deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        packets_.push_back(packet);
        lastPacketMs_ = clock.elapsed();
    }
    Hub::processPacket(packet);
}

std::vector<QByteArray> TestHub::packets()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

bool TestHub::waitForPackets(size_t count, int timeoutMs)
{
    return waitUntil(timeoutMs, [&] { return packets().size() >= count; });
}

qint64 TestHub::lastPacketMs()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastPacketMs_;
}

// Hubs of device class 3, made once per handle and owned by the thread of
// the system (rescans run on the event thread).
void TestSystem::updateHubs()
{
    ++rescans;
    if (realRescan) {
        NuvraSystem::updateHubs();
        return;
    }
    NuvraWrapper* w = wrapper();
    if (!w)
        return;
    const int count = w->GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        _NUVRA_DEVICE_INFO info{};
        info.recordVersion = 9;
        if (!w->EnumDeviceInfo(i, &info) || info.deviceClass != 3)
            continue;
        const int handle = int(info.instance);
        Hub* existing = nullptr;
        {
            std::shared_lock<std::shared_mutex> lock(m_hubsLock);
            existing = m_hubs.value(handle, nullptr);
        }
        if (existing) {
            w->ClearCallback(handle, processPacketCallback, this);
            w->SetCallback(handle, processPacketCallback, this);
            continue;
        }
        const quint64 serial = (quint64(info.serialHigh) << 32) | info.serialLow;
        Hub* hub = makeHub ? makeHub(this, handle, serial) : new TestHub(this, handle, serial);
        // The hub starts out on the thread that runs the rescan, and only that thread may move it
        // away. It is moved before insertHub, so nobody finds it in the list on the wrong thread.
        hub->moveToThread(thread());
        insertHub(hub);
    }
}

TestHub* TestSystem::hub(int index)
{
    // The cast is unchecked, so use anyHub when makeHub or realRescan supplies other hub types. A
    // null passes through.
    return static_cast<TestHub*>(anyHub(index));
}

Hub* TestSystem::anyHub(int index)
{
    QList<Hub*> hubs;
    if (!getHubList(&hubs) || index >= hubs.size())
        return nullptr;
    return hubs.at(index);
}

void SystemOnBus::SetUp()
{
    TestHub::clock.start();
    setenv("HOME", home.path().c_str(), 1);
    ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
    ASSERT_TRUE(bus.accept());
    ASSERT_TRUE(bus.waitFor("ready"));
    player.start();
    system.reset(new TestSystem);
}

void SystemOnBus::TearDown()
{
    // The system goes first, while the service is still running; the service must then end on
    // SIGTERM with exit code 0.
    system.reset();
    player.stop();
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

void SystemOnBus::addHub(int location, int port, std::vector<Rule> rules)
{
    // Identification of a family-5 board: the version, then ":HI" with its OK
    // and its information.
    // The serial (and so the device handle) differs by location.
    const std::string information = std::string("w\x0a\x0b") + char(location) + "x0123";
    rules.insert(rules.begin(), Rule{":HI\r", {packet("2OK"), packet(information)}});
    // Also inserted at the front, so ":Q1" ends up first, ":HI" second and the caller's rules
    // last.
    rules.insert(rules.begin(), Rule{":Q1\r", {packet("2Q1V5.10")}});
    player.script(location, rules);
    ASSERT_TRUE(player.send("add usb " + std::to_string(location) + " d48 3"));
    ASSERT_TRUE(waitUntil(5000, [&] { return boardclient::exists(boardclient::deviceFile(port)); }));
    ASSERT_TRUE(player.waitForReader(location));
}

void SystemOnBus::addLegacyHub(int location, int port, int product, const std::string& version,
                               std::vector<Rule> rules, quint32 serialLow)
{
    // Braces make this a list of nine characters, matching the leading 9. A serialLow of
    // 0x06000011 goes out low byte first, as 11 00 00 06.
    const std::string serial{9, 'i', char(serialLow), char(serialLow >> 8), char(serialLow >> 16),
                             char(serialLow >> 24), 1, 0, 0};
    std::vector<Rule> all = {{":Q1\r", {packet("2Q1" + version)}},
                             {":SN\r", {serial}},
                             {":QR\r", {packet("2100")}},
                             {":VG\r", {std::string{3, 'i', 1}}}};
    all.insert(all.end(), rules.begin(), rules.end());
    // Kept so that addRules can send the whole list again; addHub stores nothing here.
    rulesOf[location] = all;
    player.script(location, all);
    ASSERT_TRUE(player.send("add usb " + std::to_string(location) + " d48 " + std::to_string(product)));
    ASSERT_TRUE(waitUntil(5000, [&] { return boardclient::exists(boardclient::deviceFile(port)); }));
    ASSERT_TRUE(player.waitForReader(location));
}

void SystemOnBus::addRules(int location, std::vector<Rule> rules)
{
    rulesOf[location].insert(rulesOf[location].end(), rules.begin(), rules.end());
    player.script(location, rulesOf[location]);
}

bool SystemOnBus::fromHub(int location, const std::string& bytes)
{
    return player.send("in " + std::to_string(location) + " 1 " + boardclient::hex(bytes));
}

bool SystemOnBus::spinUntil(int timeoutMs, const std::function<bool()>& condition)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

long SystemOnBus::outMs(int location, const std::string& bytes)
{
    // The space ending the prefix keeps location 1 from matching 12, and the space starting the
    // tail makes the hex a whole field. The time follows the prefix: "out 1 250 ..." gives 250.
    const std::string prefix = "out " + std::to_string(location) + " ";
    const std::string tail = " " + boardclient::hex(bytes);
    for (const std::string& line : player.lines()) {
        if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < tail.size() ||
            line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

} // namespace nuvratest
