// The Utilities tab in the real main window: Sennic boards with their version
// texts from the service on the bus, a controller in its bootloader on the
// fake hidapi, the real firmware dialog in recovery mode, and stand-in test
// programs beside the manager.
#include "PanelOnBus.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <cstdlib>
#include <sys/stat.h>

#include "HidSimHarness.h"
#include "QFlashWidget.h"
#include "SuitePrograms.h"
#include "utilswidget.h"

namespace {

using namespace panelonbus;

// A Sennic controller waiting in its bootloader: one vendor collection.
class BootloaderBoard : public HidSimBoard {
public:
    ~BootloaderBoard() override { leaveHarness(); }
    std::string location() const override { return "boot1"; }
    std::string addLine() const override
    {
        return "add hid boot1 2309 2001 ff00 1 0600ff0901a1018501150026ff007508953f09018102c0";
    }
};

// The fake hidapi's link for one test; gone with it, so that later searches
// in the same process find nothing and wait for nobody.
class BootloaderLink {
public:
    explicit BootloaderLink(bool withController)
        : harness_(ManagerDesktop::instance().scratch().toStdString() + "/hidsim-" + std::to_string(++count_))
    {
        if (withController)
            harness_.attach(&board_);
        harness_.start();
        setenv("HALVANE_HIDSIM", harness_.path().c_str(), 1);
    }
    ~BootloaderLink()
    {
        unsetenv("HALVANE_HIDSIM");
        harness_.detach(&board_);
    }
    HidSimHarness& harness() { return harness_; }

private:
    static int count_;
    BootloaderBoard board_;
    HidSimHarness harness_;
};
int BootloaderLink::count_ = 0;

QPushButton* launchOf(QWidget* group)
{
    return group ? group->findChild<QPushButton*>() : nullptr;
}

TEST(UtilitiesVersion, SennicVersionValues)
{
    const struct {
        const char* text;
        qint64 value;
        bool diagnostics;
    } cases[] = {
        {"V6.3.49.27", 0x0603311B, false},   // the threshold itself
        {"V6.3.49.28", 0x0603311C, true},
        {"V6.4.0.0", 0x06040000, true},
        {"V5.255.255.255", 0x05FFFFFF, false},
        {"16.3.49.28", 0x0603311C, true},     // the last character of the first part alone
        {"V1A.9.9.9", 0x00090909, false},     // a letter there: major 0
        {"V6.3.300.0", 0x06042C00, true},     // 300 * 256 is added, not cut to a byte
        {"V6.3.49", 0x06033100, false},       // fewer parts: the missing ones are 0
        {"V7", 0x07000000, true},
        {"", 0, false},
        {"V6..49.28", 0x0600311C, false},     // an empty part is 0
        {"V6.x.49.28", 0x0600311C, false},    // so is one that is not a number
        {"V6.-1.0.0", 0x06000000, false},
        // Parts too large for any byte or word never wrap below the threshold.
        {"V0.4294967295.0.0", qint64(0xFFFFFFFF) << 16, true},
        {"V0.99999999999999999999999.0.0", qint64(0xFFFFFFFF) << 16, true},
        {"V0.0.0.4294967296", 0xFFFFFFFF, true},
    };
    for (const auto& c : cases) {
        const qint64 value = utilswidget::sennicVersionValue(QString::fromLatin1(c.text));
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(value > utilswidget::kDiagnosticsThreshold, c.diagnostics) << c.text;
    }
}

using UtilitiesPage = PanelOnBus;

TEST_F(UtilitiesPage, DiagnosticsGroupFollowsTheSennicBoardsOfTheService)
{
    const QString programs = ManagerDesktop::instance().scratch() + QStringLiteral("/utilities-programs");
    QDir().mkpath(programs);
    SuitePrograms::setDirectory(programs);
    BootloaderLink link(false);
    mgrwidget window;
    window.show();
    auto* page = window.utilitiesPage;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(window.mainTab->tabText(6), QStringLiteral("Utilities"));
    EXPECT_EQ(window.mainTab->widget(6), page);

    // No Sennic board: a plain USB board only.
    addBoard(1, 6800, "V2.10");
    enumerate(window, 1);
    ASSERT_EQ(window.devices.size(), 1);
    window.mainTab->setCurrentIndex(6);
    EXPECT_FALSE(page->diagnosticsGroup->isVisible());
    EXPECT_FALSE(page->recoveryGroup->isVisible());

    // A Sennic board at the threshold is not enough.
    addSennic(0x21, 6801, "V6.3.49.27");
    enumerate(window, 2);
    ASSERT_EQ(window.devices.size(), 2);
    QStringList versions;
    for (const _NUVRA_DEVICE_INFO& d : window.devices)
        versions << NuvraBoardInfo::getVersion(QString::fromLatin1(d.deviceText));
    EXPECT_TRUE(versions.contains(QStringLiteral("V6.3.49.27"))) << versions.join(',').toStdString();
    page->drawUI(false);
    EXPECT_FALSE(page->diagnosticsGroup->isVisible());

    // One old and one new: shown.
    addSennic(0x22, 6802, "V6.3.49.28");
    enumerate(window, 3);
    ASSERT_EQ(window.devices.size(), 3);
    window.mainTab->setCurrentIndex(0);
    window.mainTab->setCurrentIndex(6);   // the tab's redraw
    EXPECT_TRUE(page->diagnosticsGroup->isVisible());
    saveShot(&window, QStringLiteral("utilities-diagnostics.png"));

    // The sensor test starts detached, without arguments.
    QFile script(programs + QStringLiteral("/sennicdiagnostics"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"[$*]\" >> \"$0.log\"\n");
    script.close();
    chmod(script.fileName().toLocal8Bit().constData(), 0755);
    launchOf(page->diagnosticsGroup)->click();
    const QString log = programs + QStringLiteral("/sennicdiagnostics.log");
    EXPECT_TRUE(waitUntil(5000, [&] { return QFile::exists(log); }));
    QFile recorded(log);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(recorded.readAll(), QByteArray("[]\n"));
    // A missing program is ignored.
    QFile::remove(script.fileName());
    launchOf(page->diagnosticsGroup)->click();
    EXPECT_TRUE(window.isVisible());
    SuitePrograms::setDirectory(QString());
}

TEST(UtilitiesRecovery, GroupAndBlinkWithAndWithoutAController)
{
    mgrwidget window;
    auto* page = window.utilitiesPage;
    window.mainTab->setCurrentIndex(6);
    window.show();
    {
        BootloaderLink none(false);
        page->drawUI(false);
        EXPECT_FALSE(page->recoveryGroup->isVisible());
        EXPECT_FALSE(page->blinkTimer->isActive());
    }
    {
        // True: shown and blinking without a look at the HID devices.
        BootloaderLink unused(true);
        page->drawUI(true);
        EXPECT_FALSE(unused.harness().waitConnected(300));
        EXPECT_TRUE(page->recoveryGroup->isVisible());
        EXPECT_TRUE(page->blinkTimer->isActive());
        EXPECT_EQ(page->notice->text(),
                  QStringLiteral("<b>NuvraManager needs to update your NuvraBoard or NuvraPanel firmware.</b>"));
        EXPECT_EQ(page->notice->styleSheet(), QStringLiteral("QLabel { color : red; }"));
        EXPECT_EQ(page->blinkTimer->interval(), 700);
        // 700 ms of text, then 300 ms blank, and so on.
        QSignalSpy ticks(page->blinkTimer, &QTimer::timeout);
        ASSERT_TRUE(ticks.wait(2000));
        EXPECT_TRUE(page->notice->text().isEmpty());
        EXPECT_EQ(page->blinkTimer->interval(), 300);
        ASSERT_TRUE(ticks.wait(2000));
        EXPECT_FALSE(page->notice->text().isEmpty());
        EXPECT_EQ(page->blinkTimer->interval(), 700);
        saveShot(&window, QStringLiteral("utilities-recovery.png"));
    }
    {
        // False with a controller attached: found by the search.
        BootloaderLink controller(true);
        page->recoveryGroup->hide();
        page->drawUI(false);
        EXPECT_TRUE(controller.harness().waitConnected(1000));
        EXPECT_TRUE(page->recoveryGroup->isVisible());
        EXPECT_TRUE(page->blinkTimer->isActive());
    }
    // Gone again: hidden, and the blinking stops.
    page->drawUI(false);
    EXPECT_FALSE(page->recoveryGroup->isVisible());
    EXPECT_FALSE(page->blinkTimer->isActive());
}

TEST(UtilitiesRecovery, SectionByModelAndSizeGoesToTheRealDialog)
{
    const struct {
        const char* model;   // "board", "panel", "both" or ""
        const char* size;
        const char* section;   // "" when nothing may open
        const char* sizeAfter;
    } cases[] = {
        {"panel", "65", "SENNIC_PANEL_65", "65"},
        {"panel", "", "SENNIC_PANEL", ""},
        {"panel", "0", "SENNIC_PANEL", ""},
        {"board", "007", "SENNIC_BOARD_007", "007"},   // the text as typed
        {"board", "999", "SENNIC_BOARD_999", "999"},
        {"board", "1", "SENNIC_BOARD_1", "1"},
        {"", "65", "", "65"},
    };
    BootloaderLink controller(true);
    for (const auto& c : cases) {
        mgrwidget window;
        window.show();
        auto* page = window.utilitiesPage;
        page->drawUI(true);
        const QString model = QString::fromLatin1(c.model);
        page->boardModel->setChecked(model == QLatin1String("board"));
        page->panelModel->setChecked(model == QLatin1String("panel"));
        page->sizeField->setText(QString::fromLatin1(c.size));
        window.mainTab->setCurrentIndex(0);

        QString seen;
        bool recorded = false, sennic = false;
        {
            auto* poll = new QTimer(&window);
            QObject::connect(poll, &QTimer::timeout, [&, poll] {
                auto* dialog = qobject_cast<QFlashWidget*>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                poll->stop();
                poll->deleteLater();
                seen = dialog->recoverySection;
                sennic = dialog->isSennic && dialog->sennicUpdater;
                recorded = window.flashWidget == dialog && dialog->parentWidget() == &window;
                if (seen == QLatin1String("SENNIC_PANEL_65"))
                    saveShot(dialog, QStringLiteral("recovery-dialog.png"));
                dialog->reject();
            });
            poll->start(20);
        }
        page->on_launch_firmware_recovery();
        if (!*c.section) {
            QTest::qWait(200);
            EXPECT_TRUE(seen.isEmpty());
            EXPECT_EQ(window.mainTab->currentIndex(), 0);
        } else {
            EXPECT_EQ(seen, QString::fromLatin1(c.section));
            EXPECT_TRUE(recorded);
            EXPECT_TRUE(sennic);
            EXPECT_EQ(window.flashWidget, nullptr);
            // The search after the dialog finds the controller again.
            EXPECT_EQ(window.mainTab->currentIndex(), 6);
            EXPECT_TRUE(page->recoveryGroup->isVisible());
        }
        EXPECT_EQ(page->sizeField->text(), QString::fromLatin1(c.sizeAfter)) << c.size;
        EXPECT_TRUE(page->sizeField->maxLength() == 3 && page->sizeField->maximumWidth() == 80);
    }
}

// Counts the hidings of the widget it filters.
struct HideCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            ++count;
        return false;
    }
};

// Stand-in test programs beside the manager: each records whether the
// control panel was on the screen while it ran, then waits a moment.
class TestPrograms {
public:
    TestPrograms() : dir_(ManagerDesktop::instance().scratch() + QStringLiteral("/testprograms"))
    {
        QDir(dir_).removeRecursively();
        QDir().mkpath(dir_);
        SuitePrograms::setDirectory(dir_);
    }
    ~TestPrograms() { SuitePrograms::setDirectory(QString()); }
    void add(const QString& name)
    {
        QFile script(dir_ + QLatin1Char('/') + name);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "if xdotool search --onlyvisible --name '^NuvraManager$' >/dev/null 2>&1; then s=shown; "
                     "else s=hidden; fi\n"
                     "echo \"[$*] $s\" >> \"$0.log\"\nsleep 0.5\n");
        script.close();
        chmod(script.fileName().toLocal8Bit().constData(), 0755);
    }
    QString log(const QString& name) const
    {
        QFile f(dir_ + QLatin1Char('/') + name + QStringLiteral(".log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
    }

private:
    QString dir_;
};

TEST(UtilitiesPrograms, TestProgramsRunWithTheWindowHidden)
{
    TestPrograms programs;
    programs.add(QStringLiteral("nuvratouchview"));
    programs.add(QStringLiteral("nuvrascope"));
    mgrwidget window;
    window.mainTab->setCurrentIndex(6);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* page = window.utilitiesPage;
    for (const char* name : {"nuvratouchview", "nuvrascope"}) {
        auto* launch = launchOf(page->findChild<QGroupBox*>(QLatin1String(name)));
        ASSERT_NE(launch, nullptr) << name;
        launch->click();   // returns when the program has ended
        EXPECT_EQ(programs.log(QLatin1String(name)), QStringLiteral("[] hidden")) << name;
        EXPECT_TRUE(window.isVisible()) << name;
        QTest::qWait(100);
    }
    // A missing program: one message names it, and the window never hides.
    QFile::remove(ManagerDesktop::instance().scratch() + QStringLiteral("/testprograms/nuvrascope"));
    HideCounter hides;
    window.installEventFilter(&hides);
    QString told;
    bool shownMeanwhile = false;
    answerNextDialog([&](QWidget* box) {
        auto* message = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(message, nullptr);
        told = message->text();
        shownMeanwhile = window.isVisible();
        saveShot(message, QStringLiteral("utilities-missing.png"));
        clickButton(box, QMessageBox::Ok);
    });
    launchOf(page->findChild<QGroupBox*>(QStringLiteral("nuvrascope")))->click();
    window.removeEventFilter(&hides);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(programs.log(QStringLiteral("nuvrascope")), QStringLiteral("[] hidden"));
    EXPECT_TRUE(told.startsWith(QStringLiteral("NuvraScope (nuvrascope) is not installed"))) << told.toStdString();
    EXPECT_TRUE(shownMeanwhile);
    EXPECT_EQ(hides.count, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a second message";
    window.mainTab->setCurrentIndex(6);
    QTest::qWait(100);
    saveShot(&window, QStringLiteral("utilities.png"));
}

} // namespace
