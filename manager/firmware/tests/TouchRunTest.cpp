// The dialog's touch-board run on the fake hidapi, the test playing a QBTouch
// board that leaves and comes back in its firmware-update mode: the wait, the
// transfer, the completion and the history.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTextEdit>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

#include "HidDialogLink.h"
#include "ModalDriver.h"
#include "QBTouchFirmwareUpdate.h"
#include "TouchBoardDfuModel.h"
#include "mgrwidget.h"
#include "OpenFlashDialog.h"

namespace {

// The hr, bs and mod fields agree with the file identity QBT_B12_77_M, so a run with that file
// asks for no password.
const char kQBTouch[] = "len=<040> hid=<true> vid=<28e1> pid=<b000> xt=<10> hwv=<V3.10> hr=<B> bs=<77> mod=<M>";

QByteArray touchImage(const QByteArray& identity)
{
    // 512 + 36 + 400 = 948 bytes, or 17 transfer blocks. The block at 0x200 carries vendor 0x28E1
    // and version 3.07; an identity of up to 30 bytes fits behind them.
    QByteArray image;
    for (int i = 0; i < 0x200 + 36 + 400; ++i)
        image.append(char(i * 7 + 3));
    std::memset(image.data() + 0x200, 0, 36);
    image[0x200] = char(0xE1);
    image[0x201] = char(0x28);
    image[0x204] = char(0x07);
    image[0x205] = char(0x03);
    std::memcpy(image.data() + 0x206, identity.constData(), size_t(identity.size()));
    return image;
}

// The run has two halves. Pressing Upgrade sends the switch and leaves the dialog waiting; the
// transfer starts from onHardwareChange(), which the test calls once the board is in its
// firmware-update mode.
TEST(TouchRun, UpgradeWaitsForTheFirmwareUpdateModeThenWritesTheBoardAndCloses)
{
    HidDialogLink link;
    HidSimHarness& bus = link.bus;
    TouchBoardDfuModel board("q", 0x28E1, 0xB002, 0x28E1, 0xDF11);
    bus.attach(&board);
    bus.start();

    const QByteArray image = touchImage("QBT_B12_77_M");
    const QString file = writeFile(link.path(QStringLiteral("touch.bin")), image);
    // An old history is removed so that the entries checked at the end come from this run.
    QFile::remove(getHistoryPath());
    QFlashWidget dialog;
    dialog.setDevice(deviceRecord(0, 0, 0, kQBTouch), QStringLiteral("NuvraBoard"));
    // Fatal checks, because the updater is dereferenced further down.
    ASSERT_TRUE(dialog.isQBTouch);
    ASSERT_NE(dialog.qbTouchUpdater, nullptr);
    dialog.show();
    ASSERT_TRUE(dialog.displayFileDetails(file));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("FileVersion"))->text(), QStringLiteral("3.07"));
    // displayFileDetails() is called directly instead of through the file chooser, so the test
    // records the chosen file itself.
    dialog.chosenFile = QFileInfo(file);

    ModalDriver driver;
    QString waiting;
    driver.then([&](QWidget* w) {
        QTest::mouseClick(qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes), Qt::LeftButton);
    });
    QString completion;
    int progressAtEnd = -1;
    // The progress is read while the result box is open, before the dialog closes.
    driver.then(noteBox(&completion, [&] { progressAtEnd = dialog.progressBar->value(); }));
    bool flashed = false;
    QObject::connect(&dialog, &QFlashWidget::flashFinished, [&] { flashed = true; });
    // Without a main window the rights check leaves Upgrade off.
    dialog.findChild<QPushButton*>(QStringLiteral("Start"))->setEnabled(true);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("Start")), Qt::LeftButton);
    // The switch went out; the board is back under its firmware-update ids.
    waiting = dialog.statusLabel->text();
    screenshot(&dialog, "touch-wait.png");
    EXPECT_TRUE(dialog.qbTouchUpdater->dfuRequested)
        << waiting.toStdString() << " " << driver.seenTexts.join(',').toStdString() << " " << bus.received().size();
    // The board has to be in its new mode, and the bus in step, before the hardware change is
    // reported; otherwise the first attempt could miss it and count as a failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.inDfuMode(); }, 5000));
    ASSERT_TRUE(bus.sync());
    // The main window's hardware change.
    dialog.onHardwareChange();
    // A success closes the dialog, so its disappearance marks the end of the transfer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 60000));
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
    EXPECT_EQ(waiting, QStringLiteral("Please wait for the device to enter firmware update mode..."));
    EXPECT_EQ(completion, QStringLiteral("The upgrade was successful."));
    EXPECT_EQ(progressAtEnd, 100);
    EXPECT_TRUE(flashed);
    // The count lives outside the dialog, so a success has to set it back to 0 for the next run.
    EXPECT_EQ(retryCount, 0);
    EXPECT_FALSE(dialog.isQBTouch);
    // The length is given because the image contains zero bytes.
    EXPECT_EQ(board.image(), std::string(image.constData(), size_t(image.size())));
    ASSERT_TRUE(bus.sync());
    const auto reports = board.reports();
    EXPECT_EQ(std::string(reports.back().begin() + 1, reports.back().begin() + 8), ":RESET\r");
    QFile history(getHistoryPath());
    ASSERT_TRUE(history.open(QIODevice::ReadOnly));
    const QByteArray text = history.readAll();
    EXPECT_TRUE(text.contains("Upgrade Attempt: 3.07 Upgrade from ")) << text.constData();
    EXPECT_TRUE(text.contains("\nSuccess.<br>\n")) << text.constData();
}

// A QBTouch dialog on a board of the fake hidapi, its file chosen; the test
// presses Upgrade and answers the confirmation itself.
struct TouchDialog {
    // On return the confirmation has been answered and the board has taken the switch, but no
    // hardware change has been reported. The caller queues any further driver steps and then calls
    // onHardwareChange() to start the attempts.
    TouchDialog(TouchBoardDfuModel& board, const QString& file)
    {
        dialog.setDevice(deviceRecord(0, 0, 0, kQBTouch), QStringLiteral("NuvraBoard"));
        dialog.show();
        // EXPECT rather than ASSERT, since googletest's fatal assertions cannot be used in a
        // constructor. A failure here is recorded and the test body still runs.
        EXPECT_TRUE(dialog.displayFileDetails(file));
        dialog.chosenFile = QFileInfo(file);
        driver.then(clickBox(QMessageBox::Yes));
        dialog.findChild<QPushButton*>(QStringLiteral("Start"))->setEnabled(true);
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("Start")), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return board.inDfuMode(); }, 5000));
    }
    // Declared before the dialog, so it is built first and destroyed last and can answer boxes for
    // the dialog's whole life.
    ModalDriver driver;
    QFlashWidget dialog;
};

TEST(TouchRun, TheWaitGivesUpAfterFortyOneAttemptsFiveHundredMillisecondsApart)
{
    HidDialogLink link;
    HidSimHarness& bus = link.bus;
    TouchBoardDfuModel board("never", 0x28E1, 0xB002, 0x28E1, 0xDF11);
    // The board takes the switch, so inDfuMode() turns true, but it does not come back on the bus
    // and every attempt fails.
    board.returnsAfterSwitch = false;
    bus.attach(&board);
    bus.start();
    const QString file = writeFile(link.path(QStringLiteral("touch.bin")), touchImage("QBT_B12_77_M"));
    int highest = 0;
    QTimer watch;
    // Giving up sets the count back to 0, so the peak has to be caught on the way. Sampling every
    // 20 ms sees each value, as the count changes about every 500 ms.
    QObject::connect(&watch, &QTimer::timeout, [&] { highest = qMax(highest, retryCount); });
    watch.start(20);
    TouchDialog run(board, file);
    int countAtBox = -1;
    QString statusAtBox, box;
    // Both are captured while the error box is open, which shows that the count and the label are
    // reset before the user is told.
    run.driver.then(noteBox(&box, [&] {
        countAtBox = retryCount;
        statusAtBox = run.dialog.statusLabel->text();
    }));
    ASSERT_TRUE(bus.sync());
    run.dialog.onHardwareChange();
    // Forty pauses of 500 ms take about 20 seconds; the limit leaves ample room for a slow
    // machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.driver.pending() == 0; }, 100000));
    EXPECT_TRUE(run.driver.unexpected.isEmpty()) << run.driver.unexpected.join(',').toStdString();
    EXPECT_EQ(box, QStringLiteral("Error connecting to the device in firmware update mode."));
    // 40 failures counted, the 41st gives up and starts the count again.
    EXPECT_EQ(highest, 40);
    EXPECT_EQ(countAtBox, 0);
    EXPECT_TRUE(statusAtBox.isEmpty());
    EXPECT_FALSE(run.dialog.updateRunning);
    // No further attempt once the wait has given up.
    QTest::qWait(1500);
    // Three more intervals have passed; a timer left running would have raised the count above 0.
    EXPECT_EQ(retryCount, 0);
    // Unlike a success, giving up leaves the dialog open.
    EXPECT_TRUE(run.dialog.isVisible());
    bus.detach(&board);
}

// retryCount is shared by all dialogs, and neither destroying one nor creating another resets it.
// The first dialog is dropped in mid-wait to leave a count behind, and the second must go on from
// there.
TEST(TouchRun, ASecondDialogContinuesTheCountOfTheFirst)
{
    HidDialogLink link;
    HidSimHarness& bus = link.bus;
    TouchBoardDfuModel first("first", 0x28E1, 0xB002, 0x28E1, 0xDF11);
    TouchBoardDfuModel second("second", 0x28E1, 0xB001, 0x28E1, 0xDF11);
    // The second board is held back as well, so that the new dialog's first attempt fails and the
    // increment can be seen.
    first.returnsAfterSwitch = second.returnsAfterSwitch = false;
    bus.attach(&first);
    bus.start();
    const QByteArray image = touchImage("QBT_B12_77_M");
    const QString file = writeFile(link.path(QStringLiteral("touch.bin")), image);
    {
        TouchDialog run(first, file);
        ASSERT_TRUE(bus.sync());
        run.dialog.onHardwareChange();
        ASSERT_TRUE(QTest::qWaitFor([&] { return retryCount >= 3; }, 30000));
    }
    // Read after the inner scope has destroyed the first dialog, so its attempts no longer move
    // the count.
    const int counted = retryCount;
    ASSERT_GE(counted, 3);
    bus.attach(&second);
    ASSERT_TRUE(bus.sync());
    TouchDialog run(second, file);
    run.driver.then(clickBox(QMessageBox::Ok));
    ASSERT_TRUE(bus.sync());
    run.dialog.onHardwareChange();
    // The first attempt is made inside onHardwareChange() itself: a count left at 3 is 4 as soon
    // as the call returns.
    EXPECT_EQ(retryCount, counted + 1);
    // The test now announces the board by hand, and one of the following attempts finds it.
    bus.sendLine(second.addLine());
    ASSERT_TRUE(bus.sync());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run.dialog.isVisible(); }, 60000));
    // Entry 0 is the confirmation. value() yields an empty string when the entry is missing, so
    // the check fails instead of crashing.
    EXPECT_EQ(run.driver.seenTexts.value(1), QStringLiteral("The upgrade was successful."));
    EXPECT_EQ(retryCount, 0);
    EXPECT_EQ(second.image(), std::string(image.constData(), size_t(image.size())));
    bus.detach(&first);
    bus.detach(&second);
}

// The file's identity against the board's (hardware revision B, size 77, model M).
TEST(TouchRun, AFileForAnotherBoardNeedsTheEngineeringPassword)
{
    clearManagerSettings();
    QTemporaryDir dir;
    const char* otherProduct = "len=<040> hid=<true> vid=<28e1> pid=<b001> xt=<10> hwv=<V3.10> hr=<B> bs=<77> mod=<M>";
    // steps are the answers queued for the prompts, and boxes the message texts expected. A
    // password prompt leaves no text there, so a file accepted by password expects an empty list.
    struct Case {
        const char* name;
        const char* device;
        QByteArray identity;
        std::vector<ModalDriver::Step> steps;
        bool accepted;
        QStringList boxes;
    };
    const QString incompatible = QStringLiteral("The device cannot be upgraded with the selected file (Incompatible).");
    // Revision, size and model each differ in one case. A cancelled prompt refuses the file even
    // with the right password typed, while the right password admits even a file whose identity
    // lacks a size. Product 0xB001 skips the comparison, though all three fields differ.
    const Case cases[] = {
        {"matching file", kQBTouch, "QBT_B12_77_M", {}, true, {}},
        {"other revision, password", kQBTouch, "QBT_C12_77_M", {typePassword(QStringLiteral("hopvex"))}, true, {}},
        {"other size, wrong password", kQBTouch, "QBT_B12_65_M",
         {typePassword(QStringLiteral("hopvey")), clickBox(QMessageBox::Ok)}, false, {incompatible}},
        {"other model, cancelled", kQBTouch, "QBT_B12_77_K",
         {typePassword(QStringLiteral("hopvex"), false), clickBox(QMessageBox::Ok)}, false, {incompatible}},
        {"no valid identity, password", kQBTouch, "QBT_B12", {typePassword(QStringLiteral("hopvex"))}, true, {}},
        {"product 0xB001 takes any file", otherProduct, "QBT_C12_65_K", {}, true, {}},
    };
    mgrwidget window;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = writeFile(dir.filePath(QStringLiteral("t%1.bin").arg(++n)), touchImage(c.identity));
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        // Set before the file is shown, because the file is checked against this record.
        dialog.setDevice(deviceRecord(0, 0, 0, c.device), QStringLiteral("NuvraBoard"));
        ASSERT_TRUE(dialog.isQBTouch);
        // The prompts open inside displayFileDetails(), so the steps have to be queued before that
        // call.
        ModalDriver driver;
        for (const auto& step : c.steps)
            driver.then(step);
        EXPECT_EQ(dialog.displayFileDetails(file), c.accepted);
        // Together with the next check this proves the exact number of prompts: none left
        // unanswered, and none at all in the cases without steps.
        EXPECT_EQ(driver.pending(), 0);
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
        EXPECT_EQ(driver.seenTexts, c.boxes);
    }
}

} // namespace
