// The dialog's touch-board run on the fake hidapi, the test playing a QBTouch
// board that leaves and comes back in its firmware-update mode: the wait, the
// transfer, the completion and the history.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

#include "FlashTestSupport.h"
#include "HidSimHarness.h"
#include "ModalDriver.h"
#include "QBTouchFirmwareUpdate.h"
#include "TouchBoardDfuModel.h"

namespace {

const char kQBTouch[] = "len=<040> hid=<true> vid=<28e1> pid=<b000> xt=<10> hwv=<V3.10> hr=<B> bs=<77> mod=<M>";

QByteArray touchImage(const QByteArray& identity)
{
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

TEST(TouchRun, UpgradeWaitsForTheFirmwareUpdateModeThenWritesTheBoardAndCloses)
{
    clearManagerSettings();
    QTemporaryDir dir;
    HidSimHarness bus(dir.filePath(QStringLiteral("hid.socket")).toStdString());
    setenv("HALVANE_HIDSIM", bus.path().c_str(), 1);
    TouchBoardDfuModel board("q", 0x28E1, 0xB002, 0x28E1, 0xDF11);
    bus.attach(&board);
    bus.start();

    const QByteArray image = touchImage("QBT_B12_77_M");
    const QString file = writeFile(dir.filePath(QStringLiteral("touch.bin")), image);
    QFile::remove(getHistoryPath());
    QFlashWidget dialog;
    dialog.setDevice(deviceRecord(0, 0, 0, kQBTouch), QStringLiteral("NuvraBoard"));
    ASSERT_TRUE(dialog.isQBTouch);
    ASSERT_NE(dialog.qbTouchUpdater, nullptr);
    dialog.show();
    ASSERT_TRUE(dialog.displayFileDetails(file));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("FileVersion"))->text(), QStringLiteral("3.07"));
    dialog.chosenFile = QFileInfo(file);

    ModalDriver driver;
    QString waiting;
    driver.then([&](QWidget* w) {
        QTest::mouseClick(qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes), Qt::LeftButton);
    });
    QString completion;
    int progressAtEnd = -1;
    driver.then([&](QWidget* w) {
        completion = qobject_cast<QMessageBox*>(w)->text();
        progressAtEnd = dialog.progressBar->value();
        QTest::mouseClick(qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok), Qt::LeftButton);
    });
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.inDfuMode(); }, 5000));
    ASSERT_TRUE(bus.sync());
    // The main window's hardware change.
    dialog.onHardwareChange();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 60000));
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
    EXPECT_EQ(waiting, QStringLiteral("Please wait for the device to enter firmware update mode..."));
    EXPECT_EQ(completion, QStringLiteral("The upgrade was successful."));
    EXPECT_EQ(progressAtEnd, 100);
    EXPECT_TRUE(flashed);
    EXPECT_EQ(retryCount, 0);
    EXPECT_FALSE(dialog.isQBTouch);
    EXPECT_EQ(board.image(), std::string(image.constData(), size_t(image.size())));
    ASSERT_TRUE(bus.sync());
    const auto reports = board.reports();
    EXPECT_EQ(std::string(reports.back().begin() + 1, reports.back().begin() + 8), ":RESET\r");
    QFile history(getHistoryPath());
    ASSERT_TRUE(history.open(QIODevice::ReadOnly));
    const QByteArray text = history.readAll();
    EXPECT_TRUE(text.contains("Upgrade Attempt: 3.07 Upgrade from ")) << text.constData();
    EXPECT_TRUE(text.contains("Success.")) << text.constData();
}

} // namespace
