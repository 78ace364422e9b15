// The network hub's packet record and the parts of the hub that need no hub:
// the address fields and descriptor from the device name, and what it refuses
// before anything is sent.
#include "NuvraSystem.h"
#include "VirtualGenericAsyncResponse.h"
#include "VirtualTwoPointFourGHzHub.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace Nuvrasystem;

namespace {

// Takes ints because a brace list of char would refuse 0xE1 as a narrowing where char is signed;
// the cast keeps the low eight bits, so 0xE1 becomes that byte.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// Opens the fields the derived hubs read.
class OpenHub : public VirtualTwoPointFourGHzHub {
public:
    explicit OpenHub(const QString& deviceName)
        : VirtualTwoPointFourGHzHub(NuvraSystem::instance(), 7, 0x123456, false, 2001, deviceName)
    {
    }
    // Same order as the parts of the device name, so the list joined with ':' is also what the
    // descriptor shows after the '@'.
    QStringList fields() const { return {m_serverHost, m_serverAddress, m_serverPort, m_serverPort2}; }
    QString details() { return asGetHubDetails(); }
};

} // namespace

TEST(VirtualGenericAsyncResponseTest, ParsesHeaderAndTakesTheTailAsMessageWhateverTheSizeSays)
{
    // Bytes 1 to 3 hold the size and bytes 5 and 6 the address, high byte first; the message
    // starts at byte 7. So {0, 0, 0, 9, 0xE1, 0, 0, 'h', 'i'} has size 9, address 0 and message
    // "hi".
    struct Case {
        const char* what;
        QByteArray packet;
        bool valid;
        quint16 address;
        quint32 size;
        QByteArray data;
    } cases[] = {
        {"address 0x1234, no message", bytes({0, 0, 0, 7, 0xE1, 0x12, 0x34}), true, 0x1234, 7, {}},
        {"address 0, message", bytes({0, 0, 0, 9, 0xE1, 0, 0, 'h', 'i'}), true, 0, 9, "hi"},
        {"size larger than the packet", bytes({0, 0xFF, 0xFF, 0xFF, 0xE1, 0, 1, 'x'}), true, 1, 0xFFFFFF, "x"},
        {"size smaller than the packet", bytes({0, 0, 0, 1, 0xE1, 0, 2, 'a', 'b', 'c'}), true, 2, 1, "abc"},
        {"six bytes", bytes({0, 0, 0, 7, 0xE1, 0x12}), false, 0, 0, {}},
        {"byte 4 not 0xE1", bytes({0, 0, 0, 7, 0xE2, 0x12, 0x34}), false, 0, 0, {}},
        {"byte 0 not 0", bytes({7, 0, 0, 7, 0xE1, 0x12, 0x34}), false, 0, 0, {}},
        {"empty", QByteArray(), false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VirtualGenericAsyncResponse r(c.packet);
        EXPECT_EQ(VirtualGenericAsyncResponse::isValidPacket(c.packet), c.valid);
        EXPECT_EQ(r.isValid(), c.valid);
        EXPECT_EQ(r.getType(), c.valid ? 1 : 0);
        EXPECT_EQ(r.getAddress(), c.address);
        EXPECT_EQ(r.getPacketSize(), c.size);
        EXPECT_EQ(r.getData(), c.data);
        // A refused packet is still kept whole, although its decoded fields read as zero or empty.
        EXPECT_EQ(r.packet(), c.packet);
    }
}

TEST(VirtualHubPartsTest, DeviceNameGivesTheAddressFieldsAndTheDescriptor)
{
    struct Case {
        QString deviceName;
        QStringList fields;
    } cases[] = {
        {"ip://localhost:127.0.0.1:3000:3001", {"localhost", "127.0.0.1", "3000", "3001"}},
        {"ip://room-12:10.0.0.4::", {"room-12", "10.0.0.4", "", ""}},
        // Parts after the fifth are ignored; every "/" of the host goes.
        {"ip://a/b//c:addr:1:2:extra:more", {"abc", "addr", "1", "2"}},
        {"ip://localhost:127.0.0.1:3000", {"", "", "", ""}},
        {"no colon at all", {"", "", "", ""}},
        {"", {"", "", "", ""}},
        {"IP://Host:Addr:X:Y", {"Host", "Addr", "X", "Y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceName.toStdString());
        OpenHub hub(c.deviceName);
        EXPECT_EQ(hub.fields(), c.fields);
        // Not connected: the name is the translated "???".
        EXPECT_EQ(hub.details(), "???@" + c.fields.join(':'));
    }
}

TEST(VirtualHubPartsTest, IsAVirtualTwoPointFourGHzHubWithLongReplies)
{
    OpenHub hub("ip://h:a:1:2");
    EXPECT_TRUE(hub.isVirtual());
    EXPECT_EQ(hub.hubType(), Hub::Type_TwoPointFourGHz);
    EXPECT_EQ(hub.replyTimeout(), 6000);
    EXPECT_EQ(hub.name(), "???");
    // Holds straight after construction, before anything has tried to connect.
    EXPECT_EQ(hub.lastError(), Hub::Error_NotConnected);
}

TEST(VirtualHubPartsTest, MessageToAUidWithoutRadioAddressIsRefused)
{
    OpenHub hub("ip://h:a:1:2");
    // A new hub already holds Error_NotConnected, so the error is cleared to show that the one
    // below comes from the send.
    hub.recordError(Hub::Error_None);
    EXPECT_FALSE(hub.sendGenericAsyncMessage(0x0C000033, "data"));
    // The hub is not connected either, yet the caller is told of the bad parameter.
    EXPECT_EQ(hub.lastError(), Hub::Error_InvalidParameter);
    // Nothing is kept: the hub has no files to serve, and nothing is recorded.
    hub.recordError(Hub::Error_None);
    hub.setApplicationFileList({});
    EXPECT_EQ(hub.lastError(), Hub::Error_None);
}

int main(int argc, char** argv)
{
    // Made before the tests and alive until the last has run, since Qt's event handling expects an
    // application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
