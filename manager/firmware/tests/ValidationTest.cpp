// File checks of the firmware dialog: the version rules with their questions
// and password prompts, board and radio files, the family checks and browsing.
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "FlashTestSupport.h"
#include "ModalDriver.h"
#include "mgrwidget.h"
#include "OpenFlashDialog.h"

namespace {

// Fixture of the tests below: each test gets its own temporary folder and starts from cleared
// manager settings, so a folder remembered by one test cannot reach the next.
class FlashValidation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp and keeps the test body from running, so no test works
        // without its private group file.
        ASSERT_TRUE(groups.mounted());
        clearManagerSettings();
    }
    // Only joins the name to the temporary folder. Nothing is created, so the path of a missing
    // file can be made the same way.
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    PrivateGroups groups{"sudo:x:27:root\n"};
    QTemporaryDir dir;
};

// Answers to the prompts in order: the password dialog or a question box.
enum Answer { kRightWord, kWrongWord, kYes, kNo };

// Turns one table entry into the step that plays it on the open window. The wrong word differs
// from the right one in its last letter alone, so a check of length or beginning would not tell
// them apart.
ModalDriver::Step answer(Answer a)
{
    switch (a) {
    case kRightWord:
        return typePassword(QStringLiteral("hopvex"));
    case kWrongWord:
        return typePassword(QStringLiteral("hopvey"));
    case kYes:
        return clickBox(QMessageBox::Yes);
    case kNo:
    default:
        return clickBox(QMessageBox::No);
    }
}

TEST_F(FlashValidation, VersionRules)
{
    // Version numbers hold the major times 100 plus the minor: 512 with 'V' is V5.12. The answers
    // list is also the exact list of windows a row may open; an empty one means that the check
    // must decide without asking.
    struct Case {
        const char* name;
        unsigned int device;
        char deviceLetter;
        int deviceBuild;
        unsigned int file;
        char fileLetter;
        int fileBuild;
        std::vector<Answer> answers;
        bool result;
        const char* message;   // empty: none
        bool upgrade;          // the Start label: Upgrade, else Downgrade
    };
    const char* incompatible = "The device cannot be upgraded with the selected file (Incompatible).";
    // Rows differ in few values so that each isolates one rule. From 405 to 407 the parity is
    // equal and one password is asked; from 405 to 408 it differs as well, so two are needed. From
    // 405 to 403 a wrong word followed by Yes is enough, and no downgrade question may follow
    // although 403 is lower. Builds count only between equal numbers: 512 build 7 to 513 build 1
    // passes unasked, while 512 build 6 asks.
    const Case cases[] = {
        {"file 200 to 220", 512, 'V', 7, 210, 'V', 9, {}, false, "Use a newer version.", true},
        {"device 200 to 220", 215, 'V', 1, 305, 'V', 9, {}, false, "This device cannot be upgraded (Too old).", true},
        {"device 331", 331, 'V', 1, 333, 'V', 9, {}, false, "This device cannot be upgraded.", true},
        {"device 354", 354, 'V', 1, 356, 'V', 9, {}, false, "This device cannot be upgraded.", true},
        {"other major", 512, 'V', 7, 805, 'V', 9, {}, false, incompatible, true},
        {"file 7 on device 1", 123, 'V', 1, 725, 'V', 0, {}, true, "", true},
        {"parity refused", 305, 'V', 1, 306, 'V', 0, {kWrongWord}, false,
         "The engineering-mode password is not correct.\n"
         "The device cannot be upgraded with the selected file (US/EU).", true},
        {"parity granted", 305, 'V', 1, 306, 'V', 0, {kRightWord}, true, "", true},
        {"same parity", 305, 'V', 1, 307, 'V', 0, {}, true, "", true},
        {"parity granted covers the letter", 305, 'V', 1, 306, 'T', 0, {kRightWord}, true, "", true},
        {"major 4 granted", 405, 'V', 1, 407, 'V', 0, {kRightWord}, true, "", true},
        {"major 4 refused, unreliable accepted", 405, 'V', 1, 407, 'V', 0, {kWrongWord, kYes}, true, "", true},
        {"major 4 refused, unreliable declined", 405, 'V', 1, 407, 'V', 0, {kWrongWord, kNo}, false,
         "This device will not be upgraded.", true},
        {"major 4 parity and then again", 405, 'V', 1, 408, 'V', 0, {kRightWord, kRightWord}, true, "", true},
        {"major 4 accepted skips the downgrade", 405, 'V', 1, 403, 'V', 0, {kWrongWord, kYes}, true, "", true},
        {"bands 50s and 70s", 852, 'V', 1, 863, 'V', 0, {}, false, incompatible, true},
        {"same band", 861, 'V', 1, 865, 'V', 0, {}, true, "", true},
        {"low band against high band refused", 820, 'V', 1, 860, 'V', 0, {kWrongWord}, false,
         "The engineering-mode password is not correct.\n"
         "The device cannot be upgraded with the selected file (Incompatible).", true},
        {"low band against high band granted", 820, 'V', 1, 860, 'V', 0, {kRightWord}, true, "", true},
        {"bands 1-29 and 30-49", 820, 'V', 1, 835, 'V', 0, {}, false, incompatible, true},
        {"device minor 0 sets no band", 800, 'V', 1, 835, 'V', 0, {}, true, "", true},
        {"hundreds digits 1 and 1", 1123, 'V', 1, 7145, 'V', 0, {}, true, "", true},
        {"hundreds digits 2 and 1", 1234, 'V', 1, 7145, 'V', 0, {}, false, incompatible, true},
        {"device below 1000 needs 1", 123, 'V', 1, 7245, 'V', 0, {}, false, incompatible, true},
        {"letters refused", 512, 'V', 7, 513, 'T', 0, {kWrongWord}, false,
         "The engineering-mode password is not correct.\n"
         "The device cannot be upgraded with the selected file (QRM/Halvane).", true},
        {"letters granted", 512, 'V', 7, 513, 'T', 0, {kRightWord}, true, "", true},
        {"downgrade accepted", 512, 'V', 7, 510, 'V', 9, {kYes}, true, "", false},
        {"downgrade declined", 512, 'V', 7, 510, 'V', 9, {kNo}, false, "This device will not be downgraded.", true},
        {"older build", 512, 'V', 7, 512, 'V', 6, {kYes}, true, "", false},
        {"same version accepted", 512, 'V', 7, 512, 'V', 7, {kYes}, true, "", true},
        {"same version declined", 512, 'V', 7, 512, 'V', 7, {kNo}, false, "This device will not be upgraded.", true},
        {"newer build", 512, 'V', 7, 512, 'V', 8, {}, true, "", true},
        {"newer minor, older build", 512, 'V', 7, 513, 'V', 1, {}, true, "", true},
    };
    mgrwidget window;
    for (const Case& c : cases) {
        // A new dialog for each row keeps the device and Start label of one row out of the next.
        // The opener is declared after the dialog and so is destroyed before it.
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        dialog.setDevice(deviceRecord(c.device, c.deviceLetter, c.deviceBuild), QString());
        emit dialog.upgrading(!c.upgrade);   // the label must be set by the check
        // The answers have to be queued before the check starts, because validateVersion does not
        // return until its prompts are answered.
        ModalDriver driver;
        for (Answer a : c.answers)
            driver.then(answer(a));
        // Fresh for each row, so a row that expects no text also proves that nothing was written
        // into it.
        QString message;
        const bool result = dialog.validateVersion(deviceRecord(c.file, c.fileLetter, c.fileBuild), message);
        // The row's name goes into each failure, since the line number is the same for the whole
        // table.
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(message, QLatin1String(c.message)) << c.name;
        // The label ends on Downgrade only in the rows where an older file was accepted. A
        // declined downgrade ends on Upgrade, even though the label was set to Downgrade before
        // the call.
        EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("Start"))->text(),
                  c.upgrade ? QStringLiteral("Upgrade") : QStringLiteral("Downgrade"))
            << c.name;
        // Answers left over mean that an expected prompt never came; the next check catches the
        // opposite, a window for which no answer was queued.
        EXPECT_EQ(driver.pending(), 0) << c.name;
        EXPECT_TRUE(driver.unexpected.isEmpty()) << c.name << " " << driver.unexpected.join(',').toStdString();
    }
}

// The password prompt says which rule the password would lift, with both versions.
TEST_F(FlashValidation, ThePasswordPromptSaysWhyItAsks)
{
    // In the first three rows the reason carries both versions, written with their letters: 513
    // with 'T' reads T5.13. The text for major 4 names no version.
    struct Case {
        unsigned int device;
        char deviceLetter;
        unsigned int file;
        char fileLetter;
        const char* reason;
    } cases[] = {
        {305, 'V', 306, 'V', "This file is for boards of the other region (US/EU): the device runs V3.05, the file holds V3.06."},
        {820, 'V', 860, 'V', "This file is for another model of the board: the device runs V8.20, the file holds V8.60."},
        {512, 'V', 513, 'T', "This file is for boards of another make (QRM/Halvane): the device runs V5.12, the file holds T5.13."},
        {405, 'V', 407, 'V', "Upgrading a device of this kind is unreliable and may render it unusable."},
    };
    mgrwidget window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        dialog.setDevice(deviceRecord(c.device, c.deviceLetter, 1), QString());
        ModalDriver driver;
        QString reason, rule;
        // This step runs while validateVersion is still waiting inside the prompt. It writes to
        // locals by reference, which works because they outlive that call.
        driver.then([&](QWidget* w) {
            auto* label = w->findChild<QLabel*>(QStringLiteral("reason"));
            // A label that exists but is hidden counts as no reason: the text stays empty and the
            // comparison below fails.
            reason = label && label->isVisibleTo(w) ? label->text() : QString();
            // Asked without a name, findChild gives the first label it finds. The test relies on
            // that one holding the general rule, so a label put before it in the prompt would
            // break the check.
            if (QLabel* first = w->findChild<QLabel*>())
                rule = first->text();
            // Taken before the password is typed, as the right word closes the prompt.
            screenshot(w, "engineering-password.png");
            typePassword(QStringLiteral("hopvex"))(w);
        });
        QString message;
        // The result is not looked at here, since VersionRules covers it. Each pair breaks a
        // single rule, so one password step is enough.
        dialog.validateVersion(deviceRecord(c.file, c.fileLetter, 0), message);
        EXPECT_EQ(driver.pending(), 0);
        EXPECT_EQ(reason, QString::fromUtf8(c.reason));
        EXPECT_TRUE(rule.startsWith(QStringLiteral("The selected file is not designed for this device"))) << rule.toStdString();
    }
}

TEST_F(FlashValidation, QuestionsAndTheirTexts)
{
    mgrwidget window;
    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    // The device stays at 512 build 7 for both questions: the same version is tried first, then
    // 510 as a downgrade.
    dialog.setDevice(deviceRecord(512, 'V', 7), QString());
    ModalDriver driver;
    QString title;
    // Starts as NoButton, so the comparison with No fails if the first box never opens.
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    driver.then([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        title = box->windowTitle();
        // defaultButton() gives the push button itself; standardButton() maps it back to the enum
        // value that can be compared.
        defaultButton = box->standardButton(box->defaultButton());
        QTest::keyClick(box, Qt::Key_Return);   // the default answers
    });
    // Serves the second question. Steps are used in the order they were queued, so they must
    // follow the order of the two calls below.
    driver.then(clickBox(QMessageBox::No));
    QString message;
    // False here shows that pressing Return alone declines: the default button is what protects a
    // user who confirms without reading.
    EXPECT_FALSE(dialog.validateVersion(deviceRecord(512, 'V', 7), message));
    EXPECT_FALSE(dialog.validateVersion(deviceRecord(510, 'V', 7), message));
    EXPECT_EQ(title, QStringLiteral("NuvraManager"));
    EXPECT_EQ(defaultButton, QMessageBox::No);
    EXPECT_EQ(driver.seenTexts,
              (QStringList{QStringLiteral("Your device is already using this version.\nDo you want to continue anyway ?"),
                           QStringLiteral("Selecting this file will downgrade your device.\nDo you want to continue "
                                          "anyway ?")}));
}

TEST_F(FlashValidation, BoardFilesByTrailerAndScan)
{
    mgrwidget window;
    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    dialog.setDevice(deviceRecord(305, 'V', 5), QString());

    // The trailer wins over a version text inside the image.
    QByteArray image(600, '\0');
    // Nine bytes replace nine, so the image keeps its 600 bytes. If the scan were used for this
    // file, it would report 3.09 instead of the 3.05 in the trailer.
    image.replace(100, 9, "V3.09abcX");
    QByteArray trailer("VERSION: V 305 : 7");
    // The text has 18 characters and gets 32 spaces, which makes a trailer of 50 bytes at the very
    // end of a 650-byte file.
    trailer.append(QByteArray(50 - trailer.size(), ' '));
    writeFile(path("trailer.bin"), image + trailer);
    // Found by the scan: 3.07, revision 'B'.
    writeFile(path("scan.bin"), QByteArray(300, 'x') + "_V3.07abcB" + QByteArray(100, 'y'));
    // The file ends in the middle of a version text, before the second minor digit, so the scan
    // meets a beginning it cannot complete.
    writeFile(path("cut.bin"), QByteArray(300, 'x') + "V3.0");
    writeFile(path("none.bin"), QByteArray(4000, 'x'));
    // Only 18 bytes long, less than the padded trailer above, and still to be read as V3.05 build
    // 9.
    writeFile(path("short.bin"), "VERSION: V 305 : 9");

    struct Case {
        const char* file;
        bool result;
        unsigned int number;
        char letter;
        int revision;
        const char* message;
    };
    // The revision of scan.bin is the character code of 'B', 66, and not a digit. The message
    // column is compared for refused files only, so its text in the accepted rows has no effect.
    const Case cases[] = {
        {"trailer.bin", true, 305, 'V', 7, "Invalid firmware file."},
        {"scan.bin", true, 307, 'V', 'B', "Invalid firmware file."},
        {"short.bin", true, 305, 'V', 9, "Invalid firmware file."},
        {"cut.bin", false, 0, 0, 0, "Invalid firmware file."},
        {"none.bin", false, 0, 0, 0, "Invalid firmware file."},
    };
    for (const Case& c : cases) {
        // No steps are queued: validateFile reports through its result, message and signal, and a
        // window opened by it would be listed as unexpected.
        ModalDriver driver;
        QSignalSpy valid(&dialog, &QFlashWidget::validFile);
        // Filled with values that no row expects, so anything left standing shows up. A refused
        // file must leave zeros behind, not the old record.
        _NUVRA_DEVICE_INFO record = deviceRecord(999, 'Q', 99);
        QString message;
        EXPECT_EQ(dialog.validateFile(path(c.file), record, message), c.result) << c.file;
        EXPECT_EQ(record.versionNumber, c.number) << c.file;
        EXPECT_EQ(record.versionLetter, c.letter) << c.file;
        EXPECT_EQ(record.revisionNumber, c.revision) << c.file;
        EXPECT_EQ(record.instance, 0u) << c.file;   // cleared
        if (!c.result) {
            EXPECT_EQ(message, QLatin1String(c.message)) << c.file;
        }
        // validFile has to come exactly once for accepted and refused files alike. The check is
        // fatal because first() below needs an entry.
        ASSERT_EQ(valid.count(), 1) << c.file;
        EXPECT_EQ(valid.first().at(0).toBool(), c.result) << c.file;
        EXPECT_TRUE(driver.unexpected.isEmpty()) << c.file;
    }

    QString message;
    _NUVRA_DEVICE_INFO record = deviceRecord(0);
    EXPECT_FALSE(dialog.validateFile(path("missing.bin"), record, message));
    // Only the presence of a text is required for a file that cannot be opened, not its wording.
    EXPECT_FALSE(message.isEmpty());

    // The details: name and version shown on acceptance, a warning box on
    // refusal with the labels kept.
    EXPECT_TRUE(dialog.displayFileDetails(path("trailer.bin")));
    EXPECT_EQ(labelText(dialog, "FileData"), QStringLiteral("trailer"));
    EXPECT_EQ(labelText(dialog, "FileVersion"), QStringLiteral("<b>V3.05 Build 7</b>"));
    ModalDriver driver;
    QString title;
    driver.then([&](QWidget* w) {
        title = w->windowTitle();
        clickBox(QMessageBox::Ok)(w);
    });
    // Unlike validateFile, displayFileDetails shows the refusal itself, so the step for its box
    // must be queued before this call.
    EXPECT_FALSE(dialog.displayFileDetails(path("none.bin")));
    EXPECT_EQ(driver.seenTexts, QStringList{QStringLiteral("Invalid firmware file.")});
    EXPECT_EQ(title, QStringLiteral("NuvraManager"));
    EXPECT_EQ(labelText(dialog, "FileData"), QStringLiteral("trailer"));
    // An empty path is refused too, but it clears both labels, where a bad file leaves them alone.
    EXPECT_FALSE(dialog.displayFileDetails(QString()));
    EXPECT_EQ(labelText(dialog, "FileData"), QString());
    EXPECT_EQ(labelText(dialog, "FileVersion"), QString());
}

TEST_F(FlashValidation, RadioFilesByTheirDeviceCode)
{
    writeFile(path("empty.rf"), QByteArray());
    writeFile(path("unknown.rf"), QByteArray("\x05rest", 5));
    // The first byte is 0x87, which is 7 with the top bit set and negative where char is signed.
    // It must not pass as device code 7.
    writeFile(path("negative.rf"), QByteArray("\x87rest", 5));
    writeFile(path("slate.rf"), QByteArray("\x07\x01image", 7));
    writeFile(path("vote.rf"), QByteArray("\x06image", 6));
    struct Case {
        const char* file;
        int device;
        bool result;
        const char* message;
    };
    // unknown.rf is tried with device 5, its own first byte, so its refusal comes from the code
    // being unknown and not from a mismatch. vote.rf has the code 6, which is accepted as a radio
    // file but does not fit device 7, hence the other message.
    const Case cases[] = {
        {"empty.rf", 7, false, "Invalid RF File."},
        {"unknown.rf", 5, false, "Invalid RF File."},
        {"negative.rf", 7, false, "Invalid RF File."},
        {"vote.rf", 7, false, "This file is for another type of device."},
        {"slate.rf", 7, true, ""},
    };
    mgrwidget window;
    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    dialog.setDevice(deviceRecord(7, 'V', 1), QString());
    for (const Case& c : cases) {
        QSignalSpy valid(&dialog, &QFlashWidget::validFile);
        QString message;
        EXPECT_EQ(dialog.validate_RF_File(path(c.file), c.device, message), c.result) << c.file;
        EXPECT_EQ(message, QLatin1String(c.message)) << c.file;
        // One signal per call, checked fatally before its argument is read.
        ASSERT_EQ(valid.count(), 1);
        EXPECT_EQ(valid.first().at(0).toBool(), c.result);
    }
    QString message;
    EXPECT_FALSE(dialog.validate_RF_File(path("missing.rf"), 7, message));
    EXPECT_FALSE(message.isEmpty());

    // Any case of the suffix makes a radio file; the label names the type.
    writeFile(path("SLATE2.RF"), QByteArray("\x07\x01", 2));
    // These two bytes contain no version text, so the file can be accepted only if the upper-case
    // suffix sends it to the radio check.
    EXPECT_TRUE(dialog.displayFileDetails(path("SLATE2.RF")));
    EXPECT_EQ(labelText(dialog, "FileData"), QStringLiteral("SLATE2"));
    EXPECT_EQ(labelText(dialog, "FileVersion"), QStringLiteral("<b>NuvraSlate</b>"));
}

TEST_F(FlashValidation, FamilyFilesAreRefusedUntilTheirEnginesExist)
{
    // The flag says whether a box with the incompatible message is expected; the file is refused
    // in either case.
    struct Case {
        const char* name;
        const char* text;
        bool message;
    };
    const Case cases[] = {
        {"QBTouch", "hid=<true> vid=<28e1> pid=<b000> xt=<10> hwv=<V3.10>", true},
        {"Sennic", "hid=<true> vid=<d48> pid=<e> hwv=<V2.31>", true},
        {"QB3_5xx without a version text", "hid=<true> vid=<d48> pid=<11> hwv=<1.23>", false},
    };
    // BoardFilesByTrailerAndScan accepts a file with this same text, so a refusal here comes from
    // the device's family and not from the file.
    writeFile(path("image.bin"), "VERSION: V 305 : 9");
    mgrwidget window;
    for (const Case& c : cases) {
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        dialog.setDevice(deviceRecord(0, 0, 0, c.text), QString());
        ModalDriver driver;
        // Queued for all rows, including the one that expects no box. There the step must be left
        // over, which the pending count of 1 proves.
        driver.then(clickBox(QMessageBox::Ok));
        EXPECT_FALSE(dialog.displayFileDetails(path("image.bin"))) << c.name;
        if (c.message) {
            EXPECT_EQ(driver.seenTexts,
                      QStringList{QStringLiteral("The device cannot be upgraded with the selected file (Incompatible).")})
                << c.name;
        } else {
            EXPECT_EQ(driver.pending(), 1) << c.name;
        }
    }
}

TEST_F(FlashValidation, BrowsingKeepsBoardAndRadioFoldersApart)
{
    // mkpath also creates the missing parent folder.
    QDir(dir.path()).mkpath(QStringLiteral("boards/old"));
    QDir(dir.path()).mkpath(QStringLiteral("boards/new"));
    QDir(dir.path()).mkpath(QStringLiteral("radio"));
    const QString boardFile = writeFile(path("boards/new/hub513.bin"), "VERSION: V 513 : 2");
    const QString radioFile = writeFile(path("radio/slate.rf"), QByteArray("\x07\x01", 2));
    writeManagerSetting(QStringLiteral("fw.upgradeFrom"), 0);
    // The remembered folder differs from the one that holds the board file, so the test can tell
    // the folder offered at the start from the one stored afterwards.
    writeManagerSetting(QStringLiteral("fw.LastLoadDir"), path("boards/old"));
    writeManagerSetting(QStringLiteral("fw.LastRFLoadDir"), path("radio"));

    struct Seen {
        QString title;
        QStringList filters;
        QString folder;
    };
    // Builds a step that records what the browser offered and then picks the file. The file name
    // is copied, but Seen is held by pointer and must live until the step has run.
    auto choose = [](Seen* seen, const QString& file) {
        return [seen, file](QWidget* w) {
            auto* fileDialog = qobject_cast<QFileDialog*>(w);
            if (!fileDialog) {
                ADD_FAILURE() << "no file dialog";
                return;
            }
            // All three are read before chooseFile, which may take the browser to another folder.
            seen->title = fileDialog->windowTitle();
            seen->filters = fileDialog->nameFilters();
            seen->folder = fileDialog->directory().absolutePath();
            EXPECT_TRUE(chooseFile(fileDialog, file));
        };
    };

    mgrwidget window;
    {
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        dialog.setDevice(deviceRecord(512, 'V', 7), QString());
        QSignalSpy started(&dialog, &QFlashWidget::startAfterBrowse);
        Seen seen;
        ModalDriver driver;
        driver.then(choose(&seen, boardFile));
        // The click returns only after the browser has closed, so the choice is complete when the
        // checks below run.
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("load")), Qt::LeftButton);
        EXPECT_EQ(driver.pending(), 0);
        EXPECT_EQ(seen.title, QStringLiteral("Open Firmware File"));
        EXPECT_EQ(seen.filters, QStringList{QStringLiteral("Bin Files (*.bin)")});
        EXPECT_EQ(seen.folder, path("boards/old"));
        // The board folder follows the chosen file, while the radio folder stays as written above.
        EXPECT_EQ(readManagerSetting(QStringLiteral("fw.LastLoadDir")).toString(), path("boards/new"));
        EXPECT_EQ(readManagerSetting(QStringLiteral("fw.LastRFLoadDir")).toString(), path("radio"));
        EXPECT_EQ(dialog.chosenFile.absoluteFilePath(), boardFile);
        // A board file goes to chosenFile and leaves the queue empty; in the next block a radio
        // file goes to the queue.
        EXPECT_TRUE(dialog.fileQueue.isEmpty());
        EXPECT_EQ(started.count(), 1);
        EXPECT_EQ(labelText(dialog, "FileVersion"), QStringLiteral("<b>V5.13 Build 2</b>"));
        EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("Start"))->isEnabled());
    }
    {
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        dialog.setDevice(deviceRecord(7, 'V', 1), QString());
        // A leftover from an earlier choice. Browsing must replace it, as a queue of two would
        // still hold the stale file.
        dialog.fileQueue.append(QFileInfo(QStringLiteral("/stale.rf")));
        Seen seen;
        ModalDriver driver;
        driver.then(choose(&seen, radioFile));
        dialog.browse();
        EXPECT_EQ(seen.filters, QStringList{QStringLiteral("RF Files (*.rf)")});
        EXPECT_EQ(seen.folder, path("radio"));
        ASSERT_EQ(dialog.fileQueue.size(), 1);
        EXPECT_EQ(dialog.fileQueue.first().absoluteFilePath(), radioFile);
        // Still the folder stored by the first block: choosing a radio file must not move it. This
        // block and the loop below depend on that first choice.
        EXPECT_EQ(readManagerSetting(QStringLiteral("fw.LastLoadDir")).toString(), path("boards/new"));
    }
    // The families' own filters; a cancelled browser changes nothing.
    struct Filter {
        const char* text;
        const char* filter;
    };
    // Each text describes a device of another family, and the filter must follow that text, as the
    // version number is 0 in all three.
    for (const Filter& f : {Filter{"hid=<true> vid=<d48> pid=<c>", "Tar Files (*.tar)"},
                            Filter{"hid=<true> vid=<d48> pid=<e>", "Zip Files (*.zip)"},
                            Filter{"hid=<true> vid=<28e1> pid=<b000> xt=<10>", "Bin Files (*.bin)"}}) {
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        dialog.setDevice(deviceRecord(0, 0, 0, f.text), QString());
        Seen seen;
        ModalDriver driver;
        // Reads the filters and cancels. The stored folder checked below must then be unchanged.
        driver.then([&](QWidget* w) {
            seen.filters = qobject_cast<QFileDialog*>(w)->nameFilters();
            qobject_cast<QFileDialog*>(w)->reject();
        });
        dialog.browse();
        EXPECT_EQ(seen.filters, QStringList{QLatin1String(f.filter)});
        EXPECT_EQ(readManagerSetting(QStringLiteral("fw.LastLoadDir")).toString(), path("boards/new"));
    }
}

} // namespace
