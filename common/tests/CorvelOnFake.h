// The optical board model on the fake hidapi, a private X server and home, and
// a QApplication in the test process: the fixture of the optical-board tests.
#pragma once

#include "CorvelBoardModel.h"
#include "HidSimHarness.h"
#include "TarArchive.h"
#include "TestPeers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace corveltest {

// Guards logLines, because Qt calls the message handler on whichever thread logs.
inline std::mutex logLock;
inline std::vector<std::string> logLines;

inline void capture(QtMsgType, const QMessageLogContext&, const QString& text)
{
    // Installing a handler replaces Qt's own output, so messages are visible on stderr only when
    // CORVEL_TEST_LOG is set.
    std::lock_guard<std::mutex> lock(logLock);
    logLines.push_back(text.toStdString());
    if (getenv("CORVEL_TEST_LOG"))
        fprintf(stderr, "%s\n", logLines.back().c_str());
}

// Lines logged so far that contain text.
inline size_t logged(const std::string& text)
{
    std::lock_guard<std::mutex> lock(logLock);
    // Counts lines, not occurrences: a line that holds the text twice counts once.
    return size_t(std::count_if(logLines.begin(), logLines.end(),
                                [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// Runs this thread's event loop until done() holds, so that queued signals and timers are
// delivered while the test waits. The condition is checked before the clock, so one that already
// holds succeeds even with a time-out of 0.
inline bool pump(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// For checks that something does not happen, where there is no condition to wait for.
inline void pumpFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(const QByteArray& a)
{
    return Bytes(a.begin(), a.end());
}

// A test calls connect() itself, after scripting whatever must be in place; a derived SetUp has to
// run this one first.
class CorvelOnFake : public ::testing::Test {
protected:
    static constexpr const char* kLocation = "c1";

    void SetUp() override
    {
        ASSERT_TRUE(display.start());
        home = home_.path();
        mkdir((home + "/.config").c_str(), 0700);
        // The environment must be complete before the QApplication is constructed, which picks its
        // platform plugin and display from it.
        setenv("DISPLAY", display.name().c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps references to argc and argv, so they have to outlive it.
        static int argc = 1;
        static char name[] = "corvel_tests";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        {
            // The log is shared by all tests of the process; clearing it lets each test count from
            // zero.
            std::lock_guard<std::mutex> lock(logLock);
            logLines.clear();
        }
        qInstallMessageHandler(capture);
        bus = std::make_unique<HidSimHarness>(home + "/hid.socket");
        setenv("HALVANE_HIDSIM", bus->path().c_str(), 1);
    }
    void TearDown() override
    {
        qInstallMessageHandler(nullptr);
        app.reset();
        // The bus goes before the board because attach() gave it a raw pointer to the model.
        bus.reset();
        board.reset();
        display.stop();
    }

    // The board (unless absent) on the link; the fake connects at hid_init.
    void connect(bool withBoard = true)
    {
        // Created even when it is not attached, so its accessors can still be called.
        board = std::make_unique<CorvelBoardModel>(kLocation);
        if (withBoard)
            bus->attach(board.get());
        // Must precede hid_init(), which is where the fake connects.
        bus->start();
        ASSERT_EQ(hid_init(), 0);
        ASSERT_TRUE(bus->waitConnected());
    }
    void input(const Bytes& report) { ASSERT_TRUE(bus->input(kLocation, report)); }
    // Whether count calibration frames (report 2) have arrived.
    bool calibrationFrames(size_t count, int timeoutMs = 10000)
    {
        // Satisfied by more than count frames too; a test that needs the exact number checks the
        // size afterwards.
        return pump([&] { return board->calibrationFrames().size() >= count; }, timeoutMs);
    }
    void screenshot(QWidget* widget, const std::string& what)
    {
        if (const char* dir = getenv("CORVEL_SCREENSHOTS"))
            widget->grab().save(QString::fromStdString(std::string(dir) + "/" + what + ".png"));
    }

    XvfbDisplay display;
    TempDir home_;
    std::string home;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<HidSimHarness> bus;
    std::unique_ptr<CorvelBoardModel> board;
};

// The first bytes of a calibration frame as received (report id first).
inline Bytes head(const Bytes& frame, size_t n)
{
    // A frame shorter than n is returned whole.
    return Bytes(frame.begin(), frame.begin() + long(std::min(n, frame.size())));
}

} // namespace corveltest
