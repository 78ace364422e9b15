// The dialog's optical board run on the fake hidapi, the test playing the
// Corvel board's loader and the device list in the test's own namespace: the
// file check through the engine, the run inside the Upgrade click, its
// progress, completion and history.
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "CorvelBoardModel.h"
#include "CorvelFirmwareUpdate.h"
#include "FlashTestSupport.h"
#include "HidSimHarness.h"
#include "ModalDriver.h"

namespace {

// The pid <c> is the one the board model is built with below, and vid d48 with pid c also begins
// the hand-written device list line in the last test. Change one and the others have to follow.
const char kCorvel[] = "len=<040> hid=<true> vid=<d48> pid=<c> hwv=<V1.04>";

// Each byte is i * 11 + seed cut to eight bits, so with seed 2 the bytes run 2, 13, 24 and, at i =
// 24, 266 wraps to 10. Another seed shifts the whole pattern, which lets a test tell one image
// from another by content as well as by length.
QByteArray package(int size, int seed)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char(i * 11 + seed));
    return bytes;
}

// The assertion sits in a void helper, so a failed write marks the test as failed and leaves this
// function, but the calling test goes on.
void writeDeviceList(const std::string& content)
{
    ASSERT_TRUE(CorvelBoardModel::writeDeviceList(CorvelFirmwareUpdate::THIRD_PARTY_DEVICES_FILE, content));
}

// A history file that cannot be opened reads as empty. SetUp removes the file, so an empty result
// later means that no attempt was recorded.
QByteArray history()
{
    QFile f(getHistoryPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class CorvelRun : public ::testing::Test {
protected:
    // The dialog is a member and already exists when this runs. The simulated bus, the environment
    // variable and the device list therefore have to be in place before setDevice, which is where
    // the dialog learns of the board.
    void SetUp() override
    {
        clearManagerSettings();
        QFile::remove(getHistoryPath());
        ASSERT_TRUE(dir.isValid());
        bus = std::make_unique<HidSimHarness>(dir.filePath(QStringLiteral("hid.socket")).toStdString());
        // The last argument overwrites an earlier value. Each test has its own temporary folder,
        // so the socket path left by the previous test would point at a bus that is gone.
        setenv("HALVANE_HIDSIM", bus->path().c_str(), 1);
        bus->attach(&board);
        bus->start();
        writeDeviceList(board.thirdPartyLine() + "\n");
        dialog.setDevice(deviceRecord(0, 0, 0, kCorvel), QStringLiteral("NuvraBoard"));
        // Without a main window the rights check turns Upgrade off every 5 s.
        dialog.rightsTimer()->stop();
        dialog.show();
    }
    QPushButton* button(const char* name) { return dialog.findChild<QPushButton*>(QLatin1String(name)); }
    // Chooses the file as the browser does and enables Upgrade, which the
    // rights check has left off.
    bool choose(const QString& path)
    {
        // A refused file returns before chosenFile and the Start button are touched, so Upgrade
        // cannot be clicked on a file that failed the check.
        if (!dialog.displayFileDetails(path))
            return false;
        dialog.chosenFile = QFileInfo(path);
        button("Start")->setEnabled(true);
        return true;
    }

    // The order of these members matters: they are destroyed from last to first, so the dialog
    // goes before the bus, the bus before the board it was given a pointer to, and the folder with
    // the socket last.
    QTemporaryDir dir;
    CorvelBoardModel board{"c"};
    std::unique_ptr<HidSimHarness> bus;
    QFlashWidget dialog;
};

TEST_F(CorvelRun, UpgradeWritesTheBoardInsideTheClickShowsProgressAndCloses)
{
    ASSERT_TRUE(dialog.isCorvel);
    ASSERT_NE(dialog.corvelUpdater, nullptr);
    // Three files checked in a row; the last one is sent, and the run ends once.
    QByteArray image;
    // The sizes are 1500, 1600 and 1700 bytes. For i = 1 the name CORVEL.2.1-07_board.tar has to
    // show version 2.1.07, the dash having become a dot. After the loop image holds the third
    // package, which the later checks compare with what the board received.
    for (int i = 0; i < 3; ++i) {
        image = package(1500 + i * 100, i);
        const QString path =
            writeFile(dir.filePath(QStringLiteral("CORVEL.2.%1-07_board.tar").arg(i)), image);
        ASSERT_TRUE(choose(path)) << i;
        EXPECT_EQ(labelText(dialog, "FileData"), QStringLiteral("CORVEL.2.%1-07_board").arg(i));
        EXPECT_EQ(labelText(dialog, "FileVersion"), QStringLiteral("2.%1.07").arg(i));
    }

    ModalDriver driver;
    driver.then(clickBox(QMessageBox::Yes));
    int progressAtEnd = -1;
    // The bar is read while the success box is still open, because the dialog closes once that box
    // is answered.
    driver.then([&](QWidget* w) {
        progressAtEnd = dialog.progressBar->value();
        screenshot(&dialog, "corvel-done.png");
        screenshot(w, "corvel-done-box.png");
        QTest::mouseClick(qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok), Qt::LeftButton);
    });
    bool flashed = false;
    QObject::connect(&dialog, &QFlashWidget::flashFinished, [&] { flashed = true; });
    // During the transfer: the controls are off and Escape does not close the dialog.
    bool controlsOff = false, stayedOpen = false, shot = false;
    QString status;
    // The lambda has no receiver object, so it runs directly inside the emit. That is how it sees
    // the dialog in the middle of the transfer, although the test itself is still inside the mouse
    // click.
    QObject::connect(dialog.corvelUpdater, &CorvelFirmwareUpdate::update, [&](int progress, int) {
        // The first report of 50 or more is used and the flag shuts out the later ones, so Escape
        // is pressed and the picture taken once.
        if (progress < 50 || shot)
            return;
        shot = true;
        status = dialog.statusLabel->text();
        controlsOff = !button("Start")->isEnabled() && !button("load")->isEnabled()
                      && !dialog.findChild<QDialogButtonBox*>(QStringLiteral("btnbox"))->isEnabled();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        stayedOpen = dialog.isVisible();
        screenshot(&dialog, "corvel-run.png");
    });
    QTest::mouseClick(button("Start"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 60000));

    EXPECT_EQ(driver.pending(), 0);
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
    // The whole list is compared, so an additional box or a changed order fails as well.
    EXPECT_EQ(driver.seenTexts, (QStringList{QStringLiteral("Do you want to change the firmware on the selected device ?"),
                                             QStringLiteral("The upgrade was successful.")}));
    EXPECT_TRUE(shot);
    EXPECT_TRUE(controlsOff);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(status, QString());
    EXPECT_EQ(progressAtEnd, 100);
    EXPECT_TRUE(flashed);
    EXPECT_FALSE(dialog.isCorvel);
    EXPECT_FALSE(dialog.updateRunning);
    EXPECT_EQ(dialog.corvelUpdater->hid, nullptr);

    // The bus is synced before the board's record is read; the same order is kept in the other
    // tests.
    ASSERT_TRUE(bus->sync());
    const CorvelBoardModel::LoaderRun run = board.loaderRun();
    EXPECT_EQ(run.image, std::string(image.constData(), size_t(image.size())));
    // The loader was given the MD5 of the complete image as lower-case hex, the form toHex
    // produces.
    EXPECT_EQ(run.digest, QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex().toStdString());
    EXPECT_TRUE(run.reset);
    const QByteArray text = history();
    // 2.2.07 belongs to the last of the three files, so the history too must follow the latest
    // choice.
    EXPECT_TRUE(text.contains("Upgrade Attempt: 2.2.07 Upgrade from ")) << text.constData();
    EXPECT_TRUE(text.contains("Success.")) << text.constData();
    EXPECT_FALSE(text.contains("Failed.")) << text.constData();
}

TEST_F(CorvelRun, ABoardThatStopsAnsweringEndsTheRunAsFailedAndTheDialogCloses)
{
    // The board answers blocks 1 and 2 and is silent from block 3 on, but only for reports of kind
    // F; other kinds still get their answer.
    board.setLoaderPolicy([](char kind, uint32_t block) {
        CorvelBoardModel::LoaderReply r;
        r.answer = !(kind == 'F' && block >= 3);
        return r;
    });
    const QByteArray image = package(400, 5);
    ASSERT_TRUE(choose(writeFile(dir.filePath(QStringLiteral("CORVEL.1.9-01_board.tar")), image)));
    ModalDriver driver;
    driver.then(clickBox(QMessageBox::Yes)).then(clickBox(QMessageBox::Ok));
    bool flashed = false;
    QObject::connect(&dialog, &QFlashWidget::flashFinished, [&] { flashed = true; });
    QTest::mouseClick(button("Start"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 60000));

    // value(1) yields an empty string when no second box came, so the test fails on the comparison
    // instead of on an index out of range.
    EXPECT_EQ(driver.seenTexts.value(1), QStringLiteral("The firmware update was not successful."));
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
    EXPECT_TRUE(flashed);
    ASSERT_TRUE(bus->sync());
    const CorvelBoardModel::LoaderRun run = board.loaderRun();
    // Block 3 was sent and got no answer. The exact list shows that it was not repeated and that
    // block 4 was not tried, yet the reset still follows.
    EXPECT_EQ(run.blockNumbers, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_TRUE(run.reset);
    const QByteArray text = history();
    EXPECT_TRUE(text.contains("Upgrade Attempt: 1.9.01 Upgrade from ")) << text.constData();
    EXPECT_TRUE(text.contains("Failed.")) << text.constData();
}

TEST_F(CorvelRun, ABoardWithoutALineIsRefusedSilentlyAndNoToTheQuestionSendsNothing)
{
    const QString path = writeFile(dir.filePath(QStringLiteral("CORVEL.3.0-00_board.tar")), package(100, 1));
    {
        // The board's line in the device list is one of ten fields.
        writeDeviceList("d48|c|ff01|1|0|8|0|4|40|3\n");
        ModalDriver driver;
        EXPECT_FALSE(dialog.displayFileDetails(path));
        // The event loop runs for a moment so that a box opened late would still be noticed by the
        // driver.
        QTest::qWait(200);
        EXPECT_TRUE(driver.seenTexts.isEmpty()) << driver.seenTexts.join(',').toStdString();
        EXPECT_TRUE(driver.unexpected.isEmpty());
        EXPECT_EQ(labelText(dialog, "FileData"), QString());
    }
    // The same file is accepted once the board's own line is back, so the refusal came from the
    // list and not from the file. It also shows that the check looks at the list as it is now, not
    // as it was at setDevice.
    writeDeviceList(board.thirdPartyLine() + "\n");
    ASSERT_TRUE(choose(path));
    ModalDriver driver;
    driver.then(clickBox(QMessageBox::No));
    QTest::mouseClick(button("Start"), Qt::LeftButton);
    EXPECT_EQ(driver.pending(), 0);
    EXPECT_TRUE(dialog.isVisible());
    // After No the dialog keeps its Corvel state, whereas a finished run clears it.
    EXPECT_TRUE(dialog.isCorvel);
    EXPECT_FALSE(dialog.updateRunning);
    // The attempt is written to the history after the question is answered with Yes, so No leaves
    // no trace there.
    EXPECT_TRUE(history().isEmpty()) << history().constData();
    ASSERT_TRUE(bus->sync());
    EXPECT_TRUE(board.loaderRun().reports.empty());
}

} // namespace
