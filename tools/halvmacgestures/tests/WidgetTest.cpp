// Gesture responses on a recording input simulator.
#include "Widget.h"
#include "XInputSimulator.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Hands gesture codes to a Widget and checks the input it asks for, without posting real keys or
// clicks. A Recorder stands in as the simulator and turns calls into short strings, which go
// through this shared pointer into the running test's events vector. SetUp() aims the pointer and
// installs the Recorder before it builds the Widget, so log() has a target from the start. Further
// tests check the launcher process, the autostart file and the hidden form.
std::vector<std::string>* recorded = nullptr;

// The strings are what the tests compare, so a change of wording here breaks the expected lists.
// Calls with an empty body leave no trace, and a response made only of those would look like no
// response.
class Recorder : public XInputSimulatorImpl {
public:
    void log(const std::string& s) { recorded->push_back(s); }
    void mouseMoveTo(int x, int y, xinput::EventType) override { log("move " + std::to_string(x) + " " + std::to_string(y)); }
    void mouseMoveRelative(int, int, xinput::EventType) override { log("relative"); }
    void mouseDown(int b) override { log("down " + std::to_string(b)); }
    void mouseUp(int b) override { log("up " + std::to_string(b)); }
    void mouseClick(int b) override { log("click " + std::to_string(b)); }
    void mouseDbClick(int, int) override { log("dbclick"); }
    void mouseScrollX(int n) override { log("scrollx " + std::to_string(n)); }
    void mouseScrollY(int n) override { log("scroll " + std::to_string(n)); }
    void setStop(bool) override {}
    void keyDown(int, unsigned long) override {}
    void keyUp(int, unsigned long) override {}
    void keyClick(int key, unsigned long flags) override
    {
        log("key " + std::to_string(key) + (flags ? " flags " + std::to_string(flags) : std::string()));
    }
    int charToKeyCode(char) override { return xinput::kNoKey; }
    void keySequence(const std::string&) override {}
    void keyCtrlSequence(unsigned short key) override { log("ctrlseq " + std::to_string(key)); }
};

QApplication* app()
{
    // QApplication keeps references to argc and argv for its whole life, so they are static. The
    // platform is set before construction because Qt reads it there; offscreen needs no display.
    static int argc = 1;
    static char name[] = "widget_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return instance;
}

class WidgetResponses : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        qunsetenv("HALVANE_HIDSIM");
        app();
        // The application outlives a single test while the home directory does not, so the
        // settings path is set anew each time. It affects only QSettings objects made afterwards,
        // hence before the Widget.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path() + "/config");
        recorded = &events;
        XInputSimulator::getInstance().setImplementation(std::make_unique<Recorder>());
        widget = std::make_unique<Widget>();
    }
    // Runs before the fixture's members are destroyed, so the pointer is dropped before the vector
    // it refers to goes away.
    void TearDown() override { recorded = nullptr; }
    gesture_info code(int c, int direction = 0, float scale = 0, double speed = 0, double angle = 0)
    {
        gesture_info g;
        g.code = c, g.direction = direction, g.scale = scale, g.speed = speed, g.angle = angle;
        return g;
    }

    QTemporaryDir home;
    std::vector<std::string> events;
    std::unique_ptr<Widget> widget;
};

TEST_F(WidgetResponses, EachCodesInput)
{
    gesture_info tap = code(0x21);
    // The recorded move carries the same 2048 and 1024: the Widget passes the position on
    // unscaled, and moves before it clicks.
    tap.x = 2048, tap.y = 1024;
    const unsigned long command = xinput::Command, control = xinput::Control;
    struct Case {
        const char* name;
        gesture_info g;
        std::vector<std::string> events;
    } cases[] = {
        {"tap", tap, {"move 2048 1024", "click 2"}},
        {"scroll up", code(0x22, 1), {"scroll -2"}},
        {"scroll down", code(0x22, 2), {"scroll 2"}},
        {"move left", code(0x22, 3), {"key 124"}},
        {"move right", code(0x22, 4), {"key 123"}},
        {"rotate anticlockwise", code(0x24, 0, 0, 0, 50), {"key 37 flags " + std::to_string(command)}},
        {"rotate clockwise", code(0x24, 0, 0, 0, -50), {"key 15 flags " + std::to_string(command)}},
        {"three left", code(0x33, 3), {"ctrlseq 124"}},
        {"three up", code(0x33, 1), {"ctrlseq 126"}},
        {"four down", code(0x43, 2), {"key 125 flags " + std::to_string(control)}},
        {"four pinch of 1.0", code(0x42, 0, 1.0f), {}},
        {"five pinch launches", code(0x52, 0, 1.1f), {"key 55"}},
        {"unknown", code(0x31), {}},
        {"move without a direction", code(0x22, 0), {}},
    };
    for (const Case& c : cases) {
        // One Widget serves all the cases, so what the previous one recorded has to go first.
        events.clear();
        widget->GestResp(c.g);
        EXPECT_EQ(events, c.events) << c.name;
    }
}

TEST_F(WidgetResponses, PinchStepsAgainstTheLastScale)
{
    const std::string plus = "key 24 flags " + std::to_string(xinput::Command),
                      minus = "key 27 flags " + std::to_string(xinput::Command);
    std::vector<std::string> expected[] = {{}, {}, {plus}, {minus}};
    // The order matters, since the Widget remembers earlier scales: 1.3 after 1.1 gives no key,
    // 1.6 after 1.3 gives plus, and the same 1.3 after 1.6 gives minus.
    const float scales[] = {1.1f, 1.3f, 1.6f, 1.3f};
    for (int i = 0; i < 4; ++i) {
        events.clear();
        widget->respond(code(0x25, 0, scales[i]));
        EXPECT_EQ(events, expected[i]) << scales[i];
    }
}

TEST_F(WidgetResponses, AFlickScrollsInFallingSteps)
{
    struct Case {
        int direction;
        std::vector<std::string> first;
        int momentum;
    } cases[] = {{2, {"scroll 9"}, 50}, {1, {"scroll -9"}, -50}};
    for (const Case& c : cases) {
        widget->respond(code(0x23, c.direction, 0, 0.5));
        // The speed of 0.5 becomes a momentum of 50, and the direction gives the sign: 2 is
        // positive, 1 negative.
        EXPECT_EQ(widget->scrollMomentum(), c.momentum);
        events.clear();
        widget->respond(code(0));
        EXPECT_EQ(events, c.first);
        std::vector<int> steps;
        // Each code 0 lets the momentum run one step further. Sixty are enough to bring it to 0,
        // and rounds that scroll no more add no step. The number starts after the seven characters
        // of "scroll ", so "scroll -9" reads as -9.
        for (int i = 0; i < 60; ++i) {
            events.clear();
            widget->respond(code(0));
            if (!events.empty())
                steps.push_back(std::stoi(events[0].substr(7)));
        }
        EXPECT_EQ(widget->scrollMomentum(), 0);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(std::abs(steps.front()), 9);
        EXPECT_EQ(std::abs(steps.back()), 1);
        // With a strict comparison equal neighbours pass, so 9, 9, 8 counts as falling while 8, 9
        // does not.
        EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end(), [](int a, int b) { return std::abs(a) > std::abs(b); }));
        // Any code stops the momentum.
        widget->respond(code(0x23, 2, 0, 0.5));
        widget->respond(code(0x22, 3));
        EXPECT_EQ(widget->scrollMomentum(), 0);
    }
}

TEST_F(WidgetResponses, TheLauncherSettingRunsWithoutAShell)
{
    const QString marker = home.path() + "/launched";
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Halvane", "halvmacgestures");
    // A shell would split the second entry at the semicolon and touch a file named "launched".
    // Passed on as it stands, it creates a file whose name includes " ; echo no".
    settings.setValue("launcher", QStringList{"/usr/bin/touch", marker + " ; echo no"});
    settings.sync();
    widget->GestResp(code(0x42, 0, 1.3f));
    // The launched process runs on its own, so allow it about two seconds to create the file.
    for (int i = 0; i < 200 && !QFile::exists(marker + " ; echo no"); ++i)
        QThread::msleep(10);
    EXPECT_TRUE(QFile::exists(marker + " ; echo no"));   // one argument, as given
    EXPECT_TRUE(events.empty());
}

TEST_F(WidgetResponses, TheAutostartEntryIsWrittenOnce)
{
    widget->setAutoRun();
    const QString path = home.path() + "/config/autostart/halvmacgestures.desktop";
    ASSERT_TRUE(QFile::exists(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("Exec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\""));
    // An open QFile cannot be opened again, and the second read below uses the same object.
    file.close();
    if (QFile::exists("/usr/bin/desktop-file-validate")) {
        EXPECT_EQ(std::system(("desktop-file-validate '" + path.toStdString() + "'").c_str()), 0);
    }
    widget->setAutoRun();   // already there: unchanged
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text);
}

TEST_F(WidgetResponses, ClosingLeavesTheProgramRunning)
{
    // QWidget::close() returns false when the close event was not accepted.
    EXPECT_FALSE(widget->close());
}

TEST_F(WidgetResponses, TheHiddenFormsCleanButtonEmptiesItsText)
{
    EXPECT_FALSE(widget->isVisible());
    EXPECT_EQ(widget->windowTitle(), "Kestrivel");
    auto* text = widget->findChild<QTextEdit*>("textEdit_show");
    auto* clean = widget->findChild<QPushButton*>("pushButton");
    // findChild() returns null for an unknown object name, so renaming either widget in the form
    // stops the test here.
    ASSERT_TRUE(text && clean);
    EXPECT_EQ(clean->text(), "Clean");
    EXPECT_EQ(clean->geometry(), QRect(80, 430, 115, 81));
    text->setPlainText("0x21");
    clean->click();
    EXPECT_TRUE(text->toPlainText().isEmpty());
}

} // namespace

// The program's own simulator is the X display's; these tests bring a recorder.
std::unique_ptr<XInputSimulatorImpl> makeDefaultInputSimulator()
{
    // Defined outside the unnamed namespace because it needs external linkage for the program's
    // code to call it.
    return std::make_unique<Recorder>();
}
