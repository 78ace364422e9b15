// The update run of the firmware dialog: a whole wired run from the main
// window against the real service on the simulated bus with a played loader,
// the refusals of the wired path, progress and the power-cycle prompt, and the
// save for an external program. Screenshots when NUVRA_SCREENSHOTS names a folder.
// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <utime.h>

#include "Backend.h"
#include "DialogOnBus.h"
#include "ModalDriver.h"
#include "WiredLoaderModel.h"
#include "mgrwidget.h"

namespace {

bool clickBoxButton(QWidget* w, QMessageBox::StandardButton which)
{
    auto* box = qobject_cast<QMessageBox*>(w);
    QAbstractButton* button = box ? box->button(which) : nullptr;
    // Closing a widget that is not the expected box lets the blocking call behind it return, so
    // the test fails with the class and text of what came up instead of hanging.
    if (!button) {
        ADD_FAILURE() << (w ? w->metaObject()->className() : "none") << " "
                      << (box ? box->text().toStdString() : std::string());
        if (w)
            w->close();
        return false;
    }
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

// An image with a version trailer the file check accepts for the board.
QByteArray boardImage(const char* version)
{
    // The body runs through the byte values 0 to 250, so escaping is tried on nearly all of them.
    // The trailer is filled with spaces to 50 bytes, which makes 3050 in all; its 307 and 4 come
    // back in the history as V3.07 Build 4.
    QByteArray image;
    for (int i = 0; i < 3000; ++i)
        image.append(char(i % 251));
    return image + QByteArray(version).leftJustified(50, ' ');
}

// Adds a played loader to the dialog fixture and writes the setting before each test, so that none
// starts from a value left by another.
class WiredRun : public DialogOnBus {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DialogOnBus::SetUp());
        writeManagerSetting(QStringLiteral("fw.upgradeFrom"), 0);
    }

    // The loader-mode board (version 3.05) at location 1 on the bus, seen by window; its instance, -1 when missing.
    int plugBoard(mgrwidget& window)
    {
        // The loader is attached before the board is added, so it is there for the first exchange.
        // The device file and the reader are waited for before the window enumerates, or the board
        // might not be found. These checks are EXPECTs because an ASSERT cannot be used in a
        // function that returns a value; callers check for -1 instead.
        loader.attach(player, 1, "V3.05");
        EXPECT_TRUE(player.send("add usb 1 d48 2"));
        EXPECT_TRUE(waitUntil(5000, [&] { return boardclient::exists(boardclient::deviceFile(6800)); }));
        EXPECT_TRUE(player.waitForReader(1));
        window.onConnectHardware();
        EXPECT_EQ(window.devices.size(), 1);
        return window.devices.isEmpty() ? -1 : static_cast<int>(window.devices.first().instance);
    }

    WiredLoaderModel loader;
};

TEST_F(WiredRun, FromTheFileToTheSuccessWithThePowerCyclePromptAndTheHistory)
{
    mgrwidget window;
    const int instance = plugBoard(window);
    ASSERT_GE(instance, 0);
    ASSERT_EQ(window.devices.first().versionNumber, 305u);

    const QString folder = ManagerDesktop::instance().scratch() + QStringLiteral("/run");
    QDir().mkpath(folder);
    const QByteArray image = boardImage("VERSION: V 307 : 4");
    const QString file = writeFile(folder + QStringLiteral("/board307.bin"), image);
    // The loader file has to lie beside the chosen image. Its 12000 bytes make 200 packets of 60,
    // the number skipped when the sent image is put together below.
    writeFile(folder + QStringLiteral("/dl.bin"), QByteArray(12000, 'L'));

    QFlashWidget* dialog = nullptr;
    NuvraWrapper* wrapperAtStart = nullptr;
    bool wrapperKept = false;
    int enumerations = 0, enumerationsDuringRun = -1;
    QObject::connect(&window, &mgrwidget::hardwareConnected, [&] { ++enumerations; });
    int progressSeen = 0;
    QString history;
    auto driver = std::make_unique<ModalDriver>();
    // The steps are all queued before the window's call further down, which blocks until the
    // dialog closes. This first step keeps the dialog for the later ones, and its click blocks in
    // the file dialog that the second step answers.
    driver->then([&](QWidget* w) {
        dialog = qobject_cast<QFlashWidget*>(w);
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("load")), Qt::LeftButton);
    });
    driver->then([&](QWidget* w) { EXPECT_TRUE(chooseFile(w, file)); });
    driver->then([&](QWidget* w) {
        // Taken before Yes is pressed, so it is the binding the run starts with.
        wrapperAtStart = window.getWrapper();
        EXPECT_TRUE(clickBoxButton(w, QMessageBox::Yes));
        // While the engine writes: a picture, and an enumeration that must wait.
        QTimer::singleShot(0, [&] {
            (void)QTest::qWaitFor(
                [&] { return dialog->progressBar->value() > 20 && dialog->progressBar->value() < 100; }, 20000);
            // The wait's own result is dropped; this value is checked after the run instead, and
            // it is above 20 only if the run was caught while writing.
            progressSeen = dialog->progressBar->value();
            screenshot(dialog, "firmware-run.png");
            const int before = enumerations;
            // An enumeration asked for during the run must neither replace the binding nor report
            // connected hardware, so both are compared. The count kept here is also the baseline
            // for the last check, which waits for the enumeration that follows the run.
            window.onConnectHardware();
            wrapperKept = window.getWrapper() == wrapperAtStart && enumerations == before;
            enumerationsDuringRun = enumerations;
        });
    });
    driver->then([&](QWidget* w) {
        // The power-cycle prompt repeats while the answer is No.
        EXPECT_TRUE(clickBoxButton(w, QMessageBox::No));
    });
    driver->then([&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Board Upgrade Completed"));
        screenshot(w, "power-cycle.png");
        // The board leaves the bus and returns before Yes is pressed, because that answer tells
        // the run that the power cycle has been done.
        player.send("remove 1");
        player.send("add usb 1 d48 2");
        EXPECT_TRUE(clickBoxButton(w, QMessageBox::Yes));
    });
    driver->then([&](QWidget* w) {
        history = dialog->historyView->toPlainText();
        EXPECT_TRUE(clickBoxButton(w, QMessageBox::Ok));
        // Queued so that it runs once the box's blocking call has returned and the run has put its
        // state back. The history is read again then, replacing the text taken while the box was
        // open, and the reject ends the dialog and with it the window's call.
        QTimer::singleShot(0, [&] {
            history = dialog->historyView->toPlainText();
            EXPECT_FALSE(dialog->updateRunning);
            EXPECT_EQ(dialog->progressBar->value(), 0);
            dialog->reject();
        });
    });
    // Blocks until the last step rejects the dialog. A pending count of 0 afterwards proves that
    // every expected dialog came up.
    window.on_upgradeDevice_clicked(instance, 305);
    EXPECT_EQ(driver->pending(), 0);
    EXPECT_TRUE(driver->unexpected.isEmpty()) << driver->unexpected.join(',').toStdString();
    // Six steps but four texts, because the firmware dialog and the file dialog are not message
    // boxes. The power-cycle text comes twice, once for the No and once for the Yes.
    EXPECT_EQ(driver->seenTexts.mid(0, 4),
              (QStringList{QStringLiteral("Do you want to change the firmware on the selected device ?"),
                           QStringLiteral("Please turn the board off, then on again.\n\nPress Yes when you have done it."),
                           QStringLiteral("Please turn the board off, then on again.\n\nPress Yes when you have done it."),
                           QStringLiteral("The upgrade was successful.")}));
    EXPECT_GT(progressSeen, 20);
    EXPECT_TRUE(wrapperKept);
    EXPECT_TRUE(history.contains(QStringLiteral("Upgrade Attempt: V3.07 Build 4 Upgrade from V3.05 Build 7: ")))
        << history.toStdString();
    EXPECT_TRUE(history.contains(QStringLiteral("Success.\n"))) << "nothing behind the word: " << history.toStdString();

    // The loader got the bootloader, then the whole file, escaped.
    const auto packets = loader.usbPackets();
    std::string sent;
    for (size_t i = 200; i < packets.size(); ++i)
        sent += packets[i].data;
    // Adding 59 before dividing by 60 counts a last, partly filled packet: 3050 bytes would need
    // 51. The length is that of the escaped image, which can exceed the file's.
    EXPECT_EQ(packets.size(), 200u + (size_t(Backend::escaped(image).size()) + 59) / 60);
    EXPECT_TRUE(sent == std::string(Backend::escaped(image).constData(), size_t(Backend::escaped(image).size())));
    // The run's end enumerated again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return enumerations > enumerationsDuringRun; }, 5000));
}

// A run that cannot start (no loader beside the chosen file): the box says
// why, with the icon of an error and room for its title; the history line is
// the bare word.
TEST_F(WiredRun, AFailedRunTellsItsReason)
{
    mgrwidget window;
    const int instance = plugBoard(window);
    ASSERT_GE(instance, 0);

    const QString folder = ManagerDesktop::instance().scratch() + QStringLiteral("/noloader");
    QDir().mkpath(folder);
    // Removed explicitly, so the run fails for this reason even if the folder already held a
    // loader file.
    QFile::remove(folder + QStringLiteral("/dl.bin"));
    const QString file = writeFile(folder + QStringLiteral("/board307.bin"), boardImage("VERSION: V 307 : 4"));
    // An empty history makes sure that the word checked at the end was written by this run.
    QFile::remove(getHistoryPath());

    QFlashWidget* dialog = nullptr;
    QString text, title, history;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int width = 0, titleWidth = 0;
    auto driver = std::make_unique<ModalDriver>();
    driver->then([&](QWidget* w) {
        dialog = qobject_cast<QFlashWidget*>(w);
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("load")), Qt::LeftButton);
    });
    driver->then([&](QWidget* w) { EXPECT_TRUE(chooseFile(w, file)); });
    driver->then([&](QWidget* w) { EXPECT_TRUE(clickBoxButton(w, QMessageBox::Yes)); });
    driver->then([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        // The box's properties are copied while it is open and compared after the window's call
        // has returned, when the box can no longer be asked.
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        width = box->width();
        titleWidth = box->fontMetrics().horizontalAdvance(title);
        screenshot(w, "firmware-failed.png");
        EXPECT_TRUE(clickBoxButton(w, QMessageBox::Ok));
        QTimer::singleShot(0, [&] {
            // The history is read after this call, so the checks below also cover what a hardware
            // change leaves in the view: nothing may be joined directly to the word Failed.
            dialog->onHardwareChange();
            history = dialog->historyView->toPlainText();
            screenshot(dialog, "firmware-after-failure.png");
            dialog->reject();
        });
    });
    window.on_upgradeDevice_clicked(instance, 305);
    EXPECT_EQ(driver->pending(), 0);
    EXPECT_TRUE(driver->unexpected.isEmpty()) << driver->unexpected.join(',').toStdString();

    EXPECT_EQ(text, QStringLiteral("The upgrade failed.\nThe loader file %1 is missing: it belongs in the folder "
                                   "of the firmware file.")
                        .arg(folder + QStringLiteral("/dl.bin")));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_FALSE(title.isEmpty());
    // The 150 pixels beyond the title's own width are the room kept for the title bar's buttons.
    EXPECT_GE(width, titleWidth + 150) << "the title and the title bar's buttons fit";
    EXPECT_TRUE(history.contains(QStringLiteral("\nFailed.\n"))) << history.toStdString();
    EXPECT_FALSE(history.contains(QStringLiteral("Failed.V"))) << history.toStdString();
}

TEST_F(WiredRun, RefusalsAndADeclinedConfirmationStartNothingAndRecordNothing)
{
    const QString file = writeFile(ManagerDesktop::instance().scratch() + QStringLiteral("/refused.bin"),
                                   QByteArray(100, 'x'));
    // The texts are the boxes expected, in order. Declining the first question leaves it as the
    // sole box. Versions 300 and 508 share a subclass, yet the first is refused as a serial device
    // and the second gets a further question, so the subclass alone does not decide.
    struct Case {
        unsigned int version;
        int subClass;
        bool touch;   // the file changes after it was chosen
        QMessageBox::StandardButton answer;
        QStringList texts;
    } cases[] = {
        {305, 2, false, QMessageBox::No, {QStringLiteral("Do you want to change the firmware on the selected device ?")}},
        {250, 2, false, QMessageBox::Yes,
         {QStringLiteral("Do you want to change the firmware on the selected device ?"),
          QStringLiteral("This type of device is not upgradeable.\nPlease contact technical support.")}},
        {300, 1, false, QMessageBox::Yes,
         {QStringLiteral("Do you want to change the firmware on the selected device ?"),
          QStringLiteral("Serial devices are not upgradeable in NuvraManager.\n"
                         "Please contact technical support for an alternative.")}},
        {508, 1, false, QMessageBox::Yes,
         {QStringLiteral("Do you want to change the firmware on the selected device ?"),
          QStringLiteral("Following the upgrade, NuvraVotes and NuvraExpressions will need to be re-registered.\n"
                         "Do you want to continue ?")}},
        {305, 2, true, QMessageBox::Yes,
         {QStringLiteral("Do you want to change the firmware on the selected device ?"),
          QStringLiteral("The selected file has changed since you selected it.\nPlease select another file.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        QFile::remove(getHistoryPath());
        QFlashWidget dialog;
        _NUVRA_DEVICE_INFO record = deviceRecord(c.version);
        record.deviceSubClass = c.subClass;
        dialog.setDevice(record, QString());
        dialog.chosenFile = QFileInfo(file);
        // QFileInfo keeps what it has read. The refresh and the size query make it read the file
        // now, so it holds the state from before the times are changed below.
        dialog.chosenFile.refresh();
        (void)dialog.chosenFile.size();
        if (c.touch) {
            // Size and content stay the same, so the change can be noticed by the file's time
            // alone; 100 seconds is far more than a coarse file system clock would hide.
            utimbuf times{time(nullptr) - 100, time(nullptr) - 100};
            utime(file.toLocal8Bit().constData(), &times);
        }
        ModalDriver driver;
        // The confirmation; the 508 question is answered No; the rest acknowledged.
        driver.then([&](QWidget* w) { clickBoxButton(w, c.answer); });
        // Stays unused in the case that declines the first question, which is why the pending
        // count is not checked here.
        driver.then([&](QWidget* w) {
            clickBoxButton(w, c.version == 508 ? QMessageBox::No : QMessageBox::Ok);
        });
        dialog.on_Start_clicked();
        // The driver looks for a new box every 20 ms, so this leaves time for one too many to
        // appear; its text would be added to seenTexts and break the comparison.
        QTest::qWait(100);
        EXPECT_EQ(driver.seenTexts, c.texts);
        EXPECT_EQ(dialog.backend, nullptr);
        EXPECT_FALSE(dialog.updateRunning);
        EXPECT_FALSE(QFile::exists(getHistoryPath()));
    }
}

TEST_F(WiredRun, ProgressTextsAndPowerCycleKinds)
{
    QFlashWidget dialog;
    dialog.setDevice(deviceRecord(305), QString());
    dialog.onUpdateProgress(100, 0);
    EXPECT_EQ(dialog.statusLabel->text(), QStringLiteral("Restarting, please wait..."));
    EXPECT_EQ(dialog.progressBar->value(), 100);
    // Going back from 100 has to clear the restart text, not just move the bar.
    dialog.onUpdateProgress(40, 0);
    EXPECT_EQ(dialog.statusLabel->text(), QString());
    EXPECT_EQ(dialog.progressBar->value(), 40);

    for (int kind : {2, 3, 4, 5}) {
        SCOPED_TRACE(kind);
        ModalDriver driver;
        QString title;
        // Yes, because No would bring the prompt up again. The title starts out empty, and for
        // kind 5 it has to stay so.
        driver.then([&](QWidget* w) {
            title = w->windowTitle();
            clickBoxButton(w, QMessageBox::Yes);
        });
        dialog.onPowerCycleDevice(kind);
        QTest::qWait(50);
        EXPECT_EQ(title, kind == 4   ? QStringLiteral("Hub Upgrade Completed")
                         : kind == 5 ? QString()
                                     : QStringLiteral("Board Upgrade Completed"));
    }
}

TEST_F(WiredRun, TheSaveForAnExternalProgramAsksBeforeReplacing)
{
    const char kQBTouchTwo[] = "len=<040> hid=<true> vid=<28e1> pid=<b002> xt=<2> hwv=<V3.11>";
    const QString folder = ManagerDesktop::instance().scratch() + QStringLiteral("/external");
    QDir().mkpath(folder);
    const QString source = writeFile(folder + QStringLiteral("/touch.bin"), QByteArray("new image"));
    const QString target = writeFile(folder + QStringLiteral("/saved.bin"), QByteArray("old"));
    QFlashWidget dialog;
    dialog.setDevice(deviceRecord(0, 0, 0, kQBTouchTwo), QStringLiteral("NuvraBoard"));
    // The steps below expect the save dialog, so the test stops here if the record is not taken
    // for such a board.
    ASSERT_TRUE(dialog.twoTouchBoard);
    dialog.chosenFile = QFileInfo(source);

    // The declined round has to come first: it needs the old content still in the target, and the
    // second round replaces it.
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        ModalDriver driver;
        QString caption;
        // Shared by both steps and cleared by Qt if the dialog is destroyed, so the second step
        // can test it before use.
        QPointer<QFileDialog> fileDialog;
        driver.then([&](QWidget* w) {
            caption = w->windowTitle();
            fileDialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(fileDialog, nullptr);
            fileDialog->setDirectory(folder);
            // The name is set rather than typed: a completion popup that the
            // folder's late listing opens would take the Return key.
            auto* edit = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            edit->setText(QStringLiteral("saved.bin"));
            // The target already exists, so Return makes the file dialog ask its question and this
            // call blocks until the next step answers it.
            QTest::keyClick(edit, Qt::Key_Return);
        });
        driver.then([&](QWidget* w) {
            // The file dialog's own question before it replaces a file.
            clickBoxButton(w, replace ? QMessageBox::Yes : QMessageBox::No);
            // After No the file dialog stays open, and the save would wait in it for ever. The
            // reject is delayed until the question has closed, and with the dialog as context it
            // is dropped if the dialog is gone by then.
            if (!replace && fileDialog)
                QTimer::singleShot(50, fileDialog, [&] { fileDialog->reject(); });
        });
        dialog.on_Start_clicked();
        QTest::qWait(100);
        EXPECT_EQ(caption, QStringLiteral("Save firmware file for upgrade via external application"));
        QFile saved(target);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), replace ? QByteArray("new image") : QByteArray("old"));
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
    }
}

} // namespace
