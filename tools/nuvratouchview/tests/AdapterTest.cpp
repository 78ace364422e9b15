// The event adapter with a recording device access object: repeats dropped,
// records claimed by the screen kept, the rest given back to the system, and
// the boards configured and restored.
#include "Halvane.h"
#include "RecordingHardwareWrapper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <functional>

namespace {

QGuiApplication& app()
{
    static int argc = 1;
    static char name[] = "nuvratouchview_adapter_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QGuiApplication(argc, argv);
    }();
    return *instance;
}

// Keeps its calls for the test after the adapter destroyed it.
class KeptWrapper : public RecordingHardwareWrapper {
public:
    KeptWrapper(std::vector<std::string>* kept)
        : RecordingHardwareWrapper({RecordingHardwareWrapper::device(0x101)})
        , kept(kept)
    {
    }
    ~KeptWrapper() override { *kept = texts(); }
    std::vector<std::string>* kept;
};

class TouchviewAdapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        Halvane::forgetLastEvents();
        adapter = std::make_unique<Halvane>(nullptr, [this] {
            auto w = std::make_unique<KeptWrapper>(&kept);
            wrapper = w.get();
            return w;
        });
        QObject::connect(adapter.get(), &Halvane::out_halvane_pen_event, [this](Halvane::Controls& c) {
            pens.push_back(c);
            if (claim(c))
                c.accepted |= Halvane::kClaimed;
        });
        QObject::connect(adapter.get(), &Halvane::out_halvane_touch_event, [this](std::vector<Halvane::Controls>& v) {
            touches.push_back(v);
            for (auto& c : v)
                if (claim(c))
                    c.accepted |= Halvane::kClaimed;
        });
        QObject::connect(adapter.get(), &Halvane::out_halvane_erase_event, [this](std::vector<Halvane::Controls>& v) {
            erases.push_back(v);
            for (auto& c : v)
                if (claim(c))
                    c.accepted |= Halvane::kClaimed;
        });
        wrapper->forget();
    }
    size_t systemPackets() const { return wrapper->texts("SendTouchPacketToSystem").size(); }
    std::string lastSystemPacket() const
    {
        std::string bytes;
        for (const auto& c : wrapper->calls())
            if (c.text.rfind("SendTouchPacketToSystem", 0) == 0)
                bytes = c.bytes;
        return bytes;
    }
    static NuvraHardware::PenEvent pen(int x, int y, bool tip)
    {
        NuvraHardware::PenEvent e;
        e.pen = 0;
        e.x = x;
        e.y = y;
        e.tip = tip;
        e.proximity = true;
        return e;
    }
    static NuvraHardware::TouchContact contact(int id, int x, int y, bool down)
    {
        NuvraHardware::TouchContact c;
        c.id = quint8(id);
        c.x = x;
        c.y = y;
        c.size = 64;
        c.down = down;
        return c;
    }

    std::vector<std::string> kept;
    std::unique_ptr<Halvane> adapter;
    RecordingHardwareWrapper* wrapper = nullptr;
    std::function<bool(const Halvane::Controls&)> claim = [](const Halvane::Controls&) { return true; };
    std::vector<Halvane::Controls> pens;
    std::vector<std::vector<Halvane::Controls>> touches;
    std::vector<std::vector<Halvane::Controls>> erases;
};

TEST_F(TouchviewAdapter, PenRecordNormalisedAndRepeatDropped)
{
    adapter->in_pen_event(pen(16384, 8192, true));
    adapter->in_pen_event(pen(16384, 8192, true));
    ASSERT_EQ(pens.size(), 1u);
    EXPECT_EQ(pens[0].id, -1);
    EXPECT_EQ(pens[0].state, 1);
    EXPECT_DOUBLE_EQ(pens[0].x, 0.5);
    EXPECT_DOUBLE_EQ(pens[0].y, 0.25);
    EXPECT_DOUBLE_EQ(pens[0].track_x, 0.5);
    EXPECT_EQ(pens[0].width, 0);
    EXPECT_EQ(systemPackets(), 0u) << "claimed reports stay with the screen";
}

TEST_F(TouchviewAdapter, UnclaimedPenStrokeStaysWithTheSystemUntilTheTipLifts)
{
    claim = [](const Halvane::Controls&) { return false; };
    adapter->in_pen_event(pen(100, 100, true));
    adapter->in_pen_event(pen(200, 100, true));
    adapter->in_pen_event(pen(300, 100, false));
    EXPECT_EQ(pens.size(), 1u) << "only the first report of the stroke is offered";
    EXPECT_EQ(systemPackets(), 3u);
    adapter->in_pen_event(pen(400, 100, false));
    EXPECT_EQ(pens.size(), 2u) << "after the lift the pen is offered again";
    EXPECT_EQ(systemPackets(), 4u);
}

TEST_F(TouchviewAdapter, UnclaimedTouchContactGoesBackAloneAndIsNotOfferedAgain)
{
    claim = [](const Halvane::Controls& c) { return c.id == 0x101; };
    adapter->in_touch_event({contact(1, 100, 100, true), contact(2, 5000, 5000, true)});
    ASSERT_EQ(touches.size(), 1u);
    ASSERT_EQ(touches[0].size(), 2u);
    EXPECT_EQ(touches[0][0].id, 0x101);
    EXPECT_DOUBLE_EQ(touches[0][0].width, 64 / 32768.0);
    ASSERT_EQ(systemPackets(), 1u);
    const std::string sent = lastSystemPacket();
    EXPECT_EQ(sent, NuvraHardware::systemTouchPackets({contact(2, 5000, 5000, true)}).first().toStdString())
        << "a packet of the one unclaimed contact";

    // Contact 2 belongs to the system now; contact 1 is offered on.
    adapter->in_touch_event({contact(1, 110, 100, true), contact(2, 5100, 5000, true)});
    ASSERT_EQ(touches.size(), 2u);
    ASSERT_EQ(touches[1].size(), 1u);
    EXPECT_EQ(touches[1][0].id, 0x101);
    EXPECT_EQ(systemPackets(), 2u);

    // An equal packet: nothing offered, nothing sent.
    adapter->in_touch_event({contact(1, 110, 100, true), contact(2, 5100, 5000, true)});
    EXPECT_EQ(touches.size(), 2u);
    EXPECT_EQ(systemPackets(), 2u);
}

TEST_F(TouchviewAdapter, UnclaimedEraserIsMarkedButNeverSent)
{
    claim = [](const Halvane::Controls&) { return false; };
    NuvraHardware::EraseContact e;
    e.id = 3;
    e.x = 1000;
    e.y = 1000;
    e.width = 320;
    e.height = 160;
    e.down = true;
    adapter->in_erase_event({e});
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0][0].id, 0x203);
    EXPECT_DOUBLE_EQ(erases[0][0].height, 160 / 32768.0);
    e.x = 1100;
    adapter->in_erase_event({e});
    EXPECT_EQ(erases.size(), 1u) << "the system's contact is not offered again";
    EXPECT_EQ(systemPackets(), 0u);
}

TEST_F(TouchviewAdapter, BoardsConfiguredAfterABurstAndRestoredAtTheEnd)
{
    wrapper->forget();
    adapter->in_device_enum_count(1);
    adapter->in_device_enum_count(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(wrapper->texts("SetTouchDestination").empty());
    QElapsedTimer t;
    t.start();
    while (wrapper->texts("SetTouchDestination").empty() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(wrapper->texts("SetTouchDestination"), std::vector<std::string>{"SetTouchDestination 0x101 1"})
        << "configured once for the burst";
    wrapper->forget();
    adapter.reset();
    const std::vector<std::string> restore = kept;
    bool touchRestored = false;
    int pensRestored = 0;
    for (const auto& s : restore) {
        if (s == "SetTouchDestination 0x101 0")
            touchRestored = true;
        if (s.rfind("SetPointingDeviceDestination", 0) == 0 && s.back() == '0')
            ++pensRestored;
    }
    EXPECT_TRUE(touchRestored);
    EXPECT_EQ(pensRestored, 4);
}

} // namespace
