// The add/edit dialog of the personal server list on the manager's desktop:
// the typed fields as a table of cases, message boxes answered as a user would.
#include "AddVirtualHubAddress.h"
#include "ManagerDesktop.h"
#include "ModalAnswers.h"
#include "mgrwidget.h"
#include "server_connection_manager.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Replaces the text of one field through key events, so the checks made while typing apply as they
// would for a user. A failed ASSERT leaves only this helper; the calling test goes on.
void typeInto(AddVirtualHubAddress& dialog, const char* objectName, const QString& text)
{
    auto* edit = dialog.findChild<QLineEdit*>(QLatin1String(objectName));
    ASSERT_TRUE(edit) << objectName;
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, text);
}

// click() returns only when the slots it triggers are done, so the answers to message boxes must
// be prepared before this call.
void pressOk(AddVirtualHubAddress& dialog)
{
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

// The one entry stored before each test; the duplicate cases collide with it, and its five parts
// fill the fields in edit mode.
const QString existingEntry = QStringLiteral("Lab@srv-a:10.0.0.9:3000:3001");

class AddVirtualHubDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ManagerDesktop::instance().ready());
        // Empties the personal list of the user scope, so entries from earlier runs cannot turn a
        // case into a duplicate. The temporary object writes the change out when it is destroyed,
        // before the next statement adds the entry.
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halvane"),
                  QStringLiteral("PersonalClassroomServerList")).clear();
        server_connection_manager().addPersonalAddress(existingEntry);
        QString found;
        // Stops the test early if the entry was not stored, since the duplicate cases would then
        // fail for a misleading reason.
        ASSERT_TRUE(server_connection_manager().personalAddressExists(existingEntry, found));
    }
};

TEST_F(AddVirtualHubDialog, FieldsChecksAndAnswers)
{
    // One run of the dialog: what is typed, how the boxes are answered and how it must end. An
    // empty edited text means adding, any other means editing that entry.
    struct Case {
        const char* name;
        QString edited;
        QStringList typed;  // name, hostname, address, hport, dport; empty list keeps the fields
        QList<QMessageBox::StandardButton> answers;
        QList<Box> boxes;
        QString result;
        bool accepted;  // the run ended as accepted
        bool open;      // still shown after the answers
    };
    const Box add{"Add a virtual hub", "Do you really want to add this hub ?"};
    const Box change{"Edit a virtual hub", "Do you really want to change this hub ?"};
    // Expected in both modes; only the box title differs.
    const QString dup = "A hub with the same details already exists.\nModify the hub details or press Cancel to exit.";
    // The result is checked for refused input too, as getAddress assembles whatever the fields
    // hold. An empty address leaves two colons side by side, as in "Room 1@srv::3000:3002". A
    // duplicate is judged by host, address and ports: "Other" is refused although the stored entry
    // is called "Lab".
    const Case cases[] = {
        {"assembled and simplified", {}, {"Room  1", "  srv  ", "", "3000", "3002"}, {QMessageBox::Yes}, {add},
         "Room 1@srv::3000:3002", true, false},
        {"dots removed", {}, {"Lab...", "srv-b", "", "4000", "4001"}, {QMessageBox::Yes}, {add}, "Lab@srv-b::4000:4001",
         true, false},
        {"incomplete address taken as typed", {}, {"A", "h", "10.0", "1", "2"}, {QMessageBox::Yes}, {add}, "A@h:10.0:1:2",
         true, false},
        {"ports both 0 pass", {}, {"A", "h", "", "0", "0"}, {QMessageBox::Yes}, {add}, "A@h::0:0", true, false},
        {"equal ports", {}, {"A", "h", "", "3000", "3000"}, {QMessageBox::Ok},
         {{"Error", "The information you entered is incorrect.The hub port and the device port must be different."}},
         "A@h::3000:3000", false, true},
        {"empty host", {}, {"A", "", "", "1", "2"}, {QMessageBox::Ok},
         {{"Error", "The information you entered is incorrect.One of the required values is missing."}}, "A@::1:2", false,
         true},
        {"duplicate by host and ports, other name", {}, {"Other", "srv-a", "10.0.0.9", "3000", "3001"}, {QMessageBox::Ok},
         {{"Add a virtual hub", dup}}, "Other@srv-a:10.0.0.9:3000:3001", false, true},
        {"answer No rejects", {}, {"B", "h", "", "1", "2"}, {QMessageBox::No}, {add}, "B@h::1:2", false, false},
        {"answer Cancel stays", {}, {"B", "h", "", "1", "2"}, {QMessageBox::Cancel}, {add}, "B@h::1:2", false, true},
        {"edit unchanged asks", existingEntry, {}, {QMessageBox::Yes}, {change}, existingEntry, true, false},
        {"edit into another entry refused", "Mine@srv-c::5000:5001", {"Mine", "srv-a", "10.0.0.9", "3000", "3001"},
         {QMessageBox::Ok}, {{"Edit a virtual hub", dup}}, "Mine@srv-a:10.0.0.9:3000:3001", false, true},
    };
    for (const Case& c : cases) {
        // Adds the case name to a failure message, which would otherwise show only the shared
        // lines below.
        SCOPED_TRACE(c.name);
        AddVirtualHubAddress dialog(nullptr, nullptr, c.edited);
        EXPECT_EQ(dialog.windowTitle(), c.edited.isEmpty() ? "Add a virtual hub" : "Edit existing virtual hub");
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        // open() returns at once, unlike exec(), so the test can go on to type and click.
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        const char* names[] = {"name", "hostname", "address", "hport", "dport"};
        // With nothing typed the loop does not run and the fields keep the edited entry.
        for (int i = 0; i < c.typed.size(); ++i)
            typeInto(dialog, names[i], c.typed.at(i));
        QList<Box> seen;
        for (QMessageBox::StandardButton b : c.answers)
            answerNextBox(b, &seen);
        pressOk(dialog);
        QTest::qWait(0);
        // Must stop here on a mismatch, because the loop below uses the same index for both lists.
        ASSERT_EQ(seen.size(), c.boxes.size());
        for (int i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen.at(i).title, c.boxes.at(i).title);
            EXPECT_EQ(seen.at(i).text, c.boxes.at(i).text);
        }
        EXPECT_EQ(dialog.getAddress(), c.result);
        EXPECT_EQ(accepted.size(), c.accepted ? 1 : 0);
        EXPECT_EQ(dialog.isVisible(), c.open);
        // There are three ways to end: accepted, rejected and closed, or still open with neither
        // signal. Answering No gives the second; Cancel in the box or refused input gives the
        // third.
        EXPECT_EQ(rejected.size(), !c.accepted && !c.open ? 1 : 0);
    }
}

TEST_F(AddVirtualHubDialog, EditFieldsAndGeometry)
{
    mgrwidget window;
    // A default QSize is invalid, so no earlier size is carried in through the window's settings.
    window.settings.addVhubSize = QSize();
    {
        // A text that is no five-field descriptor starts empty.
        AddVirtualHubAddress dialog(&window, &window, QStringLiteral("broken@entry"));
        EXPECT_EQ(dialog.findChild<QLineEdit*>("name")->text(), QString());
    }
    AddVirtualHubAddress dialog(&window, &window, existingEntry);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("name")->text(), "Lab");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("hostname")->text(), "srv-a");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("address")->text(), "10.0.0.9");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("hport")->text(), "3000");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("dport")->text(), "3001");
    // Port and address checks while typing.
    typeInto(dialog, "hport", "3a0-0 1");
    // The letter, the dash and the space are refused one by one, and the digits 3, 0, 0, 1 remain.
    EXPECT_EQ(dialog.findChild<QLineEdit*>("hport")->text(), "3001");
    typeInto(dialog, "address", "1.2.3.4.5a");
    // The fourth dot is refused, so the 5 joins the 4 before it to make 45; the letter is refused
    // as well.
    EXPECT_EQ(dialog.findChild<QLineEdit*>("address")->text(), "1.2.3.45");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.resize(520, 300);
    dialog.move(140, 120);
    // Gives the window system time to apply the new size and place before the position is read.
    QTest::qWait(100);
    // Saves a picture only when the variable names a folder; the checks do not depend on it.
    if (qEnvironmentVariableIsSet("NUVRA_SCREENSHOT_DIR"))
        dialog.grab().save(qEnvironmentVariable("NUVRA_SCREENSHOT_DIR") + "/add_vhub.png");
    // Cancel closes and stores the geometry; a new dialog comes back there.
    const QPoint stored = dialog.pos();
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(readManagerSetting("add_vhub.size").toSize(), QSize(520, 300));
    // Compared with the position read from the dialog, not with 140, 120, since a window manager
    // may place it elsewhere.
    EXPECT_EQ(readManagerSetting("add_vhub.pos").toPoint(), stored);
    // Opened for adding, while the geometry was stored by a dialog for editing: both modes share
    // it.
    AddVirtualHubAddress again(&window, &window, QString());
    EXPECT_EQ(again.size(), QSize(520, 300));
    EXPECT_EQ(again.pos(), stored);
}

} // namespace
