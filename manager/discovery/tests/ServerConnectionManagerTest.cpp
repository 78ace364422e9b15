// The virtual hub list and the personal server list, read back with crudini
// and by the real libnuvraboardex (through the manager's NuvraWrapper)
// against the hub peer of the library's own tests.
// Before any Qt header: the library's header names a member "slots".
#include "NuvraWrapper.h"

#include "NetworkHelper.h"
#include "server_connection_manager.h"

#include "SettingsTestSupport.h"
#include "DiscoveryPeers.h"
#include "VirtualHubPeer.h"

#include <QHostInfo>
#include <QSettings>

#include <gtest/gtest.h>

using namespace discoverytest;
using settingstest::crudini;

namespace {

const QString kUuid = QStringLiteral("0123ABCD-4567-4890-8ABC-DEF012345678");

QString hubList() { return QDir::homePath() + "/.config/Halvane/virtualhubs.ini"; }
QString personalList() { return settingstest::userDir() + "/PersonalClassroomServerList.ini"; }

class ServerConnectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settingstest::removeAllFiles();
        // Takes away the hub list and the connection flag of the test before. The uuid file lies
        // in the same folder and so is written after this.
        QDir(QDir::homePath() + "/.config").removeRecursively();
        settingstest::writeFile(QDir::homePath() + "/.config/Halvane/virtualuuid.ini",
                                ("uuid=" + kUuid + "\n").toLatin1().constData());
        // The file checks rest on crudini, so a test stops here when it cannot be used.
        ASSERT_TRUE(settingstest::haveCrudini());
    }
    // The interface source is static and would carry the made-up addresses on into the next test.
    void TearDown() override { NetworkHelper::setInterfaceSource({}); }

    // The names of the devices that a program attaching to the library sees.
    static QStringList attachedDevices()
    {
        // A new wrapper for each call, so the names come from an attachment made after the test
        // wrote its hub list.
        NuvraWrapper wrapper;
        wrapper.Attach();
        QStringList names;
        for (int i = 0; i < wrapper.GetDeviceCount(); ++i) {
            _NUVRA_DEVICE_INFO info{};
            // Set before the call, on a structure that is otherwise zeroed. Devices for which
            // EnumDeviceInfo returns false are left out of the list.
            info.recordVersion = 9;
            if (wrapper.EnumDeviceInfo(i, &info))
                names.append(QStringLiteral("%1 %2").arg(info.deviceClass).arg(QString::fromUtf8(info.name)));
        }
        return names;
    }
    static void storePersonal(const QStringList& entries)
    {
        // Written past the manager, so a test can start from entries and keys that the manager
        // would not produce. The destructor of s writes the file before the manager reads it.
        QSettings s(QSettings::IniFormat, QSettings::UserScope, "Halvane", "PersonalClassroomServerList");
        s.remove("Addresses");
        // The list alternates key and value, so its length must be even; an odd one would read
        // past the end.
        for (int i = 0; i < entries.size(); i += 2)
            s.setValue("Addresses/" + entries.at(i), entries.at(i + 1));
    }
    static QStringList personalKeys() { return QString::fromStdString(crudini(personalList(), "Addresses")).split('\n', Qt::SkipEmptyParts); }

    server_connection_manager manager;
};

TEST_F(ServerConnectionManagerTest, TheLibraryConnectsTheWrittenHubs)
{
    VirtualHubPeer hub;
    const QString port = QString::number(hub.port());
    // The names hold a comma, accents, an equals sign and quotes, which the file must keep
    // unchanged. The third entry has no device port.
    const QStringList entries{QStringLiteral("Room 1, left@localhost:127.0.0.1:%1:3001").arg(port),
                              QString::fromUtf8("Salle \xc3\xa9t\xc3\xa9 = \"B\"@localhost:127.0.0.1:%1:3002").arg(port),
                              QStringLiteral("Four fields@localhost:127.0.0.1:%1").arg(port)};
    ASSERT_TRUE(manager.setLastServerList(entries));
    EXPECT_EQ(manager.lastServerList(), entries);
    // Written where the library looks, whatever XDG_CONFIG_HOME says, as it stands.
    EXPECT_FALSE(QFile::exists(settingstest::userDir() + "/virtualhubs.ini"));
    EXPECT_EQ(crudini(hubList(), "hub", "0"), entries.at(0).toStdString());
    EXPECT_EQ(crudini(hubList(), "hub", "1"), entries.at(1).toStdString());

    EXPECT_EQ(attachedDevices(), QStringList({"4 ip://localhost:127.0.0.1:" + port + ":3001",
                                              "4 ip://localhost:127.0.0.1:" + port + ":3002"}));
    EXPECT_EQ(hub.connections(), 2);
}

TEST_F(ServerConnectionManagerTest, HubListEntriesAreCheckedAndNumberedWithoutGaps)
{
    const QString at = QStringLiteral("A@h:10.0.0.5:3000:3001");
    // The entry has 22 characters, so 102 times n brings it to 124.
    const QString fits = QString(124 - at.size(), 'n') + at;   // "0=" and the entry: 126 characters
    struct Case {
        const char* name;
        QStringList entries;
        bool result;
        QStringList written;
    };
    const Case cases[] = {
        {"empty", {}, true, {}},
        {"junk skipped", {"junk", at}, false, {at}},
        {"four fields", {"A@h:10.0.0.5:3000"}, true, {"A@h:10.0.0.5:3000"}},
        {"longest line", {fits}, true, {fits}},
        {"line too long", {"x" + fits, at}, false, {at}},
        {"non-ASCII counted as bytes", {QString::fromUtf8("\xc3\xa9") + fits.mid(1)}, false, {}},
        {"line break", {"X\n1=B@h:1.2.3.4:5:6@h:1.2.3.4:5:6", at}, false, {at}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three entries go in first, so a shorter list has old keys to clear away.
        ASSERT_TRUE(manager.setLastServerList({"Old@h::1:2", "Old2@h::1:2", "Old3@h::1:2"}));
        EXPECT_EQ(manager.setLastServerList(c.entries), c.result);
        EXPECT_EQ(manager.lastServerList(), c.written);
        // Keys are counted in the file itself, because lastServerList alone might not show a
        // left-over one.
        QStringList keys = QString::fromStdString(crudini(hubList(), "hub")).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(keys.size(), c.written.size());
    }

    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(QStringLiteral("H%1@h:10.0.0.5:3000:3001").arg(i));
    ASSERT_TRUE(manager.setLastServerList(twelve));
    const QStringList order = manager.lastServerList();
    // Entries come back in the text order of their keys, where 10 and 11 sort before 2. Lists of
    // up to ten entries keep the order in which they were written.
    EXPECT_EQ(order.mid(0, 5), QStringList({twelve[0], twelve[1], twelve[10], twelve[11], twelve[2]}));
}

TEST_F(ServerConnectionManagerTest, LastServer)
{
    EXPECT_TRUE(manager.lastServer().isEmpty());
    // A refused entry changes nothing: after the one with a line break below, the server stored
    // before it is still there. Four fields are enough here, unlike in the personal list.
    EXPECT_FALSE(manager.setLastServer("junk"));
    EXPECT_TRUE(manager.setLastServer("A@h:10.0.0.5:3000"));
    EXPECT_FALSE(manager.setLastServer("B@h:10.0.0.5:3000\n0=x"));
    EXPECT_EQ(manager.lastServer(), "A@h:10.0.0.5:3000");
    EXPECT_EQ(crudini(hubList(), "device", "server"), "A@h:10.0.0.5:3000");
}

TEST_F(ServerConnectionManagerTest, PersonalListKeys)
{
    struct Case {
        QStringList stored;   // key, value, ...
        const char* added;
        QStringList keys;
    };
    // A new entry takes a free number, filling gaps: with 0, 1 and 3 in use it gets 2. Beside the
    // keys name and 1 it also gets 2, not 0. The keys are compared in text order, so name comes
    // last.
    const Case cases[] = {
        {{"0", "A@a::1:2"}, "X@h:1.2.3.4:3000", {"0"}},   // four fields: ignored
        {{}, "X@h:1.2.3.4:3000:3001", {"0"}},
        {{"0", "A@a::1:2", "1", "B@b::1:2", "3", "C@c::1:2"}, "X@h:1.2.3.4:3000:3001", {"0", "1", "2", "3"}},
        {{"name", "A@a::1:2", "1", "B@b::1:2"}, "X@h:1.2.3.4:3000:3001", {"1", "2", "name"}},
    };
    for (const Case& c : cases) {
        storePersonal(c.stored);
        manager.addPersonalAddress(c.added);
        EXPECT_EQ(personalKeys(), c.keys) << c.added;
    }
    // Looks at the file as the last case left it, where key 2 is the added entry.
    EXPECT_EQ(crudini(personalList(), "Addresses", "2"), "X@h:1.2.3.4:3000:3001");
}

TEST_F(ServerConnectionManagerTest, PersonalListSameServer)
{
    struct Case {
        const char* stored;
        const char* asked;
        bool same;
    };
    // The name before the @ sign plays no part. Both ports must agree, and then either the host or
    // a given address. Two missing addresses do not count as equal, or the fourth pair would
    // match; the host alone decides there.
    const Case cases[] = {
        {"Y@h:9.9.9.9:3000:3001", "X@h:1.2.3.4:3000:3001", true},       // same host and ports
        {"Y@other:1.2.3.4:3000:3001", "X@h:1.2.3.4:3000:3001", true},   // same address
        {"X@h:1.2.3.4:3000:3002", "X@h:1.2.3.4:3000:3001", false},      // another device port
        {"X@other::3000:3001", "X@h::3000:3001", false},                // no addresses: two hosts
        {"X@other:1.2.3.4:3000:3001", "X@h::3000:3001", false},
        {"X@h::3000:3001", "X@h:1.2.3.4:3000:3001", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.asked);
        storePersonal({"0", c.stored});
        // Starts with a value so that the check below can tell an emptied result from one never
        // written.
        QString existing = "stale";
        EXPECT_EQ(manager.personalAddressExists(c.asked, existing), c.same);
        EXPECT_EQ(existing, c.same ? QString(c.stored) : QString());
    }
    QString untouched = "kept";
    // A text that is no entry returns before the result is touched, whereas a valid one without a
    // match empties it.
    EXPECT_FALSE(manager.personalAddressExists("junk", untouched));
    EXPECT_EQ(untouched, "kept");
}

TEST_F(ServerConnectionManagerTest, RemovingAndEditingPersonalEntries)
{
    // Removal takes an entry's name up to the # sign, so Room#2 also removes plain Room on the
    // same host and ports: keys 0 and 1 go. Key 2 differs in name, 3 and 7 in host, 4 in device
    // port.
    storePersonal({"0", "Room#2@h::3000:3001", "1", "Room@h::3000:3001", "2", "Lab@h::3000:3001", "3",
                   "Room@other::3000:3001", "4", "Room@h::3000:3009", "7", "Room#2@far:10.0.0.1:3000:3001"});
    manager.removePersonalAddress("Room#2@h::3000:3001");
    EXPECT_EQ(personalKeys(), QStringList({"2", "3", "4", "7"}));
    manager.editPersonalAddress("Lab@h::3000:3001", "Lab 2@h2:10.0.0.2:4000:4001");
    // The edited entry does not keep its key: Lab leaves 2 and its replacement takes the free 0.
    EXPECT_EQ(personalKeys(), QStringList({"0", "3", "4", "7"}));
    EXPECT_EQ(crudini(personalList(), "Addresses", "0"), "Lab 2@h2:10.0.0.2:4000:4001");
    // A text that is no entry removes nothing.
    manager.removePersonalAddress("junk");
    EXPECT_EQ(personalKeys().size(), 4);
}

TEST_F(ServerConnectionManagerTest, TheFirstAutomaticConnectionToTheLoneLocalServer)
{
    VirtualHubPeer hub;
    const QString port = QString::number(hub.port());
    // The server list in the system scope names the hub peer's port, so the connection made at the
    // end of the test reaches a listening server.
    settingstest::writeFile(settingstest::systemDir() + "/classroomserver/servers.list",
                            ("Local, \xc3\xa9:1:" + port + ":3001\n").toUtf8().constData());
    const auto useAddresses = [](QStringList addresses) {
        // The addresses are captured by copy, because the source is called after this helper has
        // returned. It reports one interface, up and running, which makes the number of local
        // addresses independent of the machine.
        NetworkHelper::setInterfaceSource([addresses] {
            NetworkHelper::Interface i;
            i.up = i.running = true;
            for (const QString& a : addresses) {
                QNetworkAddressEntry e;
                e.setIp(QHostAddress(a));
                e.setNetmask(QHostAddress("255.0.0.0"));
                i.entries.append(e);
            }
            return QList<NetworkHelper::Interface>{i};
        });
    };
    // Two usable addresses: two records, nothing automatic.
    useAddresses({"127.0.0.1", "10.213.0.1"});
    EXPECT_FALSE(manager.checkSingleLocalServer());
    manager.setConnectToSingleLocalServer();
    // Calling the setter without a single local server must not even create the hub list.
    EXPECT_FALSE(QFile::exists(hubList()));

    useAddresses({"127.0.0.1"});
    EXPECT_TRUE(manager.checkSingleLocalServer());
    manager.setConnectToSingleLocalServer();
    // Entries carry the host name up to its first dot: room.example becomes room.
    const QString host = QHostInfo::localHostName().section('.', 0, 0);
    // The record joins the name and ports of the list's line with this host and its one address.
    EXPECT_EQ(manager.lastServerList(), QStringList(QString::fromUtf8("Local, \xc3\xa9@") + host + ":127.0.0.1:" + port + ":3001"));
    EXPECT_EQ(crudini(hubList(), "device", "firstautoconnect"), "false");
    // The same lone server is still there, but the flag stored by the first connection makes the
    // answer false, so it happens once.
    EXPECT_FALSE(manager.checkSingleLocalServer());
    // The library accepts the generated entry and connects with it, as it does with entries
    // written by hand.
    EXPECT_EQ(attachedDevices(), QStringList("4 ip://" + host + ":127.0.0.1:" + port + ":3001"));
}

} // namespace
