// The singleton and the hub base against the real service on the simulated
// bus, each test in its own namespaces.
#include "DeviceCountResponse.h"
#include "HubCommand.h"
#include "InformationResponse.h"
#include "OKResponse.h"
#include "RegisteredVoteResponse.h"
#include "SystemOnBus.h"

#include <QDir>
#include <QSignalSpy>
#include <QThread>

#include <thread>

using namespace Nuvrasystem;
using namespace nuvratest;

namespace {

// Linux keeps one directory per thread of the process under /proc/self/task, so the entry count is
// the thread count. Tests take it before and after a call to see whether the call started a
// thread.
int threadCount()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Scripted as a hub's answer: it completes a plain exchange and also marks the end of a list of
// registrations.
const std::string ok = packet("2OK");

// Builds one registration record as a hub sends it: the type letter g, uid and address with the
// high byte first, the byte 6, then the name. A uid of 0x0A0B0C0D goes out as 0A 0B 0C 0D.
std::string vote(quint32 uid, quint16 address, const std::string& name)
{
    std::string p = packet(std::string("g") + char(uid >> 24) + char(uid >> 16) + char(uid >> 8) + char(uid) +
                           char(address >> 8) + char(address) + char(6) + name);
    // The record has a fixed size of 13 bytes: a short name is filled up with zeros and a long one
    // is cut. The first byte carries the length, so it has to be set again once the size has
    // changed.
    p.resize(13, '\0');
    p[0] = 13;
    return p;
}

// Records every asynchronous event it is handed, and can hold the event thread.
class Recorder : public AbstractAsEventHandler {
public:
    // Called on the event thread. The data "hold" parks that thread here until release() is
    // called, which keeps later events in the queue. An event is recorded after the wait, so a
    // held event shows up in the list once it is released.
    void handleAsEvent(EventType type, const QByteArray& data) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (data == "hold") {
            held = true;
            changed.notify_all();
            // The wait gives up the mutex, so the test can still call waitHeld() and release(). It
            // has no time limit: a test that posts "hold" must release it or the event thread
            // stays here.
            changed.wait(lock, [&] { return released; });
        }
        // Stored as type number and data, for example "2:hold" for EventType_AsyncPacket and "3:b"
        // for EventType_GenericAsyncPacket.
        handled.push_back(std::to_string(type) + ":" + data.toStdString());
        changed.notify_all();
    }
    // Counts the events since construction, not since the last call: after waitFor(1), the next
    // event is awaited with waitFor(2). Returns false if they have not come within 10 seconds.
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return handled.size() >= n; });
    }
    // Returns once the event thread is parked in the handler. It also returns after 10 seconds
    // without that, and does not report which of the two happened.
    void waitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return held; });
    }
    // The flag stays set, so a second "hold" on the same recorder would not block.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    // Guards the list and both flags, which the event thread and the test thread share. Tests lock
    // it themselves while they compare the list.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> handled;
    bool held = false, released = false;
};

// The text is taken up to its terminating zero, so data with embedded zero bytes cannot be built
// this way.
NuvraSystem::AsEvent event(EventType type, const char* data, AbstractAsEventHandler* handler)
{
    return NuvraSystem::AsEvent{type, QByteArray(data), handler};
}

} // namespace

// ---- start and stop ---------------------------------------------------------

TEST_F(SystemOnBus, InitialiseFindsTheHubAndASecondInitialiseChangesNothing)
{
    addHub(1, 6800);
    ASSERT_TRUE(system->initialise()) << NuvraSystem::errorAsString(system->lastError()).toStdString();
    ASSERT_NE(system->hub(0), nullptr);
    // The first start makes one scan of the bus; the same count further down shows that the second
    // initialise did not scan again.
    EXPECT_EQ(system->rescans, 1);
    // Taken after the first start, so a further thread started by the second initialise would
    // raise the number.
    const int threads = threadCount();
    EXPECT_TRUE(system->initialise());
    EXPECT_EQ(threadCount(), threads);
    EXPECT_EQ(system->rescans, 1);
    QList<Hub*> hubs;
    ASSERT_TRUE(system->getHubList(&hubs));
    EXPECT_EQ(hubs.size(), 1);
    EXPECT_TRUE(system->shutdown());
    EXPECT_FALSE(system->getHubList(&hubs));
    EXPECT_EQ(system->lastError(), NuvraSystem::Error_NotInitialised);
    // Started again: a fresh hub and a working exchange.
    ASSERT_TRUE(system->initialise());
    ASSERT_NE(system->hub(0), nullptr);
    // The hub was plugged in without any rules, so the answer is added here before the exchange
    // needs it.
    player.script(1, {{":VE\r", {ok}}});
    OKResponse reply;
    // Success needs both the write and the reply to pass through the restarted system.
    EXPECT_TRUE(system->hub(0)->sendAndReceive(HubCommand::stopSession(), &reply, 2000));
}

TEST_F(SystemOnBus, MissingLibrary)
{
    TestSystem missing("/nonexistent/libnuvraboardex.so");
    EXPECT_FALSE(missing.initialise());
    EXPECT_EQ(missing.lastError(), NuvraSystem::Error_DriverNotInstalled);
    QList<Hub*> hubs;
    // This call replaces the recorded error: the missing driver from initialise gives way to the
    // not-initialised error.
    EXPECT_FALSE(missing.getHubList(&hubs));
    EXPECT_EQ(missing.lastError(), NuvraSystem::Error_NotInitialised);
    // The event thread of the failed start goes on; a second try starts none.
    const int threads = threadCount();
    EXPECT_FALSE(missing.initialise());
    EXPECT_EQ(threadCount(), threads);
    // Shutdown answers true although no initialise succeeded before it.
    EXPECT_TRUE(missing.shutdown());
}

TEST_F(SystemOnBus, ShutdownWaitsForTheEventInHand)
{
    addHub(1, 6800);
    ASSERT_TRUE(system->initialise());
    TestHub* hub = system->hub(0);
    ASSERT_NE(hub, nullptr);
    hub->exchangesPerReRead = 5;   // five unanswered exchanges of 100 ms
    // A flag of the class and not of the object, reset here because it outlives a single test.
    // After shutdown the hub pointer is no longer used; the result is read through the class.
    TestHub::deletedAfterReRead = false;
    // Posted directly, so the re-read starts at once and not after the 3000 ms delay that a
    // re-enumeration packet brings.
    system->asPostEvent(NuvraSystem::AsEvent{EventType_ReadDeviceLists, QByteArray(), hub});
    // Shutdown may begin only when the event is being handled. While it still sat in the queue,
    // the test would not show that shutdown waits for running work.
    ASSERT_TRUE(waitUntil(5000, [&] { return hub->reReadStarted.load(); }));
    EXPECT_TRUE(system->shutdown());
    EXPECT_TRUE(TestHub::deletedAfterReRead);
    // The player may log the writes a little late, hence the wait. Five device count commands mean
    // that the re-read ran to its end and was not cut short by shutdown.
    EXPECT_TRUE(waitUntil(5000, [&] {
        const std::vector<std::string> all = player.writes(1);
        return std::count(all.begin(), all.end(), ":GD06\r") == 5;
    }));
}

// ---- packets ----------------------------------------------------------------

TEST_F(SystemOnBus, PacketsReachTheHubWithoutTheirPrefix)
{
    addHub(1, 6800);
    ASSERT_TRUE(system->initialise());
    TestHub* hub = system->hub(0);
    ASSERT_NE(hub, nullptr);
    // The prefix is three bytes and goes when the second byte is A and the packet is longer than
    // two: 05 41 01 02 03 leaves 02 03, and 03 41 07 leaves nothing but still arrives. Two bytes
    // with A, or another letter, pass unchanged. The literals are split before A because A is a
    // hex digit and would join the escape.
    const struct {
        std::string sent;
        std::string received;
    } cases[] = {
        {std::string("\x04Z\x01\x02", 4), std::string("\x04Z\x01\x02", 4)},
        {std::string("\x03" "A\x07", 3), ""},
        {std::string("\x02" "A", 2), std::string("\x02" "A", 2)},
        {std::string("\x05" "A\x01\x02\x03", 5), std::string("\x02\x03", 2)},
    };
    // Running total of packets. The next case is sent after the previous packet has arrived, so
    // the last one in the list belongs to the case in hand.
    size_t n = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(fromHub(1, c.sent));
        ASSERT_TRUE(hub->waitForPackets(++n)) << boardclient::hex(c.sent);
        EXPECT_EQ(sbytes(hub->packets().back()), c.received) << boardclient::hex(c.sent);
    }
}

TEST_F(SystemOnBus, PlugAndPlayRescansOnTheEventThread)
{
    addHub(1, 6800);
    ASSERT_TRUE(system->initialise());
    ASSERT_EQ(system->rescans, 1);
    // Plugging in the second hub is the sole trigger here; the test itself asks for no rescan.
    addHub(2, 6801);
    ASSERT_TRUE(waitUntil(10000, [&] { return system->rescans >= 2; }));
    // The scan count can rise before the new hub is listed, so the hub is awaited on its own.
    ASSERT_TRUE(waitUntil(5000, [&] { return system->hub(1) != nullptr; }));
    // Both hubs get their packets after the library re-opened the devices.
    for (int i : {0, 1}) {
        // Hubs are numbered from 1 on the bus and from 0 in the system, so index i is bus hub i +
        // 1.
        ASSERT_TRUE(fromHub(i + 1, std::string("\x04Z\x01\x02", 4)));
        EXPECT_TRUE(system->hub(i)->waitForPackets(1)) << i;
    }
}

TEST_F(SystemOnBus, PinNamingAnswersReachTheCallbackOrTheSignal)
{
    addHub(1, 6800);
    ASSERT_TRUE(system->initialise());
    TestHub* hub = system->hub(0);
    ASSERT_NE(hub, nullptr);
    // Emitted on the client library's thread: received queued in this one.
    QObject context;
    std::vector<std::pair<quint32, QString>> named;
    // With the context object living in this thread, the lambda runs here as well. The vector
    // therefore needs no lock, but nothing arrives until the event loop is run by spinUntil or
    // processEvents.
    QObject::connect(hub, &Hub::pinNamingSessionResponse, &context,
                     [&](Hub*, quint32 uid, QString name) { named.emplace_back(uid, name); });
    ASSERT_TRUE(hub->startNuvravotePinNamingSession(3, nullptr, nullptr));
    EXPECT_EQ(hub->sessionState(), 21);
    EXPECT_TRUE(player.waitForWrite(1, ":VZ3\r"));
    // The byte 9 is the uid and the rest the name. The literal is split because A is a hex digit
    // and would otherwise become part of the escape.
    ASSERT_TRUE(fromHub(1, packet("p\x09" "Ann")));
    ASSERT_TRUE(spinUntil(5000, [&] { return named.size() == 1; }));
    EXPECT_EQ(named.at(0).first, 9u);
    EXPECT_EQ(named.at(0).second, QString("Ann"));

    // The callback is a lambda without captures, so the counter has to be static. It is atomic
    // because the callback runs on another thread than the check.
    static std::atomic<int> calls{0};
    ASSERT_TRUE(hub->startNuvravotePinNamingSession(4, [](Hub*, quint32, const QString&, void*) { ++calls; },
                                                    nullptr));
    ASSERT_TRUE(fromHub(1, packet("p\x09" "Bob")));
    ASSERT_TRUE(waitUntil(5000, [&] { return calls == 1; }));
    // Delivers a signal that might have been queued beside the callback, so that the unchanged
    // count below proves something.
    QCoreApplication::processEvents();
    EXPECT_EQ(named.size(), 1u);
}

TEST_F(SystemOnBus, TouchStatusPacketsRaiseEventsUnlessAQueryWaits)
{
    // In this 8-byte packet the seventh byte is the status, here 5, and the last is the number of
    // touches, 0x0a = 10, which the query returns.
    addHub(1, 6800, {{":QT\r", {std::string("\x08\xa5\x01\x02\x03\x04\x05\x0a", 8)}}});
    ASSERT_TRUE(system->initialise());
    TestHub* hub = system->hub(0);
    ASSERT_NE(hub, nullptr);
    QObject context;
    std::vector<bool> status;
    QObject::connect(hub, &Hub::touchStatusEventReceived, &context, [&](Hub*, bool running) { status.push_back(running); });
    EXPECT_EQ(hub->getNumTouchesSupported(), 10);
    EXPECT_EQ(hub->getNumTouchesSupported(), 10);   // learnt once
    const std::vector<std::string> writes = player.writes(1);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), ":QT\r"), 1);
    // Sent ahead of the packet with status 0, so a wrongly raised event would be in the list by
    // the time the expected one has come.
    ASSERT_TRUE(fromHub(1, std::string("\x08\xa5\x01\x02\x03\x04\x03\x0a", 8)));   // status 3: no event
    ASSERT_TRUE(fromHub(1, std::string("\x08\xa5\x01\x02\x03\x04\x00\x0a", 8)));
    ASSERT_TRUE(spinUntil(5000, [&] { return status.size() >= 1; }));
    // Runs whatever is still queued before the exact count is checked, so a surplus event is not
    // missed.
    QCoreApplication::processEvents();
    ASSERT_EQ(status.size(), 1u);   // the query's own reply raised none
    EXPECT_FALSE(status.at(0));
}

TEST_F(SystemOnBus, PenTouchAndEraserReports)
{
    addHub(1, 6800);
    ASSERT_TRUE(system->initialise());
    TestHub* hub = system->hub(0);
    ASSERT_NE(hub, nullptr);
    // The pen table of a driver: every pen set up on the board.
    for (const char* command : {":PN11\r", ":PK01\r", ":PN21\r", ":PK02\r", ":PN31\r", ":PK03\r"})
        EXPECT_TRUE(player.waitForWrite(1, command)) << command;

    QObject context;
    // An event is stored as event, pen, x, y, tip and barrel, all as int, so the whole sequence
    // can be compared at once.
    std::vector<std::vector<int>> pens;
    QObject::connect(hub, &Hub::penEventReceived, &context,
                     [&](Hub*, Hub::PenEvent e, quint8 pen, int x, int y, bool tip, bool barrel) {
                         pens.push_back({int(e), pen, x, y, tip, barrel});
                     });
    // The rows depend on their order, since an event comes from comparing the flags with the pen's
    // previous report. Flag 1 is the tip and flag 2 the barrel: 1 after 0 is a press, 1 again a
    // move, 0 after it a release. Coordinates travel low byte first, so 01 02 gives x = 0x0201.
    const struct {
        int pen, flags;
        std::vector<int> event;   // empty: none
    } reports[] = {
        {1, 1, {Hub::PenEvent_TipPressed, 1, 0x0201, 0x0403, 1, 0}},
        {1, 1, {Hub::PenEvent_Move, 1, 0x0201, 0x0403, 1, 0}},
        {1, 0, {Hub::PenEvent_TipReleased, 1, 0x0201, 0x0403, 0, 0}},
        {1, 1, {Hub::PenEvent_TipPressed, 1, 0x0201, 0x0403, 1, 0}},
        {1, 2, {Hub::PenEvent_BarrelPressed, 1, 0x0201, 0x0403, 0, 1}},   // the barrel wins
        {1, 0, {Hub::PenEvent_BarrelReleased, 1, 0x0201, 0x0403, 0, 0}},
        {5, 1, {}},                                                      // no such pen
        {2, 1, {Hub::PenEvent_TipPressed, 2, 0x0201, 0x0403, 1, 0}},
    };
    std::vector<std::vector<int>> expected;
    // Starts from the packets already received, not from zero, so the waits below count just the
    // reports of this loop.
    size_t packets = hub->packets().size();
    for (const auto& r : reports) {
        // The flags are appended as a char, because a zero byte inside a literal would end the
        // string early.
        ASSERT_TRUE(fromHub(1, std::string("\x08P") + char(r.pen) + "\x01\x02\x03\x04" + char(r.flags)));
        // Waits for the packet and not for an event, since the report for pen 5 raises none.
        ASSERT_TRUE(hub->waitForPackets(++packets));
        if (!r.event.empty())
            expected.push_back(r.event);
    }
    ASSERT_TRUE(spinUntil(5000, [&] { return pens.size() >= expected.size(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(pens, expected);

    // With a callback set, the callback alone gets the report.
    static std::atomic<int> penCalls{0};
    // The callback can capture nothing, hence the static atomic counter above it.
    ASSERT_TRUE(hub->setPenEventCallback([](Hub*, quint32, int, int, bool, bool, void*) { ++penCalls; }, nullptr));
    ASSERT_TRUE(fromHub(1, std::string("\x08P\x02\x01\x02\x03\x04\x00", 8)));
    ASSERT_TRUE(waitUntil(5000, [] { return penCalls == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(pens.size(), expected.size());

    // Erasers: records of 9 bytes, as many as fit; too short a packet gives an empty list.
    std::vector<QList<Hub::EraserInfo>> erasers;
    QObject::connect(hub, &Hub::eraserEventReceived, &context,
                     [&](Hub*, QList<Hub::EraserInfo> list) { erasers.push_back(list); });
    // The length 0x14 is 20: two header bytes and two records of 9. In a record's first byte the
    // top bit is the status and the rest the id, so 0x85 is id 5 and active, 0x06 id 6 and
    // inactive. Position and radii follow as 16-bit values, low byte first.
    const std::string eraser = std::string("\x14" "F") + std::string("\x85\x01\x02\x03\x04\x05\x06\x07\x08", 9) +
                               std::string("\x06\x10\x00\x20\x00\x30\x00\x40\x00", 9);
    ASSERT_TRUE(fromHub(1, eraser));
    // Three bytes after the header are less than one record, yet the signal is still raised, with
    // an empty list.
    ASSERT_TRUE(fromHub(1, std::string("\x05" "F\x01\x02\x03", 5)));
    ASSERT_TRUE(spinUntil(5000, [&] { return erasers.size() >= 2; }));
    ASSERT_EQ(erasers[0].size(), 2);
    EXPECT_EQ(erasers[0][0].id, 5);
    EXPECT_TRUE(erasers[0][0].status);
    EXPECT_EQ(erasers[0][0].x, 0x0201);
    EXPECT_EQ(erasers[0][0].y, 0x0403);
    EXPECT_EQ(erasers[0][0].xRadius, 0x0605);
    EXPECT_EQ(erasers[0][0].yRadius, 0x0807);
    EXPECT_FALSE(erasers[0][1].status);
    EXPECT_EQ(erasers[0][1].yRadius, 0x40);
    EXPECT_TRUE(erasers[1].isEmpty());

    hub->setEraseReportMode(Hub::EraseReportMode_On);
    EXPECT_TRUE(player.waitForWrite(1, ":PL1\r"));
    // In PN commands the pen digit comes first and the mode second, as the set-up commands PN11,
    // PN21 and PN31 show.
    EXPECT_TRUE(hub->setPenHardwareMode(2, Hub::PenHardwareMode_2));
    EXPECT_TRUE(player.waitForWrite(1, ":PN22\r"));
    // PK commands have the opposite order, type first and pen second: pen 2 with type 1 is PK12.
    EXPECT_TRUE(hub->setPenType(2, Hub::PenType_1));
    EXPECT_TRUE(player.waitForWrite(1, ":PK12\r"));
    // Pen number 7 is accepted, and the command looked for carries pen 1.
    EXPECT_TRUE(hub->setPenType(7, Hub::PenType_0));
    EXPECT_TRUE(player.waitForWrite(1, ":PK01\r"));
    // Report modes through the client library.
    EXPECT_TRUE(hub->setPenReportMode(1, Hub::PenReportMode_Both));
    // Preset to a value other than the expected one, so a getter that leaves it alone would be
    // noticed.
    Hub::PenReportMode mode = Hub::PenReportMode_System;
    hub->getPenReportMode(1, &mode);
    EXPECT_EQ(mode, Hub::PenReportMode_Both);
    hub->setTouchReportMode(1);
    Hub::TouchReportMode touch = 0;
    hub->getTouchReportMode(&touch);
    EXPECT_EQ(touch, 1);

    // Touches handed back to the system: at most 36 fit the length byte.
    QList<Hub::TouchInfo> touches;
    // A single touch goes through. The loop below adds 36 more, which makes 37.
    touches.append(Hub::TouchInfo{1, 100, 200, 5, true});
    EXPECT_TRUE(hub->sendTouchInfoToOS(touches, Hub::TouchInfoPacketType_Touch));
    for (int i = 0; i < 36; ++i)
        touches.append(Hub::TouchInfo{quint8(i), i, i, 1, false});
    // Clears the error so that the one checked next must come from the refused call. A touch
    // record takes 7 bytes: 36 of them and the two header bytes make 254, while 37 make 261, which
    // one length byte cannot hold.
    hub->recordError(Hub::Error_None);
    EXPECT_FALSE(hub->sendTouchInfoToOS(touches, Hub::TouchInfoPacketType_Touch));
    EXPECT_EQ(hub->lastError(), Hub::Error_InvalidParameter);
}

TEST(HubReports, TouchRecords)
{
    // The length 0x10 is 16: two header bytes and two records of 7, namely status and id, x, y and
    // one radius. 0x83 has the top bit set, so it is id 3 and active; 0x04 is id 4 and inactive.
    const QByteArray two("\x10" "E\x83\x01\x02\x03\x04\x05\x06" "\x04\x10\x00\x20\x00\x30\x00", 16);
    QList<Hub::TouchInfo> touches;
    Hub::getTouchData(two, touches);
    ASSERT_EQ(touches.size(), 2);
    EXPECT_EQ(touches[0].id, 3);
    EXPECT_TRUE(touches[0].status);
    EXPECT_EQ(touches[0].x, 0x0201);
    EXPECT_EQ(touches[0].y, 0x0403);
    EXPECT_EQ(touches[0].radius, 0x0605);
    EXPECT_EQ(touches[1].id, 4);
    EXPECT_FALSE(touches[1].status);
    touches.clear();
    // Six bytes after the header are one short of a record, so nothing is added to the list.
    Hub::getTouchData(QByteArray("\x08" "E\x01\x02\x03\x04\x05\x06", 8), touches);
    EXPECT_TRUE(touches.isEmpty());
    EXPECT_TRUE(Hub::isTouchPacket(two));
    EXPECT_FALSE(Hub::isEraserPacket(two));
    // A packet of one byte has no type byte to look at and must answer false.
    EXPECT_FALSE(Hub::isTouchPacket(QByteArray("\x01", 1)));
}

// ---- events -------------------------------------------------------------------

TEST_F(SystemOnBus, EventsRunInPostingOrderFromEveryThread)
{
    ASSERT_TRUE(system->initialise());
    Recorder recorder;
    // Held over both the post and the note of it. Without it another thread could post between the
    // two, and the noted order would no longer be the queue's order.
    std::mutex postMutex;
    std::vector<std::string> posted;
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::lock_guard<std::mutex> lock(postMutex);
                // Thread and index, so "1.7" is the eighth event of the second thread.
                const std::string data = std::to_string(t) + "." + std::to_string(i);
                system->asPostEvent(NuvraSystem::AsEvent{EventType_AsyncPacket, QByteArray(data.c_str()), &recorder});
                posted.push_back("2:" + data);
            }
        });
    for (std::thread& p : posters)
        p.join();
    // Three threads with 50 events make 150.
    ASSERT_TRUE(recorder.waitFor(150));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.handled, posted);
}

TEST_F(SystemOnBus, EventsPostedWhileBusyAndRemovedEvents)
{
    ASSERT_TRUE(system->initialise());
    Recorder first, second;
    // Keeps the event thread busy so that the following events stay in the queue. Otherwise some
    // might run before removeEvents gets to them.
    system->asPostEvent(event(EventType_AsyncPacket, "hold", &first));
    first.waitHeld();
    // The one event that removeEvents takes out: both its type and its handler match.
    system->asPostEvent(event(EventType_AsyncPacket, "a", &first));
    // Survives the removal because its type differs; the next one survives because its handler
    // differs.
    system->asPostEvent(event(EventType_GenericAsyncPacket, "b", &first));
    system->asPostEvent(event(EventType_AsyncPacket, "c", &second));
    // Neither this event nor the one of unknown type may reach a recorder or stop the event
    // thread.
    system->asPostEvent(event(EventType_AsyncPacket, "no handler", nullptr));
    system->asPostEvent(event(EventType(9), "unknown type", &first));
    // The held event has the same type and handler but is already being handled, so it still
    // appears in the result.
    system->removeEvents(EventType_AsyncPacket, &first);
    first.release();
    ASSERT_TRUE(second.waitFor(1));
    ASSERT_TRUE(first.waitFor(2));
    // Posted last, so once it has been handled the earlier events are done too, and the lists
    // below are final. It also shows that the thread survived the two odd events.
    system->asPostEvent(event(EventType_AsyncPacket, "last", &second));
    ASSERT_TRUE(second.waitFor(2));
    std::lock_guard<std::mutex> a(first.mutex);
    EXPECT_EQ(first.handled, (std::vector<std::string>{"2:hold", "3:b"}));
    std::lock_guard<std::mutex> b(second.mutex);
    EXPECT_EQ(second.handled, (std::vector<std::string>{"2:c", "2:last"}));
}

// ---- re-enumeration -------------------------------------------------------------

TEST_F(SystemOnBus, ReEnumerationRunsOnce3000msAfterTheLastRequest)
{
    addHub(1, 6800);
    ASSERT_TRUE(system->initialise());
    TestHub* hub = system->hub(0);
    ASSERT_NE(hub, nullptr);
    // A packet of type 0xa0 asks for a re-enumeration.
    ASSERT_TRUE(fromHub(1, std::string("\x02\xa0", 2)));
    ASSERT_TRUE(hub->waitForPackets(1));
    // The condition never holds, so this simply runs the event loop for a second and lets the
    // first delay tick on.
    ASSERT_TRUE(spinUntil(1000, [] { return false; }) || true);
    ASSERT_TRUE(fromHub(1, std::string("\x02\xa0", 2)));
    ASSERT_TRUE(hub->waitForPackets(2));
    // The base for the measurement: the second request starts the 3000 ms afresh. With requests at
    // 0 and 1000 ms the re-read is due at about 4000, not 3000.
    const qint64 second = hub->lastPacketMs();
    ASSERT_TRUE(spinUntil(8000, [&] { return hub->reReads >= 1; }));
    // Another second of event loop, in which a second re-read would show itself.
    spinUntil(1000, [] { return false; });
    EXPECT_EQ(hub->reReads, 1);
    // Never before the delay (a coarse timer may fire 5 % early).
    EXPECT_GE(hub->lastReReadMs - second, 2850);
}

TEST_F(SystemOnBus, StateChangesScheduleAndCancelReEnumeration)
{
    addHub(1, 6800);
    ASSERT_TRUE(system->initialise());
    TestHub* hub = system->hub(0);
    ASSERT_NE(hub, nullptr);
    // Previous state 9, new state 0: a re-read in 3000 ms, which previous 0,
    // new 17 cancels.
    ASSERT_TRUE(fromHub(1, std::string("\x04V\x09\x00", 4)));
    ASSERT_TRUE(fromHub(1, std::string("\x04V\x00\x11", 4)));
    ASSERT_TRUE(hub->waitForPackets(2));
    // Longer than the 3000 ms delay, so a re-read that was not cancelled would have run by now.
    spinUntil(4500, [] { return false; });
    EXPECT_EQ(hub->reReads, 0);
    ASSERT_TRUE(fromHub(1, std::string("\x04V\x09\x00", 4)));
    EXPECT_TRUE(spinUntil(8000, [&] { return hub->reReads == 1; }));
    // A short packet is no state change.
    ASSERT_TRUE(fromHub(1, std::string("\x02V", 2)));
    ASSERT_TRUE(hub->waitForPackets(4));
}

// ---- the exchange on the bus ----------------------------------------------------

TEST_F(SystemOnBus, ExchangesOnTheBus)
{
    // A rule names a written command and the replies sent for it, in order. Type numbers are in
    // hex, so list 10 is GR0a. The count reply holds 0x012c = 300, high byte first. Commands
    // without a rule, such as XP004, stay unanswered.
    addHub(1, 6800,
           {{":VE\r", {ok}},
            {":GD06\r", {ok}},   // a reply of another type
            {":GD09\r", {packet(std::string("S\x01\x2c", 3))}},
            {":XP002\r", {ok, ok}},
            {":GR06\r", {vote(0x0A0B0C0D, 0x0E0F, "Ann"), vote(2, 3, "Bob"), ok}},
            {":GR0a\r", {ok}},
            {":GR0b\r", {vote(5, 6, "Cy")}},
            {":QT\r", {std::string("\x08!1234567", 8), ok}}});
    ASSERT_TRUE(system->initialise());
    TestHub* hub = system->hub(0);
    ASSERT_NE(hub, nullptr);
    const int timeout = 1000;

    OKResponse okReply;
    EXPECT_TRUE(hub->sendAndReceive(HubCommand::stopSession(), &okReply, timeout));
    EXPECT_TRUE(okReply.isValid());

    DeviceCountResponse count;
    // The hub answers OK, which is not a device count, so the exchange goes on waiting and ends
    // with its time-out of 300 ms.
    EXPECT_FALSE(hub->sendAndReceive(HubCommand::getDeviceCount(6), &count, 300));
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    EXPECT_FALSE(count.isValid());
    int n = 0;
    EXPECT_TRUE(hub->getDeviceCount(Device::Type(9), &n));
    EXPECT_EQ(n, 300);

    // Two OKs: the first ends the exchange, the second is dropped by the next one.
    const size_t before = hub->packets().size();
    EXPECT_TRUE(hub->sendAndReceive(HubCommand::startExpressionNamingSession(), &okReply, timeout));
    // The second OK must be in before the next exchange begins. If it came during that exchange,
    // it would count as its reply.
    ASSERT_TRUE(hub->waitForPackets(before + 2));
    hub->recordError(Hub::Error_None);
    // This command has no rule, so a leftover OK is the one thing that could make it succeed.
    EXPECT_FALSE(hub->sendAndReceive(HubCommand::stopExpressionEndUserNamingSession(), &okReply, 300));
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);

    QList<RegisteredVoteResponse> votes;
    // Records are collected until the OK ends the list. With OK alone, as for list 10 below, the
    // call succeeds with an empty list.
    EXPECT_TRUE(hub->sendAndReceiveList(HubCommand::getRegistrationList(6), &votes));
    ASSERT_EQ(votes.size(), 2);
    EXPECT_EQ(votes[0].uid(), 0x0A0B0C0Du);
    EXPECT_EQ(votes[0].name(), QString("Ann"));
    EXPECT_EQ(votes[1].address(), 3);
    votes.clear();
    EXPECT_TRUE(hub->sendAndReceiveList(HubCommand::getRegistrationList(10), &votes));
    EXPECT_TRUE(votes.isEmpty());
    hub->recordError(Hub::Error_None);
    // List 11 sends one record and no OK, so the call times out and answers false but leaves the
    // record received.
    EXPECT_FALSE(hub->sendAndReceiveList(HubCommand::getRegistrationList(11), &votes));
    EXPECT_EQ(votes.size(), 1);   // kept
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);

    // A pen packet while the touch status query waits is a pen report; the
    // OK after it is no touch status either.
    quint8 status = 0;
    EXPECT_FALSE(hub->getTouchStatus(&status, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_NotSupported);

    // A reply type without a queue sends nothing.
    const size_t writes = player.writes(1).size();
    Nuvrasystem::InformationResponse info;
    hub->recordError(Hub::Error_None);
    EXPECT_FALSE(hub->sendAndReceive(HubCommand::getInformation(), &info, timeout));
    // The refusal is told by the return value alone; no error is recorded.
    EXPECT_EQ(hub->lastError(), Hub::Error_None);
    // Gives a stray write time to reach the player before the counts are compared.
    usleep(200000);
    EXPECT_EQ(player.writes(1).size(), writes);

    // Every command reached the hub byte for byte, in order (beside the
    // identification, the pen set-up and the service's own pen-state writes).
    const std::vector<std::string> expected = {":VE\r",   ":GD06\r", ":GD09\r", ":XP002\r", ":XP004\r",
                                               ":GR06\r", ":GR0a\r", ":GR0b\r", ":QT\r"};
    std::vector<std::string> exchanged;
    // compare() gives 0 for an equal prefix, so a write is kept when it starts with none of the
    // listed prefixes. What remains are the test's own commands, including those that got no
    // usable answer.
    for (const std::string& w : player.writes(1))
        if (w.compare(0, 3, ":WB") && w.compare(0, 3, ":PN") && w.compare(0, 3, ":PK") && w.compare(0, 3, ":PW") &&
            w.compare(0, 3, ":Q1") && w.compare(0, 3, ":HI"))
            exchanged.push_back(w);
    EXPECT_EQ(exchanged, expected);
}

TEST_F(SystemOnBus, ExchangesOfTwoHubsRunOneAfterTheOther)
{
    addHub(1, 6800);
    addHub(2, 6801, {{":VE\r", {ok}}});
    ASSERT_TRUE(system->initialise());
    ASSERT_NE(system->hub(1), nullptr);
    TestHub* quiet = system->hub(0);
    TestHub* answering = system->hub(1);
    // This hub has no rules, so its exchange lasts the full 1000 ms and keeps the other one
    // waiting.
    std::thread first([&] {
        DeviceCountResponse count;
        EXPECT_FALSE(quiet->sendAndReceive(HubCommand::getDeviceCount(6), &count, 1000));
    });
    // Makes sure that the first exchange is under way before the second is asked for.
    ASSERT_TRUE(player.waitForWrite(1, ":GD06\r"));
    OKResponse reply;
    EXPECT_TRUE(answering->sendAndReceive(HubCommand::stopSession(), &reply, 1000));
    first.join();
    const long a = outMs(1, ":GD06\r"), b = outMs(2, ":VE\r");
    // A negative time means that the write was not found, which would make the difference below
    // meaningless.
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // The time-out is 1000 ms; the 50 ms less allow for inexact clocks.
    EXPECT_GE(b - a, 950) << "the second exchange wrote before the first had waited its time-out";
}

TEST_F(SystemOnBus, AFailedWriteIsReported)
{
    addHub(1, 6800);
    ASSERT_TRUE(system->initialise());
    TestHub* hub = system->hub(0);
    ASSERT_NE(hub, nullptr);
    ASSERT_TRUE(player.send("remove 1"));
    ASSERT_TRUE(waitUntil(5000, [] { return !boardclient::exists(boardclient::deviceFile(6800)); }));
    // A send may still succeed for a while after the device file has gone, so it is repeated until
    // one fails.
    ASSERT_TRUE(waitUntil(10000, [&] {
        // Set to another error before each try, so the bad packet write checked below must come
        // from the failed send.
        system->recordError(NuvraSystem::Error_Failed);
        return !hub->send(HubCommand::getInformation());
    }));
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    EXPECT_EQ(system->lastError(), NuvraSystem::Error_BadPacketWrite);
}

int main(int argc, char** argv)
{
    // Queued signals and timers need an application object, so it is created before the tests run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
