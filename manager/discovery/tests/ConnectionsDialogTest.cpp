// The connections dialog against the real client library: hubs announced with
// socat broadcasts and python3 directories on the veth pair, hub peers that
// the library connects through virtualhubs.ini, lists written and read back
// with crudini.
#include "ConnectionsFixture.h"
// ManagerDesktop.h prints QStrings already.
#define NUVRA_QSTRING_PRINTTO

#include "AddVirtualHubAddress.h"
#include "DesktopConnectionDialog.h"
#include "ModalAnswers.h"
#include "DiscoveryPeers.h"
#include "VirtualHubPeer.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTreeView>

#include <memory>

using namespace connectionstest;
using discoverytest::Announcer;
using discoverytest::PeerProcess;
using discoverytest::peerScript;

namespace {

using Options = VirtualHubPeer::Options;

// Each hub with a serial number, and so a library instance, of its own.
Options hubAt(const char* address, int port, bool readOnly = false)
{
    // The counter is static and raised before use, so the first hub gets the bytes 12 34 21 and
    // the next 12 34 22. It is not reset between tests: the two tests that start the network build
    // six hubs each and together reach 2c without repeating a serial.
    static char serial = 0x20;
    Options o;
    o.serial = std::string("\x12\x34", 2) + ++serial;
    o.address = address;
    o.port = port;
    o.readOnly = readOnly;
    o.answerCounts = true;
    return o;
}

// Gives the tests a readable word for a cell's background. A cell without one yields "-", so a row
// that should be plain can be told from a coloured one.
QString colourName(const QStandardItem* item)
{
    const QVariant background = item->data(Qt::BackgroundRole);
    if (!background.isValid())
        return QStringLiteral("-");
    const QColor c = background.value<QBrush>().color();
    // QColor compares exact components, so a slightly different shade does not count as the named
    // colour. It then falls through to the #rrggbb name below, and the failed comparison shows
    // which colour the cell really had.
    const QList<QPair<Qt::GlobalColor, QString>> names{
        {Qt::green, "green"}, {Qt::yellow, "yellow"}, {Qt::cyan, "cyan"}, {Qt::red, "red"}};
    for (const auto& n : names)
        if (c == QColor(n.first))
            return n.second;
    return c.name();
}

// name|state|checked|colour of every row, in the model's order.
QStringList rows(const DesktopConnectionDialog& dialog)
{
    // Column 0 carries the state text and the check box, column 1 the name and the row's colour. A
    // connected, checked hub thus reads "Room A|Connected|1|green", which lets a test compare a
    // whole table and print it when the comparison fails.
    QStringList out;
    const QStandardItemModel* m = dialog.model();
    for (int r = 0; r < m->rowCount(); ++r)
        out.append(QStringLiteral("%1|%2|%3|%4")
                       .arg(m->item(r, 1)->text(), m->item(r, 0)->text())
                       .arg(m->item(r, 0)->checkState() == Qt::Checked ? 1 : 0)
                       .arg(colourName(m->item(r, 1))));
    return out;
}

// Takes its list by value so that an expected list can be written in place and sorted like the
// actual one. Used where the order of the rows is not what is being tested.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Returns the first matching row, or -1. The state is needed when one name has two rows, as Room C
// has: one for the announced server and one for the saved entry that was not found. Row numbers
// hold only until the model is rebuilt or sorted, so callers look them up again for each step.
int rowNamed(const DesktopConnectionDialog& dialog, const QString& name, const QString& state = QString())
{
    const QStandardItemModel* m = dialog.model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->item(r, 1)->text() == name && (state.isEmpty() || m->item(r, 0)->text() == state))
            return r;
    return -1;
}

QTreeView* view(DesktopConnectionDialog& dialog) { return dialog.findChild<QTreeView*>("addresses"); }

// Clicks a cell as the user would.
void clickCell(DesktopConnectionDialog& dialog, int row, int column, bool twice = false)
{
    // The index comes straight from the dialog's model and is handed to the view, which works
    // because the view shows that model without a proxy between them. The row must exist and the
    // dialog must be shown, or there is no cell to hit.
    QTreeView* v = view(dialog);
    const QModelIndex index = dialog.model()->index(row, column);
    // Scrolling has to come first: visualRect gives the place in the viewport as it stands now,
    // and a row scrolled out of sight would put the click outside it.
    v->scrollTo(index);
    const QPoint at = v->visualRect(index).center();
    // A double click is a click, then the second press and its release.
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, at);
    if (twice) {
        QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, at);
    }
}

QPushButton* dialogButton(DesktopConnectionDialog& dialog, const QString& text)
{
    // Compares the whole button text, and gives null when no button of the box bears it.
    for (QPushButton* b : dialog.findChild<QDialogButtonBox*>()->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QAction* action(DesktopConnectionDialog& dialog, const char* name) { return dialog.findChild<QAction*>(name); }

// Each test gets a fresh window over empty lists and then writes the lists it needs. Tests that
// want real hubs call startNetwork and then connectAndSave, in that order, because the saved
// entries contain ports that are known only once the hub peers run.
class ConnectionsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so the bodies may rely on
        // the desktop and on crudini. TearDown still runs, and resetting an empty window pointer
        // does no harm.
        ASSERT_TRUE(ManagerDesktop::instance().ready());
        ASSERT_TRUE(settingstest::haveCrudini());
        // Has to precede the window, which would otherwise start with the lists and settings that
        // an earlier test left behind.
        removeListFiles();
        window = std::make_unique<mgrwidget>();
        // The window's own tab would ask about the missing hubs of these lists.
        QObject::disconnect(window.get(), &mgrwidget::hardwareConnected, connectionsTab(*window), nullptr);
    }
    // The window goes first, while the hub peers, the directories and the announcers still run;
    // they are destroyed later with the fixture's other members.
    void TearDown() override { window.reset(); }

    // Waits until the dialog's discovery has filled its rows.
    bool opened(DesktopConnectionDialog& dialog, int rowCount)
    {
        // Waits for the exact row count and for the busy cursor to go, since the count alone could
        // be met while the discovery is still running. A wrong count uses up the 20 seconds and
        // returns false, which is why some callers print the rows they got.
        dialog.show();
        return QTest::qWaitForWindowExposed(&dialog) &&
               QTest::qWaitFor([&] { return dialog.model()->rowCount() == rowCount && !QApplication::overrideCursor(); },
                               20000);
    }

    // The hubs of the network and their announcements.
    void startNetwork()
    {
        hubA = std::make_unique<VirtualHubPeer>(hubAt("10.213.0.1", 3000));
        hubB = std::make_unique<VirtualHubPeer>(hubAt("10.213.0.2", 3100, true));
        hubE = std::make_unique<VirtualHubPeer>(hubAt("10.213.0.2", 3102));
        hidden = std::make_unique<VirtualHubPeer>(hubAt("127.0.0.1", 0));
        quiet = std::make_unique<VirtualHubPeer>(hubAt("127.0.0.1", 0, true));
        mine = std::make_unique<VirtualHubPeer>(hubAt("127.0.0.1", 0));
        // The ports go into list entries further down, so a hub that did not start must end the
        // setup here and not show up later as a puzzling row.
        for (VirtualHubPeer* p : {hubA.get(), hubB.get(), hubE.get(), hidden.get(), quiet.get(), mine.get()})
            ASSERT_GT(p->port(), 0);
        // The lines give the name first and the hub port and device port last. Room A, Room B and
        // Room E have a hub peer on their port, while Room C, Room D and Moved are announced
        // without one. That is how a server can be found by the discovery and still not be
        // connected.
        const QJsonArray directories{
            QJsonObject{{"host", "10.213.0.1"},
                        {"port", 7001},
                        {"text", "Room A:0:3000:3001\r\nRoom C:0:3002:3003\r\nRoom D:0:3006:3007\r\nMoved:0:3004:3005\r\n"}},
            QJsonObject{{"host", "10.213.0.2"}, {"port", 7002}, {"text", "Room B:0:3100:3101\r\nRoom E:0:3102:3103\r\n"}},
        };
        // The directories are started before the announcements that name their ports 7001 and
        // 7002, so a dialog that follows an announcement finds somebody to ask.
        ASSERT_TRUE(directoryPeer.start("python3", {peerScript("hub_directory_peer.py"), QJsonDocument(directories).toJson()},
                                        "listening"));
        ASSERT_TRUE(announceA.start("NuvraRallio host<hub-a> addr<10.213.0.1> port<7001>", "10.213.0.255", 8180));
        ASSERT_TRUE(announceB.start("NuvraRallio host<hub-b> addr<10.213.0.2> port<7002>", "10.213.0.255", 8180));
        // Mine is known through the personal list and is not announced by either directory. The
        // entry is kept in a member because connectAndSave also puts it into the first hub list.
        mineEntry = QStringLiteral("Mine@localhost:127.0.0.1:%1:3601").arg(mine->port());
        ASSERT_TRUE(crudiniSet(personalList(), "Addresses", "0", mineEntry));
    }
    // The address between the two colons is left empty on purpose: a saved entry may name its host
    // alone, and the row then has to show an empty address. Needs the running peer for its port.
    QString hiddenEntry() const { return QStringLiteral("Hidden@localhost::%1:3401").arg(hidden->port()); }
    QString quietEntry() const { return QStringLiteral("Quiet@localhost:127.0.0.1:%1:3501").arg(quiet->port()); }

    // The library connects these five; the dialog then reads the saved list.
    void connectAndSave()
    {
        // Two lists are written for two purposes. The library connects its five hubs from the
        // first one, and this must be finished before the second replaces it, because the second
        // is the saved list that the dialog compares with the servers it finds and with those
        // connections.
        writeHubList({"Room A@hub-a:10.213.0.1:3000:3001", "Room B@hub-b:10.213.0.2:3100:3101", hiddenEntry(),
                      quietEntry(), mineEntry});
        ASSERT_TRUE(enumerate(*window, 5)) << deviceNames(*window).join(", ").toStdString();
        // Each entry aims at one rule. Room A is listed twice but is one server; Room C has a port
        // that is not announced; Room D is announced without a hub; Moved has its old host; Gone
        // is found nowhere, twice; Hidden and Quiet are connected but not announced. The last
        // entry has four fields instead of five and gets no row.
        writeHubList({"Room A@hub-a:10.213.0.1:3000:3001", "Room A@hub-a:10.213.0.1:3000:3001",
                      "Room B@hub-b:10.213.0.2:3100:3101", "Room C@hub-a:10.213.0.1:3999:4000",
                      "Room D@hub-a:10.213.0.1:3006:3007", "Moved@oldhost:10.0.0.7:3004:3005",
                      "Gone@nowhere:10.0.0.8:3300:3301", "Gone@nowhere:10.0.0.8:3300:3301", hiddenEntry(),
                      quietEntry(), "four@fields:10.0.0.9:3700"});
    }

    std::unique_ptr<mgrwidget> window;
    std::unique_ptr<VirtualHubPeer> hubA, hubB, hubE, hidden, quiet, mine;
    PeerProcess directoryPeer;
    Announcer announceA, announceB;
    QString mineEntry;
};

// Tests the matching rules as plain functions, without window, network or library, so that a wrong
// row in the dialog tests can be traced either to a rule or to the data fed into it.
TEST(ConnectionsMerge, AddressesSelectionAndConnectionRules)
{
    // No address gives an empty string. In the next list the IPv6 address is passed over and the
    // first IPv4 address wins, although a second one follows.
    EXPECT_EQ(getIPV4Address({}), QString());
    EXPECT_EQ(getIPV4Address({QHostAddress("::1"), QHostAddress("10.0.0.5"), QHostAddress("10.0.0.6")}), "10.0.0.5");

    auto server = [](const char* name, const char* host, int port) {
        return _addressdata(name, _addressdata::hostInfoFor(host, "10.0.0.5"), port, port + 1, _addressdata::TypeBroadcast);
    };
    // The descriptor list is both input and output: the entries that a server accounts for are
    // taken out, and "left" is what must remain for the servers that come after it. nameOnly tells
    // a server found under another host from an exact match.
    struct Selection {
        const char* name;
        _addressdata server;
        QStringList descriptors;
        bool selected;
        bool nameOnly;
        QStringList left;
    };
    // In the first case the server is called Any, yet N@h::3000:3001 matches by host and port.
    // Both equal copies are removed, while M@h::3000:3001 stays although its host and port match
    // as well: the first match decides which text is taken out. The name counts only when the host
    // differs, as in the third case, where address and ports may differ too.
    const Selection selections[] = {
        {"same host and port", server("Any", "h", 3000), {"x", "N@h::3000:3001", "M@h::3000:3001", "N@h::3000:3001"}, true,
         false, {"x", "M@h::3000:3001"}},
        {"same host, other port: no name test", server("N", "h", 3000), {"N@h::3002:3003"}, false, false,
         {"N@h::3002:3003"}},
        {"same name on another host", server("N", "moved", 3000), {"N@h:1.2.3.4:9:10"}, true, true, {}},
        {"nothing alike", server("Z", "other", 3000), {"N@h::3000:3001", "junk"}, false, false,
         {"N@h::3000:3001", "junk"}},
        {"four fields are no descriptor", server("N", "h", 3000), {"N@h::3000"}, false, false, {"N@h::3000"}},
    };
    for (const Selection& s : selections) {
        SCOPED_TRACE(s.name);
        QStringList descriptors = s.descriptors;
        // Starts as the opposite of the expected value, so the check passes only if the function
        // sets it itself, also when nothing matches.
        bool nameOnly = !s.nameOnly;
        EXPECT_EQ(isSelectedVirtualHub(s.server, descriptors, nameOnly), s.selected);
        EXPECT_EQ(nameOnly, s.nameOnly);
        EXPECT_EQ(descriptors, s.left);
    }

    // A connected entry reads host:address:hub port:device port:flag. A flag of 1 is a full
    // connection and 0 a limited one.
    struct Connection {
        const char* name;
        const char* host;
        const char* address;
        int port;
        QStringList connected;
        bool found;
        bool limited;
    };
    const Connection connections[] = {
        {"by host", "h", "9.9.9.9", 3000, {"h:10.0.0.5:3000:3001:1"}, true, false},
        {"by address", "other", "10.0.0.5", 3000, {"h:10.0.0.5:3000:3001:0"}, true, true},
        {"other port", "h", "10.0.0.5", 3002, {"h:10.0.0.5:3000:3001:1"}, false, false},
        {"an entry without address", "h", "", 3000, {"h::3000:3001:1"}, true, false},
        {"host and address as plain text", "h.*", "10.0.0.5", 3000, {"hx:10.0.0.9:3000:3001:1"}, false, false},
        {"a pattern in the list matches nothing", "h", "10.0.0.5", 3000, {"(.*):(.*):3000:3001:1"}, false, false},
        {"later entries looked at", "h", "", 3000, {"junk", "a:b:3000:3001:1", "h:x:3000:3001:0"}, true, true},
    };
    for (const Connection& c : connections) {
        SCOPED_TRACE(c.name);
        // Preset to the wrong answer for the same reason as nameOnly above.
        bool limited = !c.limited;
        EXPECT_EQ(isConnected(c.host, c.address, c.port, c.connected, limited), c.found);
        EXPECT_EQ(limited, c.limited);
    }
}

TEST_F(ConnectionsDialog, RowsOfFoundRenamedMissingUnlistedAndLimitedHubs)
{
    startNetwork();
    connectAndSave();
    DesktopConnectionDialog dialog(window.get());
    // Twelve rows come from six announced servers, the personal entry Mine, three saved entries
    // without a server (Room C on port 3999 and Gone twice) and the two unlisted connections
    // Hidden and Quiet. Room A's second copy and the entry with four fields add none.
    ASSERT_TRUE(opened(dialog, 12)) << rows(dialog).join("\n").toStdString();
    // Both sides are sorted because this test is about the content of the rows. Checked means in
    // the saved list, so Room D is checked though not connected, while Room E and Mine were found
    // but are not in that list.
    EXPECT_EQ(sorted(rows(dialog)),
              sorted({"Room A|Connected|1|green", "Room B|Limited connection (Someone else was connected first)|1|yellow",
                      "Room C|Not connected|0|-", "Room D|Not connected|1|yellow", "Moved|Changed network address|1|cyan",
                      "Room E|Not connected|0|-", "Mine|Not connected|0|-", "Room C|Server not found|1|red",
                      "Gone|Server not found|1|red", "Gone|Server not found|1|red",
                      "Hidden|Connected to unlisted server|1|green",
                      "Quiet|Connected to unlisted server (Limited connection)|1|yellow"}))
        << rows(dialog).join("\n").toStdString();
    // The renamed server's row holds where it is now; the personal one its type.
    const QStandardItemModel* m = dialog.model();
    const int moved = rowNamed(dialog, "Moved");
    EXPECT_EQ(m->item(moved, 2)->text(), "hub-a");
    EXPECT_EQ(m->item(moved, 3)->text(), "10.213.0.1");
    EXPECT_EQ(m->item(moved, 4)->data(Qt::DisplayRole).toInt(), 3004);
    // The port column shows the hub port and keeps the device port in the hidden role. Both are
    // needed to write a complete entry back to the list.
    EXPECT_EQ(m->item(moved, 4)->data(DesktopConnectionDialog::kHiddenRole).toInt(), 3005);
    // In the name column the same hidden role holds the type of list the server came from, not a
    // port.
    EXPECT_EQ(m->item(rowNamed(dialog, "Mine"), 1)->data(DesktopConnectionDialog::kHiddenRole).toInt(),
              int(_addressdata::TypePersonalList));
    EXPECT_EQ(m->item(rowNamed(dialog, "Hidden"), 3)->text(), QString());

    if (qEnvironmentVariableIsSet("NUVRA_SCREENSHOT_DIR")) {
        dialog.resize(900, 420);
        QTest::qWait(200);
        dialog.grab().save(qEnvironmentVariable("NUVRA_SCREENSHOT_DIR") + "/desktop_connections.png");
    }
}

TEST_F(ConnectionsDialog, ApplyWritesTheCheckedRowsAndTheLibraryConnectsThem)
{
    startNetwork();
    connectAndSave();
    DesktopConnectionDialog dialog(window.get());
    // The fixture cut the window off from its own tab, so the test makes this connection itself.
    // Without it the enumeration after Apply would not reach the dialog and the rows would keep
    // their old state.
    QObject::connect(window.get(), &mgrwidget::hardwareConnected, &dialog, &DesktopConnectionDialog::onHardwareChange);
    ASSERT_TRUE(opened(dialog, 12));

    clickCell(dialog, rowNamed(dialog, "Room E"), 0);
    ASSERT_EQ(dialog.model()->item(rowNamed(dialog, "Room E"), 0)->checkState(), Qt::Checked);
    EXPECT_TRUE(dialog.isChanged());
    clickCell(dialog, rowNamed(dialog, "Room C", "Server not found"), 2);   // not the check column
    EXPECT_EQ(dialog.model()->item(rowNamed(dialog, "Room C", "Server not found"), 0)->checkState(), Qt::Checked);

    // The expected list is taken from the rows before Apply is pressed, since the enumeration that
    // follows rebuilds them. It has the order of the rows and the form name@host:address:hub
    // port:device port.
    QStringList expected;
    const QStandardItemModel* m = dialog.model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->item(r, 0)->checkState() == Qt::Checked)
            expected.append(QStringLiteral("%1@%2:%3:%4:%5")
                                .arg(m->item(r, 1)->text(), m->item(r, 2)->text(), m->item(r, 3)->text(),
                                     m->item(r, 4)->text())
                                .arg(m->item(r, 4)->data(DesktopConnectionDialog::kHiddenRole).toInt()));
    EXPECT_TRUE(expected.contains("Moved@hub-a:10.213.0.1:3004:3005"));   // where the renamed server is now
    EXPECT_TRUE(expected.contains("Room C@hub-a:10.213.0.1:3999:4000"));  // not found: written back as it was
    EXPECT_EQ(expected.filter("Gone@").size(), 2);

    // Must come before Apply: the file gets a fixed time long past, and any later time then proves
    // that a re-scan was asked for.
    ageRescanFile();
    dialogButton(dialog, "Apply")->click();
    EXPECT_EQ(readHubList(), expected);
    EXPECT_FALSE(dialog.isChanged());
    EXPECT_TRUE(rescanRequested());
    EXPECT_TRUE(dialog.isVisible());
    // The click returns before the library has answered, so the dialog is still open and busy at
    // this point. The cursor goes back once the new enumeration has arrived.
    EXPECT_TRUE(QApplication::overrideCursor());
    // The library's re-scan makes the window enumerate again, and the row follows.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The row is looked up afresh on each poll, as a rebuild may move it or leave it out
            // for a moment. The model pointer itself stays the same throughout.
            const int r = rowNamed(dialog, "Room E");
            return r >= 0 && m->item(r, 0)->text() == "Connected" && colourName(m->item(r, 1)) == "green";
        },
        30000))
        << rows(dialog).join("\n").toStdString();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::overrideCursor(); }, 5000));
    EXPECT_TRUE(deviceNames(*window).contains(QStringLiteral("ip://hub-b:10.213.0.2:3102:3103")));
    // The checked hubs the library could not attach say so, and the dialog says what to check.
    EXPECT_EQ(rows(dialog).filter(QRegularExpression("^Gone\\|Could not connect\\|1\\|red$")).size(), 2)
        << rows(dialog).join("\n").toStdString();
    auto* status = dialog.findChild<QLabel*>(QStringLiteral("connectionStatus"));
    ASSERT_NE(status, nullptr);
    // isVisibleTo asks whether the label would show inside the dialog, whatever covers or hides
    // the dialog itself.
    EXPECT_TRUE(status->isVisibleTo(&dialog));
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Could not connect to "))) << status->text().toStdString();
    EXPECT_TRUE(status->text().contains(QStringLiteral("Gone ("))) << status->text().toStdString();
    EXPECT_FALSE(status->text().contains(QStringLiteral("Room E"))) << "connected";
    if (qEnvironmentVariableIsSet("NUVRA_SCREENSHOT_DIR")) {
        dialog.resize(900, 480);
        QTest::qWait(200);
        dialog.grab().save(qEnvironmentVariable("NUVRA_SCREENSHOT_DIR") + "/desktop_connections_applied.png");
    }

    // Nothing checked: the question; No keeps the list, Yes empties it.
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->item(r, 0)->checkState() == Qt::Checked)
            clickCell(dialog, r, 0);
    QList<Box> seen;
    // The answer has to be arranged before the click, because the question is modal and click()
    // does not return until it is closed.
    answerNextBox(QMessageBox::No, &seen);
    dialogButton(dialog, "Apply")->click();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.at(0).title, "Empty List");
    EXPECT_EQ(seen.at(0).text, "You have not selected any hubs. Is this correct ?");
    // After No the file is untouched, the cleared check marks still count as a change and no busy
    // cursor appears: the Apply was given up before anything was written.
    EXPECT_EQ(readHubList(), expected);
    EXPECT_TRUE(dialog.isChanged());
    EXPECT_FALSE(QApplication::overrideCursor());
    answerNextBox(QMessageBox::Yes, &seen);
    dialogButton(dialog, "Apply")->click();
    // The list of seen boxes keeps growing, so 2 means that exactly one more question came.
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(readHubList(), QStringList());
    // An empty selection empties the hub group but leaves the file itself in place.
    EXPECT_TRUE(QFile::exists(hubList()));
}

TEST_F(ConnectionsDialog, ExitAsksOnlyAfterChangesAndTheGeometryComesBack)
{
    // Together with the saved entry below this gives two rows: Sys from the system-wide list,
    // unchecked, and Gone from the hub list, checked but not found.
    ASSERT_TRUE(crudiniSet("/etc/xdg/Halvane/ClassroomServerList.ini", "addresses", "1", "Sys@host1:10.0.0.5:3000:3001"));
    writeHubList({"Gone@nowhere:10.0.0.8:3300:3301"});
    QList<Box> seen;
    {
        // Each dialog lives in a block of its own, so the next one has to take its geometry from
        // the settings and not from anything still in memory.
        DesktopConnectionDialog dialog(window.get());
        ASSERT_TRUE(opened(dialog, 2));
        dialog.resize(760, 380);
        dialog.move(120, 90);
        view(dialog)->sortByColumn(2, Qt::DescendingOrder);
        view(dialog)->header()->resizeSection(1, 170);
        QTest::qWait(100);
        dialogButton(dialog, "Exit")->click();
        EXPECT_TRUE(seen.isEmpty());
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(readManagerSetting("desktop_connections.size").toSize(), QSize(760, 380));
        EXPECT_FALSE(readManagerSetting("desktop_connections.hdr").toByteArray().isEmpty());
    }
    {
        DesktopConnectionDialog dialog(window.get());
        // Checked before the dialog is shown, so the constructor must already have restored it.
        // The position is compared with the saved value instead of 120,90, since a window manager
        // may place a window a little differently.
        EXPECT_EQ(dialog.size(), QSize(760, 380));
        EXPECT_EQ(dialog.pos(), readManagerSetting("desktop_connections.pos").toPoint());
        EXPECT_EQ(view(dialog)->header()->sortIndicatorSection(), 2);
        EXPECT_EQ(view(dialog)->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        EXPECT_EQ(view(dialog)->header()->sectionSize(1), 170);
        ASSERT_TRUE(opened(dialog, 2));
        clickCell(dialog, rowNamed(dialog, "Sys"), 0);
        // Cancel stays, No leaves without saving.
        answerNextBox(QMessageBox::Cancel, &seen);
        dialogButton(dialog, "Exit")->click();
        EXPECT_TRUE(dialog.isVisible());
        answerNextBox(QMessageBox::No, &seen);
        // Escape has to take the same way out as the Exit button and ask the same question;
        // otherwise changes could be lost without a word.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
        ASSERT_EQ(seen.size(), 2);
        EXPECT_EQ(seen.at(0).title, "Save changes");
        EXPECT_EQ(seen.at(0).text, "Do you want to save your changes ?");
        EXPECT_EQ(readHubList(), QStringList({"Gone@nowhere:10.0.0.8:3300:3301"}));
    }
    {
        // Yes saves, asks the library to re-scan and closes at the next enumeration.
        DesktopConnectionDialog dialog(window.get());
        // Needed for the dialog to close at all: after Yes it stays open and waits for this
        // signal.
        QObject::connect(window.get(), &mgrwidget::hardwareConnected, &dialog, &DesktopConnectionDialog::onHardwareChange);
        ASSERT_TRUE(opened(dialog, 2));
        clickCell(dialog, rowNamed(dialog, "Sys"), 0);
        ageRescanFile();
        answerNextBox(QMessageBox::Yes, &seen);
        dialogButton(dialog, "Exit")->click();
        EXPECT_EQ(seen.size(), 3);
        // In the order of the rows, which the restored header sorts by host, descending.
        EXPECT_EQ(readHubList(), QStringList({"Gone@nowhere:10.0.0.8:3300:3301", "Sys@host1:10.0.0.5:3000:3001"}));
        EXPECT_TRUE(rescanRequested());
        // Still open right after saving. It closes by itself when the re-scan has led to a new
        // enumeration, and must give the normal cursor back when it does.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 30000));
        EXPECT_FALSE(QApplication::overrideCursor());
    }
}

TEST_F(ConnectionsDialog, RowsWithEqualPortsFollowTheSelectedColumn)
{
    // Three servers that differ in name, host and address but share port 3000, so sorting by port
    // alone cannot settle their order.
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(crudiniSet("/etc/xdg/Halvane/ClassroomServerList.ini", "addresses", QString::number(i),
                               QStringLiteral("S%1@h%1:10.0.0.%1:3000:3001").arg(i)));
    writeHubList({"Lost@x:10.0.0.9:3000:3001", "Far@y:10.0.0.10:2000:2001"});
    DesktopConnectionDialog dialog(window.get());
    ASSERT_TRUE(opened(dialog, 5));
    view(dialog)->sortByColumn(4, Qt::DescendingOrder);
    // Calling the slot directly rebuilds the rows under the chosen sort order without waiting for
    // an enumeration.
    dialog.onHardwareChange();
    QStringList names;
    for (int r = 0; r < dialog.model()->rowCount(); ++r)
        names.append(dialog.model()->item(r, 1)->text());
    // Port 3000 before 2000; among the equal ports "Server not found" before "Not connected".
    EXPECT_EQ(names, QStringList({"Lost", "S1", "S2", "S3", "Far"}));
}

TEST_F(ConnectionsDialog, ThePersonalListIsEditedThroughTheAddDialog)
{
    const QString listed = "Listed@srv-l:10.0.0.21:3000:3001";
    // Listed stands in the personal list and in the hub list, Spare in the personal list alone and
    // Sys in the system-wide list. Listed's two entries make one row, hence three rows in all.
    ASSERT_TRUE(crudiniSet(personalList(), "Addresses", "0", listed));
    ASSERT_TRUE(crudiniSet(personalList(), "Addresses", "1", "Spare@srv-s:10.0.0.22:3000:3001"));
    writeHubList({listed});
    ASSERT_TRUE(crudiniSet("/etc/xdg/Halvane/ClassroomServerList.ini", "addresses", "1", "Sys@host1:10.0.0.5:3000:3001"));
    DesktopConnectionDialog dialog(window.get());
    ASSERT_TRUE(opened(dialog, 3));
    // Asked for a section without a key, crudini prints the key names one per line. The tests use
    // this to see that an edit keeps its key and that a removal takes the right one.
    auto personalKeys = [] {
        return QString::fromStdString(settingstest::crudini(personalList(), "Addresses")).split('\n', Qt::SkipEmptyParts);
    };
    auto personal = [](const char* key) { return QString::fromStdString(settingstest::crudini(personalList(), "Addresses", key)); };

    // Selection rule: only an unchecked personal row can be edited or removed.
    struct Pick {
        const char* row;
        bool enabled;
    };
    for (const Pick& p : {Pick{"Sys", false}, Pick{"Listed", false}, Pick{"Spare", true}}) {
        // Column 2 selects the row without touching its check box, which matters because the check
        // state is part of the rule being tested.
        clickCell(dialog, rowNamed(dialog, p.row), 2);
        EXPECT_EQ(action(dialog, "remove_personal_address")->isEnabled(), p.enabled) << p.row;
        EXPECT_EQ(action(dialog, "edit_personal_address")->isEnabled(), p.enabled) << p.row;
    }

    QList<Box> seen;
    answerNextBox(QMessageBox::Ok, &seen);
    clickCell(dialog, rowNamed(dialog, "Sys"), 2, true);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.at(0).title, "Edit hub");
    EXPECT_EQ(seen.at(0).text, "This hub cannot be edited.");

    // A listed personal server stays, also once unchecked.
    clickCell(dialog, rowNamed(dialog, "Listed"), 0);
    ASSERT_EQ(dialog.model()->item(rowNamed(dialog, "Listed"), 0)->checkState(), Qt::Unchecked);
    answerNextBox(QMessageBox::Ok, &seen);
    // The slots are called directly, past the actions that may be disabled, to test the refusal
    // within them. Listed is unchecked by now, but nothing was applied, so it is still in the
    // saved hub list and that decides.
    dialog.on_remove_personal_address_triggered();
    answerNextBox(QMessageBox::Ok, &seen);
    dialog.on_edit_personal_address_triggered();
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen.at(1).text, "This hub is currently selected. You cannot remove it.");
    EXPECT_EQ(seen.at(2).text, "This hub is currently selected. You cannot edit it.");
    EXPECT_EQ(personalKeys(), QStringList({"0", "1"}));

    // Add: the address dialog, its question, and the new row after the refresh.
    onNextModal<AddVirtualHubAddress>([&](AddVirtualHubAddress* add) {
        EXPECT_EQ(add->windowTitle(), "Add a virtual hub");
        add->findChild<QLineEdit*>("name")->setText("New room");
        add->findChild<QLineEdit*>("hostname")->setText("srv-n");
        add->findChild<QLineEdit*>("address")->setText("10.0.0.30");   // srv-n has no name lookup
        add->findChild<QLineEdit*>("hport")->setText("3200");
        add->findChild<QLineEdit*>("dport")->setText("3201");
        // Arranged inside the running dialog, just before Ok, because pressing Ok brings up the
        // question.
        answerNextBox(QMessageBox::Yes, &seen);
        add->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // Returns only after the address dialog has closed, so the new entry can be read at once. Keys
    // 0 and 1 are taken, and the entry lands under 2.
    action(dialog, "add_personal_address")->trigger();
    EXPECT_EQ(personal("2"), "New room@srv-n:10.0.0.30:3200:3201");
    EXPECT_TRUE(dialog.isChanged());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowNamed(dialog, "New room") >= 0 && !QApplication::overrideCursor(); },
                                20000));

    // Edit through a double click on the personal row.
    onNextModal<AddVirtualHubAddress>([&](AddVirtualHubAddress* edit) {
        EXPECT_EQ(edit->windowTitle(), "Edit existing virtual hub");
        EXPECT_EQ(edit->findChild<QLineEdit*>("hostname")->text(), "srv-s");
        edit->findChild<QLineEdit*>("name")->setText("Spare 2");
        answerNextBox(QMessageBox::Yes, &seen);
        edit->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // The handler above must be in place first, as the double click opens the edit dialog and
    // blocks until it is closed.
    clickCell(dialog, rowNamed(dialog, "Spare"), 2, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowNamed(dialog, "Spare 2") >= 0 && !QApplication::overrideCursor(); },
                                20000));
    // An edit replaces the value under its old key 1; it neither adds a key nor moves the others.
    EXPECT_EQ(personalKeys(), QStringList({"0", "1", "2"}));
    EXPECT_EQ(personal("1"), "Spare 2@srv-s:10.0.0.22:3000:3001");

    // Remove: No keeps it, Yes removes it.
    clickCell(dialog, rowNamed(dialog, "New room"), 2);
    answerNextBox(QMessageBox::No, &seen);
    action(dialog, "remove_personal_address")->trigger();
    EXPECT_EQ(seen.last().title, "Remove Address");
    EXPECT_EQ(seen.last().text, "Do you really want to remove New room from your personal address list ?");
    EXPECT_EQ(personalKeys().size(), 3);
    answerNextBox(QMessageBox::Yes, &seen);
    // The row is still selected after the first answer of No, so the same action can be triggered
    // again without another click.
    action(dialog, "remove_personal_address")->trigger();
    EXPECT_EQ(personalKeys(), QStringList({"0", "1"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowNamed(dialog, "New room") < 0 && !QApplication::overrideCursor(); },
                                20000));
    // Adding, editing and removing personal entries leaves the hub list alone. The cleared check
    // mark of Listed has not reached it either, since Apply was never pressed.
    EXPECT_EQ(readHubList(), QStringList({listed}));
}

TEST_F(ConnectionsDialog, TheRescanFileIsTouchedButNeverThroughALink)
{
    ageRescanFile();
    DesktopConnectionDialog::forcePnp();
    EXPECT_TRUE(rescanRequested());

    // A link planted at the name is left alone, and so is what it points to.
    ASSERT_EQ(unlink(nuvra::kPnpTouchFile), 0);
    const QString target = ManagerDesktop::instance().scratch() + "/target";
    QFile::remove(target);
    // The link points to a file that does not exist yet. Opening it with permission to create
    // would make the target, so its absence afterwards shows that the link was not followed.
    ASSERT_EQ(symlink(target.toLocal8Bit().constData(), nuvra::kPnpTouchFile), 0);
    DesktopConnectionDialog::forcePnp();
    EXPECT_FALSE(QFile::exists(target));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Second half of the check: now the target exists, and its time is set to a known old value so
    // that a touch through the link would show.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, target.toLocal8Bit().constData(), old, 0), 0);
    DesktopConnectionDialog::forcePnp();
    struct stat st {};
    ASSERT_EQ(stat(target.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    // Removes the link, not its target, and leaves the name free for the next step.
    unlink(nuvra::kPnpTouchFile);

    // Made like touch makes it when missing; nothing reported when it cannot be.
    DesktopConnectionDialog::forcePnp();
    // lstat does not follow links, so this proves that a regular file was made at the name itself.
    ASSERT_EQ(lstat(nuvra::kPnpTouchFile, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    unlink(nuvra::kPnpTouchFile);
    // A directory in the file's place cannot be opened for writing. The call merely has to return
    // quietly, and the directory is removed so that later tests find the name free.
    ASSERT_EQ(mkdir(nuvra::kPnpTouchFile, 0755), 0);
    DesktopConnectionDialog::forcePnp();
    rmdir(nuvra::kPnpTouchFile);
}

} // namespace
