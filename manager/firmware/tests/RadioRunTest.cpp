// The dialog's radio run against the real service on the simulated bus, the
// test playing a 2.4 GHz hub that asks for blocks for ever: the warning, the
// Stop and Next button, the queue kept, the completion and the history.
// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

#include "DialogOnBus.h"
#include "ModalDriver.h"
#include "RadioHubModel.h"
#include "WiredLoaderModel.h"
#include "mgrwidget.h"
#include "OpenFlashDialog.h"

namespace {

void clickBox(QWidget* w, QMessageBox::StandardButton which)
{
    auto* box = qobject_cast<QMessageBox*>(w);
    QAbstractButton* button = box ? box->button(which) : nullptr;
    if (!button) {
        ADD_FAILURE() << (w ? w->metaObject()->className() : "none");
        if (w)
            w->close();
        return;
    }
    QTest::mouseClick(button, Qt::LeftButton);
}

class RadioRun : public DialogOnBus {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DialogOnBus::SetUp());
        // The hub: identified as a board, then played as the 2.4 GHz hub.
        loader.attach(player, 1, "V3.05");
        ASSERT_TRUE(player.send("add usb 1 d48 2"));
        ASSERT_TRUE(waitUntil(5000, [&] { return boardclient::exists(boardclient::deviceFile(6800)); }));
        ASSERT_TRUE(player.waitForReader(1));
        hub.versionText = "xxxx5.11b0";
        hub.endless = true;
        hub.endlessBlocks = 20;
        hub.attach(player, 1);
    }

    // The hub's record from the window's enumeration, as a 2.4 GHz hub.
    static _NUVRA_DEVICE_INFO hubRecord(mgrwidget& window)
    {
        window.onConnectHardware();
        EXPECT_EQ(window.devices.size(), 1);
        _NUVRA_DEVICE_INFO record = window.devices.value(0);
        record.versionNumber = 8;
        return record;
    }
    // A radio image of 20 blocks in a folder of the test.
    static QFileInfo radioImage(const QString& folderName, const QString& name)
    {
        const QString folder = ManagerDesktop::instance().scratch() + QLatin1Char('/') + folderName;
        QDir().mkpath(folder);
        QByteArray image(1, char(8));
        image.append(char(0x11));
        image.append(QByteArray(19 * 20, 'r'));
        return QFileInfo(writeFile(folder + QLatin1Char('/') + name, image));
    }

    // The run's last box: its text into completion, then Ok.
    static void takeCompletion(ModalDriver& driver, QString& completion)
    {
        driver.then([&completion](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            completion = box ? box->text() : QString();
            clickBox(w, QMessageBox::Ok);
        });
    }

    WiredLoaderModel loader;
    RadioHubModel hub;
};

TEST_F(RadioRun, OneAndThreeQueuedFilesBroadcastUntilStopAndTheQueueIsKept)
{
    mgrwidget window;
    const _NUVRA_DEVICE_INFO record = hubRecord(window);
    ASSERT_FALSE(HasFailure());
    QList<QFileInfo> files;
    for (const char* name : {"a.rf", "b.rf", "c.rf"})
        files.append(radioImage(QStringLiteral("radio"), QLatin1String(name)));

    for (int queued : {1, 3}) {
        SCOPED_TRACE(queued);
        QFile::remove(getHistoryPath());
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        dialog.setDevice(record, QString());
        dialog.show();
        dialog.fileQueue = files.mid(0, queued);
        auto* start = dialog.findChild<QPushButton*>(QStringLiteral("Start"));
        const size_t packetsBefore = hub.dataPackets().size();
        QString label;
        bool enabled = false;
        ModalDriver driver;
        driver.then([&](QWidget* w) { clickBox(w, QMessageBox::Ok); });
        QString completion;
        takeCompletion(driver, completion);
        start->setEnabled(true);
        QTest::mouseClick(start, Qt::LeftButton);
        // Broadcasting on the engine's thread: the button is the Stop (or Next) button.
        EXPECT_TRUE(QTest::qWaitFor([&] { return hub.dataPackets().size() > packetsBefore + 10; }, 20000));
        label = start->text();
        enabled = start->isEnabled();
        screenshot(&dialog, queued == 1 ? "radio-stop.png" : "radio-next.png");
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return driver.pending() == 0 && !dialog.updateRunning; }, 60000));
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
        EXPECT_TRUE(driver.seenTexts.value(0).startsWith(
            QStringLiteral("Please make sure that no other RF upgrade is taking place at the same time.")));
        EXPECT_EQ(label, queued == 1 ? QStringLiteral("Stop") : QStringLiteral("Next..."));
        EXPECT_TRUE(enabled);
        EXPECT_EQ(completion, QStringLiteral("Upgrade complete."));
        EXPECT_EQ(start->text(), QStringLiteral("Upgrade"));
        // The whole queue is back, in its order; the next run starts again with its first file.
        EXPECT_EQ(dialog.fileQueue, files.mid(0, queued));
        EXPECT_TRUE(dialog.savedFileQueue.isEmpty());
        const QString history = dialog.historyView->toPlainText();
        EXPECT_TRUE(history.contains(QStringLiteral("RF Upgrade: "))) << history.toStdString();
        EXPECT_TRUE(history.contains(QStringLiteral("Success."))) << history.toStdString();
        EXPECT_EQ(hub.announcements().back(), ":CD08001411\r");
        EXPECT_TRUE(waitUntil(5000, [&] { return hub.writes().back() == ":ED\r"; })) << [&] {
            std::string text = "the hub's last writes:";
            const std::vector<std::string> w = hub.writes();
            for (size_t i = w.size() > 8 ? w.size() - 8 : 0; i < w.size(); ++i)
                text += " " + w[i].substr(0, 3);
            return text;
        }();
        dialog.reject();
    }
}

// The window's enumeration may come while the warning before the broadcast is
// open (its first one comes 2.5 s after it is made): it replaces the library
// binding, and the run then goes through the new one.
TEST_F(RadioRun, AnEnumerationWhileTheWarningIsOpenLeavesTheRunOnTheNewBinding)
{
    mgrwidget window;
    const _NUVRA_DEVICE_INFO record = hubRecord(window);
    ASSERT_FALSE(HasFailure());
    const QFileInfo file = radioImage(QStringLiteral("radio-rebound"), QStringLiteral("a.rf"));

    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    dialog.setDevice(record, QString());
    dialog.show();
    dialog.fileQueue = {file};
    auto* start = dialog.findChild<QPushButton*>(QStringLiteral("Start"));
    const size_t packetsBefore = hub.dataPackets().size();
    ModalDriver driver;
    driver.then([&](QWidget* w) {
        window.onConnectHardware();
        clickBox(w, QMessageBox::Ok);
    });
    QString completion;
    takeCompletion(driver, completion);
    start->setEnabled(true);
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(window.devices.size(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return hub.dataPackets().size() > packetsBefore + 10; }, 20000));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.pending() == 0 && !dialog.updateRunning; }, 60000));
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
    EXPECT_EQ(completion, QStringLiteral("Upgrade complete."));
    dialog.reject();
}

TEST_F(RadioRun, AnInvalidQueuedFileOrABoardRecordStartsNothing)
{
    mgrwidget window;
    window.onConnectHardware();
    ASSERT_EQ(window.devices.size(), 1);
    const QString folder = ManagerDesktop::instance().scratch() + QStringLiteral("/radio-bad");
    QDir().mkpath(folder);
    const QFileInfo good(writeFile(folder + QStringLiteral("/good.rf"), QByteArray("\x08\x11rrrr", 6)));
    const QFileInfo other(writeFile(folder + QStringLiteral("/other.rf"), QByteArray("\x06rrrr", 5)));
    struct Case {
        unsigned int version;
        QList<QFileInfo> queue;
        QString text;
    } cases[] = {
        {8, {good, other}, QStringLiteral("This file is for another type of device.")},
        {150, {good}, QStringLiteral("Please select a valid device.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        _NUVRA_DEVICE_INFO record = window.devices.first();
        record.versionNumber = c.version;
        dialog.setDevice(record, QString());
        // A board record goes the wired way from Upgrade; the radio run is started directly.
        dialog.fileQueue = c.queue;
        ModalDriver driver;
        driver.then([&](QWidget* w) { clickBox(w, QMessageBox::Ok); });
        dialog.rfUpdate();
        QTest::qWait(100);
        EXPECT_EQ(driver.seenTexts, QStringList{c.text});
        EXPECT_EQ(dialog.backend, nullptr);
        EXPECT_EQ(dialog.fileQueue, c.queue);
    }
}

} // namespace
