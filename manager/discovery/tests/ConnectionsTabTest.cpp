// The Connections tab of the real main window: the pairing button after
// enumerations through the real client library, the reconnect question, the
// first automatic connection and the network check while the test network's
// interfaces change.
#include "ConnectionsFixture.h"

#include "DesktopConnectionDialog.h"
#include "ModalAnswers.h"
#include "NetworkHelper.h"
#include "SuitePrograms.h"
#include "VirtualHubPeer.h"

#include <QDialogButtonBox>
#include <QHostInfo>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>

#include <memory>

using namespace connectionstest;

namespace {

// Each hub with a serial number, and so a library instance, of its own.
VirtualHubPeer::Options loopbackHub(const char* version = "V20.01")
{
    // Works like the counter of the dialog tests but starts at 0x40, so the first hub here gets
    // 0x41 as its last byte. The version decides the hub's family: "V5.10" makes one of family 5.
    static char serial = 0x40;
    VirtualHubPeer::Options o;
    o.serial = std::string("\x12\x34", 2) + ++serial;
    o.version = version;
    o.answerCounts = true;
    return o;
}

QString entry(const char* name, const VirtualHubPeer& hub, int devicePort)
{
    // The hub port is the one the peer really listens on. The device port is free text that the
    // caller chooses, different for each entry within a list.
    return QStringLiteral("%1@localhost:127.0.0.1:%2:%3").arg(QLatin1String(name)).arg(hub.port()).arg(devicePort);
}

QPushButton* tabButton(mgrwidget& window, const char* name)
{
    return connectionsTab(window)->findChild<QPushButton*>(name);
}

// A box of any kind shown within the next moments.
bool aBoxComes(int ms = 300)
{
    // Returns as soon as a modal widget is up. Where a test expects none, the whole time passes
    // before the answer is no.
    return QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, ms);
}

// Unlike the fixture of the dialog tests, this one leaves the window connected to its tab, because
// the tab's reaction to enumerations is what is tested here.
class ConnectionsTab : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ManagerDesktop::instance().ready());
        ASSERT_TRUE(settingstest::haveCrudini());
        removeListFiles();
        // Built after the old lists are gone, since the window enumerates once on its own and a
        // leftover entry could already raise the question about missing hubs.
        window = std::make_unique<mgrwidget>();
        // After the window's own first enumeration only the tests' ones and
        // the library's re-scans come.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->getWrapper() != nullptr; }, 10000));
    }
    void TearDown() override
    {
        // The interface source is shared by the whole process, so a test's replacement must not
        // reach the next test. The window is destroyed first and does not see the source change
        // under it.
        window.reset();
        NetworkHelper::setInterfaceSource({});
    }
    std::unique_ptr<mgrwidget> window;
};

TEST(ConnectionsTabDetails, TheAddressFieldIsEmptied)
{
    // The text is split at colons and the third piece is emptied: "ip", "//h" and then the
    // address. With fewer than three pieces, as in "a:b", the text comes back unchanged.
    const QPair<QString, QString> cases[] = {
        {"ip://h:10.0.0.5:3000:3001", "ip://h::3000:3001"},
        {"ip://h::3000:3001", "ip://h::3000:3001"},
        {"a:b", "a:b"},
        {"a:b:c", "a:b:"},
        {"", ""},
        {"ip://a:b:10.0.0.5:1:2", "ip://a::10.0.0.5:1:2"},   // the third piece, whatever it holds
    };
    for (const auto& c : cases)
        EXPECT_EQ(stripIPFromDetails(c.first), c.second) << c.first.toStdString();
}

TEST_F(ConnectionsTab, ThePairingButtonFollowsTheFamily5Hubs)
{
    {
        mgrwidget fresh;   // until its first enumeration
        EXPECT_TRUE(connectionsTab(fresh)->findChild<QPushButton*>("registerWX7")->isEnabled());
    }
    hardwarewidget* tab = connectionsTab(*window);
    ASSERT_TRUE(tab);
    EXPECT_EQ(window->mainTab->tabText(1), "Connections");
    QPushButton* pairing = tabButton(*window, "registerWX7");
    ASSERT_TRUE(pairing);
    EXPECT_EQ(pairing->text(), "Register Wireless NuvraBoard");
    EXPECT_EQ(pairing->toolTip(), "Register a wireless NuvraBoard.");
    EXPECT_EQ(tabButton(*window, "expressionDesktop")->text(), "Manage Connections");

    // Two hubs that differ in version. With Room alone the pairing button must go grey; once
    // Radio, of family 5, is connected as well it must come back.
    VirtualHubPeer hub(loopbackHub());
    VirtualHubPeer radio(loopbackHub("V5.10"));
    writeHubList({entry("Room", hub, 3001)});
    ASSERT_TRUE(enumerate(*window, 1));
    EXPECT_FALSE(pairing->isEnabled());

    // A family 5 hub is no network hub of sub-class 4 for the list check, so
    // its line counts as missing and the question comes too.
    writeHubList({entry("Room", hub, 3001), entry("Radio", radio, 3003)});
    QList<Box> seen;
    // Has to be arranged before enumerating, because the question opens during the enumeration and
    // would hold it up until answered.
    answerNextBox(QStringLiteral("No, Ignore"), &seen);
    ASSERT_TRUE(enumerate(*window, 2));
    EXPECT_TRUE(pairing->isEnabled());
    EXPECT_EQ(seen.size(), 1);

    // The pairing program is started from the suite's folder.
    const QString folder = ManagerDesktop::instance().scratch() + "/pairing";
    QDir().mkpath(folder);
    const QString marker = folder + "/ran";
    // A small shell script takes the place of the pairing program: it bears the same file name and
    // leaves a marker file, which shows that the button really started it.
    QFile script(folder + "/" + SuitePrograms::kPairingWizard);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\ntouch '" + marker + "'\n").toLocal8Bit());
    // Closed before it is run, since Linux refuses to execute a file that is still open for
    // writing. The execute permission has to be set separately below.
    script.close();
    ASSERT_EQ(chmod(script.fileName().toLocal8Bit().constData(), 0755), 0);
    SuitePrograms::setDirectory(folder);
    window->show();
    window->mainTab->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::mouseClick(pairing, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker); }, 10000));
    // The folder is a process-wide setting, so it is put back for the tests that follow.
    SuitePrograms::setDirectory(QString());

    if (qEnvironmentVariableIsSet("NUVRA_SCREENSHOT_DIR"))
        window->grab().save(qEnvironmentVariable("NUVRA_SCREENSHOT_DIR") + "/connections_tab.png");
}

TEST_F(ConnectionsTab, AMissingHubAsksOnceWhatToDo)
{
    hardwarewidget* tab = connectionsTab(*window);
    // The checks below call the tab's slot themselves.
    QObject::disconnect(window.get(), &mgrwidget::hardwareConnected, tab, nullptr);
    VirtualHubPeer first(loopbackHub()), third(loopbackHub());
    int refused = 0;
    // Opens a listener to get a port from the system and closes it again. Both hubs already hold
    // their ports by then, so the number cannot be one of theirs.
    const int closed = listenOnLoopback(1, &refused);
    ASSERT_GE(closed, 0);
    close(closed);   // a port where nothing listens
    writeHubList({entry("First", first, 3001), QStringLiteral("Missing@localhost:127.0.0.1:%1:3003").arg(refused),
                  entry("Third", third, 3005)});
    // Two of the three listed hubs connect. The one left over is what the tab must notice.
    ASSERT_TRUE(enumerate(*window, 2));

    const Box question{"NuvraManager", "Failed to reconnect to a virtual hub.\nDo you want to open the connections "
                                       "dialog now ?"};
    // "rescan" and "dialog" say what must follow each answer: nothing, a touched re-scan file, or
    // the connections dialog.
    struct Case {
        const char* answer;
        bool rescan;
        bool dialog;
    };
    for (const Case& c : {Case{"No, Ignore", false, false}, Case{"No, Try To Reconnect", true, false},
                          Case{"Yes", false, true}}) {
        SCOPED_TRACE(c.answer);
        ageRescanFile();
        QList<Box> seen;
        // Stays at -1 if the handler never runs, which cannot be mistaken for a count of zero
        // boxes.
        int boxesWhileOpen = -1;
        QStringList buttons;
        QString which, focused;
        // The slot called further down does not return while the box is open, so everything about
        // the open box is checked in here. The answer is clicked last because it closes the box.
        onNextModal<QMessageBox>([&](QMessageBox* box) {
            seen.append({box->windowTitle(), box->text()});
            which = box->informativeText();
            if (box->defaultButton())
                focused = box->defaultButton()->text();
            for (QAbstractButton* b : box->buttons())
                buttons.append(b->text());
            EXPECT_TRUE(tab->isDialogOpen());
            EXPECT_EQ(box->icon(), QMessageBox::Information);
            if (qEnvironmentVariableIsSet("NUVRA_SCREENSHOT_DIR"))
                box->grab().save(qEnvironmentVariable("NUVRA_SCREENSHOT_DIR") + "/reconnect_question.png");
            // Another enumeration meanwhile asks nothing more.
            tab->onHardwareChange();
            // Counts the visible message boxes after the nested call. Exactly one, the box being
            // handled, means that the second enumeration did not stack another question on top.
            boxesWhileOpen = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(w) && w->isVisible())
                    ++boxesWhileOpen;
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QLatin1String(c.answer))
                    b->click();
        });
        bool dialogSeen = false;
        if (c.dialog)
            onNextModal<DesktopConnectionDialog>([&](DesktopConnectionDialog* dialog) {
                dialogSeen = true;
                EXPECT_TRUE(tab->isDialogOpen());
                // With the dialog open a missing hub asks nothing.
                tab->onHardwareChange();
                EXPECT_FALSE(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
                QTest::keyClick(dialog, Qt::Key_Escape);
            });
        // Blocks until the handler has answered the question, so what follows sees the state after
        // the answer.
        tab->onHardwareChange();
        ASSERT_EQ(seen.size(), 1);
        EXPECT_EQ(seen.at(0).title, question.title);
        EXPECT_EQ(seen.at(0).text, question.text);
        buttons.sort();   // shown in the platform's order of their roles
        EXPECT_EQ(buttons, QStringList({"No, Ignore", "No, Try To Reconnect", "Yes"}));
        EXPECT_EQ(which, QStringLiteral("The hub \"Missing\" on localhost, 127.0.0.1 (port %1) is not connected.").arg(refused))
            << "the hub it could not reach";
        EXPECT_EQ(focused, QStringLiteral("Yes")) << "Return opens the dialog";
        EXPECT_EQ(boxesWhileOpen, 1);
        EXPECT_FALSE(tab->isDialogOpen());
        EXPECT_EQ(rescanRequested(), c.rescan);
        // The dialog opens only after the slot has returned.
        EXPECT_FALSE(dialogSeen);
        // For Yes the dialog must have been seen and closed again within three seconds. For the
        // other two answers the wait is expected to run out, which shows that no dialog came late.
        EXPECT_EQ(QTest::qWaitFor([&] { return dialogSeen && !tab->isDialogOpen(); }, 3000), c.dialog);
        EXPECT_FALSE(aBoxComes());
    }
}

TEST_F(ConnectionsTab, ManageConnectionsRunsTheDialogWhileEnumerationsReachIt)
{
    hardwarewidget* tab = connectionsTab(*window);
    window->show();
    window->mainTab->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    bool ran = false;
    onNextModal<DesktopConnectionDialog>([&](DesktopConnectionDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "NuvraRallio Server Connections");
        EXPECT_TRUE(tab->isDialogOpen());
        // The dialog's first discovery must be over before the lists change; otherwise it could
        // pick up Sys and spoil the row count below.
        EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::overrideCursor(); }, 20000));
        // The window's enumeration reaches the dialog: it rebuilds its rows.
        ASSERT_TRUE(crudiniSet("/etc/xdg/Halvane/ClassroomServerList.ini", "addresses", "1", "Sys@host1:10.0.0.5:3000:3001"));
        writeHubList({"Gone@nowhere:10.0.0.8:3300:3301"});
        // Sends the signal alone, without enumerating. The dialog reads the saved list again and
        // shows Gone, while Sys would need a new discovery to appear.
        emit window->hardwareConnected();
        EXPECT_EQ(dialog->model()->rowCount(), 1);   // the saved one; no new discovery ran
        ran = true;
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == "Exit")
                b->click();
    });
    // The click returns only when the dialog has been closed, so the handler has finished by the
    // next line.
    QTest::mouseClick(tabButton(*window, "expressionDesktop"), Qt::LeftButton);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(tab->isDialogOpen());
    EXPECT_TRUE(window->findChildren<DesktopConnectionDialog*>().isEmpty());
}

TEST_F(ConnectionsTab, TheLoneLocalServerIsConnectedOnce)
{
    VirtualHubPeer local(loopbackHub());
    QDir().mkpath("/etc/xdg/Halvane/classroomserver");
    // One server in the local server list, with its name first and its hub port and device port
    // last. The hub behind it really runs, so the connection can succeed.
    QFile list("/etc/xdg/Halvane/classroomserver/servers.list");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(QStringLiteral("Local:1:%1:3001\n").arg(local.port()).toLatin1());
    list.close();
    // One usable address on this computer.
    NetworkHelper::setInterfaceSource([] {
        NetworkHelper::Interface i;
        i.up = i.running = true;
        QNetworkAddressEntry e;
        e.setIp(QHostAddress("127.0.0.1"));
        e.setNetmask(QHostAddress("255.0.0.0"));
        i.entries.append(e);
        return QList<NetworkHelper::Interface>{i};
    });
    ageRescanFile();
    // The hub list is still empty, so no device is expected yet. It is this enumeration that makes
    // the tab write the server into the list and ask for a re-scan.
    ASSERT_TRUE(enumerate(*window, 0));
    // The entry is expected under the short host name, so anything from the first dot on is cut
    // off.
    const QString host = QHostInfo::localHostName().section('.', 0, 0);
    const QString name = QStringLiteral("ip://%1:127.0.0.1:%2:3001").arg(host).arg(local.port());
    EXPECT_EQ(readHubList(), QStringList(QStringLiteral("Local@%1:127.0.0.1:%2:3001").arg(host).arg(local.port())));
    // This mark in the device group is what limits the automatic connection to one time. Emptying
    // the hub list below deletes the hub group alone, so the mark survives and the second call
    // changes nothing.
    EXPECT_EQ(settingstest::crudini(hubList(), "device", "firstautoconnect"), "false");
    EXPECT_TRUE(rescanRequested());
    // The re-scan makes the window enumerate again and the hub is there: nothing asked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return deviceNames(*window).contains(name); }, 30000))
        << deviceNames(*window).join(", ").toStdString();
    EXPECT_FALSE(aBoxComes());

    // Never again, even with the list emptied.
    writeHubList({});
    ageRescanFile();
    connectionsTab(*window)->onHardwareChange();
    EXPECT_EQ(readHubList(), QStringList());
    EXPECT_FALSE(rescanRequested());
}

TEST_F(ConnectionsTab, NetworkChangesThatCountAskForARescan)
{
    hardwarewidget* tab = connectionsTab(*window);
    // Without IPv6 no link-local address comes and goes on its own.
    ASSERT_TRUE(run("echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 && "
                    "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6"));
    // The link must be up before the first check, or the state recorded there would differ from
    // the one the steps start from.
    ASSERT_TRUE(QTest::qWaitFor([] { return run("ip link show veth-a | grep -q LOWER_UP"); }, 5000));
    ageRescanFile();
    tab->checkNetworkInterfaces();   // the first check only records
    EXPECT_FALSE(rescanRequested());

    // The steps build on one another: each is compared with the state the previous check recorded,
    // so their order cannot be changed freely.
    struct Step {
        const char* name;
        const char* command;
        const char* settled;   // a shell test of the new state
        bool rescan;
    };
    // Replacing veth-a's address leaves it with one and asks for nothing; a second address does
    // ask. The new pair counts only once it runs. Taking veth-b down is seen at the other end,
    // where veth-a loses its carrier, and deleting veth-c takes veth-d with it.
    const Step steps[] = {
        {"an address replaced", "ip addr del 10.213.0.1/24 dev veth-a && ip addr add 10.213.0.5/24 dev veth-a",
         "ip addr show veth-a | grep -q 10.213.0.5", false},
        {"an address added", "ip addr add 10.213.0.6/24 dev veth-a", "ip addr show veth-a | grep -q 10.213.0.6", true},
        {"a new interface", "ip link add veth-c type veth peer name veth-d", "ip link show veth-d", false},
        {"an interface starts running", "ip link set veth-c up && ip link set veth-d up",
         "ip link show veth-c | grep -q LOWER_UP", true},
        {"an interface goes down", "ip link set veth-b down", "ip link show veth-a | grep -q NO-CARRIER", true},
        {"a running interface vanishes", "ip link del veth-c", "! ip link show veth-d 2>/dev/null", true},
        {"nothing", "true", "true", false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(run(s.command));
        ASSERT_TRUE(QTest::qWaitFor([&] { return run(s.settled); }, 5000));
        // Aged again for each step, so that a request from an earlier step cannot pass for one of
        // this step.
        ageRescanFile();
        tab->checkNetworkInterfaces();
        EXPECT_EQ(rescanRequested(), s.rescan);
    }
}

} // namespace
