// The window in process, under a private Xvfb, with a recording device access
// object in place of the library binding: the list's rows, repeats, views,
// filters, commands, the drawing pane, the command history and closing.
#include "MonitorItemModel.h"
#include "MonitorWidget.h"
#include "PenDrawingWidget.h"
#include "QLineUpDownEdit.h"
#include "RecordingHardwareWrapper.h"
#include "TestPeers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QStandardItem>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

// One X server and application for the binary; settings in a private folder.
QApplication& app()
{
    // These statics are built once, on the first call, and the display and folder come before the
    // application that depends on them. The application is held by a plain pointer and is not
    // deleted here, so it is not torn down with the other statics.
    static XvfbDisplay display;
    static TempDir config;
    static QApplication* instance = [] {
        EXPECT_TRUE(display.start());
        // The environment has to be in place before QApplication is constructed, because Qt picks
        // its X display then. QSettings and QDir::homePath() follow the other two variables, which
        // keeps the tests out of the user's real settings and home.
        setenv("DISPLAY", display.name().c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        setenv("HOME", config.path().c_str(), 1);
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // are static rather than locals of the lambda.
        static int argc = 1;
        static char name[] = "nuvramonitor_window_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// Builds a packet from ints so that values above 0x7F can be written without narrowing errors.
// Zero bytes are kept, because the string grows by single characters and not from a C string.
std::string bytes(std::initializer_list<int> list)
{
    std::string b;
    for (int v : list)
        b += char(v);
    return b;
}

constexpr int kFirst = 0x1101;
constexpr int kSecond = 0x2201;

// Fixture that opens a MonitorWidget over recording wrappers. It keeps only weak references to
// them, so a test can check through expired() that the window and its playbacks have let go of the
// device access.
class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        // Runs after app(), which redirects the settings folder. Clearing here keeps the history
        // and window size stored by one test from reaching the next.
        QSettings(QSettings::IniFormat, QSettings::UserScope, "Halvane", "nuvramonitor").clear();
    }
    void TearDown() override { window.reset(); }

    // A window over devices of these instances (0: a device whose record fails).
    void open(std::vector<uint32_t> instances = {kFirst, kSecond})
    {
        std::vector<_NUVRA_DEVICE_INFO> records;
        for (uint32_t i : instances)
            records.push_back(RecordingHardwareWrapper::device(i));
        // The window gets a factory, not a wrapper, and may call it again when it reattaches. The
        // records are therefore captured by value, and each call appends the new wrapper to made,
        // so made.back() is the current one.
        window = std::make_unique<MonitorWidget>(nullptr, [this, records] {
            auto w = std::make_shared<RecordingHardwareWrapper>(records);
            made.push_back(w);
            return w;
        });
        // Nothing here calls show(), so this wait succeeds only if constructing the widget also
        // puts it on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Gives the newest wrapper, or null once its last owner has gone. It needs an earlier open(),
    // since back() on an empty vector is undefined.
    std::shared_ptr<RecordingHardwareWrapper> wrapper() { return made.back().lock(); }
    QString cell(int row, int column) const
    {
        QStandardItem* item = window->model()->item(row, column);
        return item ? item->text() : QString("<none>");
    }
    int rows() const { return window->model()->rowCount(); }
    // Packets as the library's callback thread hands them over, then one display pass.
    void deliver(const std::vector<std::string>& packets, int instance = kFirst)
    {
        // The local shared pointer keeps the wrapper alive while the other thread uses it.
        auto w = wrapper();
        std::thread callback([&] {
            for (const std::string& p : packets)
                w->deliver(instance, p);
        });
        // Joining first means that all packets have been handed over before the display pass, so
        // one call to deliver() is one pass over the whole batch.
        callback.join();
        window->OnDataReceived();
    }
    // Enters a command as a user would. The box is cleared first because it may already show an
    // entry from the history.
    void type(const QString& text)
    {
        auto* edit = window->findChild<QLineUpDownEdit*>("command");
        edit->clear();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // Selects a view by its button id; the tests below use 0 for Mask, 1 for Value, 2 for Pen and
    // 3 for Drawing.
    void view(int id) { window->findChild<QButtonGroup*>("views")->button(id)->click(); }

    std::unique_ptr<MonitorWidget> window;
    std::vector<std::weak_ptr<RecordingHardwareWrapper>> made;
};

// The label counts every record, while devices() holds only those that could be read: {kFirst, 0,
// kSecond} shows "3 devices found" but lists two instances.
TEST_F(Window, AttachesEveryDeviceAndNamesTheCount)
{
    const std::pair<std::vector<uint32_t>, QString> cases[] = {
        {{}, "<i>No device found.</i>"},
        {{kFirst}, "<b>1 device found.</b>"},
        {{kFirst, kSecond}, "<b>2 devices found.</b>"},
        {{kFirst, 0, kSecond}, "<b>3 devices found.</b>"},
    };
    for (const auto& c : cases) {
        open(c.first);
        EXPECT_EQ(window->findChild<QLabel*>("deviceLabel")->text(), c.second);
        std::vector<std::string> expected;
        QList<int> listed;
        for (uint32_t i : c.first)
            if (i) {
                expected.push_back("SetXferMask " + RecordingHardwareWrapper::hex(int(i)) + " 255");
                expected.push_back("SetCallback " + RecordingHardwareWrapper::hex(int(i)));
                listed << int(i);
            }
        std::vector<std::string> attached = wrapper()->texts("SetXferMask");
        std::vector<std::string> callbacks = wrapper()->texts("SetCallback");
        std::vector<std::string> both;
        // Each query returns one kind of call, so the k-th mask call is put beside the k-th
        // callback call to rebuild the per-device sequence that expected holds.
        for (size_t k = 0; k < attached.size() && k < callbacks.size(); ++k)
            both.insert(both.end(), {attached[k], callbacks[k]});
        EXPECT_EQ(both, expected);
        EXPECT_EQ(window->devices(), listed) << "a failed record is left out";
        // Pens and touch reach the list as well as the pointer.
        for (int i : listed) {
            const std::string device = RecordingHardwareWrapper::hex(i);
            // 48 is 16 pens plus 32 slates. The two checks below take the last number of each
            // group, where the middle argument is 0 for a pen and 1 for a slate, and the final 2
            // is the dual destination.
            EXPECT_EQ(wrapper()->texts("SetPointingDeviceDestination " + device).size(), 48u);
            EXPECT_EQ(wrapper()->texts("SetPointingDeviceDestination " + device + " 16 0 2").size(), 1u);
            EXPECT_EQ(wrapper()->texts("SetPointingDeviceDestination " + device + " 32 1 2").size(), 1u);
            EXPECT_EQ(wrapper()->texts("SetTouchDestination " + device), std::vector<std::string>{"SetTouchDestination " + device + " 2"});
        }
        window.reset();
        // Only the window owned the wrapper, so destroying the window must end it.
        EXPECT_TRUE(made.back().expired()) << "released at close";
    }
}

TEST_F(Window, RowsOfPacketsContinuationsDecodesAndRepeats)
{
    open();
    // Byte 0 is the length. The coordinates are low byte first: 34 12 is 0x1234 = 4660 and 00 10
    // is 0x1000 = 4096. The last byte, 0x0D, is pen id 1 shifted left by three plus state bits
    // 101, decoded below as L on, R off and Px 1.
    const std::string pen = bytes({8, 0x21, 0, 0x34, 0x12, 0x00, 0x10, 0x0D});
    std::string touch(70, '\0');
    touch[0] = 70;
    touch[1] = 0x45;
    for (int i = 2; i < 70; ++i)
        touch[size_t(i)] = char(i == 2 ? 0x81 : 'A' + i % 26);
    // All five packets go through one display pass. The numbers in column 2 count packets, not
    // rows, so the touch packet is number 4 and the gesture number 5.
    deliver({pen, pen, pen, touch, bytes({2, 0x43})}, kFirst);

    // The three pens: one row, counted three times, in italic.
    ASSERT_GE(rows(), 2);
    EXPECT_EQ(cell(0, 2), "1");
    EXPECT_EQ(cell(0, 3), "3");
    EXPECT_TRUE(window->model()->item(0, 7)->font().italic());
    EXPECT_EQ(cell(0, 4), "0x1101");
    EXPECT_EQ(cell(0, 5), "8");
    EXPECT_EQ(cell(0, 6), "08 21 00 34 12 00 10 0d ");
    // Only 0x21 and 0x34 are printable here, as "!" and "4"; the other bytes show as dots.
    EXPECT_EQ(cell(0, 7), ".!.4....");
    EXPECT_EQ(cell(1, 6), "Board 0 Pen ID 1: (4660, 4096)");
    EXPECT_EQ(cell(1, 7), "L: ON, R:off, Px: 1");
    EXPECT_EQ(cell(1, 0), "");

    // The 70-byte packet: bytes 0 to 31, 32 to 63, then one row per whole contact.
    EXPECT_EQ(cell(2, 2), "4") << "the repeats counted";
    EXPECT_EQ(cell(2, 3), "1");
    EXPECT_FALSE(window->model()->item(2, 7)->font().italic());
    EXPECT_EQ(cell(2, 5), "70");
    EXPECT_EQ(cell(2, 6).split(' ', Qt::SkipEmptyParts).size(), 32);
    EXPECT_EQ(cell(3, 2), "");
    EXPECT_EQ(cell(3, 6).split(' ', Qt::SkipEmptyParts).size(), 32);
    // The second hex row has to start at byte 32, which was filled with 'A' + 6 = 0x47.
    EXPECT_TRUE(cell(3, 6).startsWith(QString("%1 ").arg('A' + 32 % 26, 2, 16, QChar('0'))));
    // After the two leading bytes 68 remain, and a contact takes seven, so nine are whole and the
    // last five bytes give no row. They fill rows 4 to 12, which puts the gesture in row 13.
    for (int c = 0; c < 9; ++c)
        EXPECT_TRUE(cell(4 + c, 6).startsWith("Touch ")) << c;
    EXPECT_TRUE(cell(4, 7).endsWith(", ON"));
    // The gesture: its line has no tab, so only its packet row.
    EXPECT_EQ(cell(13, 5), "2");
    EXPECT_EQ(cell(13, 2), "5");
    EXPECT_EQ(rows(), 14);

    // A report row ends the repeat: the same pen again is a new row.
    type("devices");
    EXPECT_EQ(cell(14, 6), "Device Index 1");
    EXPECT_EQ(cell(14, 7), "USB V2.10:0, SN 000000000000");
    EXPECT_EQ(cell(15, 4), "0x2201");
    deliver({pen});
    EXPECT_EQ(rows(), 18);
    EXPECT_EQ(cell(16, 3), "1");

    // A pass that starts above 4000 rows clears the list and the counter first.
    for (int i = rows(); i <= MonitorWidget::kMaxRows; ++i)
        window->model()->appendRow(new QStandardItem("x"));
    // The loop above runs up to and including kMaxRows, so the list is one row over the limit.
    // Clearing happens before the new packet is added, which is why that packet remains as row 0
    // with number 1.
    deliver({bytes({3, 0x77, 1})});
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, 2), "1");
}

TEST_F(Window, ViewsAndFilterDecideWhatIsListed)
{
    open();
    auto pen = [](int id, int state, int x) {
        // Packs the last byte as id times eight plus state, so pen 2 with state 1 gives 0x11. x is
        // split low byte first.
        return bytes({8, 0x21, 0, x & 0xFF, x >> 8, 0, 0, (id << 3) | state});
    };
    auto* filter = window->findChild<QLineEdit*>("filter");

    // Drops the calls recorded while opening, so that the checks below see only what the change of
    // view sends.
    wrapper()->forget();
    view(2);   // Pen
    QTest::keyClicks(filter, "zz");   // no digit: values stay FF
    filter->clear();
    QTest::keyClicks(filter, "2");
    deliver({pen(1, 1, 10), pen(2, 1, 20), bytes({3, 0x45, 0})});
    ASSERT_EQ(rows(), 2) << "pen 2 only: its row and its decoded row";
    EXPECT_TRUE(cell(1, 6).contains("Pen ID 2"));
    EXPECT_EQ(wrapper()->texts("SetTouchDestination"),
              (std::vector<std::string>{"SetTouchDestination 0x1101 2", "SetTouchDestination 0x2201 2"}));

    // Drawing: routed to the clients, the filter off, state changes only.
    wrapper()->forget();
    // Entering this view changes the routing from 2 to 1, the private destination, for all 48 pens
    // and slates of a device, and sends three commands to each device.
    view(3);
    EXPECT_FALSE(filter->isEnabled());
    const std::vector<std::string> sent = wrapper()->texts("SendCommand");
    EXPECT_EQ(sent, (std::vector<std::string>{"SendCommand 0x1101 :PN12\r", "SendCommand 0x1101 :PN22\r",
                                              "SendCommand 0x1101 :PN32\r", "SendCommand 0x2201 :PN12\r",
                                              "SendCommand 0x2201 :PN22\r", "SendCommand 0x2201 :PN32\r"}));
    EXPECT_EQ(wrapper()->texts("SetPointingDeviceDestination 0x2201").size(), 48u);
    EXPECT_EQ(wrapper()->texts("SetPointingDeviceDestination 0x2201 32 1 1").size(), 1u);
    window->on_clearList_clicked();
    // The two leading packets with the pen up list nothing, as up is the starting state. The
    // packet at x = 3 is the press, x = 4 changes no state, and x = 5 is the release.
    deliver({pen(1, 0, 1), pen(1, 0, 2), pen(1, 1, 3), pen(1, 1, 4), pen(1, 0, 5)});
    EXPECT_EQ(rows(), 4) << "press and release: two packets of two rows";

    // Value: any of the values; Mask: the first value as a mask.
    view(1);
    EXPECT_TRUE(filter->isEnabled());
    filter->clear();
    // The values are read as hex and compared with byte 1 of a packet. The pen's 0x21 matches
    // neither, and the other two packets are too short to have decoded rows, which leaves two
    // rows.
    QTest::keyClicks(filter, "45 43");
    window->on_clearList_clicked();
    deliver({pen(1, 1, 1), bytes({3, 0x45, 0}), bytes({2, 0x43})});
    EXPECT_EQ(rows(), 2);
    view(0);
    filter->clear();
    QTest::keyClicks(filter, "01");
    window->on_clearList_clicked();
    // 0x46 & 0x01 is 0, so the last packet is dropped.
    deliver({pen(1, 1, 1), bytes({3, 0x45, 0}), bytes({3, 0x46, 0})});
    EXPECT_EQ(rows(), 3) << "0x21 and 0x45 have bit 0; the pen gives two rows";
}

TEST_F(Window, CommandsReachTheChosenDeviceOrAll)
{
    open();
    auto w = wrapper();
    TempDir dir;
    const QString file = QString::fromStdString(dir.path() + "/seventy.bin");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 70 bytes is deliberately not a multiple of 32: the inject and file cases below must send
        // pieces of 32, 32 and 6.
        f.write(QByteArray(70, 'z'));
    }
    // Pen routing report: runs of pens, slates and the touch line, per device.
    // (Opening routed everything to both; the second device's touch reads
    // 255, as a failed query does.)
    for (int device : {kFirst, kSecond}) {
        // Only the first device gets two runs, pens 1 to 4 on 0 and pens 5 to 16 on 1. All other
        // pens and slates share one value, so each group collapses into a single line.
        for (int pen = 1; pen <= 16; ++pen)
            w->setDestination(device, pen, false, device == kFirst && pen >= 5 ? 1 : 0);
        for (int pen = 1; pen <= 32; ++pen)
            w->setDestination(device, pen, true, 0);
    }
    w->SetTouchDestination(kFirst, 2);
    w->SetTouchDestination(kSecond, 255);
    window->on_clearList_clicked();
    type("pens");
    // The first device gives two pen runs, one slate run and a touch line; the second gives one
    // pen run and one slate run. Report rows are numbered from 0 in column 2, unlike packets,
    // which start at 1.
    ASSERT_EQ(rows(), 6);
    EXPECT_EQ(cell(0, 7), "Pen 1 to 4: System");
    EXPECT_EQ(cell(1, 7), "Pen 5 to 16: Private");
    EXPECT_EQ(cell(2, 7), "Slate 1 to 32: System");
    EXPECT_EQ(cell(3, 7), "Touch: Dual, Enabled: 1, System Redirect: 0");
    EXPECT_EQ(cell(4, 4), "0x2201");
    EXPECT_EQ(cell(5, 7), "Slate 1 to 32: System") << "no touch line where it reads 255";
    EXPECT_EQ(cell(0, 2), "0");
    EXPECT_EQ(cell(5, 2), "5");

    // Each line is paired with the exact calls it must cause, in order. Without a prefix, ":"
    // commands and file: go to the first device, while coords, dbg, LATE and systemtouch go to
    // both. "@2" picks the second device, and "@3" matches none of the two, so nothing is sent.
    struct Case {
        QString line;
        std::vector<std::string> calls;
    } cases[] = {
        {":Q1", {"SendCommand 0x1101 :Q1\r"}},
        {"@2:Q1", {"SendCommand 0x2201 :Q1\r"}},
        {"@3:Q1", {}},
        {"hello", {}},
        {"@2repeat 2 :Q1:SN",
         {"SendCommand 0x2201 :Q1\r", "SendCommand 0x2201 :SN\r", "SendCommand 0x2201 :Q1\r", "SendCommand 0x2201 :SN\r"}},
        {"coords s 3 n",
         {"SetPointingDeviceDestinationEx 0x1101 3 1 3 1", "SetTouchDestinationEx 0x1101 3 1",
          "SetPointingDeviceDestinationEx 0x2201 3 1 3 1", "SetTouchDestinationEx 0x2201 3 1"}},
        {"dbg max", {"SetDriverDebugMode 0x1101 6 0xffffffff", "SetDriverDebugMode 0x2201 6 0xffffffff"}},
        {"LATE on", {"SetLATEDetection 0x1101 1", "SetLATEDetection 0x2201 1"}},
        {"systemtouch off", {"SetTouchSystemRedirectionEnabled 0x1101 0", "SetTouchSystemRedirectionEnabled 0x2201 0"}},
        {"@2inject:" + file, {"Inject 0x2201 32", "Inject 0x2201 32", "Inject 0x2201 6"}},
        {"file:" + file, {"WritePacket 0x1101 32", "WritePacket 0x1101 32", "WritePacket 0x1101 6"}},
    };
    for (const Case& c : cases) {
        wrapper()->forget();
        type(c.line);
        EXPECT_EQ(wrapper()->texts(), c.calls) << c.line.toStdString();
    }

    // A file that cannot be opened: a warning, and nothing sent.
    w->forget();
    QString warning;
    // The timer is armed before the command is typed, because the message box runs its own event
    // loop and type() does not return until the box is closed. The timer fires inside that loop,
    // notes the text and accepts the box.
    QTimer::singleShot(200, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            warning = box->windowTitle() + "|" + box->text();
            box->accept();
        }
    });
    type("file:/nonexistent/x");
    EXPECT_EQ(warning, "Nuvramonitor|Cannot open file <b>/nonexistent/x</b>");
    EXPECT_TRUE(w->texts().empty());
}

// The list at its stored size: decoded lines longer than the bytes that sized
// the columns first are shown whole, and the newest row stays in sight.
TEST_F(Window, DecodedLinesFitAndTheNewestRowIsInSight)
{
    open();
    window->resize(700, 400);
    auto* list = window->findChild<QTreeView*>("packetList");
    ASSERT_NE(list, nullptr);
    deliver({bytes({2, 0x43})});   // the first pass sizes the columns on two bytes
    std::vector<std::string> pens;
    // Only the low byte of y varies. As 97 is odd, i * 97 modulo 256 differs for all 60 values, so
    // no packet counts as a repeat and each adds two rows. The five-digit coordinates, such as
    // (15359, 20992), make the decoded lines long.
    for (int i = 0; i < 60; ++i)
        pens.push_back(bytes({8, 0x21, 0, 0xFF, 0x3B, (i * 97) & 0xFF, 0x52, 0x0D}));
    deliver(pens);
    // The list lays its rows out on its own time.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list->visualRect(window->model()->index(rows() - 1, 0)).isValid(); }, 5000));

    int decoded = -1;
    // Searches upwards for the newest decoded pen line.
    for (int r = rows() - 1; r >= 0 && decoded < 0; --r)
        if (cell(r, 6).startsWith("Board 0 Pen ID 1: ("))
            decoded = r;
    ASSERT_GE(decoded, 0);
    const QModelIndex hex = window->model()->index(decoded, 6);
    const QRect shown = list->visualRect(hex);
    // This is the width of the bare text without cell margins, so it is the least the column must
    // offer.
    const int needed = list->fontMetrics().horizontalAdvance(cell(decoded, 6));
    EXPECT_GE(shown.width(), needed) << cell(decoded, 6).toStdString() << " needs " << needed << " px, has "
                                     << shown.width();
    const QRect last = list->visualRect(window->model()->index(rows() - 1, 0));
    EXPECT_TRUE(list->viewport()->rect().contains(last)) << "last row at " << last.y() << "+" << last.height()
                                                         << " of " << list->viewport()->height();
    if (qEnvironmentVariableIsSet("NUVRA_SCREENSHOT_DIR"))
        window->grab().save(qEnvironmentVariable("NUVRA_SCREENSHOT_DIR") + "/monitor_decoded.png");
}

// Log To File offers the working folder, or the home folder where the
// working folder is the root (as for a program started from a menu).
TEST_F(Window, LogDialogStartsWhereAFileCanBeWritten)
{
    TempDir work;
    // Taken after SetUp has run app(), so this is the private folder and not the user's home.
    const QString home = QDir::homePath();
    struct Case {
        QString folder;
        QString offered;
    } cases[] = {
        {QString::fromStdString(work.path()), QString::fromStdString(work.path())},
        {"/", home},
    };
    // The working folder belongs to the whole process, so it is saved here and put back at the end
    // for the tests that follow.
    const QString before = QDir::currentPath();
    open();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.folder.toStdString());
        ASSERT_TRUE(QDir::setCurrent(k.folder));
        QString started;
        // click() blocks while the modal dialog is open, so the dialog has to be read and
        // dismissed from its own event loop. The timer may fire before the dialog is up, hence the
        // wait inside the callback.
        QTimer::singleShot(0, [&] {
            if (!QTest::qWaitFor([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }, 5000))
                return;
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                started = dialog->directory().absolutePath();
                dialog->reject();
            }
        });
        window->findChild<QCheckBox*>("logToFile")->click();
        // Canonical paths are compared because either folder may be reached through a symbolic
        // link.
        EXPECT_EQ(QDir(started).canonicalPath(), QDir(k.offered).canonicalPath());
        EXPECT_FALSE(window->findChild<QCheckBox*>("logToFile")->isChecked()) << "cancelled";
    }
    QDir::setCurrent(before);
}

TEST_F(Window, ClosingStopsTheTimerAndPlaybacksAndStoresTheSettings)
{
    open();
    TempDir dir;
    const QString recording = QString::fromStdString(dir.path() + "/r.touch");
    {
        QFile f(recording);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300, '\0'));
    }
    // The command is sent once at entry and then at every interval. That is why exactly one call
    // is expected right below, and at least three after waiting.
    type("timer 100 :Q1");
    type("touch:" + recording);
    type("touch:" + recording);
    // Held weakly, because a shared pointer in the test would keep the wrapper alive and defeat
    // the expiry check after close().
    std::weak_ptr<RecordingHardwareWrapper> w = wrapper();
    EXPECT_EQ(w.lock()->texts("SendCommand"), std::vector<std::string>{"SendCommand 0x1101 :Q1\r"});
    EXPECT_TRUE(w.lock()->texts("Inject").empty()) << "three seconds before the first packet";
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.lock()->texts("SendCommand").size() >= 3; }, 5000))
        << "repeated by the timer";

    window->resize(720, 410);
    window->close();
    // Checked while the widget object still exists: close() itself must release the access, not
    // the destructor.
    EXPECT_TRUE(w.expired()) << "the playbacks were joined and let go of the device access";
    // Four timer periods pass with the window closed but not destroyed, so a timer still running
    // would fire during this wait.
    QTest::qWait(400);
    window.reset();

    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Halvane", "nuvramonitor");
    EXPECT_EQ(settings.value("autoscroll").toBool(), true);
    EXPECT_EQ(settings.value("historycmd/0").toString(), "timer 100 :Q1");
    EXPECT_EQ(settings.value("historycmd/1").toString(), "touch:" + recording);
    EXPECT_FALSE(settings.contains("historycmd/2")) << "the same command twice is kept once";
    EXPECT_EQ(settings.value("size").toSize(), QSize(720, 410));

    // The next start loads the history and shows its last entry.
    open();
    auto* edit = window->findChild<QLineUpDownEdit*>("command");
    EXPECT_EQ(edit->text(), "touch:" + recording);
    // The loaded entry is selected as a whole, so typing replaces it.
    EXPECT_EQ(edit->selectedText(), edit->text());
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), "timer 100 :Q1");
}

// Calls the notification from a foreign thread and checks that the new wrapper is made only once
// the interface thread runs its event loop.
TEST_F(Window, PlugAndPlayReattachesOnTheInterfaceThread)
{
    open({kFirst});
    std::weak_ptr<RecordingHardwareWrapper> first = wrapper();
    // The pointer from lock() is a temporary that ends with the call, so this thread keeps no
    // claim on the old wrapper when expiry is checked.
    std::thread pnp([&] { first.lock()->plugAndPlay(); });
    pnp.join();
    EXPECT_EQ(made.size(), 1u) << "not inside the callback";
    QTest::qWait(50);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(wrapper()->attaches(), 1);
    EXPECT_EQ(window->findChild<QLabel*>("deviceLabel")->text(), "<b>1 device found.</b>");
}

TEST_F(Window, PointsReachTheDrawingPane)
{
    open();
    PenDrawingWidget* pane = window->drawingPane();
    pane->clear();
    const int x = 16383, y = 16383;
    // Scales device coordinates, which run to 32767, down to pane pixels. 16383 is half the range,
    // so the point lies near the centre whatever size the pane has.
    const QPoint at(x * pane->width() / 32767, y * pane->height() / 32767);
    // A touch contact of id 1 draws in slot 4: blue.
    deliver({bytes({9, 0x45, 0x81, x & 0xFF, x >> 8, y & 0xFF, y >> 8, 2, 0})});
    // Processes events before the image is read, giving the point time to reach the pane.
    QTest::qWait(50);
    EXPECT_EQ(pane->image().pixel(at), QColor(Qt::blue).rgb());
}

TEST(DrawingPane, StrokesBySlotAndPenState)
{
    app();
    PenDrawingWidget pane;
    pane.resize(328, 328);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    EXPECT_GE(pane.image().width(), 328 + 128);
    pane.clear();
    // Same scaling for a pane of 328 by 328: 1000 maps to pixel 10, 10000 to 100 and 20000 to 200.
    auto px = [&](int v) { return v * 328 / 32767; };
    auto pixel = [&](int x, int y) { return pane.image().pixel(px(x), px(y)); };
    const QRgb grey = PenDrawingWidget::kBackground;

    pane.on_penEvent(1000, 1000, 0, false, 0);
    EXPECT_EQ(pixel(1000, 1000), grey) << "a pen that is up draws nothing";
    pane.on_penEvent(1000, 1000, 0, true, 0);
    EXPECT_EQ(pixel(1000, 1000), QColor(Qt::blue).rgb()) << "the first point is a dot";
    pane.on_penEvent(20000, 1000, 0, true, 0);
    // The sampled pixel (100, 10) was never sent as a point; it lies on the line between (10, 10)
    // and (200, 10).
    EXPECT_EQ(pixel(10000, 1000), QColor(Qt::blue).rgb()) << "a segment from the last point";
    pane.on_penEvent(20000, 30000, 0, false, 0);
    // (200, 150) would be on the line from the last point down to the release point, so grey shows
    // that no such segment was drawn.
    EXPECT_EQ(pixel(20000, 15000), grey) << "the release point draws nothing";

    // Slots outside the small range still map to a colour: 17 draws like slot 1, and the negative
    // -5 draws blue like slot 0.
    const std::pair<int, Qt::GlobalColor> slots[] = {{1, Qt::red}, {2, Qt::green}, {3, Qt::yellow}, {17, Qt::red},
                                                     {-5, Qt::blue}};
    int y = 5000;
    for (const auto& s : slots) {
        pane.on_penEvent(3000, y, 4, true, s.first);
        EXPECT_EQ(pixel(3000, y), QColor(s.second).rgb()) << s.first;
        // Lifting the pen ends the stroke, and the step in y keeps the dots apart, so each colour
        // is read from its own pixel.
        pane.on_penEvent(3000, y, 4, false, s.first);
        y += 3000;
    }
    pane.clear();
    EXPECT_EQ(pixel(3000, 5000), grey);

    // The image grows with the pane and never shrinks.
    pane.resize(600, 500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane.width() == 600; }));
    // The image is 128 pixels larger than the pane each way: 600 + 128 = 728 and 500 + 128 = 628.
    EXPECT_EQ(pane.image().size(), QSize(728, 628));
    pane.resize(100, 100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane.width() == 100; }));
    EXPECT_EQ(pane.image().size(), QSize(728, 628));
}

TEST(CommandBox, HistoryRules)
{
    app();
    QLineUpDownEdit edit;
    edit.remember("a");
    edit.setText("typed");
    QTest::keyClick(&edit, Qt::Key_Up);
    EXPECT_EQ(edit.text(), "typed") << "one entry: Up leaves the text";
    QTest::keyClick(&edit, Qt::Key_Down);
    EXPECT_EQ(edit.text(), "typed");

    // This repeats the newest entry and adds nothing. The later "a" is kept because "b" stands
    // between.
    edit.remember("a");
    edit.remember("b");
    edit.remember("a");
    EXPECT_EQ(edit.history(), QStringList({"a", "b", "a"})) << "equal only with another between";
    edit.clear();
    QTest::keyClicks(&edit, "c");
    // Return appends "c", giving a, b, a, c with the position on "c". The first Up therefore shows
    // the second "a"; the next three go to "b", to the first "a", and then stay there.
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClick(&edit, Qt::Key_Up);
    EXPECT_EQ(edit.text(), "a") << "the one before the entered command";
    EXPECT_EQ(edit.selectedText(), "a");
    QTest::keyClick(&edit, Qt::Key_Up);
    QTest::keyClick(&edit, Qt::Key_Up);
    QTest::keyClick(&edit, Qt::Key_Up);
    EXPECT_EQ(edit.text(), "a") << "not below the first";
    QTest::keyClick(&edit, Qt::Key_Down);
    EXPECT_EQ(edit.text(), "b");
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(&edit, Qt::Key_Down);
    EXPECT_EQ(edit.text(), "c") << "not beyond the last";

    // With the four entries already present this makes 55, and the limit of 50 drops the oldest
    // five: a, b, a, c and "0".
    for (int i = 0; i < 51; ++i)
        edit.remember(QString::number(i));
    EXPECT_EQ(edit.history().size(), 50);
    EXPECT_EQ(edit.history().first(), "1");
    EXPECT_EQ(edit.history().last(), "50");
}

} // namespace
