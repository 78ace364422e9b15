// The dialog's board-family (QB3_5xx) path: the file check with its version
// rules, questions and password prompt, and whole runs on the fake hidapi
// against a board that leaves and comes back in its firmware-update mode.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "FamilyImage.h"
#include "HidDialogLink.h"
#include "ModalDriver.h"
#include "QB3_5xxFirmwareUpdate.h"
#include "TouchBoardDfuModel.h"
#include "mgrsettings.h"
#include "mgrwidget.h"
#include "OpenFlashDialog.h"

namespace {

// Takes the flash dialog from a device's version text to a written board. setDevice() recognises
// the family and provides its updater, displayFileDetails() checks a file and asks its questions,
// and a click on Start, once confirmed, has the board switch mode. The run goes on when
// onHardwareChange() is called, here by the tests. ModalDriver steps answer the windows and are
// queued before the call that opens them. retryCount, the history file, the settings and the table
// at its default place outlive a dialog, so the tests reset or check them where they matter.
QByteArray familyText(const char* version)
{
    return QByteArray("len=<040> hid=<true> vid=<d48> pid=<11> hwv=<") + version + ">";
}

// Box texts are compared whole, line breaks included.
const char kDowngrade[] = "Selecting this file will downgrade your device.\nDo you want to continue anyway ?";
const char kReinstall[] = "Your device is already using this version.\nDo you want to continue anyway ?";
// Shown for another major version and after a wrong password alike.
const char kIncompatible[] = "The device cannot be upgraded with the selected file (Incompatible).";

// Each row pairs a board's version with a file's. For boards of major 8 the minor number decides
// whether a password is asked: 8.20 takes 8.25 unasked but not 8.35 or 8.60, 8.61 takes 8.65 but
// not 8.71, and 8.60 needs it for 8.20. Boards 8.00 and 8.90 take their files without one.
TEST(FamilyValidation, VersionRulesQuestionsAndPasswordThroughTheDialog)
{
    clearManagerSettings();
    ASSERT_TRUE(installTestTable());
    QTemporaryDir dir;
    const ModalDriver::Step yes = clickBox(QMessageBox::Yes), no = clickBox(QMessageBox::No),
                            ok = clickBox(QMessageBox::Ok);
    // The settings were cleared, so the shipped password applies; the wrong one differs from it in
    // the last letter.
    const ModalDriver::Step right = typePassword(QStringLiteral("hopvex")), wrong = typePassword(QStringLiteral("hopvey"));
    struct Case {
        const char* name;
        const char* board;   // the device's version text
        QByteArray file;
        // One step for each window expected, in order. A password prompt takes a step but adds no
        // text to boxes, which is why a wrong password has two steps and one text.
        std::vector<ModalDriver::Step> steps;
        bool accepted;
        QStringList boxes;    // message box texts in order
        const char* label;    // FileVersion when accepted
    };
    // The text stands in the last 50 bytes but lacks the V and digits form that versionTrailer()
    // writes.
    const QByteArray noTrailer = familyImage(2000, "VERSION: 3.06");
    // The build is compared when major and minor agree: against build 12, build 10 asks about a
    // downgrade and 12 about a reinstall. File 3.04 on board 3.05 raises no question. Declining
    // opens a second box, hence no followed by ok. The build is read up to the first letter: 42
    // gives 42, 7x gives 7 and x1 gives 0.
    const Case cases[] = {
        {"downgrade declined", "V3.05 Build 12", familyImage(2000, versionTrailer(3, 5, "10")), {no, ok}, false,
         {kDowngrade, "This device will not be downgraded."}, ""},
        {"downgrade accepted", "V3.05 Build 12", familyImage(2000, versionTrailer(3, 5, "10")), {yes}, true,
         {kDowngrade}, "<b>V3.05 Build 10</b>"},
        {"reinstall declined", "V3.05 Build 12", familyImage(2000, versionTrailer(3, 5, "12")), {no, ok}, false,
         {kReinstall, "This device will not be upgraded."}, ""},
        {"reinstall accepted", "V3.05 Build 12", familyImage(2000, versionTrailer(3, 5, "12")), {yes}, true,
         {kReinstall}, "<b>V3.05 Build 12</b>"},
        {"older minor, builds not compared", "V3.05 Build 12", familyImage(2000, versionTrailer(3, 4, "1")), {}, true,
         {}, "<b>V3.04 Build 1</b>"},
        {"other major", "V3.05 Build 12", familyImage(2000, versionTrailer(4, 5, "1")), {ok}, false, {kIncompatible},
         ""},
        {"file major 7 on board 1", "V1.23", familyImage(2000, versionTrailer(7, 24, "1")), {}, true, {},
         "<b>V7.24 Build 1</b>"},
        {"8.20 takes 8.25", "V8.20", familyImage(2000, versionTrailer(8, 25, "1")), {}, true, {}, "<b>V8.25 Build 1</b>"},
        {"8.20 and 8.35, wrong password", "V8.20", familyImage(2000, versionTrailer(8, 35, "1")), {wrong, ok}, false,
         {kIncompatible}, ""},
        {"8.20 and 8.35, password", "V8.20", familyImage(2000, versionTrailer(8, 35, "1")), {right}, true, {},
         "<b>V8.35 Build 1</b>"},
        {"8.20 and 8.60, other side of 50", "V8.20", familyImage(2000, versionTrailer(8, 60, "1")), {right}, true, {},
         "<b>V8.60 Build 1</b>"},
        {"8.61 takes 8.65", "V8.61", familyImage(2000, versionTrailer(8, 65, "1")), {}, true, {}, "<b>V8.65 Build 1</b>"},
        {"8.61 and 8.71, wrong password", "V8.61", familyImage(2000, versionTrailer(8, 71, "1")), {wrong, ok}, false,
         {kIncompatible}, ""},
        {"8.90 in no list takes 8.55", "V8.90", familyImage(2000, versionTrailer(8, 55, "1")), {}, true, {},
         "<b>V8.55 Build 1</b>"},
        {"8.00 skips the bands", "V8.00", familyImage(2000, versionTrailer(8, 77, "1")), {}, true, {},
         "<b>V8.77 Build 1</b>"},
        {"8.20 build 5 reinstalled", "V8.20 Build 5", familyImage(2000, versionTrailer(8, 20, "5")), {yes}, true,
         {kReinstall}, "<b>V8.20 Build 5</b>"},
        {"8.60 and 8.20, wrong password", "V8.60", familyImage(2000, versionTrailer(8, 20, "1")), {wrong, ok}, false,
         {kIncompatible}, ""},
        {"a letter at the build gives 0", "V3.05 Build 12", familyImage(2000, versionTrailer(3, 6, "x1")), {}, true,
         {}, "<b>V3.06 Build 0</b>"},
        {"one digit and a letter", "V3.05 Build 12", familyImage(2000, versionTrailer(3, 6, "7x")), {}, true, {},
         "<b>V3.06 Build 7</b>"},
        {"two digits", "V3.05 Build 12", familyImage(2000, versionTrailer(3, 6, "42")), {}, true, {},
         "<b>V3.06 Build 42</b>"},
        {"no trailer", "V3.05 Build 12", noTrailer, {ok}, false, {"This device cannot be upgraded."}, ""},
        {"shorter than header and trailer", "V3.05 Build 12", familyImage(300, versionTrailer(3, 6, "1")), {ok}, false,
         {"This device cannot be upgraded."}, ""},
    };
    mgrwidget window;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = writeFile(dir.filePath(QStringLiteral("f%1.bin").arg(++n)), c.file);
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        dialog.setDevice(deviceRecord(0, 0, 0, familyText(c.board).constData()), QString());
        // The rest of the row holds only on the family path, so a dialog that took another one
        // ends the test here.
        ASSERT_TRUE(dialog.isQB3_5xx);
        ASSERT_NE(dialog.qb3_5xxUpdater, nullptr);
        ModalDriver driver;
        // Queued before the check, because displayFileDetails() returns after its windows have
        // closed.
        for (const auto& step : c.steps)
            driver.then(step);
        EXPECT_EQ(dialog.displayFileDetails(file), c.accepted);
        // Nothing pending means that each expected window came; nothing unexpected, that no other
        // did.
        EXPECT_EQ(driver.pending(), 0);
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
        EXPECT_EQ(driver.seenTexts, c.boxes) << driver.seenTexts.join('|').toStdString();
        if (c.accepted) {
            EXPECT_EQ(labelText(dialog, "FileVersion"), QLatin1String(c.label));
        }
    }
}

// A board 3.05 build 12, three files checked in a row, the last one written.
TEST(FamilyRun, UpgradeWaitsForTheFirmwareUpdateModeWritesTheBoardAndStaysOpen)
{
    // The second row fails at the last step only: the blocks all arrive and the board refuses the
    // end report.
    struct Case {
        const char* name;
        bool succeeds;
        const char* message;
        const char* history;
    } cases[] = {
        {"success", true, "The upgrade was successful.", "Success."},
        {"end refused", false, "The firmware update was not successful.", "Failed."},
    };
    ASSERT_TRUE(installTestTable());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HidDialogLink link;
        HidSimHarness& bus = link.bus;
        auto board = TouchBoardDfuModel::boardFamily("q");
        if (!c.succeeds)
            board->endAnswer = TouchBoardDfuModel::Answer::Refuse;
        bus.attach(board.get());
        bus.start();

        // 2300 bytes: forty full blocks and one of 20, enough updates for the screenshot at half
        // way.
        const QByteArray image = familyImage(57 * 40 + 20, versionTrailer(3, 6, "3"), 0x0BADF00D);
        // Removed so that the entry found at the end is from this run.
        QFile::remove(getHistoryPath());
        QFlashWidget dialog;
        dialog.setDevice(deviceRecord(0, 0, 0, familyText("V3.05 Build 12").constData()), QStringLiteral("NuvraBoard"));
        dialog.show();
        QString file;
        // The first two files are 3.07 and 3.08, build 1, and the third is the image as 3.06 build
        // 3. All are newer than the board, so no question comes up, and the last must replace what
        // the earlier checks left.
        for (int i = 1; i <= 3; ++i) {
            file = writeFile(link.path(QStringLiteral("family%1.bin").arg(i)),
                             i < 3 ? familyImage(1000, versionTrailer(3, 6 + i, "1")) : image);
            ASSERT_TRUE(dialog.displayFileDetails(file));
        }
        EXPECT_EQ(labelText(dialog, "FileVersion"), QStringLiteral("<b>V3.06 Build 3</b>"));
        // Set here because the test calls displayFileDetails() itself instead of choosing a file
        // through the dialog.
        dialog.chosenFile = QFileInfo(file);

        ModalDriver driver;
        driver.then(clickBox(QMessageBox::Yes));
        QString completion;
        int progressAtEnd = -1;
        // Read while the completion box is open: once the run is over the bar is back at 0.
        driver.then(noteBox(&completion, [&] { progressAtEnd = dialog.progressBar->value(); }));
        bool shotDuring = false;
        QObject::connect(dialog.qb3_5xxUpdater, &QB3_5xxFirmwareUpdate::update, &dialog, [&](int p, int) {
            if (p >= 50 && !shotDuring && c.succeeds) {
                shotDuring = true;
                screenshot(&dialog, "family-run.png");
            }
        });
        bool flashed = false;
        QObject::connect(&dialog, &QFlashWidget::flashFinished, [&] { flashed = true; });
        // Without a main window the rights check leaves Upgrade off.
        dialog.findChild<QPushButton*>(QStringLiteral("Start"))->setEnabled(true);
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("Start")), Qt::LeftButton);
        // The click returns with the question answered and the switch requested; the transfer
        // waits for the hardware change.
        EXPECT_EQ(dialog.statusLabel->text(), QStringLiteral("Please wait for the device to enter firmware update mode..."));
        EXPECT_TRUE(dialog.qb3_5xxUpdater->dfuRequested);
        ASSERT_TRUE(QTest::qWaitFor([&] { return board->inDfuMode(); }, 5000));
        ASSERT_TRUE(bus.sync());
        // The main window's hardware change.
        dialog.onHardwareChange();
        // Waits for both the answered box and the ended run, since the state checked below is that
        // of a run wound up.
        ASSERT_TRUE(QTest::qWaitFor([&] { return driver.pending() == 0 && !dialog.updateRunning; }, 60000));
        if (c.succeeds)
            screenshot(&dialog, "family-done.png");
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
        EXPECT_EQ(completion, QLatin1String(c.message));
        if (c.succeeds) {
            EXPECT_EQ(progressAtEnd, 100);
            EXPECT_EQ(board->image(), std::string(image.constData(), size_t(image.size())));
        }
        // Holds for the refused end too: the board notes the value and still refuses it.
        EXPECT_EQ(board->endValue(), 0x0BADF00D);
        // The dialog stays open, its run over, Upgrade off.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(flashed);
        // With the family flag down, a later hardware change has no update to continue.
        EXPECT_FALSE(dialog.isQB3_5xx);
        EXPECT_EQ(retryCount, 0);
        EXPECT_TRUE(dialog.statusLabel->text().isEmpty());
        EXPECT_EQ(dialog.progressBar->value(), 0);
        auto* start = dialog.findChild<QPushButton*>(QStringLiteral("Start"));
        EXPECT_FALSE(start->isEnabled());
        EXPECT_EQ(start->text(), QStringLiteral("Upgrade"));
        // Left on, so that another file can be chosen.
        EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("load"))->isEnabled());
        ASSERT_TRUE(bus.sync());
        const auto reports = board->reports();
        EXPECT_EQ(std::string(reports.back().begin() + 1, reports.back().begin() + 8), ":RESET\r");
        // A hardware change after the run starts nothing.
        dialog.onHardwareChange();
        EXPECT_TRUE(dialog.statusLabel->text().isEmpty());
        QFile history(getHistoryPath());
        ASSERT_TRUE(history.open(QIODevice::ReadOnly));
        const QByteArray text = history.readAll();
        EXPECT_TRUE(text.contains("Upgrade Attempt: <b>V3.06 Build 3</b> Upgrade from ")) << text.constData();
        // The result is the word alone, its second text empty.
        EXPECT_TRUE(text.contains("\n" + QByteArray(c.history) + "<br>\n")) << text.constData();
        // The board is destroyed before the bus, being declared after it, so its plain pointer is
        // taken off the bus here.
        bus.detach(board.get());
    }
}

// The board comes back in its firmware-update mode only after the second
// failed attempt: the wait goes on 500 ms apart and the count returns to 0.
TEST(FamilyRun, ABoardThatAnswersLateIsUpdated)
{
    ASSERT_TRUE(installTestTable());
    HidDialogLink link;
    HidSimHarness& bus = link.bus;
    auto board = TouchBoardDfuModel::boardFamily("late");
    // The board switches mode but doesn't announce itself; the test does that later by sending
    // addLine().
    board->returnsAfterSwitch = false;
    bus.attach(board.get());
    bus.start();
    const QByteArray image = familyImage(600, versionTrailer(3, 6, "1"));
    const QString file = writeFile(link.path(QStringLiteral("late.bin")), image);
    QFlashWidget dialog;
    dialog.setDevice(deviceRecord(0, 0, 0, familyText("V3.05 Build 12").constData()), QStringLiteral("NuvraBoard"));
    dialog.show();
    ASSERT_TRUE(dialog.displayFileDetails(file));
    dialog.chosenFile = QFileInfo(file);
    ModalDriver driver;
    driver.then(clickBox(QMessageBox::Yes)).then(clickBox(QMessageBox::Ok));
    int highest = 0;
    // Samples the count each 20 ms, well within the 500 ms between attempts, because the final
    // value of 0 says nothing about how high it went.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { highest = qMax(highest, retryCount); });
    watch.start(20);
    dialog.findChild<QPushButton*>(QStringLiteral("Start"))->setEnabled(true);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("Start")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return board->inDfuMode(); }, 5000));
    ASSERT_TRUE(bus.sync());
    dialog.onHardwareChange();
    // The first attempt is made inside onHardwareChange() and fails, so the count is 1 on return.
    EXPECT_EQ(retryCount, 1);
    // The board is announced only after this wait, so the second attempt is bound to have failed
    // as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return retryCount >= 2; }, 30000));
    bus.sendLine(board->addLine());
    ASSERT_TRUE(bus.sync());
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.pending() == 0 && !dialog.updateRunning; }, 60000));
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
    // Box 0 is the question, box 1 the result; value() gives an empty text if the second never
    // came, so the check fails without a crash.
    EXPECT_EQ(driver.seenTexts.value(1), QStringLiteral("The upgrade was successful."));
    // Answered at the third attempt (the fourth on a machine slow enough to miss the gap).
    EXPECT_GE(highest, 2);
    EXPECT_LE(highest, 3);
    EXPECT_EQ(retryCount, 0);
    EXPECT_EQ(board->image(), std::string(image.constData(), size_t(image.size())));
    bus.detach(board.get());
}

// Without a valid descramble table the dialog refuses the file, saying where
// the table goes, and nothing reaches the board; with the table that the
// system settings name, the whole run ends with the file's own end value.
TEST(FamilyRun, WithoutAValidTableNothingIsWrittenAndANamedTableIsUsed)
{
    HidDialogLink link;
    HidSimHarness& bus = link.bus;
    auto board = TouchBoardDfuModel::boardFamily("t");
    bus.attach(board.get());
    bus.start();
    const QByteArray image = familyImage(57 * 12 + 5, versionTrailer(3, 6, "2"), 0x600DCAFE);
    const QString file = writeFile(link.path(QStringLiteral("family.bin")), image);
    const QString defaultTable = QLatin1String(mgrsettings::kDefaultQb3_5xxTable);
    const struct {
        const char* name;
        QByteArray table;   // at the default place; null: none there
        const char* problem;
    } refusals[] = {
        {"no table", QByteArray(), "The table file is missing."},
        {"a short table", testTableBytes().left(200), "The table file holds 200 bytes, not 256."},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        // Other tests install a table here, and one left behind would let the file pass.
        QFile::remove(defaultTable);
        // A null table means no file at all; an empty one would still be written.
        if (!r.table.isNull()) {
            ASSERT_TRUE(writeTableFile(defaultTable, r.table));
        }
        QFlashWidget dialog;
        dialog.setDevice(deviceRecord(0, 0, 0, familyText("V3.05 Build 12").constData()), QStringLiteral("NuvraBoard"));
        dialog.show();
        ModalDriver driver;
        // The picture has to be taken before the click closes the box.
        driver.then([&](QWidget* box) {
            screenshot(box, r.table.isNull() ? "family-no-table.png" : "family-short-table.png");
            clickBox(QMessageBox::Ok)(box);
        });
        EXPECT_FALSE(dialog.displayFileDetails(file));
        EXPECT_EQ(driver.pending(), 0);
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
        // Stops the test when no box came, as first() needs a list that isn't empty.
        ASSERT_EQ(driver.seenTexts.size(), 1);
        const QString told = driver.seenTexts.first();
        EXPECT_TRUE(told.contains(QLatin1String(r.problem))) << told.toStdString();
        // The path is spelled out instead of taken from defaultTable, so that the text the user
        // reads is pinned.
        EXPECT_TRUE(told.endsWith(QStringLiteral("in this file:\n/etc/halvane/firmware/qb3_5xx.table"))) << told.toStdString();
    }
    // The fake hidapi connects at a program's first HID call: without one, nothing can be in flight.
    if (bus.waitConnected(0)) {
        ASSERT_TRUE(bus.sync());
    }
    // The refusal comes while the file is checked, before a switch is requested.
    EXPECT_TRUE(board->reports().empty()) << "a report reached the board";
    EXPECT_FALSE(board->inDfuMode());

    // The table where the system settings name it; the default place stays empty.
    QFile::remove(defaultTable);
    const QString named = link.path(QStringLiteral("tables/family.table"));
    ASSERT_TRUE(writeTableFile(named, testTableBytes()));
    {
        // Closed before the dialog is made. sync() writes the file at once and status() tells
        // whether that worked, which it doesn't where the system scope can't be written.
        QSettings system(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Halvane"),
                         QStringLiteral("Nuvramanager"));
        system.setValue(QStringLiteral("fw.qb3_5xxTable"), named);
        system.sync();
        ASSERT_EQ(system.status(), QSettings::NoError);
    }
    QFlashWidget dialog;
    dialog.setDevice(deviceRecord(0, 0, 0, familyText("V3.05 Build 12").constData()), QStringLiteral("NuvraBoard"));
    dialog.show();
    ASSERT_TRUE(dialog.displayFileDetails(file));
    // The dialog passes the path from the settings on to the updater in place of its own default.
    EXPECT_EQ(dialog.qb3_5xxUpdater->tableFile, named);
    dialog.chosenFile = QFileInfo(file);
    ModalDriver driver;
    QString completion;
    driver.then(clickBox(QMessageBox::Yes)).then(noteBox(&completion));
    dialog.findChild<QPushButton*>(QStringLiteral("Start"))->setEnabled(true);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("Start")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return board->inDfuMode(); }, 5000));
    ASSERT_TRUE(bus.sync());
    dialog.onHardwareChange();
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.pending() == 0 && !dialog.updateRunning; }, 60000));
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
    EXPECT_EQ(completion, QStringLiteral("The upgrade was successful."));
    EXPECT_EQ(board->image(), std::string(image.constData(), size_t(image.size())));
    // The right word can only come out of the named table, as the default place holds none.
    EXPECT_EQ(board->endValue(), 0x600DCAFE);
    bus.detach(board.get());
}

} // namespace
