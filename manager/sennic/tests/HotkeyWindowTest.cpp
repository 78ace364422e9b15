// The hotkey window under Xvfb on the fake hidapi, a Sennic controller model
// with its hotkey area at the far end; the preset and user files in the
// private /etc/xdg/Halvane and /var/lib/halvane of tests/tools/ns-run.
#include "HidSimHarness.h"
#include "QtTestSupport.h"
#include "SennicCommandReport.h"
#include "SennicControllerModel.h"
#include "XvfbDisplay.h"
#include "sennicshortcutmanager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The statics are built in order on the first call: the X server starts, both variables are set,
// then QApplication is made, because Qt picks its platform and display in that constructor. Later
// calls return the same instance, since Qt allows one application object at a time.
QApplication* app()
{
    static XvfbDisplay x;   // stopped at exit, so that nothing outlives the test
    static const bool started = [] {
        const bool ok = x.start();
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return ok;
    }();
    EXPECT_TRUE(started);
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are static
    // rather than locals.
    static int argc = 1;
    static char name[] = "hotkey_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return instance;
}

using qttest::logged;
using qttest::pump;

ShortcutInfo zone(int id, int x, int y, unsigned char modifiers, int key)
{
    ShortcutInfo s;
    s.id = id, s.x = x, s.y = y, s.width = 40, s.height = 30, s.modifiers = modifiers, s.key = key;
    return s;
}

// A table like a board's preset: 64 zones along the frame, none with id 0.
void presetTable(ShortcutInfo* table)
{
    // Ids run from 1 and the letters wrap after Z: entry 24 gets id 25 and 'Y', entry 26 starts
    // over at 'A'.
    for (int i = 0; i < shortcutdata::kEntries; ++i)
        table[i] = zone(i + 1, 50 * i, 7 * i, 0, 'A' + i % 26);
}

std::vector<uint8_t> blockOf(const ShortcutInfo* table)
{
    shortcutdata d;
    d.constructShortcutData(table);
    return std::vector<uint8_t>(d.block, d.block + shortcutdata::kBlockLength);
}

// The writer is handed no table, so the rows go into currentTable first. The stream is declared
// after the file and destroyed before it, which flushes the text while the file is open. A failed
// ASSERT leaves this function but not the calling test.
void writeTable(const QString& path, const ShortcutInfo* table)
{
    shortcutdata d;
    std::copy(table, table + shortcutdata::kEntries, d.currentTable);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QTextStream out(&f);
    d.writeShortcutXMLFile(&out);
}

// Closes the next message box, keeping its text.
struct MessageCloser {
    QString text;
    QTimer timer;
    // A modal box runs its own event loop and blocks its caller, so it is closed from a timer that
    // ticks in that loop. A tick without an active QMessageBox gets null from the cast and does
    // nothing. The object must exist before the call that opens the box and must not be moved, as
    // the lambda holds its address.
    MessageCloser()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->windowTitle() + ": " + box->text();
                box->done(0);
            }
        });
        timer.start(20);
    }
};

class HotkeyWindow : public ::testing::Test {
protected:
    // QApplication has to exist before a widget is made, and the socket path is in the environment
    // before the window is constructed. Both XML files are removed so that a test does not find
    // those of an earlier one.
    void SetUp() override
    {
        app();
        qttest::captureLog();
        QFile::remove(preset);
        QFile::remove(user);
        bus = std::make_unique<HidSimHarness>(dir.path() + "/hid.socket");
        setenv("HALVANE_HIDSIM", bus->path().c_str(), 1);
        window = std::make_unique<sennicshortcutmanager>();
    }
    void TearDown() override
    {
        window.reset();
        qttest::releaseLog();
    }
    void plug()
    {
        bus->attach(&board);
        bus->start();
    }
    // Codes (and offsets of area commands) the board was sent.
    std::vector<std::pair<int, int>> sent() const
    {
        std::vector<std::pair<int, int>> out;
        for (const SennicCommandReport& r : board.commands()) {
            const uint8_t* b = r.data();
            // An offset is decoded for the two area commands; other codes get -1. It is
            // little-endian: 265 arrives as 09 01, and 0x09 | 0x01 << 8 gives 265 back, as the
            // shift binds tighter than the or.
            const bool area = b[0] == sennic::ReadConfigurationArea || b[0] == sennic::WriteConfigurationArea;
            out.emplace_back(b[0], area ? b[sennic::kOffset] | b[sennic::kOffset + 1] << 8 : -1);
        }
        return out;
    }
    size_t sentCount(int code) const
    {
        size_t n = 0;
        for (const auto& [c, offset] : sent())
            n += c == code;
        return n;
    }
    bool idle() { return window->mode() == sennicshortcutmanager::Idle && !window->isConnected(); }
    std::vector<QString> fields() const
    {
        std::vector<QString> out;
        for (int n = 0; n < 4; ++n)
            out.push_back(window->hotkeyField(n)->text());
        return out;
    }

    const QString preset = "/etc/xdg/Halvane/nuvraboardshortcuts_82.xml";
    const QString user = "/var/lib/halvane/nuvraboardusershortcuts_82.xml";
    // Members are destroyed in reverse order, so the directory outlives the bus whose socket lies
    // in it.
    TempDir dir;
    std::unique_ptr<HidSimHarness> bus;
    SennicControllerModel board{"s"};
    std::unique_ptr<sennicshortcutmanager> window;
};

TEST_F(HotkeyWindow, LaunchReadsTheBoardsHotkeysAndShowsThem)
{
    ShortcutInfo table[shortcutdata::kEntries];
    presetTable(table);
    // A hotkey takes two neighbouring entries with the same content: field n shows entries 24 + 2n
    // and 25 + 2n. The modifier bits are 1 Ctrl, 2 Shift, 4 Alt and 8 Cmd.
    table[24] = table[25] = zone(25, 0, 0, 1 | 2, 'K');
    // 0x01000030 is Qt::Key_F1, so 11 more is F12; 0x01000016 on the next line is Qt::Key_PageUp.
    table[26] = table[27] = zone(27, 0, 0, 8 | 4, 0x01000030 + 11);
    table[28] = table[29] = zone(29, 0, 0, 0, 0x01000016);
    table[30] = table[31] = zone(31, 0, 0, 0, '7');
    board.setArea(sennic::AreaHotkeys, blockOf(table));
    plug();

    window->launch(0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Halvane Shortcut Manager");
    ASSERT_TRUE(pump([&] { return idle(); }));
    // One identity request, then 22 reads in steps of 53, from 0 to 1113. Comparing the whole list
    // also shows that launching writes nothing and reads no piece twice.
    std::vector<std::pair<int, int>> expected{{sennic::GetIdentity, -1}};
    for (int i = 0; i < 22; ++i)
        expected.emplace_back(sennic::ReadConfigurationArea, 53 * i);
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(fields(), (std::vector<QString>{"Shift + Ctrl + K", "Cmd + Alt + F12", "Page Up", "7"}));
    for (int i = 0; i < shortcutdata::kEntries; ++i)
        EXPECT_EQ(window->data().currentTable[i], table[i]) << i;
    EXPECT_TRUE(window->findChild<QPushButton*>()->isEnabled());

    // Looked at by hand: build/hotkey-window.png.
    window->grab().save(QString(NUVRA_BUILD_BIN) + "/../hotkey-window.png");
}

TEST_F(HotkeyWindow, WithoutABoardLaunchSaysSo)
{
    bus->start();
    // The text is read right after launch() returns, without pumping, so the box has to open and
    // close inside that call.
    MessageCloser closer;
    window->launch(0);
    EXPECT_EQ(closer.text, "Error: Board not found !");
    EXPECT_TRUE(idle());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(HotkeyWindow, AHotkeyTakesTheKeysTypedAfterItIsPicked)
{
    plug();
    window->launch(0);
    ASSERT_TRUE(pump([&] { return idle(); }));

    // By its field: Super (the Command bit), then Shift, then K.
    QTest::mouseClick(window->hotkeyField(1), Qt::LeftButton);
    EXPECT_EQ(window->selectedHotkey(), 1);
    // The modifier argument names the keys already held before the press, as in real key events:
    // none for Super, Meta for Shift, Meta and Shift for K.
    QTest::keyPress(window.get(), Qt::Key_Super_L);
    QTest::keyPress(window.get(), Qt::Key_Shift, Qt::MetaModifier);
    QTest::keyPress(window.get(), Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_EQ(window->selectedHotkey(), -1);
    for (int e : {26, 27}) {
        EXPECT_EQ(window->data().currentTable[e].modifiers, 10) << e;
        EXPECT_EQ(window->data().currentTable[e].key, 'K') << e;
    }
    EXPECT_EQ(fields()[1], "Cmd + Shift + K");

    // By its row band, above the field; a plain key replaces the modifiers.
    const QRect f3 = window->hotkeyField(2)->geometry();
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, f3.top() + 2));
    EXPECT_EQ(window->selectedHotkey(), 2);
    QTest::keyPress(window.get(), Qt::Key_F5);
    EXPECT_EQ(fields()[2], "F5");
    QTest::mouseClick(window->hotkeyField(2), Qt::LeftButton);
    QTest::keyPress(window.get(), Qt::Key_Control);
    QTest::keyRelease(window.get(), Qt::Key_Control);   // released: the bit goes again
    QTest::keyPress(window.get(), Qt::Key_Alt);
    // QTest::keyPress() makes no auto-repeat events, so this one is built by hand with its last
    // argument true. If it counted, Ctrl would join Alt and the bits would be 5 instead of 4.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Control, Qt::AltModifier, QString(), true);
    QApplication::sendEvent(window.get(), &repeat);   // auto-repeat changes nothing
    QTest::keyPress(window.get(), Qt::Key_Delete, Qt::AltModifier);
    EXPECT_EQ(fields()[2], "Alt + Delete");
    EXPECT_EQ(window->data().currentTable[29].modifiers, 4);

    // A key no hotkey can carry changes nothing.
    QTest::mouseClick(window->hotkeyField(3), Qt::LeftButton);
    QTest::keyPress(window.get(), Qt::Key_Apostrophe);
    EXPECT_EQ(window->selectedHotkey(), 3);
    EXPECT_EQ(fields()[3], "");
    // Nothing is selected by a press above the first field's band.
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 2));
    EXPECT_EQ(window->selectedHotkey(), 3);
}

TEST_F(HotkeyWindow, SendSavesTheUserFileFirstThenWritesTheBlock)
{
    ShortcutInfo table[shortcutdata::kEntries];
    presetTable(table);
    writeTable(preset, table);
    plug();
    window->launch(0);
    ASSERT_TRUE(pump([&] { return idle(); }));
    QTest::mouseClick(window->hotkeyField(0), Qt::LeftButton);
    QTest::keyPress(window.get(), Qt::Key_Control);
    QTest::keyPress(window.get(), Qt::Key_P, Qt::ControlModifier);
    const size_t before = board.commands().size();

    // The buttons are found by position: 0 is Send, 1 Receive and 2 Restore.
    QTest::mouseClick(window->findChildren<QPushButton*>()[0], Qt::LeftButton);   // Send
    ASSERT_TRUE(pump([&] { return idle(); }));
    ShortcutInfo expected[shortcutdata::kEntries];
    std::copy(table, table + shortcutdata::kEntries, expected);
    for (int e = 24; e <= 31; ++e)   // the user's, read from the board: empty but hotkey 1
        expected[e].modifiers = 0, expected[e].key = 0;
    expected[24].modifiers = expected[25].modifiers = 1;
    expected[24].key = expected[25].key = 'P';
    EXPECT_EQ(board.area(sennic::AreaHotkeys), blockOf(expected));
    // The 22 writes and one other command, so the area is not read back before or after them.
    EXPECT_EQ(board.commands().size() - before, 23u);
    EXPECT_EQ(sentCount(sennic::WriteConfigurationArea), 22u);

    // The user file: the preset's positions and keys, the user's four hotkeys.
    struct stat st {};
    ASSERT_EQ(stat(user.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_EQ(std::system(("xmllint --noout " + user.toStdString()).c_str()), 0);
    // Modifiers stand between bars: Ctrl alone is |1|, and none at all is a single bar, as after
    // Restore below.
    EXPECT_EQ(commandOutput("xmlstarlet sel -t -v \"//Hotkey[@id='25']/@modify\" " + user.toStdString()), "|1|");
    EXPECT_EQ(commandOutput("xmlstarlet sel -t -v \"//Hotkey[@id='25']/@code\" " + user.toStdString()), "19");
    // Entry 2 has y 14 and x 100, and zone() makes it 30 high and 40 wide, so the order is top,
    // bottom, left, right: 14, 44, 100, 140.
    EXPECT_EQ(commandOutput("xmlstarlet sel -t -v \"//Hotkey[@id='3']/@pos\" " + user.toStdString()), "(14,44,100,140)");

    // Receive shows it back; Restore brings the preset again, on disk and on the board.
    QTest::mouseClick(window->findChildren<QPushButton*>()[1], Qt::LeftButton);
    ASSERT_TRUE(pump([&] { return idle(); }));
    EXPECT_EQ(fields()[0], "Ctrl + P");
    QTest::mouseClick(window->findChildren<QPushButton*>()[2], Qt::LeftButton);
    ASSERT_TRUE(pump([&] { return idle(); }));
    EXPECT_EQ(board.area(sennic::AreaHotkeys), blockOf(table));
    EXPECT_EQ(commandOutput("xmlstarlet sel -t -v \"//Hotkey[@id='25']/@modify\" " + user.toStdString()), "|");
    EXPECT_EQ(fields()[0], "Y");
}

TEST_F(HotkeyWindow, ValidationUploadsOnlyWhatDiffers)
{
    ShortcutInfo table[shortcutdata::kEntries];
    presetTable(table);
    writeTable(preset, table);
    ShortcutInfo users[shortcutdata::kEntries];
    std::copy(table, table + shortcutdata::kEntries, users);
    // The user file differs from the preset in the fourth hotkey alone, where the preset has 'E'
    // and 'F'. Finding 'Q' on the board later proves that the user file was the source.
    users[30].key = users[31].key = 'Q';
    writeTable(user, users);
    plug();

    // The board holds something else (its first id 255: not filled): uploaded.
    std::vector<uint8_t> other = blockOf(table);
    other[0] = 255;
    board.setArea(sennic::AreaHotkeys, other);
    // A true result means that the check has begun, not that the board matches: the upload is
    // finished in the pump below.
    EXPECT_TRUE(window->validateShortcutKeys(0, QString()));
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(pump([&] { return idle(); }));
    EXPECT_EQ(board.area(sennic::AreaHotkeys), blockOf(users));
    EXPECT_EQ(sentCount(sennic::WriteConfigurationArea), 22u);

    // Equal: read, nothing written, ended by the time-out with its log line.
    const size_t writes = sentCount(sennic::WriteConfigurationArea);
    // The board now holds the user's block, so there is nothing to send. Waiting for the log line
    // instead of idle() shows how this exchange ended, and the count of 1 shows that the first run
    // ended without a time-out.
    EXPECT_TRUE(window->validateShortcutKeys(0, QString()));
    ASSERT_TRUE(pump([&] { return logged("SennicShortcutManager timeout") == 1; }));
    EXPECT_TRUE(idle());
    EXPECT_EQ(sentCount(sennic::WriteConfigurationArea), writes);

    // Without a preset file: false, nothing sent.
    QFile::remove(preset);
    const size_t all = board.commands().size();
    EXPECT_FALSE(window->validateShortcutKeys(0, QString()));
    qttest::pumpFor(200);
    EXPECT_EQ(board.commands().size(), all);
}

TEST_F(HotkeyWindow, ExchangesEndQuietlyOnSilenceAnOldControllerOrAReplyPastTheBlock)
{
    plug();
    window->launch(0);
    ASSERT_TRUE(pump([&] { return idle(); }));

    // No reply within 1000 ms.
    board.injectFault(SennicControllerModel::Fault::Silence, 1);
    QTest::mouseClick(window->findChildren<QPushButton*>()[1], Qt::LeftButton);
    EXPECT_EQ(fields()[0], "Receiving shortcut data...");
    ASSERT_TRUE(pump([&] { return idle(); }));
    EXPECT_EQ(logged("SennicShortcutManager timeout"), 1u);
    EXPECT_EQ(fields()[0], "");

    // Version byte below 60: the identity and nothing more.
    board.setVersionByte(59);
    const size_t before = board.commands().size();
    QTest::mouseClick(window->findChildren<QPushButton*>()[1], Qt::LeftButton);
    ASSERT_TRUE(pump([&] { return idle(); }));
    EXPECT_EQ(board.commands().size() - before, 1u);
    // 0x62 is 98, above the limit of 60, so the version no longer ends the next exchange early.
    board.setVersionByte(0x62);

    // A read reply whose offset lies past the last piece: the exchange ends, nothing copied.
    ASSERT_TRUE(window->connectToBoard());
    // No pump follows the click, so the window is still in the middle of its read when the reply
    // is handed to it directly.
    QTest::mouseClick(window->findChildren<QPushButton*>()[1], Qt::LeftButton);
    // 1114 is 0x045A, sent as 5A 04, one past the last piece's offset of 21 * 53 = 1113. The 0xAB
    // bytes would show up in the block if they were copied.
    const std::vector<uint8_t> stray = SennicControllerModel::reply(
        sennic::ReadConfigurationArea, {0x0C, 0x00, uint8_t(1114 & 0xFF), uint8_t(1114 >> 8), 53, 0, 0xAB, 0xAB});
    const shortcutdata copy = window->data();
    window->onDataReceived(QByteArray(reinterpret_cast<const char*>(stray.data()), int(stray.size())), 64);
    EXPECT_TRUE(idle());
    EXPECT_EQ(std::memcmp(copy.block, window->data().block, shortcutdata::kBlockLength), 0);
    // A short reply is ignored.
    window->onDataReceived(QByteArray(reinterpret_cast<const char*>(stray.data()), 20), 20);
    EXPECT_TRUE(idle());
}

} // namespace
