// The Projector tab and its reminder in the real main window, with the wall
// clock set through libfaketime; a board of a projector family from the
// service on the bus; the lock by the system-wide file in this test's own
// /etc/xdg/Halvane.
#include "PanelOnBus.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QSettings>
#include <QTabWidget>
#include <cstring>

#include "FakeClock.h"
#include "SanitizerPreload.h"
#include "projectorwarningwidget.h"
#include "projectorwidget.h"

namespace {

using namespace panelonbus;

const QString kSystemFile = QStringLiteral("/etc/xdg/Halvane/projector.ini");

QDateTime at(const char* text)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    t.setTimeSpec(Qt::LocalTime);
    return t;
}

_NUVRA_DEVICE_INFO record(unsigned int version, unsigned int instance)
{
    _NUVRA_DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.recordVersion = 9;
    info.versionNumber = version;
    info.instance = instance;
    return info;
}

projectorwidget* pageOf(mgrwidget& window)
{
    return window.findChild<projectorwidget*>();
}

// Closes every reminder dialog that opens while it lives, counting them.
class ReminderWatch {
public:
    explicit ReminderWatch(QObject* owner, bool shoot = false)
    {
        auto* poll = new QTimer(owner);
        QObject::connect(poll, &QTimer::timeout, [this, shoot] {
            auto* dialog = qobject_cast<projectorwarningwidget*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            ++shown;
            title = dialog->windowTitle();
            parent = dialog->parentWidget();
            minimum = dialog->minimumSize();
            if (shoot)
                saveShot(dialog, QStringLiteral("projector-reminder.png"));
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
            result = dialog->result();
        });
        poll->start(20);
    }
    int shown = 0;
    int result = -1;
    QString title;
    QWidget* parent = nullptr;
    QSize minimum;
};

QDateTime storedLastWarning()
{
    return readManagerSetting(QStringLiteral("projector.lastWarning")).toDateTime();
}

class ProjectorPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FakeClock::available()) << "libfaketime is needed";
        clearManagerSettings();
        QFile::remove(kSystemFile);
    }
    void TearDown() override
    {
        FakeClock::set("+0");
        clearManagerSettings();
        QFile::remove(kSystemFile);
    }
};

TEST_F(ProjectorPage, TheFakeClockIsTheOneThePageReads)
{
    ASSERT_TRUE(FakeClock::set("2026-03-02 01:00:00"));
    EXPECT_EQ(QDateTime::currentDateTime(), at("2026-03-02 01:00:00"));
    EXPECT_EQ(at("2026-03-02 01:00:00").date().dayOfWeek(), 1);   // a Monday
}

TEST_F(ProjectorPage, DueByCalendarDays)
{
    const struct {
        const char* now;
        const char* last;   // "" for none stored
        int period;
        bool due;
    } cases[] = {
        {"2026-03-02 01:00:00", "2026-01-31 12:00:00", 2, true},    // monthly, 30 days
        {"2026-03-02 01:00:00", "2026-02-01 00:00:00", 2, false},   // 29 days
        {"2026-03-02 01:00:00", "2026-02-23 23:00:00", 0, true},    // weekly: Monday 23:00 to Monday 01:00
        {"2026-03-01 23:59:59", "2026-02-23 23:00:00", 0, false},   // the Sunday before
        {"2026-03-02 01:00:00", "2026-02-16 23:59:59", 1, true},    // fortnightly, 14 days
        {"2026-03-02 01:00:00", "2026-02-17 00:00:00", 1, false},
        {"2026-03-02 01:00:00", "2026-02-23 12:00:00", 5, true},    // outside 0 to 2: 7 days
        {"2026-03-02 01:00:00", "2026-02-24 12:00:00", -1, false},
        {"2026-03-02 01:00:00", "", 1, true},                       // never reminded: due
        {"2026-03-02 01:00:00", "", 2, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(FakeClock::set(c.now));
        clearManagerSettings();
        writeManagerSetting(QStringLiteral("projector.warningPeriod"), c.period);
        if (*c.last)
            writeManagerSetting(QStringLiteral("projector.lastWarning"), at(c.last));
        mgrwidget window;
        ReminderWatch watch(&window);
        window.devices = {record(312, 7)};
        pageOf(window)->checkWarning();
        EXPECT_EQ(watch.shown, c.due ? 1 : 0) << c.now << " " << c.last << " " << c.period;
        EXPECT_EQ(projectorwidget::reminderDue(*c.last ? at(c.last) : QDateTime(), at(c.now), c.period), c.due);
        if (c.due) {
            EXPECT_EQ(storedLastWarning(), at(c.now)) << c.now << " " << c.last;
            EXPECT_EQ(watch.result, QDialog::Accepted);
            EXPECT_EQ(watch.parent, &window);
            EXPECT_EQ(pageOf(window)->findChild<QLabel*>(QStringLiteral("lastWarningMessage"))->text(),
                      QStringLiteral("Date of last warning: ") + at(c.now).toString());
        } else {
            EXPECT_EQ(storedLastWarning(), *c.last ? at(c.last) : QDateTime()) << c.now << " " << c.last;
        }
    }
}

TEST_F(ProjectorPage, FamiliesThatWantAReminder)
{
    ASSERT_TRUE(FakeClock::set("2026-03-02 01:00:00"));
    const struct {
        const char* name;
        std::vector<std::pair<unsigned int, int>> records;   // version number, kind-8 count
        bool wanted;
    } cases[] = {
        {"family 2", {{210, 0}}, true},
        {"family 3", {{312, 0}}, true},
        {"family 8", {{800, 0}}, true},
        {"hub with kind-8 devices", {{510, 1}}, true},
        {"hub without", {{510, 0}}, false},
        {"family 4 hub", {{402, 3}}, false},
        {"family 0", {{50, 0}}, false},
        {"family 6", {{600, 0}}, false},
        {"every record is looked at", {{402, 0}, {50, 0}, {600, 0}, {312, 0}}, true},
        {"none", {}, false},
    };
    for (const auto& c : cases) {
        clearManagerSettings();
        mgrwidget window;
        ReminderWatch watch(&window);
        unsigned int instance = 100;
        for (const auto& r : c.records) {
            window.devices.append(record(r.first, ++instance));
            if (r.second)
                window.hubDeviceCounts[int(instance)][8] = r.second;
        }
        EXPECT_EQ(pageOf(window)->projectorConnected(), c.wanted) << c.name;
        pageOf(window)->checkWarning();
        EXPECT_EQ(watch.shown, c.wanted ? 1 : 0) << c.name;
        EXPECT_EQ(storedLastWarning().isValid(), c.wanted) << c.name;
    }
    // Switched off: nothing, and nothing stored.
    clearManagerSettings();
    writeManagerSetting(QStringLiteral("projector.use"), false);
    mgrwidget window;
    ReminderWatch watch(&window);
    window.devices = {record(312, 7)};
    pageOf(window)->checkWarning();
    EXPECT_EQ(watch.shown, 0);
    EXPECT_FALSE(storedLastWarning().isValid());
}

TEST_F(ProjectorPage, SwitchingOffAsksFirst)
{
    const QString monthly = QStringLiteral("Turning this message off is not a good idea. Do you want to continue ?");
    const QString other = QStringLiteral(
        "Turning this message off is not a good idea. Do you want to set the warning to appear monthly instead ?");
    const struct {
        int period;
        const char* answer;   // "yes", "no", "escape"
        bool on;
        int periodAfter;
    } cases[] = {
        {2, "no", true, 2},      {2, "escape", true, 2}, {2, "yes", false, 2},
        {0, "yes", true, 2},     {0, "no", false, 0},    {0, "escape", false, 0},
        {1, "yes", true, 2},     {1, "no", false, 1},
    };
    for (const auto& c : cases) {
        clearManagerSettings();
        writeManagerSetting(QStringLiteral("projector.use"), true);
        writeManagerSetting(QStringLiteral("projector.warningPeriod"), c.period);
        mgrwidget window;
        window.mainTab->setCurrentIndex(5);
        window.show();
        auto* group = pageOf(window)->findChild<QGroupBox*>(QStringLiteral("warn"));
        auto* period = pageOf(window)->findChild<QComboBox*>(QStringLiteral("warningPeriod"));
        ASSERT_TRUE(group && period && group->isChecked() && group->isEnabled());
        ASSERT_EQ(period->currentIndex(), c.period);

        QString asked, title;
        QWidget* parent = nullptr;
        const QString answer = QString::fromLatin1(c.answer);
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll->stop();
            asked = box->text();
            title = box->windowTitle();
            parent = box->parentWidget();
            if (answer == QLatin1String("yes"))
                box->button(QMessageBox::Yes)->click();
            else if (answer == QLatin1String("no"))
                box->button(QMessageBox::No)->click();
            else
                QTest::keyClick(box, Qt::Key_Escape);
        });
        poll->start(20);
        QTest::keyClick(group, Qt::Key_Space);   // the group's check box, off

        EXPECT_EQ(asked, c.period == 2 ? monthly : other) << c.period << c.answer;
        EXPECT_EQ(title, QStringLiteral("Project Filter Warning"));
        EXPECT_EQ(parent, &window);
        EXPECT_EQ(group->isChecked(), c.on) << c.period << c.answer;
        EXPECT_EQ(readManagerSetting(QStringLiteral("projector.use")).toBool(), c.on) << c.period << c.answer;
        EXPECT_EQ(readManagerSetting(QStringLiteral("projector.warningPeriod")).toInt(), c.periodAfter)
            << c.period << c.answer;
        EXPECT_EQ(period->currentIndex(), c.periodAfter);
        if (c.periodAfter == 2) {
            EXPECT_EQ(period->currentText(), QStringLiteral("Monthly"));
        }
    }
}

TEST_F(ProjectorPage, LockedForTheWholeComputerByTheSystemFile)
{
    const QSettings system(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Halvane"),
                           QStringLiteral("projector"));
    ASSERT_EQ(system.fileName(), kSystemFile);
    const struct {
        const char* content;   // nullptr: no file
        bool locked, on;
        int period;
    } cases[] = {
        {nullptr, false, true, 1},
        {"", true, true, 0},   // an empty file locks with the defaults: on, weekly
        {"[General]\nprojector.use=false\nprojector.warningPeriod=2\n", true, false, 2},
    };
    for (const auto& c : cases) {
        clearManagerSettings();
        writeManagerSetting(QStringLiteral("projector.use"), true);
        writeManagerSetting(QStringLiteral("projector.warningPeriod"), 1);
        QFile::remove(kSystemFile);
        if (c.content) {
            QFile file(kSystemFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << "no private /etc/xdg/Halvane";
            file.write(c.content);
        }
        mgrwidget window;
        window.mainTab->setCurrentIndex(5);
        window.show();
        QTest::qWait(50);
        auto* page = pageOf(window);
        EXPECT_EQ(window.mainTab->tabText(5), QStringLiteral("Projector"));
        auto* lockedLabel = page->findChild<QLabel*>(QStringLiteral("lockedProjectorSettings"));
        auto* group = page->findChild<QGroupBox*>(QStringLiteral("warn"));
        auto* period = page->findChild<QComboBox*>(QStringLiteral("warningPeriod"));
        EXPECT_EQ(lockedLabel->isVisible(), c.locked);
        EXPECT_EQ(group->isEnabled(), !c.locked);
        EXPECT_EQ(period->isEnabled(), !c.locked);
        EXPECT_EQ(group->isChecked(), c.on);
        EXPECT_EQ(period->currentIndex(), c.period);
        if (c.content && !*c.content)
            saveShot(&window, QStringLiteral("projector-locked.png"));
        if (!c.content)
            saveShot(&window, QStringLiteral("projector.png"));
    }
}

using ProjectorOnBus = PanelOnBus;

TEST_F(ProjectorOnBus, SwitchingOnChecksFiveSecondsLater)
{
    ASSERT_TRUE(FakeClock::available());
    addBoard(1, 6800, "V3.12");
    ASSERT_TRUE(FakeClock::set("2026-03-02 01:00:00"));
    writeManagerSetting(QStringLiteral("projector.use"), false);
    writeManagerSetting(QStringLiteral("projector.warningPeriod"), 2);
    writeManagerSetting(QStringLiteral("projector.lastWarning"), at("2026-01-15 09:30:00"));
    mgrwidget window;
    window.mainTab->setCurrentIndex(5);
    window.show();
    enumerate(window, 1);
    ASSERT_EQ(window.devices.size(), 1);
    ASSERT_EQ(window.devices.first().versionNumber, 312u);
    auto* page = pageOf(window);
    auto* group = page->findChild<QGroupBox*>(QStringLiteral("warn"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("lastWarningMessage"))->text(),
              QStringLiteral("Date of last warning: Thu Jan 15 09:30:00 2026"));
    ASSERT_FALSE(group->isChecked());

    ReminderWatch watch(&window, true);
    QTest::keyClick(group, Qt::Key_Space);
    EXPECT_TRUE(readManagerSetting(QStringLiteral("projector.use")).toBool());
    QTest::qWait(500);
    EXPECT_EQ(watch.shown, 0);   // not at once
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.shown == 1; }, 15000));
    EXPECT_EQ(watch.title, QStringLiteral("Projector Filter Warning"));
    EXPECT_EQ(watch.minimum, QSize(600, 450));
    EXPECT_EQ(watch.result, QDialog::Accepted);
    EXPECT_EQ(storedLastWarning(), at("2026-03-02 01:00:00"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("lastWarningMessage"))->text(),
              QStringLiteral("Date of last warning: Mon Mar 2 01:00:00 2026"));
    QTest::qWait(6000);
    EXPECT_EQ(watch.shown, 1);   // one check per switching on
    FakeClock::set("+0");
}

} // namespace

namespace {

using namespace panelonbus;

bool reminderOnScreen()
{
    return QProcess::execute(QStringLiteral("sh"),
                             {QStringLiteral("-c"),
                              QStringLiteral("xdotool search --onlyvisible --name '^Projector Filter Warning$' "
                                             ">/dev/null 2>&1")})
           == 0;
}

using ProjectorProgram = PanelOnBus;

constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The real program on a clock twenty times as fast: the check 180 s after start.
TEST_F(ProjectorProgram, ChecksThreeMinutesAfterStart)
{
    if (!QFile::exists(QString::fromLatin1(kFakeTimeLibrary)))
        GTEST_SKIP() << "no libfaketime";
    addBoard(1, 6800, "V3.12");
    const QDateTime last = QDateTime::currentDateTime().addDays(-40);
    writeManagerSetting(QStringLiteral("projector.warningPeriod"), 2);
    writeManagerSetting(QStringLiteral("projector.lastWarning"), last);

    QProcess manager;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : env.keys())
        if (key.startsWith(QLatin1String("FAKETIME")) || key == QLatin1String("LD_PRELOAD"))
            env.remove(key);
    // libfaketime as the faketime command loads it, but behind the sanitizer's
    // runtime where the program has one (it must come first); the sanitizer's
    // allocator must not read the faked clock under its own lock.
    env.insert(QStringLiteral("FAKETIME"), QStringLiteral("+0 x20"));
    env.insert(QStringLiteral("LD_PRELOAD"), QString::fromStdString(preloadAfterSanitizer(kFakeTimeLibrary)));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":allocator_release_to_os_interval_ms=-1"));
    manager.setProcessEnvironment(env);
    manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    manager.start(QStringLiteral(NUVRA_BUILD_BIN "/NuvraManager"), QStringList());
    ASSERT_TRUE(manager.waitForStarted(5000));
    // One minute on its clock: too early.
    QTest::qWait(3000);
    EXPECT_FALSE(reminderOnScreen());
    EXPECT_EQ(readManagerSetting(QStringLiteral("projector.lastWarning")).toDateTime(), last);
    EXPECT_TRUE(QTest::qWaitFor(reminderOnScreen, 30000));
    const QDateTime stored = readManagerSetting(QStringLiteral("projector.lastWarning")).toDateTime();
    EXPECT_GT(stored, QDateTime::currentDateTime().addSecs(-60));
    manager.terminate();
    if (!manager.waitForFinished(10000)) {
        manager.kill();
        manager.waitForFinished(5000);
    }
}

} // namespace

namespace {

using ProjectorHubs = panelonbus::PanelOnBus;

// Hubs of the service: a first-generation hub never wants the reminder, a
// 2.4 GHz hub with registered kind-8 devices does.
TEST_F(ProjectorHubs, HubFamiliesFromTheService)
{
    addBoard(1, 6800, "V4.02");
    mgrwidget window;
    enumerate(window, 1);
    ASSERT_EQ(window.devices.size(), 1);
    EXPECT_FALSE(pageOf(window)->projectorConnected());
    addHub(2, 6801);
    enumerate(window, 2);
    ASSERT_EQ(window.devices.size(), 2);
    ASSERT_EQ(window.wirelessDeviceCount(int(window.devices.at(rowOf(window, 510)).instance), 8), 2);
    EXPECT_TRUE(pageOf(window)->projectorConnected());
}

} // namespace
