// The Hardware and Pens tabs of the real main window with network hubs that
// the real client library connects through virtualhubs.ini: hub peers on
// loopback answer its identification, counts and name; what the Pens tab
// writes is read back with crudini.
// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include <QCheckBox>
#include <QDir>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "ManagerDesktop.h"
#include "SettingsTestSupport.h"
#include "VirtualHubPeer.h"
#include "aboutwidget.h"
#include "mgrwidget.h"
#include "penwidget.h"
#include "server_connection_manager.h"

namespace {

// Each hub with a serial number, and so an instance, of its own.
VirtualHubPeer::Options hub(int count, const char* name, bool readOnly = false)
{
    static char serial = 0x10;
    VirtualHubPeer::Options o;
    o.serial = std::string("\x12\x34", 2) + ++serial;
    o.answerCounts = true;
    o.count = count;
    o.networkName = name;
    o.readOnly = readOnly;
    return o;
}

QString entry(const char* name, const VirtualHubPeer& peer, int devicePort)
{
    return QStringLiteral("%1@localhost:127.0.0.1:%2:%3").arg(QLatin1String(name)).arg(peer.port()).arg(devicePort);
}

QString networkName(const VirtualHubPeer& peer, int devicePort)
{
    return QStringLiteral("ip://localhost:127.0.0.1:%1:%2").arg(peer.port()).arg(devicePort);
}

QString cell(QAbstractItemModel* model, int row, int column, const QModelIndex& parent = {})
{
    return model->index(row, column, parent).data().toString();
}

class NetworkHubPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ManagerDesktop::instance().ready());
        ASSERT_TRUE(settingstest::haveCrudini());
        clearManagerSettings();
        QFile::remove(QDir::homePath() + QStringLiteral("/.config/Halvane/NuvraApplications.ini"));
    }
    // The window after its own first enumeration, then enumerated until it
    // holds count devices (a loaded machine may miss an answer once).
    void enumerate(mgrwidget& window, int count)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.getWrapper() != nullptr; }, 10000));
        for (int pass = 0; pass < 4 && window.devices.size() != count; ++pass)
            window.onConnectHardware();
        ASSERT_EQ(window.devices.size(), count);
    }
    static int rowOf(const mgrwidget& window, const QString& name)
    {
        for (int i = 0; i < window.devices.size(); ++i)
            if (QString::fromLatin1(window.devices.at(i).name) == name)
                return i;
        return -1;
    }
};

TEST_F(NetworkHubPages, TheTreeNamesNetworkHubsAndCountsTheirDevices)
{
    VirtualHubPeer room(hub(2, "Salle \xc3\xa9t\xc3\xa9 12")), quiet(hub(0, "Quiet")),
        shared(hub(2, "Never asked", true));
    ASSERT_TRUE(server_connection_manager().setLastServerList(
        {entry("Room", room, 3001), entry("Quiet", quiet, 3003), entry("Shared", shared, 3005)}));
    mgrwidget window;
    enumerate(window, 3);
    QAbstractItemModel* model = window.hardwarePage->deviceTree->model();
    ASSERT_EQ(model->rowCount(), 3);
    const int roomRow = rowOf(window, networkName(room, 3001));
    const int quietRow = rowOf(window, networkName(quiet, 3003));
    const int sharedRow = rowOf(window, networkName(shared, 3005));
    ASSERT_TRUE(roomRow >= 0 && quietRow >= 0 && sharedRow >= 0);

    // The name the hub gives, in UTF-8; the count of its network devices below.
    EXPECT_EQ(cell(model, roomRow, 0), QString::fromUtf8("Salle \xc3\xa9t\xc3\xa9 12"));
    EXPECT_EQ(cell(model, roomRow, 2), QStringLiteral("Network"));
    const QModelIndex roomIndex = model->index(roomRow, 0);
    ASSERT_EQ(model->rowCount(roomIndex), 1);
    EXPECT_EQ(cell(model, 0, 0, roomIndex), QStringLiteral("NuvraExpression"));
    EXPECT_EQ(cell(model, 0, 5, roomIndex), QStringLiteral("2 Registered"));
    // No devices: no count row, unless all kinds are shown.
    EXPECT_EQ(cell(model, quietRow, 0), QStringLiteral("Quiet"));
    EXPECT_EQ(model->rowCount(model->index(quietRow, 0)), 0);
    // Read-only: neither asked for its name nor given a count row.
    EXPECT_EQ(cell(model, sharedRow, 0), QStringLiteral("NuvraRallio Server"));
    EXPECT_EQ(model->rowCount(model->index(sharedRow, 0)), 0);
    EXPECT_NE(room.received().find(":GL\r"), std::string::npos);
    EXPECT_EQ(shared.received().find(":GL\r"), std::string::npos);

    window.hardwarePage->showAllWireless->click();
    const QModelIndex quietAgain = model->index(rowOf(window, networkName(quiet, 3003)), 0);
    ASSERT_EQ(model->rowCount(quietAgain), 1);
    EXPECT_EQ(cell(model, 0, 5, quietAgain), QStringLiteral("0 Registered"));
    EXPECT_EQ(model->rowCount(model->index(rowOf(window, networkName(shared, 3005)), 0)), 0);

    window.show();
    window.mainTab->setCurrentIndex(0);
    QTest::qWait(100);
    if (qEnvironmentVariableIsSet("NUVRA_SCREENSHOTS"))
        window.grab().save(qEnvironmentVariable("NUVRA_SCREENSHOTS") + "/hardware-network.png");
}

TEST_F(NetworkHubPages, PensTabSettingsAsAnotherReaderSeesThem)
{
    VirtualHubPeer room(hub(0, "Room"));
    ASSERT_TRUE(server_connection_manager().setLastServerList({entry("Room", room, 3001)}));
    mgrwidget window;
    enumerate(window, 1);
    auto* pens = window.findChild<penwidget*>();
    ASSERT_NE(pens, nullptr);
    window.show();
    window.mainTab->setCurrentIndex(3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString applications = QDir::homePath() + QStringLiteral("/.config/Halvane/NuvraApplications.ini");
    const QString manager = ManagerDesktop::instance().settingsFile();
    using settingstest::crudini;

    auto* student = pens->findChild<QCheckBox*>(QStringLiteral("disableStudent"));
    student->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return room.received().find(":PN20\r") != std::string::npos; }, 5000));
    EXPECT_EQ(crudini(applications, "default", "pen_state"), "XSSN.DSSN.XSSN");
    EXPECT_EQ(crudini(applications, "default", "modified"), "1");
    pens->findChild<QSlider*>(QStringLiteral("doubleClickDistance"))->setValue(7);
    EXPECT_EQ(crudini(applications, "default", "doubleClickDistance"), "7");
    pens->on_enableTouch_clicked(false);
    pens->on_twoFingerScroll_clicked(false);
    // Qt's INI form of keys with blanks, as every program of the suite reads them.
    EXPECT_EQ(crudini(manager, "General", "Enable%20Touch"), "false");
    EXPECT_EQ(crudini(manager, "General", "Two%20Finger%20Scroll"), "false");

    student->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return room.received().find(":PN21\r") != std::string::npos; }, 5000));
    EXPECT_EQ(crudini(applications, "default", "pen_state"), "XSSN.XSSN.XSSN");

    // A short pen state written by hand is read with the defaults and written back whole.
    ASSERT_EQ(std::system(("crudini --ini-options=nospace --set '" + applications.toStdString() +
                           "' default pen_state DP").c_str()),
              0);
    student->click();
    EXPECT_EQ(crudini(applications, "default", "pen_state"), "DPSN.DSSN.XSSN");
}

} // namespace
