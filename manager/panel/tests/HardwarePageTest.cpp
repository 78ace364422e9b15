// The Hardware and Pens tabs in the real main window, against the real client
// library and service with the boards and the hub played on the simulated bus.
// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QDialog>
#include <QTimer>
#include <QTreeView>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>

#include "NuvraBoardInfo.h"
#include "PageScript.h"
#include "PanelOnBus.h"
#include "PenPairingWidget.h"
#include "PtyBoard.h"
#include "SuitePrograms.h"
#include "Tirnel.h"
#include "aboutwidget.h"
#include "mgrwidget.h"
#include "penwidget.h"

namespace {

using namespace panelonbus;
using HardwarePage = PanelOnBus;

// Walks one plain board and one hub through the Hardware tab from start to end: tree rows, the
// show-all rows, the buttons for each selected row, and then the commands that reach the bus.
// Later steps rely on earlier ones, since turning on show-all moves the listed boards to the row
// numbers used for selecting afterwards.
TEST_F(HardwarePage, TreeOfABoardAndAHubWithItsWirelessDevices)
{
    addBoard(1, 6800, "V2.10");
    addHub(2, 6801);
    mgrwidget window;
    window.show();
    enumerate(window, 2);
    ASSERT_EQ(window.devices.size(), 2);
    auto* page = window.hardwarePage;
    QAbstractItemModel* model = page->deviceTree->model();
    ASSERT_EQ(model->rowCount(), 2);
    // Rows are looked up by version number, 210 for V2.10 and 510 for V5.10, so the test does not
    // depend on which of the two is enumerated first.
    const int boardRow = rowOf(window, 210);
    const int hubRow = rowOf(window, 510);
    EXPECT_EQ(cell(model, boardRow, 0), QStringLiteral("NuvraBoard"));
    EXPECT_EQ(cell(model, boardRow, 1), QStringLiteral("V2.10 Build 0"));
    EXPECT_EQ(cell(model, boardRow, 2), QStringLiteral("USB"));
    EXPECT_FALSE(cell(model, boardRow, 3).isEmpty());
    EXPECT_EQ(cell(model, hubRow, 0), QStringLiteral("NuvraHub"));
    EXPECT_EQ(cell(model, hubRow, 1), QStringLiteral("V5.10 Build 123"));

    // Below the hub: the voting devices' count, then the two listed boards.
    const QModelIndex hub = model->index(hubRow, 0);
    // An assertion rather than an expectation, because the cells read next exist only if all three
    // child rows do.
    ASSERT_EQ(model->rowCount(hub), 3);
    EXPECT_EQ(cell(model, 0, 0, hub), QStringLiteral("NuvraVote"));
    EXPECT_EQ(cell(model, 0, 5, hub), QStringLiteral("3 Registered"));
    EXPECT_EQ(cell(model, 0, 2, hub), QStringLiteral("Wireless"));
    EXPECT_EQ(cell(model, 1, 0, hub), QStringLiteral("NuvraBoard"));
    EXPECT_EQ(cell(model, 1, 1, hub), QStringLiteral("V8.07 Build 4"));
    // The ID shown here is the first listed board's; the unregister command further down must
    // carry the same ID in another digit order.
    EXPECT_EQ(cell(model, 1, 5, hub), QStringLiteral("00009abc12345678"));
    EXPECT_EQ(cell(model, 2, 1, hub), QStringLiteral("V8.00 Build 0"));
    EXPECT_EQ(cell(model, 2, 5, hub), QStringLiteral("0000002a"));
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("duplicateWarning"))->text().isEmpty());

    // Show-all adds a count row for every other kind; the 5.10 hub gets none
    // for the newer expression devices.
    page->showAllWireless->click();
    // The click must also be stored in the manager's settings, not just change the tree on screen.
    EXPECT_EQ(readManagerSetting(QStringLiteral("showAllWirelessDevices")).toBool(), true);
    // The hub's index is fetched anew because a QModelIndex must not be kept across changes to its
    // model, and the click has just changed the rows below the hub.
    const QModelIndex hubAgain = model->index(rowOf(window, 510), 0);
    QStringList kinds;
    for (int i = 0; i < model->rowCount(hubAgain); ++i)
        kinds << cell(model, i, 0, hubAgain);
    // With the count rows added, the two listed boards move from rows 1 and 2 to rows 4 and 5. The
    // cases and clicks below select row 4 for that reason.
    EXPECT_EQ(kinds, (QStringList{"NuvraVote", "NuvraExpression", "NuvraSlate 60", "NuvraSlate", "NuvraBoard",
                                  "NuvraBoard", "NuvraRemote"}));
    EXPECT_EQ(cell(model, 1, 5, hubAgain), QStringLiteral("0 Registered"));

    window.mainTab->setCurrentIndex(0);
    QTest::qWait(100);
    saveShot(&window, QStringLiteral("hardware.png"));

    // Buttons by selected row.
    struct Case {
        QModelIndex row;
        bool upgrade, unregister, reset;
        const char* unregisterText;
    };
    // The indexes are taken once for all cases, which works only while selecting a row leaves the
    // tree's rows as they are.
    const Case cases[] = {
        {model->index(rowOf(window, 210), 0), true, false, false, nullptr},
        {hubAgain, true, false, true, nullptr},
        {model->index(0, 0, hubAgain), true, false, false, "Register"},   // 3 votes: kind 6, not a board
        {model->index(4, 0, hubAgain), true, true, false, "Unregister"},  // a listed board
    };
    for (const Case& c : cases) {
        select(page, c.row);
        EXPECT_EQ(page->upgrade->isEnabled(), c.upgrade) << c.row.row();
        EXPECT_EQ(page->unregisterWX7->isEnabled(), c.unregister) << c.row.row();
        EXPECT_EQ(page->resetHub->isEnabled(), c.reset) << c.row.row();
        if (c.unregisterText && c.row.row() == 4) {
            EXPECT_EQ(page->unregisterWX7->text(), QString::fromLatin1(c.unregisterText));
        }
    }

    // Upgrade passes a listed board's kind; Unregister sends its ID after Yes.
    QSignalSpy upgrades(page, &aboutwidget::upgradeDevice);
    // Selects the first listed board again, as the loop above need not leave the wanted row to
    // chance when its cases are reordered.
    select(page, model->index(4, 0, hubAgain));
    // The main window opens its firmware dialog for it: whatever it shows is closed.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        }
    });
    // A modal dialog keeps click() from returning while its own event loop runs, so the closing
    // has to come from a timer started beforehand. The timer repeats every 50 ms, which also
    // handles a second dialog opened after the first.
    closer.start(50);
    page->upgrade->click();
    // Stopped before the questions below, or the timer could reject them before the prepared
    // answer is given.
    closer.stop();
    ASSERT_EQ(upgrades.count(), 1);
    // The signal's second argument is the kind of the selected wireless device, here 8 for a
    // listed board.
    EXPECT_EQ(upgrades.first().at(1).toInt(), 8);

    // The answer is prepared before the click because the click blocks until the question is
    // closed. After No, the command must stay absent for the whole 300 ms.
    answerNextDialog([](QWidget* box) { clickButton(box, QMessageBox::No); });
    page->unregisterWX7->click();
    EXPECT_FALSE(player.waitForWrite(2, ":RD123456789abc\r", 300));
    // The row is selected again through indexes taken from the current tree, not through hubAgain
    // from before the dialogs.
    select(page, model->index(4, 0, model->index(rowOf(window, 510), 0)));
    answerNextDialog([](QWidget* box) { clickButton(box, QMessageBox::Yes); });
    page->unregisterWX7->click();
    // The digits are regrouped for the command: the tree shows 00009abc12345678, while the command
    // sends the lower eight digits 12345678 first and then 9abc without its leading zeros.
    EXPECT_TRUE(player.waitForWrite(2, ":RD123456789abc\r", 2000));
    EXPECT_TRUE(player.waitForWrite(2, ":VE\r", 2000));

    // Reset acts on the hub itself, so the top-level row is selected; a child row leaves the
    // button disabled, as the cases above check.
    select(page, model->index(rowOf(window, 510), 0));
    answerNextDialog([](QWidget* box) { clickButton(box, QMessageBox::Yes); });
    page->resetHub->click();
    EXPECT_TRUE(player.waitForWrite(2, ":CS99\r", 2000));
}

// The warning's advice fits the boards that share the ID: only V3.xx boards
// are renumbered by a double click on their ID.
TEST_F(HardwarePage, TwoServiceBoardsWithOneIdAreWarnedOf)
{
    // The advice must occur in the warning and notSaid must not. The second check catches a
    // warning that joins the advice of two cases.
    struct Case {
        const char* first;
        const char* second;
        const char* advice;
        const char* notSaid;
    } cases[] = {
        {"V3.05", "V3.05", "Double click on the ID of the board you want to renumber.", "connect only one"},
        {"V2.10", "V2.10", "Only NuvraBoard V3 boards (firmware V3.xx) can be renumbered here: connect only one",
         "Double click"},
        {"V3.05", "V2.10", "Double click on the ID of a NuvraBoard V3 (firmware V3.xx) to renumber it",
         "the board you want to renumber"},
    };
    // V3.xx boards answer their family's questions (a serial number of their
    // own, the revision, pen type 1): unanswered, each costs the library's
    // identification seconds of waiting.
    const auto answers = [](const char* version, int location) {
        // The character after the V is the major version, so V3.05 gets the extra answers and
        // V2.10 an empty rule list.
        if (version[1] != '3')
            return std::vector<Rule>{};
        // The serial reply is six fixed bytes, then the location as one byte and a closing zero.
        // The location makes the two boards' serial numbers differ, so that the ID is what they
        // share. Lengths are given explicitly because the data is binary.
        return std::vector<Rule>{{":SN\r", {packet(std::string("i\x12\x34\x56\x78\x9a", 6) + char(location) + '\0')}},
                                 {":QR\r", {packet("2123")}},
                                 {":VG\r", {packet(std::string("i\x01", 2))}}};
    };
    // Each round uses two new locations, 1 and 2, then 3 and 4, then 5 and 6, while the device
    // numbers 6800 and 6801 are used again every time.
    int location = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.first) + " and " + k.second);
        addBoard(location, 6800, k.first, answers(k.first, location));
        addBoard(location + 1, 6801, k.second, answers(k.second, location + 1));
        {
            // The window lives in an inner block so that it is destroyed before its boards are
            // removed from the bus.
            mgrwidget window;
            enumerate(window, 2);
            ASSERT_EQ(window.devices.size(), 2);
            // Holds for the mixed pair too: V3.05 answers with its pen type and V2.10 has no such
            // rule, yet both must end with the same value.
            EXPECT_EQ(window.devices.at(0).penType, window.devices.at(1).penType);
            QLabel* warning = window.hardwarePage->duplicateWarning;
            // isVisibleTo asks whether the label would show if the page did, so the check does not
            // depend on the window being on the screen.
            EXPECT_TRUE(warning->isVisibleTo(window.hardwarePage));
            EXPECT_TRUE(warning->text().startsWith(QStringLiteral("Some of your boards share the same ID.")));
            EXPECT_TRUE(warning->text().contains(QString::fromUtf8(k.advice))) << warning->text().toStdString();
            EXPECT_FALSE(warning->text().contains(QString::fromUtf8(k.notSaid))) << warning->text().toStdString();
            // The picture is taken only on request. The first location of the round goes into its
            // name, giving 1, 3 and 5, so the rounds do not overwrite each other.
            if (qEnvironmentVariableIsSet("NUVRA_SCREENSHOT_DIR")) {
                window.show();
                EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
                window.grab().save(qEnvironmentVariable("NUVRA_SCREENSHOT_DIR") +
                                   QStringLiteral("/hardware_duplicate_%1.png").arg(location));
            }
        }
        for (int l : {location, location + 1})
            ASSERT_TRUE(player.send("remove " + std::to_string(l)));
        // Both device files must be gone before the next round adds boards under the same numbers;
        // otherwise the next window could enumerate a leftover.
        ASSERT_TRUE(waitUntil(5000, [] {
            return !boardclient::exists(boardclient::deviceFile(6800)) && !boardclient::exists(boardclient::deviceFile(6801));
        }));
        location += 2;
    }
}

// Drives one real board's instance through pen pairing, the battery message, renumbering and
// renaming. Some steps go through the simulated bus, others call the page's slots directly, where
// waiting or a second kind of board would otherwise be needed.
TEST_F(HardwarePage, PenPacketsPairingBatteryRenumberAndRename)
{
    addBoard(1, 6800, "V2.10");
    mgrwidget window;
    enumerate(window, 1);
    ASSERT_EQ(window.devices.size(), 1);
    auto* page = window.hardwarePage;
    const int instance = int(window.devices.first().instance);

    // Add Pens twice within a second: the stop is refused, one ":BT1".
    page->currentInstance = instance;
    page->bindPens->setEnabled(true);
    page->bindPens->click();
    page->bindPens->click();
    // The button is checkable, so the second click alone would uncheck it. It must be put back to
    // checked, or the page would show pairing as ended while the board goes on.
    EXPECT_TRUE(page->bindPens->isChecked());
    EXPECT_EQ(page->bindPens->text(), QStringLiteral("Finish"));
    EXPECT_TRUE(player.waitForWrite(1, ":BT1\r", 2000));
    const auto writes = player.writes(1);
    // waitForWrite only proves that the command came at least once; the count over all writes
    // proves that the refused second click sent nothing more.
    EXPECT_EQ(std::count(writes.begin(), writes.end(), ":BT1\r"), 1);

    // The board's packets drive the indicator.
    ASSERT_TRUE(player.send("in 1 1 " + boardclient::hex(std::string("\x03\x3c\x31", 3))));
    // The condition runs the event loop itself, so that packets which have arrived can reach the
    // widgets while the test thread is polling.
    ASSERT_TRUE(waitUntil(5000, [&] {
        QCoreApplication::processEvents();
        return page->pairingIndicator->isPairing();
    }));
    ASSERT_TRUE(player.send("in 1 1 " + boardclient::hex(std::string("\x03\x3d\x31", 3))));
    ASSERT_TRUE(waitUntil(5000, [&] {
        QCoreApplication::processEvents();
        return page->pairingIndicator->textLabel->text() == QStringLiteral("1 Pen Added");
    }));
    window.show();
    window.mainTab->setCurrentIndex(0);
    QTest::qWait(100);
    saveShot(&window, QStringLiteral("hardware-pairing.png"));

    // A rebuild while pairing ends it on the board too.
    page->onHardwareChange();
    EXPECT_FALSE(page->bindingPens);
    EXPECT_FALSE(page->bindPens->isChecked());
    // Unchecking the button is not enough: without the stop command the board would stay in
    // pairing mode with no control on the page showing it.
    EXPECT_TRUE(player.waitForWrite(1, ":BT0\r", 2000));

    // The battery message, at most once while its minute runs.
    const QString low = QStringLiteral("One of the pen batteries is low.");
    const QByteArray battery("\x03\x3e\x00", 3);
    // From here the packets are handed straight to the page's slot, with no bus in between, so
    // each result can be checked on the very next line.
    page->onDataReceived(instance, battery, 3);
    EXPECT_EQ(window.statusBar()->currentMessage(), low);
    // Clearing the text makes a repeated message visible to the test: if either of the next two
    // packets showed it again, the status bar would no longer be empty.
    window.statusBar()->clearMessage();
    page->onDataReceived(instance, battery, 3);
    page->onDataReceived(instance, QByteArray("\x04\x3e\x00\x00", 4), 4);
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(page->penBatteryMessageTimer.isActive());
    EXPECT_EQ(page->penBatteryMessageTimer.interval(), 60000);
    // Calls the timer's slot directly instead of waiting 60 seconds. Afterwards the same packet
    // must bring the message back.
    page->onPenBatteryMessageTimer();   // the minute is over
    page->onDataReceived(instance, battery, 3);
    EXPECT_EQ(window.statusBar()->currentMessage(), low);

    // A family-3 row renumbers; a Bluetooth row is renamed with only its
    // printable characters, cut to 20.
    _NUVRA_DEVICE_INFO record{};
    // The record is made up, but it borrows the real board's instance, so commands for its row
    // still arrive at location 1. Version 310 makes it family 3, although the board on the bus is
    // a V2.10.
    record.deviceSubClass = 2;
    record.versionNumber = 310;
    record.versionLetter = 'V';
    record.instance = static_cast<uint32_t>(instance);
    const QModelIndex renumbered = page->insertData(record, {});
    // The entered 3 is sent as two digits, giving :UR03.
    answerNextDialog([](QWidget* d) { enterText(d, QStringLiteral("3")); });
    // Column 4 holds the ID, and renumbering starts from a double click on that cell; the rename
    // further down starts from column 0, the name.
    page->onDoubleClicked(renumbered.siblingAtColumn(4));
    EXPECT_TRUE(player.waitForWrite(1, ":UR03\r", 2000));

    // The same record is turned into a Bluetooth row by its subclass; the version fields keep
    // their values.
    record.deviceSubClass = 1;
    std::strcpy(record.name, "/dev/bluetooth0");
    const QModelIndex renamed = page->insertData(record, {});
    answerNextDialog([](QWidget* d) { enterText(d, QString::fromUtf8("Room\r\n 12\x01 ÄBoard\u20ac with a long name")); });
    page->onDoubleClicked(renamed);
    // Worked through: the line break, the 01 byte and the euro sign are dropped first, leaving
    // "Room 12 ÄBoard with a long name". The first 20 characters end in a space, which is trimmed,
    // so 19 remain. Cutting before dropping would give a shorter name. The Ä is kept and sent as
    // one Latin-1 byte.
    const std::string expected = std::string(":WN") + QStringLiteral("Room 12 ÄBoard with").toLatin1().toStdString() + "\r";
    EXPECT_TRUE(player.waitForWrite(1, expected, 2000));
    // The row must show the cleaned name that was sent, not the text that was typed.
    EXPECT_EQ(renamed.data().toString(), QStringLiteral("Room 12 ÄBoard with"));
}

// Checks that enumeration alone makes the stored pen settings go out to the device, and then that
// changes made on the page reach the device, the settings and the labels.
TEST_F(HardwarePage, PensPageSendsItsSettingsAfterEachEnumeration)
{
    addHub(1, 6800);
    mgrwidget window;
    enumerate(window, 1);
    ASSERT_EQ(window.devices.size(), 1);
    // Each command is waited for separately, so their order is not checked.
    for (const char* command : {":IP0\r", ":PB120\r", ":PB220\r", ":PN11\r", ":PN21\r", ":PN31\r"})
        EXPECT_TRUE(player.waitForWrite(1, command, 3000)) << command;
    auto* pens = window.findChild<penwidget*>();
    ASSERT_NE(pens, nullptr);
    auto* twoFinger = pens->findChild<QCheckBox*>(QStringLiteral("twoFingerScroll"));
    EXPECT_TRUE(twoFinger->isEnabled());
    EXPECT_TRUE(pens->findChild<QWidget*>(QStringLiteral("studentpen"))->isVisibleTo(pens));
    EXPECT_EQ(pens->findChild<QLabel*>(QStringLiteral("doubleClickDistanceLabel"))->text(),
              QStringLiteral("Click Twice Within 2 Pixels."));

    // The student pen box stores its mode and tells every device.
    auto* student = pens->findChild<QCheckBox*>(QStringLiteral("disableStudent"));
    window.show();
    window.mainTab->setCurrentIndex(3);
    QTest::qWait(100);
    student->click();
    // The enumeration sent :PN21; one click on the box turns the final digit to 0.
    EXPECT_TRUE(player.waitForWrite(1, ":PN20\r", 3000));
    // The slot is called directly with the new state, so this checks what is stored, not the box's
    // own click.
    pens->on_enableTouch_clicked(false);
    EXPECT_EQ(readManagerSetting(QStringLiteral("Enable Touch")).toBool(), false);
    auto* slider = pens->findChild<QSlider*>(QStringLiteral("doubleClickDistance"));
    slider->setValue(30);
    // The distance stops at 20: asking for 30 gives 20, and the label must name the value in force
    // rather than the one asked for.
    EXPECT_EQ(slider->value(), 20);
    EXPECT_EQ(pens->findChild<QLabel*>(QStringLiteral("doubleClickDistanceLabel"))->text(),
              QStringLiteral("Click Twice Within 20 Pixels."));
    saveShot(&window, QStringLiteral("pens.png"));
}

// Plays a Bluetooth board on a pseudo-terminal. The service opens it through a link, asks for its
// name and offers a device file; the window then lists the board under that name and sends a new
// one back over the same line.
TEST_F(HardwarePage, BluetoothBoardOnAPtyIsNamedByItsOwnAnswerAndRenamed)
{
    const std::string link = ManagerDesktop::instance().home().toStdString() + "/Board-COM";
    nuvratest::PtyBoard board(link);
    board.setReply('V');
    // The length 13 is explicit because the text holds a zero byte: WR, the six characters of the
    // name, the zero and four more characters. Without it the string would end at the zero and the
    // cut could not be tested.
    board.answer(":WR\r", nuvratest::serialMessage(std::string("WRRoom 7\0junk", 13)));
    ASSERT_TRUE(player.send("add bluetooth 45 " + link));
    // The window is created only after the service has made the device file, so the enumeration
    // has a board to find.
    ASSERT_TRUE(waitUntil(20000, [] { return boardclient::exists("/tmp/nuvraboard/nuvraboard6800_bluetooth"); }));
    mgrwidget window;
    enumerate(window, 1);
    ASSERT_EQ(window.devices.size(), 1);
    auto* page = window.hardwarePage;
    QAbstractItemModel* model = page->deviceTree->model();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(cell(model, 0, 0), QStringLiteral("Room 7")) << "the name ends at its zero byte";
    EXPECT_EQ(cell(model, 0, 1), QStringLiteral("V2.05 Build 0"));
    EXPECT_EQ(cell(model, 0, 2), QStringLiteral("Bluetooth"));
    EXPECT_GE(board.count(":WR\r"), 1);
    window.show();
    window.mainTab->setCurrentIndex(0);
    QTest::qWait(100);
    saveShot(&window, QStringLiteral("hardware-bluetooth.png"));
    select(page, model->index(0, 0));
    EXPECT_FALSE(page->upgrade->isEnabled()) << "no upgrade over a serial line";

    answerNextDialog([](QWidget* d) { enterText(d, QStringLiteral("Lab\t2")); });
    page->onDoubleClicked(model->index(0, 0));
    // The tab is dropped from the typed name, so Lab, tab, 2 is sent as Lab2. The count must be
    // exactly one, which also rules out a repeated rename command.
    EXPECT_TRUE(waitUntil(3000, [&] { return board.count(":WNLab2\r") == 1; })) << board.received();
    EXPECT_EQ(cell(model, 0, 0), QStringLiteral("Lab2"));
}

// Adds one HID board per round under the same location and number, and checks its row, its parsed
// record and which buttons the page offers for its vendor and product IDs.
TEST_F(HardwarePage, HidBoardsAreDescribedByTheirQ0AnswerThroughTheService)
{
    // The ids are vendor and product in hexadecimal. The same vendor with product c gets System
    // Tools and with product a the pen buttons; an unlisted pair gets neither.
    const struct {
        const char* ids;
        const char* text;
        bool systemTools, pens;
    } boards[] = {
        {"d48 c", "Optical Board", true, false},
        {"d48 a", "Touch Board", false, true},
        {"1234 5678", "Other Board", false, false},
    };
    for (const auto& b : boards) {
        SCOPED_TRACE(b.ids);
        addHidBoard(1, 6800, b.ids, b.text);
        mgrwidget window;
        enumerate(window, 1);
        ASSERT_EQ(window.devices.size(), 1);
        auto* page = window.hardwarePage;
        QAbstractItemModel* model = page->deviceTree->model();
        ASSERT_EQ(model->rowCount(), 1);
        EXPECT_EQ(cell(model, 0, 0), QString::fromLatin1(b.text));
        EXPECT_EQ(cell(model, 0, 2), QStringLiteral("USB"));
        // The board's serial text is empty (its answer begins with a zero
        // byte): an empty Serial Number, and the pairs after it still read.
        EXPECT_EQ(cell(model, 0, 1), QStringLiteral("V2.1.0"));
        EXPECT_EQ(cell(model, 0, 5), QString());
        // Records are kept by tree row, and the single board is row 0. Checking this first keeps
        // value(0) below from silently returning an empty record.
        ASSERT_TRUE(page->deviceRecords.contains(0));
        QHash<QString, QString> pairs;
        NuvraBoardInfo::parseAdditionalDeviceInfo(QString::fromLatin1(page->deviceRecords.value(0).deviceText), pairs);
        // Presence and value are checked apart, since value() also returns an empty string for a
        // key that is missing.
        EXPECT_TRUE(pairs.contains(QStringLiteral("hwsn")));
        EXPECT_EQ(pairs.value(QStringLiteral("hwsn")), QString());
        EXPECT_EQ(pairs.value(QStringLiteral("xp")), QStringLiteral("2")) << page->deviceRecords.value(0).deviceText;
        // Buttons that do not apply to the board are hidden, not merely disabled, so visibility is
        // what is compared.
        EXPECT_EQ(page->systemTools->isVisibleTo(page), b.systemTools);
        EXPECT_EQ(page->bindPens->isVisibleTo(page), b.pens);
        // The flag is cleared before the joins so that the answering threads can finish. They must
        // be joined before the list is cleared, because destroying a joinable std::thread ends the
        // program.
        answering = false;
        for (std::thread& t : hidAnswers)
            t.join();
        hidAnswers.clear();
        ASSERT_TRUE(player.send("remove 1"));
        // The next round adds a board under number 6800 again, so the old device file has to
        // disappear first.
        ASSERT_TRUE(waitUntil(5000, [] { return !boardclient::exists("/tmp/nuvraboard/nuvraboard6800_hid"); }));
    }
}

// With no wireless board registered, the count row's button reads Register and starts a separate
// program. The test puts a small script in that program's place and watches for the file it
// creates.
TEST_F(HardwarePage, RegisterStartsThePairingProgramAndSendsNothing)
{
    const std::string hiReply = packet(std::string("w\x0a\x0b\x0c" "x0123", 9));
    // The one question :HI is answered with two packets, the acknowledgement and then the hub's
    // data.
    addBoard(1, 6800, "V5.10", {{":HI\r", {packet("2OK"), hiReply}}});
    // Set before the window is built, as the row with the count of 0 boards appears only when all
    // wireless kinds are shown.
    writeManagerSetting(QStringLiteral("showAllWirelessDevices"), true);
    const QString programs = ManagerDesktop::instance().scratch() + QStringLiteral("/wizard");
    QDir().mkpath(programs);
    const QString marker = programs + QStringLiteral("/started");
    QFile script(programs + QStringLiteral("/wx7register"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The marker's path is quoted in the script so that a space in the scratch directory does not
    // split it.
    script.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toLocal8Bit());
    script.close();
    // Without the owner's execute permission the script could not be started as a program.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SuitePrograms::setDirectory(programs);

    mgrwidget window;
    enumerate(window, 1);
    ASSERT_EQ(window.devices.size(), 1);
    auto* page = window.hardwarePage;
    QAbstractItemModel* model = page->deviceTree->model();
    const QModelIndex hub = model->index(0, 0);
    QModelIndex boards;
    // The row is searched by name because its position depends on which other kinds the hub lists.
    // No board is registered, so the count row is the one that matches.
    for (int i = 0; i < model->rowCount(hub); ++i)
        if (cell(model, i, 0, hub) == QStringLiteral("NuvraBoard"))
            boards = model->index(i, 0, hub);
    ASSERT_TRUE(boards.isValid());
    EXPECT_EQ(cell(model, boards.row(), 5, hub), QStringLiteral("0 Registered"));
    select(page, boards);
    EXPECT_TRUE(page->unregisterWX7->isEnabled());
    EXPECT_EQ(page->unregisterWX7->text(), QStringLiteral("Register"));
    EXPECT_EQ(page->unregisterWX7->toolTip(), QStringLiteral("Register wireless NuvraBoard."));
    // The writes are counted just before the click, leaving out the traffic of the enumeration.
    // The same count after the marker appears shows that the page sent the device nothing.
    const size_t before = player.writes(1).size();
    page->unregisterWX7->click();
    EXPECT_TRUE(waitUntil(5000, [&] { return QFile::exists(marker); }));
    EXPECT_EQ(player.writes(1).size(), before);
    // The program directory and the settings outlive the window, so they are put back for the
    // tests that run later in the same process.
    SuitePrograms::setDirectory(QString());
    clearManagerSettings();
}

// Puts a plain widget in place of the diagnostics window, so the page's handling of that window
// can be tested without loading web pages.
TEST_F(HardwarePage, SystemToolsOpensOneDiagnosticsWindowWithThePageAsParent)
{
    mgrwidget window;
    auto* page = window.hardwarePage;
    // Static variables can be used by the factory below without a capture.
    static int built = 0;
    static QString openedPage;
    aboutwidget::createTirnel = [](QWidget* parent, const QString& first, const QString&, unsigned int,
                                   unsigned int) -> QWidget* {
        ++built;
        openedPage = first;
        return new QWidget(parent);
    };
    page->on_systemTools_clicked();
    // The second call must reuse the open window: the factory may run only once.
    page->on_systemTools_clicked();
    ASSERT_NE(page->tirnelWindow, nullptr);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(openedPage, QStringLiteral("systemtools"));
    EXPECT_EQ(page->tirnelWindow->parentWidget(), page);
    EXPECT_TRUE(page->tirnelWindow->windowFlags() & Qt::Dialog);
    EXPECT_TRUE(page->tirnelWindow->isVisible());
    EXPECT_EQ(page->getMgrWrapper(), window.getWrapper());
    page->onTirnelClosing();
    // The page has to forget the window when it closes, or the next click would use a pointer to a
    // closed window instead of building a new one.
    EXPECT_EQ(page->tirnelWindow, nullptr);
    EXPECT_TRUE(window.isVisible());
    // The factory is a static member shared by all pages; the next test needs it empty to get the
    // real window.
    aboutwidget::createTirnel = nullptr;
}

// System Tools from a manager running as root, with nothing in the
// environment about WebEngine's sandbox: the real diagnostics window opens,
// its pages run (here the board is not on the HID link, so its page says so),
// the views stay on the installed pages, and the manager goes on.
TEST_F(HardwarePage, SystemToolsAsRootOpensTheWindowAndTheManagerLivesOn)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root: the sandbox question arises only there";
    // Both variables are removed before the window exists, so the program has to deal with the
    // sandbox by itself rather than through what the test's environment says.
    unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // The log is captured from the start because the refusals and the sandbox notice are checked
    // by counting log lines.
    qttest::captureLog(true);
    addHidBoard(1, 6800, "d48 c", "Optical Board");
    mgrwidget window;
    window.show();
    enumerate(window, 1);
    ASSERT_EQ(window.devices.size(), 1);
    auto* page = window.hardwarePage;
    select(page, page->deviceTree->model()->index(0, 0));
    ASSERT_TRUE(page->systemTools->isVisibleTo(page));
    ASSERT_TRUE(page->systemTools->isEnabled());
    page->systemTools->click();

    // The cast proves that the real diagnostics class was built, not the plain widget of the test
    // before.
    auto* tirnel = qobject_cast<Tirnel*>(page->tirnelWindow);
    ASSERT_NE(tirnel, nullptr);
    EXPECT_TRUE(tirnel->isVisible());
    EXPECT_EQ(tirnel->windowTitle(), QStringLiteral("System Tools"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tirnel->pageView()->url().fileName() == "disconnected.html"; }, 20000));
    // The address can change before the document is ready, so the scripts below wait for the page
    // to finish loading.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return corveltest::pageScript(tirnel->pageView(), "document.readyState", 2000) == "complete"; }, 20000));
    EXPECT_EQ(corveltest::pageScript(tirnel->pageView(), "String(typeof window.tirnel)"), QStringLiteral("object"));
    saveShot(tirnel, QStringLiteral("systemtools-as-root.png"));

    // Nothing outside the installed pages: other files, the web, new windows.
    EXPECT_EQ(corveltest::pageScript(tirnel->pageView(), "String(window.open('file:///etc/passwd'))"),
              QStringLiteral("null"));
    for (const char* outside : {"file:///etc/passwd", "http://127.0.0.1:9/"}) {
        // Setting the location only asks for a navigation; the refusal comes later and is seen in
        // the log. The trailing 1 gives the script a plain value to return.
        corveltest::pageScript(tirnel->pageView(), QStringLiteral("location.href = '%1'; 1").arg(outside));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return qttest::loggedContaining(std::string("navigation refused: \"") + outside) == 1; }, 10000))
            << outside;
        // Checked for each address in turn, so that a refused navigation also leaves the page in
        // place for the next script.
        EXPECT_EQ(tirnel->pageView()->url().fileName(), QStringLiteral("disconnected.html")) << outside;
    }
    EXPECT_FALSE(tirnel->pageView()->settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
    EXPECT_EQ(qttest::loggedContaining("running as root, the web views run without Chromium's sandbox"), 1u);

    tirnel->close();
    // Closing the real window must clear the page's pointer as well, which the previous test
    // checked by calling the slot itself.
    EXPECT_EQ(page->tirnelWindow, nullptr);
    EXPECT_TRUE(window.isVisible());
    // The manager still works: it enumerates again.
    enumerate(window, 1);
    EXPECT_EQ(window.devices.size(), 1);
    qttest::releaseLog();
}

// Needs no bus: every case builds a record, puts its row and data into the page by hand and checks
// the buttons after selecting it.
TEST(HardwareButtons, HidBoardRecordsByTypeAndBluetoothModule)
{
    mgrwidget window;   // no enumeration: the rows are made by the test
    auto* page = window.hardwarePage;
    // For 28e1:b002 the pen buttons depend on the Bluetooth version in the description: 2.1 and
    // 3.0 pass, with or without a v, while 1.9, a bare 2 and the three-part 2.1.3 do not. In the
    // sixth case xt=<2> turns Upgrade off and leaves the pens on.
    const struct {
        const char* text;
        const char* description;
        bool upgrade, systemTools, pens;
    } cases[] = {
        {"len=<40> hid=<true> vid=<28e1> pid=<b002>", "Board (BT v2.1)", true, false, true},
        {"len=<40> hid=<true> vid=<28e1> pid=<b002>", "Board (BT 3.0)", true, false, true},
        {"len=<40> hid=<true> vid=<28e1> pid=<b002>", "Board (BT v1.9)", true, false, false},
        {"len=<40> hid=<true> vid=<28e1> pid=<b002>", "Board (BT 2)", true, false, false},
        {"len=<40> hid=<true> vid=<28e1> pid=<b002>", "Board (BT 2.1.3)", true, false, false},
        {"len=<40> hid=<true> vid=<28e1> pid=<b002> xt=<2>", "Board (BT 2.1)", false, false, true},
        {"len=<40> hid=<true> vid=<0d48> pid=<000c>", "Optical", true, true, false},
        {"len=<40> hid=<true> vid=<2309> pid=<1005>", "Sennic", true, false, true},
    };
    for (const auto& c : cases) {
        // Rebuilds the tree before each case, so the row of the case before does not remain.
        page->onHardwareChange();
        _NUVRA_DEVICE_INFO record{};
        record.deviceSubClass = 2;
        record.instance = 7;
        std::strcpy(record.deviceText, c.text);
        const QModelIndex row = page->insertData(record, {});
        // The record and the description are stored under the row's number, which is where the
        // selection looks them up; insertData alone is not relied on for this.
        page->deviceRecords.insert(row.row(), record);
        page->deviceDescriptions.insert(row.row(), QString::fromLatin1(c.description));
        // Reset to 0 so that the 7 checked at the end can only come from selecting the row.
        page->currentInstance = 0;
        select(page, row);
        EXPECT_EQ(page->upgrade->isEnabled(), c.upgrade) << c.text << c.description;
        EXPECT_EQ(page->systemTools->isEnabled(), c.systemTools) << c.text << c.description;
        EXPECT_EQ(page->bindPens->isEnabled(), c.pens) << c.text << c.description;
        EXPECT_EQ(page->unbindPens->isEnabled(), c.pens) << c.text << c.description;
        EXPECT_EQ(page->currentInstance, 7);
    }
}

// Steps the indicator through its counts and the notice without a window or board. Its two timers
// double as state: a pointer that is set means flashing or a notice in progress, and null means
// neither.
TEST(PenPairingIndicator, CountsFlashAndPensClearedNotice)
{
    PenPairingWidget indicator;
    QSignalSpy complete(&indicator, &PenPairingWidget::penPairingComplete);
    EXPECT_FALSE(indicator.isVisibleTo(nullptr));
    indicator.setCount(0);
    QTimer* flash = indicator.flashTimer;
    ASSERT_NE(flash, nullptr);
    indicator.setCount(0);
    // A repeated count must keep the running timer; a new one each time would restart the flashing
    // and leave the old one behind.
    EXPECT_EQ(indicator.flashTimer, flash);
    indicator.setCount(1);
    EXPECT_EQ(indicator.flashTimer, flash);
    EXPECT_EQ(indicator.textLabel->text(), QStringLiteral("1 Pen Added"));
    indicator.setCount(2);
    // At 2 the flashing ends, but the indicator still counts as pairing until -1 arrives.
    EXPECT_EQ(indicator.flashTimer, nullptr);
    EXPECT_EQ(indicator.textLabel->text(), QStringLiteral("Pairing Compete"));
    EXPECT_TRUE(indicator.isPairing());
    indicator.setCount(2);
    // The signal comes with every count of 2, not just the first, so receivers have to cope with
    // repeats.
    EXPECT_EQ(complete.count(), 2);
    indicator.setCount(5);   // beyond the board's counts: shown, empty, no flash
    EXPECT_TRUE(indicator.isPairing());
    EXPECT_TRUE(indicator.textLabel->text().isEmpty());
    indicator.setCount(-1);
    EXPECT_FALSE(indicator.isPairing());
    EXPECT_TRUE(indicator.isHidden());

    indicator.pensCleared();
    QTimer* notice = indicator.pensClearedTimer;
    ASSERT_NE(notice, nullptr);
    indicator.pensCleared();
    // A second notice while the first is showing reuses its timer, as the flashing does.
    EXPECT_EQ(indicator.pensClearedTimer, notice);
    EXPECT_EQ(indicator.textLabel->text(), QStringLiteral("Pens Cleared"));
    EXPECT_FALSE(indicator.isHidden());
    // Calls the timeout's slot directly instead of waiting for the notice to run out.
    indicator.onPensClearedComplete();
    EXPECT_EQ(indicator.pensClearedTimer, nullptr);
    EXPECT_TRUE(indicator.isHidden());
    indicator.pensCleared();
    // Pairing takes over from a notice still on show: its timer must go, or its end would hide the
    // indicator in the middle of pairing.
    indicator.setCount(0);
    EXPECT_EQ(indicator.pensClearedTimer, nullptr);
    EXPECT_EQ(indicator.textLabel->text(), QStringLiteral("Press and hold the pen nib and side button together to add a pen."));
}

// The stored text replaces the default XSSN.XSSN.XSSN position by position. DP therefore changes
// only the first two characters and gives DPSN.XSSN.XSSN, an empty text gives the whole default,
// and anything past the 14th character is cut off.
TEST(PensPage, PenStateTextsAreReadWithTheDefaultWhereTheyAreShort)
{
    const struct {
        const char* stored;
        const char* read;
    } cases[] = {
        {"XSSN.DPSN.XSSN", "XSSN.DPSN.XSSN"},
        {"", "XSSN.XSSN.XSSN"},
        {"DP", "DPSN.XSSN.XSSN"},
        {"XSSN.D", "XSSN.DSSN.XSSN"},
        {"XSSN.XSSN.XSSN.EXTRA", "XSSN.XSSN.XSSN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(penwidget::completePenState(QString::fromLatin1(c.stored)), QString::fromLatin1(c.read)) << c.stored;
}

// The number of minor digits depends on the size: 512 splits into 5 and 12 with two digits, 7012
// into 7 and 12 with three. Values up to 100, such as 57 and 100 itself, stay whole and get 100 as
// their minor part.
TEST(HardwareTree, VersionSplitAndFamily)
{
    const struct {
        int version, major, minor, digits;
    } cases[] = {{512, 5, 12, 2}, {7012, 7, 12, 3}, {57, 57, 100, 2}, {100, 100, 100, 2}, {12345, 12, 345, 3}};
    for (const auto& c : cases) {
        int value = c.version, minor = 0, digits = 0;
        // The first argument is both input and output: it goes in as the full version and comes
        // back as the major part, hence the copy in value.
        aboutwidget::getMajorMinor(value, minor, digits);
        EXPECT_EQ(value, c.major) << c.version;
        EXPECT_EQ(minor, c.minor) << c.version;
        EXPECT_EQ(digits, c.digits) << c.version;
        EXPECT_EQ(aboutwidget::deviceFamily(static_cast<unsigned int>(c.version)), c.major);
    }
}

} // namespace
