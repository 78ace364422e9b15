// The firmware dialog itself: widgets, device display, source, rights, the
// two-touch state, recovery mode and closing.
#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include "FlashTestSupport.h"
#include "ModalDriver.h"
#include "aboutwidget.h"
#include "mgrwidget.h"
#include "OpenFlashDialog.h"

namespace {

// Drives the firmware dialog on a main window and checks its texts, the display of each kind of
// device, the remembered source, the administrator check, the two-touch and recovery modes, and
// closing. The usual path is to prepare the group file or a stored setting, build the window and
// dialog, call setDevice() with a record, then click or call slots and read labels, flags and
// settings. The group file and the settings are shared state that the dialog depends on, so they
// are written before it is built, except where a change while it is open is the point. The strings
// here are property texts that make records of the different board families.
const char kSennicPanel[] = "len=<040> hid=<true> vid=<d48> pid=<e> hwv=<V2.31>";
const char kSennicBoard[] = "len=<040> hid=<true> vid=<d48> pid=<f> hwv=<V2.32>";
const char kCorvel[] = "len=<040> hid=<true> vid=<d48> pid=<c> hwv=<V1.04>";
const char kQBTouch[] = "len=<040> hid=<true> vid=<28e1> pid=<b000> xt=<10> hwv=<V3.10> hr=<B> bs=<77> mod=<M>";
// Differs from the record above in pid, xt and hwv, and is the one that turns on twoTouchBoard.
const char kQBTouchTwo[] = "len=<040> hid=<true> vid=<28e1> pid=<b002> xt=<2> hwv=<V3.11>";
const char kQB3_5xx[] = "len=<040> hid=<true> vid=<d48> pid=<11> hwv=<V1.23>";

// Each test starts from cleared settings and with the user in the sudo group; tests about rights
// write other groups over this.
class FlashDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() skips the test body, so no test runs with rights that come
        // from other groups.
        ASSERT_TRUE(groups.mounted());
        clearManagerSettings();
    }
    PrivateGroups groups{"sudo:x:27:someone,ROOT\n"};
};

// The dialog is looked at before setDevice(), so this fixes its resting state: empty labels,
// Upgrade disabled and progress at 0.
TEST_F(FlashDialog, WidgetsTextsAndMinimumSize)
{
    mgrwidget window;
    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("NuvraManager"));
    EXPECT_EQ(dialog.minimumSize(), QSize(550, 440));
    EXPECT_EQ(dialog.parent(), &window);
    EXPECT_EQ(dialog.mainWindow, &window);

    QStringList boxes;
    // Comparing the whole list fixes the order of the two boxes and rules out a third.
    for (QGroupBox* box : dialog.findChildren<QGroupBox*>())
        boxes << box->title();
    EXPECT_EQ(boxes, (QStringList{QStringLiteral("Firmware"), QStringLiteral("Upgrade")}));
    for (const char* name : {"warning", "DeviceData", "DeviceVersion", "FileData", "FileVersion"})
        EXPECT_NE(dialog.findChild<QLabel*>(QLatin1String(name)), nullptr) << name;
    EXPECT_EQ(labelText(dialog, "DeviceData"), QString());
    EXPECT_EQ(labelText(dialog, "FileVersion"), QString());

    struct Tip {
        const char* name;
        const char* text;
        const char* tip;
    };
    const Tip tips[] = {
        {"fromNet", "Internet", "Use this button to find the latest board and hub upgrades\nfrom the Halvane website."},
        {"fromFile", "File", "Use this button to find an upgrade file\non your computer or network."},
        {"load", "Load", "Download upgrade file from the Internet or from a disk location\nbefore starting the actual upgrade."},
        {"Start", "Upgrade", "Start the firmware upgrade."},
    };
    for (const Tip& t : tips) {
        // The base class is used for the lookup because two of the four are radio buttons and two
        // are push buttons.
        auto* button = dialog.findChild<QAbstractButton*>(QLatin1String(t.name));
        ASSERT_NE(button, nullptr) << t.name;
        EXPECT_EQ(button->text(), QLatin1String(t.text));
        EXPECT_EQ(button->toolTip(), QLatin1String(t.tip));
    }
    EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("Start"))->isEnabled());
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("btnbox"));
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Close);
    EXPECT_EQ(dialog.progressBar->value(), 0);
    EXPECT_EQ(dialog.progressBar->format(), QStringLiteral("%p%"));
    EXPECT_TRUE(dialog.historyView->isReadOnly());
    EXPECT_TRUE(dialog.statusLabel->text().isEmpty());
    EXPECT_NE(dialog.networkManager, nullptr);
    // As a child of the dialog, the network manager is destroyed together with it.
    EXPECT_EQ(dialog.networkManager->parent(), &dialog);

    // The label follows the version check.
    emit dialog.upgrading(false);
    auto* start = dialog.findChild<QPushButton*>(QStringLiteral("Start"));
    EXPECT_EQ(start->text(), QStringLiteral("Downgrade"));
    EXPECT_EQ(start->toolTip(), QStringLiteral("Start the firmware downgrade."));
    emit dialog.upgrading(true);
    EXPECT_EQ(start->text(), QStringLiteral("Upgrade"));

    // flashFinished reaches the main window's enumeration request.
    QSignalSpy relay(&window, &mgrwidget::connectHardware);
    emit dialog.flashFinished();
    // Exactly one, so a connection made twice would fail here, as it would ask for two
    // enumerations.
    EXPECT_EQ(relay.count(), 1);
}

TEST_F(FlashDialog, DeviceDisplayByRecord)
{
    struct Case {
        const char* name;
        _NUVRA_DEVICE_INFO record;
        const char* description;
        QString data;
        QString version;
        char family;   // Q, 3 (QB3_5xx), C, S or none
    };
    // The description matters as well. Beamora counts only with its capital B, and for a QBTouch
    // record NuvraPanel or NuvraBoard picks the name, while other text leaves the label as it was.
    // Where the expected name comes from aboutwidget, the row demands that both displays agree
    // rather than fixing a text.
    const Case cases[] = {
        {"hub V5.12 Build 7", deviceRecord(512, 'V', 7), "", QStringLiteral("NuvraHub"),
         QStringLiteral("<b>V5.12 Build 7</b>"), 0},
        {"board 805", deviceRecord(805, 'V', 12), "", aboutwidget::getDeviceDescription(deviceRecord(805, 'V', 12), nullptr),
         QStringLiteral("<b>V8.05 Build 12</b>"), 0},
        {"radio code 7", deviceRecord(7, 'V', 3), "", QStringLiteral("NuvraSlate"), QString(), 0},
        {"radio code 99 keeps the version", deviceRecord(99, 'V', 3), "",
         aboutwidget::getDeviceDescription(deviceRecord(99, 'V', 3), nullptr), QString(), 0},
        {"Corvel", deviceRecord(0, 0, 0, kCorvel), "Halvane board", QStringLiteral("NuvraBoard NuvraWall"),
         QStringLiteral("V1.04"), 'C'},
        {"Corvel Beamora", deviceRecord(0, 0, 0, kCorvel), "Halvane Beamora 2", QStringLiteral("Halvane Beamora"),
         QStringLiteral("V1.04"), 'C'},
        {"Corvel lower-case beamora", deviceRecord(0, 0, 0, kCorvel), "beamora", QStringLiteral("NuvraBoard NuvraWall"),
         QStringLiteral("V1.04"), 'C'},
        {"Sennic 0x000E", deviceRecord(0, 0, 0, kSennicPanel), "", QStringLiteral("NuvraPanel"), QStringLiteral("V2.31"), 'S'},
        {"Sennic 0x000F", deviceRecord(0, 0, 0, kSennicBoard), "", QStringLiteral("NuvraBoard"), QStringLiteral("V2.32"), 'S'},
        {"QBTouch panel", deviceRecord(0, 0, 0, kQBTouch), "A NuvraPanel 65", QStringLiteral("NuvraPanel Touch"),
         QStringLiteral("V3.10"), 'Q'},
        {"QBTouch board", deviceRecord(0, 0, 0, kQBTouch), "NuvraBoard 88", QStringLiteral("NuvraBoard Touch"),
         QStringLiteral("V3.10"), 'Q'},
        {"QBTouch unnamed keeps the label", deviceRecord(0, 0, 0, kQBTouch), "other", QString(), QStringLiteral("V3.10"), 'Q'},
        {"QB3_5xx", deviceRecord(0, 0, 0, kQB3_5xx), "", aboutwidget::getDeviceDescription(deviceRecord(0, 0, 0, kQB3_5xx), nullptr),
         QStringLiteral("V1.23"), '3'},
    };
    mgrwidget window;
    // The window serves all rows, but each row has a new dialog, so no label or flag is carried
    // over. The unnamed QBTouch row needs this, since it expects a label that was never set.
    for (const Case& c : cases) {
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        // The spy has to exist before setDevice(), which emits the signal itself: once, with
        // false, as no file is chosen yet.
        QSignalSpy valid(&dialog, &QFlashWidget::validFile);
        dialog.setDevice(c.record, QString::fromLatin1(c.description));
        EXPECT_EQ(labelText(dialog, "DeviceData"), c.data) << c.name;
        EXPECT_EQ(labelText(dialog, "DeviceVersion"), c.version) << c.name;
        EXPECT_EQ(dialog.isQBTouch, c.family == 'Q') << c.name;
        EXPECT_EQ(dialog.isQB3_5xx, c.family == '3') << c.name;
        EXPECT_EQ(dialog.isCorvel, c.family == 'C') << c.name;
        EXPECT_EQ(dialog.isSennic, c.family == 'S') << c.name;
        // The updater object exists for the Sennic family alone; for the others the pointer stays
        // null.
        EXPECT_EQ(dialog.sennicUpdater != nullptr, c.family == 'S') << c.name;
        EXPECT_EQ(std::memcmp(&dialog.deviceInfo, &c.record, sizeof c.record), 0) << c.name;
        EXPECT_EQ(dialog.deviceDescription, QString::fromLatin1(c.description)) << c.name;
        EXPECT_FALSE(dialog.twoTouchBoard) << c.name;
        // Fatal, because the next line reads the first emission and there is none at count 0.
        ASSERT_EQ(valid.count(), 1) << c.name;
        EXPECT_FALSE(valid.first().at(0).toBool()) << c.name;
        EXPECT_TRUE(dialog.chosenFile.filePath().isEmpty()) << c.name;
    }
}

TEST_F(FlashDialog, TheSourceIsRememberedAndLoadFollowsIt)
{
    // 0 is File and 1 is Internet; 2 matches neither, so both buttons stay unchecked and Load has
    // no source.
    for (int stored : {0, 1, 2}) {
        // Stored before window and dialog exist, so that the buttons' first state comes from the
        // setting and not from a click.
        writeManagerSetting(QStringLiteral("fw.upgradeFrom"), stored);
        mgrwidget window;
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        dialog.setDevice(deviceRecord(512, 'V', 7), QString());
        auto* net = dialog.findChild<QRadioButton*>(QStringLiteral("fromNet"));
        auto* file = dialog.findChild<QRadioButton*>(QStringLiteral("fromFile"));
        EXPECT_EQ(net->isChecked(), stored == 1) << stored;
        EXPECT_EQ(file->isChecked(), stored == 0) << stored;
        EXPECT_TRUE(net->isEnabled());
        dialog.show();
        // Waits until the dialog is really on screen before clicks are sent to it; a timeout ends
        // the test.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

        // Load does nothing until a source is chosen; with Internet it aims
        // the description at the device.
        ModalDriver driver;
        // The driver has to be in place before this click: a modal file browser runs its own event
        // loop, and the click returns only after something has closed it.
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("load")), Qt::LeftButton);
        // With Internet this hub gets 255, while the radio device further down gets its own
        // number, 14. The value -1 shows that Load set no target.
        EXPECT_EQ(dialog.descriptionTarget, stored == 1 ? 255 : -1);
        // With File the browser opens (and is cancelled by the driver).
        EXPECT_EQ(driver.unexpected, stored == 0 ? QStringList{QStringLiteral("QFileDialog")} : QStringList()) << stored;
        // File is already the chosen source in this round, so clicking it would not show a change
        // being stored.
        if (stored == 0)
            continue;
        // Each click is stored at once, without closing the dialog: 0 after File, then 1 after
        // Internet. The window's own copy of the settings has to follow too.
        QTest::mouseClick(file, Qt::LeftButton);
        EXPECT_EQ(readManagerSetting(QStringLiteral("fw.upgradeFrom")).toInt(), 0);
        QTest::mouseClick(net, Qt::LeftButton);
        EXPECT_EQ(readManagerSetting(QStringLiteral("fw.upgradeFrom")).toInt(), 1);
        EXPECT_EQ(window.settings.fwUpgradeFrom, 1);
    }

    // A radio device aims the description at its type code.
    writeManagerSetting(QStringLiteral("fw.upgradeFrom"), 1);
    mgrwidget window;
    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    dialog.setDevice(deviceRecord(14, 'V', 1), QString());
    // The slot is called directly, so this dialog need not be shown.
    dialog.on_load_clicked();
    EXPECT_EQ(dialog.descriptionTarget, 14);
}

TEST_F(FlashDialog, RightsForMembersAndNonMembersAndLostWhileOpen)
{
    const QString allowedText =
        QStringLiteral("It is recommended that you close all other applications before upgrading your Halvane devices.");
    const QString refusedText = QStringLiteral("<b>You must be an administrator to upgrade your devices.</b>");
    struct Case {
        const char* groups;
        bool allowed;
    };
    // The user counts as an administrator as a member of sudo or admin. Membership in wheel is not
    // enough, and neither is a sudo group that lists only someone else.
    const Case cases[] = {
        {"sudo:x:27:someone,ROOT\n", true},   // names compare ignoring case
        {"admin:x:110:root\n", true},
        {"sudo:x:27:someone\nadmin:x:110:\n", false},
        {"wheel:x:10:root\n", false},
    };
    for (const Case& c : cases) {
        // Written before the dialog is built, because the results are read right away, without
        // waiting for the timer.
        groups.write(c.groups);
        mgrwidget window;
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        dialog.setDevice(deviceRecord(512, 'V', 7), QString());
        EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("load"))->isEnabled(), c.allowed) << c.groups;
        EXPECT_EQ(dialog.findChild<QRadioButton*>(QStringLiteral("fromNet"))->isEnabled(), c.allowed) << c.groups;
        EXPECT_EQ(labelText(dialog, "warning"), c.allowed ? allowedText : refusedText) << c.groups;
    }

    // Removed from the group while the dialog is open: Load and Upgrade go
    // at the next check of the 5 s timer, which is the dialog's own.
    groups.write("sudo:x:27:root\n");
    mgrwidget window;
    // The window is the parent, so it still frees the dialog if a fatal assertion leaves the test
    // before the delete.
    auto* dialog = new QFlashWidget(&window);
    dialog->setDevice(deviceRecord(512, 'V', 7), QString());
    dialog->show();
    // Takes the place of a successful file check, which enables Upgrade. Without it the button
    // would be disabled from the start and its loss could not be seen.
    emit dialog->validFile(true);
    auto* load = dialog->findChild<QPushButton*>(QStringLiteral("load"));
    auto* start = dialog->findChild<QPushButton*>(QStringLiteral("Start"));
    ASSERT_TRUE(load->isEnabled());
    ASSERT_TRUE(start->isEnabled());
    ASSERT_NE(dialog->rightsTimer(), nullptr);
    EXPECT_EQ(dialog->rightsTimer()->parent(), dialog);
    EXPECT_EQ(dialog->rightsTimer()->interval(), 5000);
    EXPECT_TRUE(dialog->rightsTimer()->isActive());
    groups.write("sudo:x:27:\n");
    // The timer fires only while events are processed, which this macro does as it waits. The next
    // check is due within 5 s, and 15 s leaves room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(!load->isEnabled(), 15000);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(labelText(*dialog, "warning"), refusedText);

    // Not while a run is going on.
    groups.write("sudo:x:27:root\n");
    // The user is back in the group here, yet the check changes nothing while the flag is set. The
    // same call enables Load once the flag is cleared.
    dialog->updateRunning = true;
    dialog->checkRights();
    EXPECT_FALSE(load->isEnabled());
    dialog->updateRunning = false;
    dialog->checkRights();
    EXPECT_TRUE(load->isEnabled());
    // Given back, the Upgrade button stays as the file check left it.
    EXPECT_FALSE(start->isEnabled());
    delete dialog;
}

// This mode turns the usual rules around: Load is enabled for a non-member, the source is held at
// Internet and the rights timer stands still. Membership matters only when Load is actually used.
TEST_F(FlashDialog, TwoTouchBoardOnlyDownloads)
{
    groups.write("sudo:x:27:\n");   // not a member: Load still works
    mgrwidget window;
    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    dialog.setDevice(deviceRecord(0, 0, 0, kQBTouchTwo), QStringLiteral("NuvraBoard"));
    EXPECT_TRUE(dialog.twoTouchBoard);
    // The mode comes on top of the family and does not replace it, so code for QBTouch boards also
    // sees this one.
    EXPECT_TRUE(dialog.isQBTouch);
    EXPECT_EQ(labelText(dialog, "warning"),
              QStringLiteral("<b>This product is not upgradeable in NuvraManager.\nClicking load will search for "
                             "downloadable firmware files.\nPlease use external application to perform upgrade.</b>"));
    EXPECT_FALSE(dialog.findChild<QRadioButton*>(QStringLiteral("fromFile"))->isEnabled());
    EXPECT_TRUE(dialog.findChild<QRadioButton*>(QStringLiteral("fromNet"))->isChecked());
    EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("load"))->isEnabled());
    EXPECT_FALSE(dialog.rightsTimer()->isActive());
    // Its files are taken as they are, the labels untouched.
    EXPECT_TRUE(dialog.displayFileDetails(QStringLiteral("/nonexistent/firmware.bin")));
    // The path just passed does not exist and was still accepted, so the file's content plays no
    // part for this board.
    EXPECT_EQ(labelText(dialog, "FileData"), QString());
    // The download itself still asks for an administrator.
    ModalDriver driver;
    dialog.on_load_clicked();
    // The target is set even though the rights are refused, so a target alone does not mean that a
    // download has begun.
    EXPECT_EQ(dialog.descriptionTarget, 255);
    // Comparing the full list also shows that the message comes once and that no other one
    // follows.
    EXPECT_EQ(driver.seenTexts, QStringList{QStringLiteral("You must be an administrator to upgrade your devices.")});
}

// Recovery starts without setDevice(): there is no record, so the section name passed in takes its
// place, the device labels stay empty, and Sennic is the only family flag set.
TEST_F(FlashDialog, SennicRecoveryMode)
{
    // Written before the dialog is built, so that the history is there to be shown. toPlainText()
    // drops the line break markup, which is why only the word is looked for.
    writeFile(ManagerDesktop::instance().home() + QStringLiteral("/fwhistory.txt"), "Success.<br>\n");
    mgrwidget window;
    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    dialog.configureSennicRecovery(QStringLiteral("SENNIC_PANEL_65"));
    EXPECT_TRUE(dialog.isSennic);
    EXPECT_FALSE(dialog.isQBTouch || dialog.isCorvel || dialog.isQB3_5xx || dialog.twoTouchBoard);
    EXPECT_EQ(dialog.recoverySection, QStringLiteral("SENNIC_PANEL_65"));
    EXPECT_NE(dialog.sennicUpdater, nullptr);
    EXPECT_EQ(labelText(dialog, "DeviceData"), QString());
    EXPECT_EQ(labelText(dialog, "DeviceVersion"), QString());
    EXPECT_TRUE(dialog.historyView->toPlainText().contains(QStringLiteral("Success.")));
    // Chosen explicitly, so that the result of Load does not depend on which source is preset when
    // no setting is stored.
    dialog.findChild<QRadioButton*>(QStringLiteral("fromNet"))->setChecked(true);
    dialog.on_load_clicked();
    EXPECT_EQ(dialog.descriptionTarget, 255);
}

TEST_F(FlashDialog, CloseIsIgnoredWhileARunIsGoingOn)
{
    mgrwidget window;
    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    dialog.setDevice(deviceRecord(512, 'V', 7), QString());
    auto* close = dialog.findChild<QDialogButtonBox*>(QStringLiteral("btnbox"))->button(QDialogButtonBox::Close);
    // Starts at -1, which is neither Rejected (0) nor Accepted (1), so the final value must come
    // from exec().
    int result = -1;
    // exec() returns only when the dialog closes, so the steps are queued first and run inside its
    // event loop.
    QTimer::singleShot(0, [&] {
        dialog.updateRunning = true;
        QTest::mouseClick(close, Qt::LeftButton);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.close();
        // Lets events queued by the three attempts, the button, Escape and close(), take effect
        // before visibility is checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog.isVisible());
        // The flag has to be cleared before the last click; otherwise that click would be ignored
        // as well and exec() would not return.
        dialog.updateRunning = false;
        QTest::mouseClick(close, Qt::LeftButton);
    });
    result = dialog.exec();
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
