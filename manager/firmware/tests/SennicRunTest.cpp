// The firmware dialog's Sennic path under Xvfb against the controller model
// on the fake hidapi: a controller stuck in its bootloader recovered from a
// package chosen through File, with progress, one result and the history.
// A screenshot when NUVRA_SCREENSHOTS names a folder.
#include "NuvraWrapper.h"

#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>
#include <memory>

#include "FlashTestSupport.h"
#include "HidSimHarness.h"
#include "ModalDriver.h"
#include "SennicControllerModel.h"
#include "SennicPackageWriter.h"
#include "mgrwidget.h"
#include "sennicfirmwareupdate.h"
#include "OpenFlashDialog.h"

namespace {

// Everything the dialog asks for is queued in the ModalDriver beforehand, because exec() blocks
// until the dialog closes. The run then goes file choice, question, transfer, result box, and the
// checks after exec() compare what the steps and the progress slot collected with the state of the
// board model.
TEST(SennicRun, AControllerInItsBootloaderIsRecoveredThroughTheDialog)
{
    PrivateGroups groups{"sudo:x:27:root\n"};   // the user may update firmware
    ASSERT_TRUE(groups.mounted());
    clearManagerSettings();
    const QString folder = ManagerDesktop::instance().scratch() + QStringLiteral("/sennic");
    QDir().mkpath(folder);
    const std::string work = folder.toStdString();

    HidSimHarness bus(work + "/hid.socket");
    // The environment carries the harness's socket path to the fake hidapi, so it has to be set
    // before the dialog looks for a device.
    qputenv("HALVANE_HIDSIM", QByteArray::fromStdString(bus.path()));
    SennicControllerModel board("s");
    board.startInBootloader();
    board.setVersionByte(80);
    bus.attach(&board);
    bus.start();

    // Byte i holds the low eight bits of i * 3 + 1, so neighbouring bytes differ and a shifted
    // block would show. The last one, image[4095], is 12286 mod 256 = 254.
    std::vector<uint8_t> image(4096);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 3 + 1);
    const QString package = folder + QStringLiteral("/panel-6.3.zip");
    ASSERT_TRUE(sennicpackage::makeZip(
        package.toStdString(),
        {{"fw.dat", sennicpackage::encipher(sennicpackage::intelHex(image, 0x8000, work))},
         {"panel.scheme", sennicpackage::bytesOf("<scheme name=\"panel\"><specific fps=\"100\"/></scheme>")}},
        work));

    // As the Utilities tab opens it: for the main window, in recovery mode.
    mgrwidget window;
    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    dialog.configureSennicRecovery(QStringLiteral("SENNIC_PANEL"));
    dialog.checkRights();
    std::vector<int> progress;
    bool restartingShown = false;
    // The slot samples the label while the signal is being delivered. The flag is sticky, since
    // the restart text is replaced later and a check after the run would miss it.
    QObject::connect(dialog.sennicUpdater, &sennicfirmwareupdate::update, [&](int value, int state) {
        progress.push_back(value);
        restartingShown = restartingShown || (state == 1 && dialog.statusLabel->text() == "Restarting, please wait...");
    });
    bool controlsDisabled = false, screenshotTaken = false;
    QString history;
    ModalDriver driver;
    // Pressing load opens the file chooser, which the next queued step answers.
    driver.then([&](QWidget*) {
        dialog.findChild<QRadioButton*>(QStringLiteral("fromFile"))->click();
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("load")), Qt::LeftButton);
    });
    driver.then([&](QWidget* w) { EXPECT_TRUE(chooseFile(w, package)); });
    // Loaded and validated, the run starts by itself and asks first.
    driver.then([&](QWidget* w) {
        clickBox(QMessageBox::Yes)(w);
        // The zero timer lets this step return first, so the question box can close and the run
        // can begin. The wait inside it keeps processing events, so the transfer goes on
        // meanwhile; its result is dropped, because a timeout here only affects the screenshot.
        QTimer::singleShot(0, [&] {
            controlsDisabled = dialog.updateRunning &&
                               !dialog.findChild<QPushButton*>(QStringLiteral("Start"))->isEnabled();
            (void)QTest::qWaitFor([&] { return dialog.progressBar->value() >= 90; }, 40000);
            const QByteArray shots = qgetenv("NUVRA_SCREENSHOTS");
            if (!shots.isEmpty())
                screenshotTaken = dialog.grab().save(QString::fromLocal8Bit(shots) + "/sennic-run.png");
        });
    });
    driver.then([&](QWidget* w) {
        // Read while the result box is still open, because confirming a success closes the dialog.
        history = dialog.historyView->toPlainText();
        clickBox(QMessageBox::Ok)(w);
    });
    // The first step gets the dialog itself.
    const int result = dialog.exec();

    EXPECT_EQ(result, int(QDialog::Accepted)) << "a success closes the dialog";
    EXPECT_EQ(driver.pending(), 0);
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
    // Four steps ran but two texts are expected: the dialog itself and the file chooser leave none
    // in the list.
    EXPECT_EQ(driver.seenTexts, (QStringList{QStringLiteral("Do you want to change the firmware on the selected device ?"),
                                             QStringLiteral("The upgrade was successful.")}));
    EXPECT_TRUE(controlsDisabled);
    EXPECT_TRUE(restartingShown);
    // Fatal, since back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // An exact intermediate value has to turn up, so a run that jumped straight to 100 would fail.
    EXPECT_NE(std::find(progress.begin(), progress.end(), 44), progress.end());
    EXPECT_TRUE(history.contains(QStringLiteral("Upgrade Attempt: panel-6.3 Upgrade from"))) << history.toStdString();
    EXPECT_TRUE(history.contains(QStringLiteral("Success."))) << history.toStdString();
    EXPECT_FALSE(dialog.updateRunning);
    // The memory is looked up by address: 4096 entries, with the last at 0x8000 + 4095 = 0x8FFF,
    // mean that nothing was stored beyond the image.
    EXPECT_EQ(board.memory().size(), image.size());
    EXPECT_EQ(board.memory().at(0x8000 + 4095), image[4095]);
    EXPECT_FALSE(board.inBootloader());
    if (!qgetenv("NUVRA_SCREENSHOTS").isEmpty()) {
        EXPECT_TRUE(screenshotTaken);
    }
}

} // namespace
