// The device layer: packet tests and decoders as tables, the system packets,
// the device text, and enumeration, commands and plug and play through a
// recording device access object.
#include "NuvraHardware.h"
#include "RecordingHardwareWrapper.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstring>

namespace {

QByteArray hexBytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}

struct Seen {
    QList<NuvraHardware::PenEvent> pens;
    QList<NuvraHardware::TouchEvent> touches;
    QList<NuvraHardware::EraseEvent> erasers;
    QList<NuvraHardware::TouchStatus> statuses;
};

void listen(NuvraHardware& h, Seen& seen)
{
    QObject::connect(&h, &NuvraHardware::penEvent, [&](NuvraHardware::PenEvent e) { seen.pens << e; });
    QObject::connect(&h, &NuvraHardware::touchEvent, [&](NuvraHardware::TouchEvent e) { seen.touches << e; });
    QObject::connect(&h, &NuvraHardware::eraseEvent, [&](NuvraHardware::EraseEvent e) { seen.erasers << e; });
    QObject::connect(&h, &NuvraHardware::touchStatus, [&](int, NuvraHardware::TouchStatus s) { seen.statuses << s; });
}

void feed(NuvraHardware& h, const QByteArray& packet)
{
    NuvraHardware::processPacketCallback(1, reinterpret_cast<const unsigned char*>(packet.constData()),
                                         unsigned(packet.size()), &h);
}

TEST(NuvraHardwarePackets, ClassifiedAndDecodedInOrder)
{
    struct Case {
        const char* name;
        const char* hex;
        int pens, touches, erasers, statuses;
        int contacts;   // of the touch or eraser event
    } cases[] = {
        {"pen", "0821002c01f40109", 1, 0, 0, 0, 0},
        {"pen of 9 bytes", "0921002c01f4010900", 0, 0, 0, 0, 0},
        {"touch of 16 bytes", "1045" "81010002000300" "02040005000600", 0, 1, 0, 0, 2},
        {"touch of 9 bytes", "0945" "81010002000300", 0, 1, 0, 0, 1},
        {"touch of 8 bytes", "0845" "810100020003", 0, 1, 0, 0, 0},
        {"eraser of 11 bytes", "0b46" "810100020003000400", 0, 0, 1, 0, 1},
        {"eraser of 10 bytes", "0a46" "8101000200030004", 0, 0, 1, 0, 0},
        {"touch status", "08a5fffe01020304", 0, 0, 0, 1, 0},
        {"touch status of 9 bytes", "09a5fffe0102030405", 0, 0, 0, 0, 0},
        {"prefixed pen", "004100" "0821002c01f40109", 1, 0, 0, 0, 0},
        {"two bytes with A", "0241", 0, 0, 0, 0, 0},
        {"three bytes with A", "034145", 0, 0, 0, 0, 0},
        {"other", "0432aabb", 0, 0, 0, 0, 0},
        {"one byte", "45", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        NuvraHardware h;
        Seen seen;
        listen(h, seen);
        feed(h, hexBytes(c.hex));
        EXPECT_EQ(seen.pens.size(), c.pens) << c.name;
        EXPECT_EQ(seen.touches.size(), c.touches) << c.name;
        EXPECT_EQ(seen.erasers.size(), c.erasers) << c.name;
        EXPECT_EQ(seen.statuses.size(), c.statuses) << c.name;
        if (c.touches) {
            EXPECT_EQ(seen.touches[0].size(), c.contacts) << c.name;
        }
        if (c.erasers) {
            EXPECT_EQ(seen.erasers[0].size(), c.contacts) << c.name;
        }
    }
}

TEST(NuvraHardwarePackets, Fields)
{
    NuvraHardware::PenEvent pen;
    NuvraHardware::getPenData(hexBytes("0821002c01f40109"), pen);
    EXPECT_EQ(pen.pen, 1);
    EXPECT_EQ(pen.x, 300);
    EXPECT_EQ(pen.y, 500);
    EXPECT_TRUE(pen.tip);
    EXPECT_FALSE(pen.barrel);
    EXPECT_FALSE(pen.proximity);

    NuvraHardware::TouchEvent touch;
    NuvraHardware::getTouchData(hexBytes("1045" "81010002000300" "02ff7f00800600"), touch);
    ASSERT_EQ(touch.size(), 2);
    EXPECT_EQ(touch[0].id, 1);
    EXPECT_TRUE(touch[0].down);
    EXPECT_EQ(touch[0].size, 3);
    EXPECT_EQ(touch[1].x, 32767);
    EXPECT_EQ(touch[1].y, 32768);
    EXPECT_FALSE(touch[1].down);

    NuvraHardware::EraseEvent erase;
    NuvraHardware::getEraseData(hexBytes("0b46" "850100020003000400"), erase);
    ASSERT_EQ(erase.size(), 1);
    EXPECT_EQ(erase[0].id, 5);
    EXPECT_EQ(erase[0].width, 3);
    EXPECT_EQ(erase[0].height, 4);

    NuvraHardware::TouchStatus status;
    NuvraHardware::getTouchStatusData(hexBytes("08a5fffe01020380"), status);
    const int expected[6] = {-1, -2, 1, 2, 3, -128};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(status.values[i], expected[i]) << i;
}

TEST(NuvraHardwarePackets, SystemPacketsFitTheirBuffer)
{
    NuvraHardware::PenEvent pen;
    pen.pen = 2;
    pen.tip = true;
    pen.barrel = true;
    pen.x = 100;
    pen.y = 200;
    EXPECT_EQ(NuvraHardware::systemPenPacket(pen).toHex(), "092182" "6400c8000000");
    QList<NuvraHardware::TouchContact> contacts = {{3, 10, 20, 99, true}};
    QList<QByteArray> packets = NuvraHardware::systemTouchPackets(contacts);
    ASSERT_EQ(packets.size(), 1);
    EXPECT_EQ(packets[0].toHex(), "094583" "0a0014000000");
    EXPECT_TRUE(NuvraHardware::systemTouchPackets({}).isEmpty());

    contacts.clear();
    for (int i = 0; i < 37; ++i)
        contacts.append({quint8(i), i, i, 0, false});
    packets = NuvraHardware::systemTouchPackets(contacts);
    ASSERT_EQ(packets.size(), 2) << "36 contacts a packet";
    EXPECT_EQ(packets[0].size(), 36 * 7 + 2);
    EXPECT_EQ(quint8(packets[0][0]), 254);
    EXPECT_EQ(packets[1].toHex(), "094524" "2400240000" "00");
}

TEST(NuvraHardwareText, KeysOfTheDeviceText)
{
    const QString text = "len=<061> hid=<true> vid=<0d48> pid=<3a> xp=<2> xt=<-1> xl=<4>";
    EXPECT_EQ(NuvraHardware::deviceTextValue(text, "hid"), "true");
    EXPECT_EQ(NuvraHardware::deviceTextValue(text, "vid").toInt(nullptr, 16), 0xd48);
    EXPECT_EQ(NuvraHardware::deviceTextValue(text, "xt").toInt(), -1);
    EXPECT_TRUE(NuvraHardware::deviceTextValue("len=<020> hid=<nuvra>", "xl").isNull());
    EXPECT_TRUE(NuvraHardware::deviceTextValue("xl=<4", "xl").isNull()) << "no closing >";
}

class Enumeration : public ::testing::Test {
protected:
    std::unique_ptr<NuvraHardware> make(std::vector<_NUVRA_DEVICE_INFO> devices)
    {
        return std::make_unique<NuvraHardware>(nullptr, [this, devices] {
            auto w = std::make_unique<RecordingHardwareWrapper>(devices);
            wrapper = w.get();
            return w;
        });
    }
    static _NUVRA_DEVICE_INFO board(uint32_t instance, const char* text, int deviceClass = 1)
    {
        _NUVRA_DEVICE_INFO info = RecordingHardwareWrapper::device(instance);
        info.deviceClass = deviceClass;
        std::strncpy(info.deviceText, text, sizeof info.deviceText - 1);
        return info;
    }
    RecordingHardwareWrapper* wrapper = nullptr;
};

TEST_F(Enumeration, BoardsGetCallbacksCommandsAndRedirections)
{
    auto h = make({board(0x101, "len=<040> hid=<nuvra> vid=<d48> pid=<2> xp=<2> xt=<-1>"), board(0x202, "", 2),
                   board(0x303, "len=<030> hid=<true> xl=<3>")});
    QList<QPair<int, NuvraHardware::DeviceInfo>> enumerated;
    QList<int> counts;
    QObject::connect(h.get(), &NuvraHardware::deviceEnumerated,
                     [&](int i, NuvraHardware::DeviceInfo d) { enumerated << qMakePair(i, d); });
    QObject::connect(h.get(), &NuvraHardware::deviceEnumCount, [&](int n) { counts << n; });
    ASSERT_TRUE(h->init());
    EXPECT_EQ(h->boards(), (QList<int>{0x101, 0x303})) << "the hub is left out";
    EXPECT_EQ(counts, QList<int>{3}) << "but counted";
    ASSERT_EQ(enumerated.size(), 2);
    EXPECT_EQ(enumerated[0].first, 0);
    EXPECT_EQ(enumerated[0].second.hid, "nuvra");
    EXPECT_EQ(enumerated[0].second.vid, 0xd48);
    EXPECT_EQ(enumerated[0].second.xp, 2);
    EXPECT_EQ(enumerated[0].second.xt, -1);
    EXPECT_EQ(enumerated[0].second.xl, 0);
    EXPECT_EQ(enumerated[1].first, 2);
    EXPECT_EQ(enumerated[1].second.xl, 3);
    EXPECT_EQ(wrapper->texts("SetCallback"), (std::vector<std::string>{"SetCallback 0x101", "SetCallback 0x303"}));
    EXPECT_EQ(wrapper->attaches(), 2) << "init attaches and enumerate attaches again";

    wrapper->forget();
    h->setPenHardwareMode(0, 2);
    h->setEraseReportMode(1);
    h->setEraseReportMode(7);
    h->setPenReportMode(1, 1);
    h->setTouchReportMode(1);
    h->getTouchStatus(0x303);
    std::vector<std::string> calls;
    for (const auto& c : wrapper->calls())
        calls.push_back(c.text + (c.bytes.empty() ? "" : " " + c.bytes));
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "WritePacket 0x101 6 :PN02\r", "WritePacket 0x303 6 :PN02\r", "WritePacket 0x101 5 :PL1\r",
                         "WritePacket 0x303 5 :PL1\r", "WritePacket 0x101 5 :PL0\r", "WritePacket 0x303 5 :PL0\r",
                         "SetPointingDeviceDestination 0x101 1 0 1", "SetPointingDeviceDestination 0x303 1 0 1",
                         "SetTouchDestination 0x101 1", "SetTouchDestination 0x303 1", "WritePacket 0x303 4 :QT\r"}));

    wrapper->forget();
    NuvraHardware::PenEvent pen;
    pen.x = 1;
    h->redirectPenEvent(pen);
    h->redirectTouchEvent({{1, 2, 3, 4, true}});
    h->redirectTouchEvent({});
    EXPECT_EQ(wrapper->texts(), (std::vector<std::string>{"SendTouchPacketToSystem 0x101 9",
                                                          "SendTouchPacketToSystem 0x101 9"}));

    // Plug and play: the callbacks go, and the boards are enumerated again.
    wrapper->forget();
    int pnps = 0;
    QObject::connect(h.get(), &NuvraHardware::pnpEvent, [&] { ++pnps; });
    wrapper->plugAndPlay();
    EXPECT_EQ(pnps, 1);
    EXPECT_EQ(wrapper->texts("ClearCallback"), (std::vector<std::string>{"ClearCallback 0x101", "ClearCallback 0x303"}));
    EXPECT_EQ(wrapper->texts("SetCallback").size(), 2u);
    EXPECT_EQ(h->boards(), (QList<int>{0x101, 0x303}));
    EXPECT_EQ(counts, (QList<int>{3, 3}));

    h->uninit();
    EXPECT_EQ(wrapper->texts("Detach").size(), 1u);
}

TEST_F(Enumeration, NoBoardNoRedirection)
{
    auto h = make({});
    ASSERT_TRUE(h->init());
    wrapper->forget();
    h->redirectPenEvent({});
    h->redirectTouchEvent({{1, 2, 3, 4, true}});
    h->setTouchReportMode(1);
    EXPECT_TRUE(wrapper->texts().empty());
}

TEST(NuvraHardwareScreen, MapsTheDeviceRangeOntoThePrimaryScreen)
{
    // No window: the minimal platform, as Qt's offscreen one never frees the
    // screen it makes (a leak at exit under LeakSanitizer).
    setenv("QT_QPA_PLATFORM", "minimal", 1);
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    NuvraHardware h;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(h.mapUSBPosToDevicePos(QPoint(32767, 16383)),
              QPoint(screen.width(), int(16383 * screen.height() / 32767.0)));
    EXPECT_EQ(h.mapUSBValToDeviceVal(32767 / 2), int((32767 / 2) * screen.width() / 32767.0));
    const unsigned char bytes[] = {8, 33};
    EXPECT_EQ(h.dumpPacket("x", bytes, 2), "Dump Packet (x): 8, 33, ");
}

} // namespace
