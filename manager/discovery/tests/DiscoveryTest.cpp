// The discovery coordinator, its threads and the local address rules, in a
// network namespace of its own: hubs announce themselves with socat
// broadcasts on the veth pair, python3 serves their directories and plays the
// central server, and the list files lie in the test's own folders.
#include "NetworkHelper.h"
#include "QNuvraLog.h"
#include "server_connection_manager.h"
#include "server_discovery.h"

#include "SettingsTestSupport.h"
#include "DiscoveryPeers.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace discoverytest;

namespace {

// Built by hand, so no name lookup runs. The addresses keep their given order, which decides the
// record that gets the plain name, and an empty list gives a host without addresses.
QHostInfo host(const QString& name, const QStringList& addresses)
{
    QHostInfo info;
    info.setHostName(name);
    QList<QHostAddress> list;
    for (const QString& a : addresses)
        list.append(QHostAddress(a));
    info.setAddresses(list);
    return info;
}

// name, host, address, hub port, device port and type of each record.
QStringList describe(const QList<_addressdata>& records)
{
    QStringList out;
    for (const _addressdata& r : records)
        out.append(r.descriptor() + QStringLiteral(" type %1").arg(r.type));
    return out;
}

// Takes IPv4 and IPv6 texts alike. The mask matters to the local address rules, so it is always
// given.
QNetworkAddressEntry entry(const char* ip, const char* netmask)
{
    QNetworkAddressEntry e;
    e.setIp(QHostAddress(QString::fromLatin1(ip)));
    e.setNetmask(QHostAddress(QString::fromLatin1(netmask)));
    return e;
}

// The first label of the host name: "pc.example" gives "pc", and a name without a dot stays whole.
// Records from servers.list carry this name as their host.
QString localName() { return QHostInfo::localHostName().section(QLatin1Char('.'), 0, 0); }

// Fixture that starts each test without list files and ends it with the real interfaces, since
// both the files and the interface source outlive a single test.
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { settingstest::removeAllFiles(); }
    // The interface source is static state of NetworkHelper. An empty function brings back the
    // system's own interfaces, so faked addresses do not reach the next test.
    void TearDown() override { NetworkHelper::setInterfaceSource({}); }
    static void useAddresses(const QList<const char*>& addresses)
    {
        // The list is captured by value because the source is called long after this function has
        // returned. The pointers in it stay valid as long as callers pass string literals.
        NetworkHelper::setInterfaceSource([addresses] {
            NetworkHelper::Interface i;
            // Both flags must be set: an interface that is not up or not running gives no
            // addresses (see LocalAddressRules).
            i.up = i.running = true;
            for (const char* a : addresses)
                i.entries.append(entry(a, "255.255.255.0"));
            return QList<NetworkHelper::Interface>{i};
        });
    }
    // Writes to the path that getServerListPath() returns, which
    // ServersListNamesTheServersOfThisComputer checks.
    static void writeServersList(const char* text)
    {
        settingstest::writeFile(settingstest::systemDir() + "/classroomserver/servers.list", text);
    }
};

// A host with several addresses becomes one record per address. A name already in the list gets a
// number: the second address of "Hall" turns into "Hall#2".
TEST_F(DiscoveryTest, MergeNumbersNamesAndDropsTheSameServer)
{
    server_discovery d;
    QNuvraLog log;
    log.Load("libnuvralog.so");
    ASSERT_TRUE(log.create());
    d.setNuvralogObject(&log);
    // The fake library's record keeps growing, so the search below starts at its present end and
    // cannot match older texts.
    const size_t logStart = fakeLogRecord().size();

    QList<_addressdata> list;
    d.addAddress(_addressdata("Hall", host("h", {"10.0.0.1", "10.0.0.2"}), 3000, 3001, 3), &list);
    // The same server from another method: same ports and host, one address in common.
    d.addAddress(_addressdata("Other", host("h", {"10.0.0.2", "10.0.0.9"}), 3000, 3001, 5), &list);
    // Differs in letter case of the host, or has no address: never the same.
    d.addAddress(_addressdata("Hall", host("H", {"10.0.0.1"}), 3000, 3001, 5), &list);
    // Without an address there is nothing to make a record from, so "Empty" does not show up in
    // the result.
    d.addAddress(_addressdata("Empty", host("h", {}), 3000, 3001, 5), &list);
    // Ends as a second "Hall#2": one record is named exactly "Hall", and the two already numbered
    // ones do not raise the count.
    d.addAddress(_addressdata("Hall", host("x", {"10.0.0.7"}), 1, 2, 5), &list);
    EXPECT_EQ(describe(list), QStringList({"Hall@h:10.0.0.1:3000:3001 type 3", "Hall#2@h:10.0.0.2:3000:3001 type 3",
                                           // the counter counts exact names only
                                           "Hall#2@H:10.0.0.1:3000:3001 type 5",
                                           "Hall#2@x:10.0.0.7:1:2 type 5"}));
    // The two texts are joined into one search string, so they must stand in the record directly
    // after each other and in this order.
    EXPECT_NE(fakeLogRecord().find(logged("Discovery: adding Hall, type 3\n") +
                                       logged("Discovery: adding Hall#2, type 3\n"),
                                   logStart),
              std::string::npos);
}

// Found records come first in the result although the file is loaded before them here. The file's
// filehost entry is the found server again and is dropped; the one on elsewhere has another host
// and becomes "Hub#2" with the personal list's type 2.
TEST_F(DiscoveryTest, TheResultMergesTheFileListIntoTheFoundList)
{
    addHost("10.0.0.5 filehost");
    settingstest::writeFile(settingstest::userDir() + "/PersonalClassroomServerList.ini",
                            "[Addresses]\n0=Hub@filehost:10.0.0.5:3000:3001\n1=Hub@elsewhere:10.0.0.6:3000:3001\n");
    server_discovery d;
    d.loadFromFile();
    d.addFound(_addressdata("Hub", host("filehost", {"10.0.0.5"}), 3000, 3001, 3));
    QList<_addressdata> out;
    d.getAddressList(out);
    EXPECT_EQ(describe(out), QStringList({"Hub@filehost:10.0.0.5:3000:3001 type 3",
                                          "Hub#2@elsewhere:10.0.0.6:3000:3001 type 2"}));
}

// The last three fields of a line are a number and the two ports, and all before them is the name,
// so "Lab:a:b:9:3004:3005" keeps its colons as "Lab:a:b". The number does not reach the record.
// Lines with too few fields, such as ":1:2", and blank lines are skipped.
TEST_F(DiscoveryTest, DirectoryTextWithAnyLineEnds)
{
    server_discovery d;
    // The length is given by hand and must follow any change of the text. The 76 bytes end with
    // "3005", so the last hub line has no line end.
    QByteArray text("Room 1:0:3000:3001\r\n\r\nRoom 2:17:3002:3003\nnot a hub\n:1:2\nLab:a:b:9:3004:3005\x00junk", 76);
    {
        // processDirectoryData is called with the coordinator's lock held, and the block gives the
        // lock back before the list is read.
        std::lock_guard<std::recursive_mutex> locker(d.lock());
        d.processDirectoryData(text, host("hub", {"10.0.0.1", "10.0.0.2"}));
    }
    QList<_addressdata> out;
    d.getAddressList(out);
    EXPECT_EQ(describe(out), QStringList({"Room 1@hub:10.0.0.1:3000:3001 type 3", "Room 1#2@hub:10.0.0.2:3000:3001 type 3",
                                          "Room 2@hub:10.0.0.1:3002:3003 type 3", "Room 2#2@hub:10.0.0.2:3002:3003 type 3",
                                          "Lab:a:b@hub:10.0.0.1:3004:3005 type 3",
                                          "Lab:a:b#2@hub:10.0.0.2:3004:3005 type 3"}));
}

TEST_F(DiscoveryTest, LocalAddressRules)
{
    const auto iface = [](bool loopback, bool up, bool running, QList<QNetworkAddressEntry> entries) {
        NetworkHelper::Interface i;
        i.loopback = loopback;
        i.up = up;
        i.running = running;
        i.entries = entries;
        return i;
    };
    // The source refers to the local iface, so it must be replaced before this test's variables
    // go; the second part of the test does that.
    NetworkHelper::setInterfaceSource([&] {
        return QList<NetworkHelper::Interface>{
            iface(true, true, true, {entry("127.0.0.1", "255.0.0.0")}),
            iface(false, true, false, {entry("10.1.0.1", "255.255.255.0")}),
            iface(false, false, true, {entry("10.2.0.1", "255.255.255.0")}),
            iface(false, true, true,
                  {entry("169.254.3.4", "255.255.0.0"), entry("fe80::1", "ffff:ffff:ffff:ffff::"),
                   entry("192.168.1.20", "255.255.255.0"), entry("192.168.1.20", "255.255.255.0"),
                   entry("169.254.9.9", "255.0.0.0")}),
            iface(false, true, true, {entry("10.3.0.1", "255.255.0.0")}),
        };
    });
    QList<QHostAddress> addresses;
    NetworkHelper::GetAddressListForHost(addresses);
    EXPECT_EQ(addresses, QList<QHostAddress>({QHostAddress("192.168.1.20"), QHostAddress("169.254.9.9"),
                                              QHostAddress("10.3.0.1")}));

    // The namespace's own interfaces: the veth pair, not the loopback.
    NetworkHelper::setInterfaceSource({});
    // The list still holds the three addresses from above. The expected result has none of them,
    // so the call must replace the contents and not append.
    NetworkHelper::GetAddressListForHost(addresses);
    // The system may list its interfaces in any order, so the addresses are sorted by number
    // before the comparison.
    std::sort(addresses.begin(), addresses.end(),
              [](const QHostAddress& a, const QHostAddress& b) { return a.toIPv4Address() < b.toIPv4Address(); });
    EXPECT_EQ(addresses, QList<QHostAddress>({QHostAddress("10.213.0.1"), QHostAddress("10.213.0.2")}));
}

// Each valid line gives one record per local address, under this computer's name and with type 4.
// The comment line has enough fields to pass for a hub, so it is the leading # that must rule it
// out.
TEST_F(DiscoveryTest, ServersListNamesTheServersOfThisComputer)
{
    writeServersList("# a comment:1:2:3\r\nHall:1:5000:5001\r\na:b:1:2:3\nnothing here\n");
    struct Case {
        QList<const char*> addresses;
        QStringList records;
    };
    const QString h = localName();
    // In "a:b:1:2:3" the name is "a:b" and the ports are 2 and 3. With two addresses, every name
    // returns once more as "#2"; with none, the list stays empty.
    const Case cases[] = {
        {{"10.0.0.1"}, {"Hall@" + h + ":10.0.0.1:5000:5001 type 4", "a:b@" + h + ":10.0.0.1:2:3 type 4"}},
        {{"10.0.0.1", "10.0.0.2"},
         {"Hall@" + h + ":10.0.0.1:5000:5001 type 4", "Hall#2@" + h + ":10.0.0.2:5000:5001 type 4",
          "a:b@" + h + ":10.0.0.1:2:3 type 4", "a:b#2@" + h + ":10.0.0.2:2:3 type 4"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        useAddresses(c.addresses);
        // A new coordinator for each case, so that records of the case before neither remain nor
        // push up the name counter.
        server_discovery d;
        d.loadServerList();
        QList<_addressdata> out;
        d.getAddressList(out);
        EXPECT_EQ(describe(out), c.records);
    }
    EXPECT_EQ(getServerListPath(), settingstest::systemDir() + "/classroomserver/servers.list");
    QDir(settingstest::systemDir()).removeRecursively();
    // Called for its side effect: asking for the path creates the folder again after the whole
    // system folder was removed.
    getServerListPath();
    EXPECT_TRUE(QDir(settingstest::systemDir() + "/classroomserver").exists());
}

// Type 1 marks the system list and type 2 the personal one. An empty address field, as in
// "Named@hub-a::3100:3101", is filled by looking up the host name. "junk" is no descriptor and
// gives no record.
TEST_F(DiscoveryTest, ServerListFilesOfBothScopes)
{
    settingstest::writeFile(settingstest::systemDir() + "/ClassroomServerList.ini",
                            "[addresses]\nfirst=Sys@host1:10.0.0.5:3000:3001\nsecond=junk\n"
                            "third=Named@hub-a::3100:3101\n");
    // Names under .invalid are reserved and never resolve, so this entry has no address and must
    // vanish from the result.
    settingstest::writeFile(settingstest::userDir() + "/PersonalClassroomServerList.ini",
                            "[Addresses]\n0=Gone@nowhere.invalid::1:2\n");
    server_connection_manager().addPersonalAddress(QStringLiteral("Mine@hub-b::4000:4001"));
    server_discovery d;
    d.loadFromFile();
    QList<_addressdata> out;
    d.getAddressList(out);
    EXPECT_EQ(describe(out), QStringList({"Sys@host1:10.0.0.5:3000:3001 type 1", "Named@hub-a:10.213.0.1:3100:3101 type 1",
                                          "Mine@hub-b:10.213.0.2:4000:4001 type 2"}));
}

// Spies on one discovery run. Create it before startDiscovery, since a spy records just the
// signals sent after it was connected.
struct Signals {
    explicit Signals(server_discovery& d) : progress(&d, &server_discovery::progress), done(&d, &server_discovery::done) {}
    // The count is checked first because wait() looks for a new signal: if done had already come,
    // waiting would run the full 30 seconds and fail.
    bool finish() { return done.count() > 0 || done.wait(30000); }
    QList<int> percents() const
    {
        QList<int> out;
        for (const QList<QVariant>& p : progress)
            out.append(p.at(0).toInt());
        return out;
    }
    QSignalSpy progress;
    QSignalSpy done;
};

// All sources at once. The result lists the network's records first, then servers.list, the system
// list and the personal list, and each later source is checked against the records before it.
TEST_F(DiscoveryTest, OneDiscoveryMergesBroadcastsDirectoriesAndFiles)
{
    PeerProcess hubs;
    const QJsonArray directories{
        QJsonObject{{"host", "10.213.0.1"}, {"port", 7001}, {"text", "Room 1:0:3000:3001\r\nRoom 2:0:3002:3003\r\n"}},
        // Reached on its second announced address only.
        QJsonObject{{"host", "10.213.0.2"}, {"port", 7002}, {"text", "Lab:5:3100:3101\n"}},
        QJsonObject{{"host", "10.213.0.1"}, {"port", 7003}, {"stream", true}},
    };
    ASSERT_TRUE(hubs.start("python3", {peerScript("hub_directory_peer.py"), QJsonDocument(directories).toJson()},
                           "listening"));
    Announcer a, b, c, wrong;
    ASSERT_TRUE(a.start("NuvraRallio host<hub-a> addr<10.213.0.1> port<7001>", "10.213.0.255", 8180));
    ASSERT_TRUE(b.start("NuvraRallio host<hub-b> addr<10.213.0.1;10.213.0.2> port<7002>", "10.213.0.255", 8180));
    ASSERT_TRUE(c.start("NuvraRallio host<streamer> addr<10.213.0.1> port<7003>", "10.213.0.255", 8180));
    // Has the right first word but no host, address or port, so it must add neither a record nor a
    // directory read.
    ASSERT_TRUE(wrong.start("NuvraRallio nonsense", "10.213.0.255", 8180));
    writeServersList("Local:1:5000:5001\n");
    useAddresses({"10.213.0.1"});
    settingstest::writeFile(settingstest::systemDir() + "/ClassroomServerList.ini",
                            "[addresses]\n1=Sys@host1:10.0.0.5:3000:3001\n"
                            // the same server as a broadcast record: listed once
                            "2=Again@hub-a:10.213.0.1:3000:3001\n");
    server_connection_manager().addPersonalAddress(QStringLiteral("Room 1@mine:10.0.0.8:3000:3001"));

    server_discovery d;
    Signals run(d);
    ASSERT_TRUE(d.startDiscovery(1000));
    // A second start is refused while a run is going on, and the first run goes on undisturbed.
    EXPECT_FALSE(d.startDiscovery(1000));
    ASSERT_TRUE(run.finish());
    // Delivers events still queued, so that a second done signal would be counted by the next
    // check.
    QCoreApplication::processEvents();
    EXPECT_EQ(run.done.count(), 1);
    EXPECT_EQ(run.percents(), QList<int>({33, 66, 100}));
    EXPECT_FALSE(d.isRunning());

    QList<_addressdata> out;
    d.getAddressList(out);
    QStringList records = describe(out);
    // The hubs are read side by side and may finish in any order, so their five records are
    // compared as a set. The file records after them have a fixed order.
    const QStringList network = records.mid(0, 5);
    EXPECT_EQ(QSet<QString>(network.begin(), network.end()),
              QSet<QString>({"Room 1@hub-a:10.213.0.1:3000:3001 type 3", "Room 2@hub-a:10.213.0.1:3002:3003 type 3",
                             "Lab@hub-b:10.213.0.1:3100:3101 type 3", "Lab#2@hub-b:10.213.0.2:3100:3101 type 3",
                             "Streaming hub@streamer:10.213.0.1:4000:4001 type 3"}))
        << records.join("\n").toStdString();
    // "Again" is missing because host, ports and address match Room 1 of hub-a. The personal "Room
    // 1" is on another host, so it stays and is numbered "#2".
    EXPECT_EQ(records.mid(5), QStringList({"Local@" + localName() + ":10.213.0.1:5000:5001 type 4",
                                           "Sys@host1:10.0.0.5:3000:3001 type 1",
                                           "Room 1#2@mine:10.0.0.8:3000:3001 type 2"}));
    // One directory read per announcement text, whatever its repeats.
    const QStringList connections = hubs.lines().filter("connection");
    EXPECT_EQ(connections.filter("7001").size(), 1);
    EXPECT_EQ(connections.filter("7002").size(), 1);
    // Nothing listens on port 7002 of the first address, so the hub can report no connection
    // there. The Lab records still name both announced addresses.
    EXPECT_EQ(connections.filter("10.213.0.1 7002").size(), 0);
}

TEST_F(DiscoveryTest, TheCentralServersListReplacesTheBroadcasts)
{
    // Gives the name the address on which the central server listens below. The line is appended
    // to the hosts file, and nothing here takes it out again.
    addHost("10.213.0.2 zentorserver");
    CentralServerPeer central;
    const QJsonObject list{
        {":HL", QJsonArray{QJsonObject{{"text", "Central 1@hub-a:10.213.0.1:3000:3001\nCentral 2@hub-b::3002:3003\n"
                                                "junk\n"}}}}};
    ASSERT_TRUE(central.start({{"host", "10.213.0.2"}, {"port", 8080}, {"replies", list}}));
    PeerProcess hubs;
    const QJsonArray directories{QJsonObject{{"host", "10.213.0.1"}, {"port", 7001}, {"text", "Room 1:0:3000:3001\n"}}};
    ASSERT_TRUE(hubs.start("python3", {peerScript("hub_directory_peer.py"), QJsonDocument(directories).toJson()},
                           "listening"));
    Announcer a;
    ASSERT_TRUE(a.start("NuvraRallio host<hub-a> addr<10.213.0.1> port<7001>", "10.213.0.255", 8180));

    server_discovery d;
    Signals run(d);
    ASSERT_TRUE(d.startDiscovery(0));
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.percents(), QList<int>({33, 66, 100}));
    QList<_addressdata> out;
    d.getAddressList(out);
    EXPECT_EQ(describe(out), QStringList({"Central 1@hub-a:10.213.0.1:3000:3001 type 5",
                                          "Central 2@hub-b:10.213.0.2:3002:3003 type 5"}));
    // The hub announces itself during the whole run, yet its directory is never read, because the
    // central server's list takes the place of the broadcasts.
    EXPECT_TRUE(hubs.lines().filter("connection").isEmpty());
    // Returns at two or more connections, so the exact number needs the check that follows.
    EXPECT_TRUE(central.waitForConnections(2));
    EXPECT_EQ(central.connections(), 2);   // each method asks with a client of its own
}

TEST_F(DiscoveryTest, AFloodOfAnnouncementsRunsAtMost32ReadersAndReadsSixteenAddresses)
{
    PeerProcess hubs;
    const QJsonArray directories{
        QJsonObject{{"host", "10.213.0.1"}, {"port", 7500}, {"silent", true}},
        QJsonObject{{"host", "10.213.0.2"}, {"port", 7600}, {"text", "Seventeenth:0:1:2\n"}},
    };
    ASSERT_TRUE(hubs.start("python3", {peerScript("hub_directory_peer.py"), QJsonDocument(directories).toJson()},
                           "listening"));
    // Forty hubs at once, each answering slowly; and one that names its only
    // reachable address seventeenth.
    const QString many = QString("10.213.0.1;").repeated(16) + "10.213.0.2";
    // socat starts too slowly for a flood: python3 sends it.
    PeerProcess flood;
    // The forty texts differ in the host name, so each counts as a hub of its own although all
    // share one address and port. The address list reaches the script as sys.argv[1], and the
    // flush is needed because Python buffers output to a pipe and "sent" would arrive late.
    ASSERT_TRUE(flood.start(
        "python3", {"-c",
                    "import socket, sys, time\n"
                    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                    "s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)\n"
                    "s.bind(('10.213.0.1', 0))\n"
                    "while True:\n"
                    "    for i in range(1, 41):\n"
                    "        s.sendto(b'NuvraRallio host<h%d> addr<10.213.0.1> port<7500>' % i, ('10.213.0.255', 8180))\n"
                    "    s.sendto(b'NuvraRallio host<many> addr<' + sys.argv[1].encode() + b'> port<7600>',\n"
                    "             ('10.213.0.255', 8180))\n"
                    "    print('sent', flush=True)\n"
                    "    time.sleep(0.2)\n",
                    many},
        "sent"));
    server_discovery d;
    Signals run(d);
    ASSERT_TRUE(d.startDiscovery(1000));
    ASSERT_TRUE(run.finish());
    // Replays the hub's lines in order: a connection raises open, an end lowers it, and most keeps
    // the peak. Two connections, one end and one more connection give a peak of 2 and a total of
    // 3.
    int open = 0, most = 0, total = 0;
    for (const QString& line : hubs.lines()) {
        if (line == "connection 10.213.0.1 7500") {
            most = qMax(most, ++open);
            ++total;
        } else if (line == "ended 10.213.0.1 7500") {
            --open;
        }
    }
    // An upper bound and not an exact number, as the peak depends on how the readers' starts and
    // ends overlap.
    EXPECT_LE(most, 32);
    EXPECT_EQ(total, 40);   // the dropped announcements are read once readers have ended
    EXPECT_TRUE(hubs.lines().filter("7600").isEmpty());
}

// A cancelled run must still report every progress step and a single done, so that whoever waits
// for these signals is not left hanging.
TEST_F(DiscoveryTest, CancelEndsTheRunWithProgressAndOneDone)
{
    PeerProcess hubs;
    const QJsonArray directories{QJsonObject{{"host", "10.213.0.1"}, {"port", 7003}, {"stream", true}}};
    ASSERT_TRUE(hubs.start("python3", {peerScript("hub_directory_peer.py"), QJsonDocument(directories).toJson()},
                           "listening"));
    Announcer a;
    ASSERT_TRUE(a.start("NuvraRallio host<streamer> addr<10.213.0.1> port<7003>", "10.213.0.255", 8180));
    server_discovery d;
    Signals run(d);
    ASSERT_TRUE(d.startDiscovery(1000));
    // Cancelled while the stream is being read, or before.
    hubs.waitForLine("connection", 9000);
    d.cancelDiscovery();
    // Cancelling does not free the coordinator at once: until the run has ended, a new start is
    // refused.
    EXPECT_FALSE(d.startDiscovery(1000));
    ASSERT_TRUE(run.finish());
    QCoreApplication::processEvents();
    EXPECT_EQ(run.done.count(), 1);
    EXPECT_EQ(run.percents(), QList<int>({33, 66, 100}));
    // Idle again: a new discovery starts.
    Signals again(d);
    // Watched by spies of its own, so the done of the first run cannot be taken for this one.
    EXPECT_TRUE(d.startDiscovery(1000));
    d.cancelDiscovery();
    // Waits for the cancelled run to end before the coordinator goes out of scope.
    EXPECT_TRUE(again.finish());
}

} // namespace
