// The wrapper built without the read thread's debug lines.
#include "HidWrapper.h"
#include "HidSimHarness.h"
#include "SennicControllerModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace {

// Atomic because Qt runs the message handler on whichever thread logs, here possibly the read
// thread.
std::atomic<int> workerLines{0};

void capture(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (text.startsWith("[HidAsyncWorker]"))
        ++workerLines;
}

TEST(HidWrapperQuiet, TheReadThreadReadsButLogsNothing)
{
    int argc = 1;
    char name[] = "quiet";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(capture);

    TempDir dir;
    HidSimHarness bus(dir.path() + "/hid.socket");
    SennicControllerModel model("q");
    bus.attach(&model);
    // The socket path must be in the environment and the bus started before hid_init, which is
    // when the fake connects.
    setenv("HALVANE_HIDSIM", bus.path().c_str(), 1);
    bus.start();
    ASSERT_EQ(hid_init(), 0);

    HidWrapper wrapper;
    ASSERT_TRUE(wrapper.initialise(0x0D48, 0x000E, 0xFF00u, 1u));
    int reports = 0;
    QObject::connect(&wrapper, &HidWrapper::dataReceived, &app, [&](QByteArray, unsigned long) { ++reports; });
    wrapper.startAsyncRead(4, 64);
    ASSERT_TRUE(bus.input("q", SennicControllerModel::reply(0x33)));
    // One report, then a whole read time-out with nothing.
    QElapsedTimer timer;
    timer.start();
    // Events are processed throughout, since a report signalled from the read thread reaches the
    // counter only through the event loop.
    while (timer.elapsed() < 2500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    // Stops the thread before the handler is removed, so that lines logged on its way out are
    // counted too.
    wrapper.stopAsyncRead();
    qInstallMessageHandler(nullptr);
    // Without this check a thread that never ran would pass as quiet.
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(workerLines, 0);
}

} // namespace
