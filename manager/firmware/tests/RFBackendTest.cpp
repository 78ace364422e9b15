// The radio transfer engine against the real service on the simulated bus,
// the test playing a 2.4 GHz hub; the announcement and data packet as tables.
#include "EngineOnBus.h"

#include <thread>

#include "RFBackend.h"
#include "RadioHubModel.h"

namespace {

// The length is passed along with the pointer, so zero bytes inside a packet or a radio file are
// kept; a plain C string would end at the first of them.
std::string str(const QByteArray& a)
{
    return std::string(a.constData(), static_cast<size_t>(a.size()));
}

// A radio file: the device code, the extra byte when the code has one, and size data bytes.
QByteArray radioFile(unsigned char code, int size, unsigned char extra = 0x21)
{
    RFBackend::Layout layout;
    RFBackend::layoutFor(code, layout);
    QByteArray file(1, char(code));
    if (layout.dataStart == 2)
        file.append(char(extra));
    // The data runs 1 to 253 and starts again, so it holds no zero byte and padding in a packet
    // can be told from file content. 253 shares no factor with 18 or 19, so neighbouring blocks
    // start with different bytes and a wrongly chosen block shows up.
    for (int i = 0; i < size; ++i)
        file.append(char(1 + i % 253));
    return file;
}

TEST(RadioEncoding, LayoutsAnnouncementsVersionRepliesAndDataPackets)
{
    // Codes 12 and 14 are announced under another code, 9 and 7, while their block size and data
    // start are looked up under their own. An extra byte goes with dataStart 2, since it sits
    // between the code and the data.
    struct LayoutCase {
        unsigned char code;
        int blockSize, dataStart, announced;
        bool extra;
    } layouts[] = {{6, 18, 1, 6, false},  {7, 19, 2, 7, true},   {8, 19, 2, 8, true}, {9, 19, 1, 9, false},
                   {11, 18, 1, 11, false}, {12, 19, 1, 9, false}, {14, 19, 2, 7, true}};
    for (const LayoutCase& c : layouts) {
        SCOPED_TRACE(int(c.code));
        RFBackend::Layout l;
        ASSERT_TRUE(RFBackend::layoutFor(c.code, l));
        EXPECT_EQ(l.blockSize, c.blockSize);
        EXPECT_EQ(l.dataStart, c.dataStart);
        EXPECT_EQ(l.announcedCode, c.announced);
        EXPECT_EQ(l.hasExtra, c.extra);
    }
    RFBackend::Layout l;
    for (unsigned char code : {0, 5, 10, 13, 15, 255})
        EXPECT_FALSE(RFBackend::layoutFor(code, l)) << int(code);

    RFBackend::Layout nine, seven;
    RFBackend::layoutFor(12, nine);
    RFBackend::layoutFor(14, seven);
    // The block count has four digits in either form: 300 becomes 0300 or 012C, and the extra byte
    // 0x21 becomes 33 or 21. The largest counts are therefore 9999 and 0xFFFF; one more gives an
    // empty announcement instead of a fifth digit.
    struct AnnounceCase {
        RFBackend::Layout layout;
        unsigned int blocks;
        bool hex;
        const char* text;
    } announces[] = {
        {nine, 300, false, ":CD090300\r"},    {nine, 300, true, ":CD09012C\r"},     {seven, 300, true, ":CD07012C21\r"},
        {seven, 300, false, ":CD07030033\r"}, {nine, 9999, false, ":CD099999\r"},   {nine, 10000, false, ""},
        {nine, 0xFFFF, true, ":CD09FFFF\r"},  {nine, 0x10000, true, ""},
    };
    for (const AnnounceCase& c : announces)
        EXPECT_EQ(str(RFBackend::announcement(c.layout, c.blocks, 0x21, c.hex)), c.text) << c.blocks;

    struct VersionCase {
        std::string reply;
        int version, build;
        bool hex;
    } versions[] = {
        {"\x0Cwxxxx5.10b2", 510, 2, false}, {"\x0Cwxxxx5.10b3", 510, 3, true}, {"\x0Cwxxxx5.11b0", 511, 0, true},
        {"\x0Cwxxxx4.99b9", 499, 9, false}, {"\x0Cwxxxx6.00b0", 600, 0, true},
        // The reply's own length ends the text: the build is outside it.
        {"\x0Bwxxxx5.10b3", 510, 0, false}, {"\x03w5", 0, 0, false},
    };
    for (const VersionCase& c : versions) {
        // Starting from -1 shows that hubVersion writes both results even when the reply is too
        // short to hold a version, as in the three-byte reply that must give 0 and 0.
        int version = -1, build = -1;
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.reply.data());
        RFBackend::hubVersion(bytes, qMin(int(c.reply.size()), int(bytes[0])), version, build);
        EXPECT_EQ(version, c.version) << c.reply;
        EXPECT_EQ(build, c.build) << c.reply;
        EXPECT_EQ(RFBackend::hexadecimalFields(version, build), c.hex) << c.reply;
    }

    // Blocks 1..3 of 7 bytes in blocks of 3: the last short one and the
    // missing third are zeros; the packet keeps its length.
    const unsigned char data[] = {1, 2, 3, 4, 5, 6, 7};
    // The expected strings need their length of 13, 4 bytes of header and 3 blocks of 3, because
    // the literal would otherwise end at its first zero. Block 1 starts at offset 3, so bytes 4 to
    // 7 are followed by five zeros.
    EXPECT_EQ(str(RFBackend::dataPacket(data, 7, 3, 1)), std::string(":RN\r\x04\x05\x06\x07\0\0\0\0\0", 13));
    EXPECT_EQ(str(RFBackend::dataPacket(data, 7, 3, 0)), std::string(":RN\r\x01\x02\x03\x04\x05\x06\x07\0\0", 13));
}

// Puts the hub model at the location of the board that addBoard sets up, so the base set-up and
// the board come first. The changed version number is in the fixture's own copy of the record.
class RadioEngine : public EngineOnBus {
protected:
    void SetUp() override
    {
        EngineOnBus::SetUp();
        ASSERT_NO_FATAL_FAILURE(addBoard("V3.05"));
        hub.attach(player, kBoard);
        device = record;
        device.versionNumber = 8;
    }
    // Runs a radio engine to its end, keeping the progress it reported.
    void runRadio(RFBackend& engine, std::function<void()> during = {})
    {
        // Connected before the start so that the first report is not missed. There is no receiver
        // object, so the lambda runs on the thread that emits the signal, and the lock guards the
        // list against the test's thread.
        QObject::connect(&engine, &Backend::progress, [&](int p, int state) {
            std::lock_guard<std::mutex> lock(mutex);
            progress.push_back(p);
            EXPECT_EQ(state, 0);
        });
        engine.start();
        if (during)
            during();
        ASSERT_TRUE(engine.wait(100000));
        nuvra::handOffAcquire(&engine);
    }

    RadioHubModel hub;
    _NUVRA_DEVICE_INFO device;
};

TEST_F(RadioEngine, HubVersionsChooseTheFieldsAndRequestsAreAnsweredOnceInOrderOrNot)
{
    // Code 12: 19-byte blocks from byte 1, announced as code 9; 300 blocks, the last of 14 bytes.
    const int size = 300 * 19 - 5;
    const QByteArray image = radioFile(12, size);
    const QString path = file(QStringLiteral("slate.rf"), image);
    // A hub that does not answer the greeting gets decimal fields, like one before 5.10 build 3.
    // The noise packets come ahead of a version reply, so the engine has to read past them to
    // choose the hexadecimal form.
    struct Case {
        std::string version;
        int noise;
        const char* announced;
    } cases[] = {
        {"", 0, ":CD090300\r"},
        {"xxxx5.10b2", 0, ":CD090300\r"},
        {"xxxx5.10b3", 2, ":CD09012C\r"},
        {"xxxx5.11b0", 0, ":CD09012C\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        hub.versionText = c.version;
        hub.noiseBeforeVersion = c.noise;
        // Out of order, repeated, the short last block, beyond the end, then one more.
        hub.requests = {0, 3, 3, 299, 300, 1};
        // The hub keeps its record across the cases, so each case is judged by what was added
        // since these counts.
        const size_t before = hub.dataPackets().size();
        const size_t announcedBefore = hub.announcements().size();
        const int endsBefore = hub.ends();
        progress.clear();
        RFBackend engine(nullptr, wrapper.get(), device, path);
        runRadio(engine);
        EXPECT_TRUE(engine.upgradeSucceeded);
        EXPECT_TRUE(engine.errorText.isEmpty());
        const auto announced = hub.announcements();
        ASSERT_EQ(announced.size(), announcedBefore + 1);
        EXPECT_EQ(announced.back(), c.announced);
        const auto packets = hub.dataPackets();
        // Six requests give four packets: the second 3 directly repeats the one before it, and 300
        // lies beyond the last block, 299. The packet for block 1 shows that the run goes on after
        // a request it leaves unanswered.
        ASSERT_EQ(packets.size() - before, 4u);
        const std::string data = str(image.mid(1));
        const int blocks[] = {0, 3, 299, 1};
        for (int i = 0; i < 4; ++i) {
            const std::string& p = packets[before + size_t(i)];
            ASSERT_EQ(p.size(), 4u + 3 * 19);
            // Block 299 starts at 299 * 19 = 5681 of 5695 bytes, so substr yields 14 bytes and the
            // resize adds 43 zeros, the padding the packet must carry to keep its three blocks.
            std::string expected = data.substr(size_t(blocks[i]) * 19, 3 * 19);
            expected.resize(3 * 19, '\0');
            EXPECT_EQ(p.substr(4), expected) << blocks[i];
        }
        EXPECT_EQ(hub.ends(), endsBefore + 1);
        // One report comes ahead of the packets and one with each packet, by the position of the
        // block asked for. With 5695 bytes that is 0, 0, 1, 99, 0: the value falls back when the
        // hub asks for an earlier block.
        EXPECT_EQ(progress, (std::vector<int>{0, 0, 3 * 19 * 100 / size, 299 * 19 * 100 / size, 19 * 100 / size}));
    }
}

TEST_F(RadioEngine, ExtraParameterTooLargeFilesBadCodesAndASilentHub)
{
    hub.versionText = "xxxx5.11b0";
    {
        // Code 14: announced as 7 with byte 1, blocks from byte 2.
        hub.requests = {0};
        // 40 bytes make blocks of 19, 19 and 2, hence the count 0003, followed by the extra byte
        // 5A.
        const QByteArray image = radioFile(14, 40, 0x5A);
        RFBackend engine(nullptr, wrapper.get(), device, file(QStringLiteral("a.rf"), image));
        runRadio(engine);
        EXPECT_TRUE(engine.upgradeSucceeded);
        EXPECT_EQ(hub.announcements().back(), ":CD0700035A\r");
        EXPECT_EQ(hub.dataPackets().back().substr(4, 40), str(image.mid(2)));
    }
    {
        // An older hub cannot take 10000 blocks: the text, and nothing announced.
        hub.versionText = "xxxx5.10b2";
        const size_t before = hub.announcements().size();
        // Exactly 10000 blocks of 18 bytes, the first count that four decimal digits cannot hold;
        // the same file would fit the hexadecimal form of a newer hub.
        RFBackend engine(nullptr, wrapper.get(), device, file(QStringLiteral("big.rf"), radioFile(6, 18 * 10000)));
        runRadio(engine);
        EXPECT_FALSE(engine.upgradeSucceeded);
        EXPECT_EQ(engine.errorText, QStringLiteral("The RF upgrade file is too large. You need to upgrade the firmware "
                                                   "on your NuvraHub first."));
        EXPECT_EQ(hub.announcements().size(), before);
    }
    {
        // 9999 blocks are announced; a hub that asks nothing fails the run.
        hub.requests.clear();
        RFBackend engine(nullptr, wrapper.get(), device, file(QStringLiteral("max.rf"), radioFile(6, 18 * 9999)));
        runRadio(engine);
        EXPECT_FALSE(engine.upgradeSucceeded);
        // The empty text sets a silent hub apart from a refused file, and the end packet still
        // goes out after the failure.
        EXPECT_TRUE(engine.errorText.isEmpty());
        EXPECT_EQ(hub.announcements().back(), ":CD069999\r");
        EXPECT_EQ(hub.writes().back(), ":ED\r");
    }
    // The literal is split after \x05 because the a that follows would be read as another
    // hexadecimal digit. The hub's record includes the greeting, so an unchanged count means that
    // these files are turned down before the hub is spoken to.
    for (const QByteArray& bad : {QByteArray("\x05" "abcdef", 7), QByteArray(), QByteArray("\x07", 1)}) {
        // An unknown device code, an empty file, a file without its extra byte: nothing goes out.
        SCOPED_TRACE(bad.size());
        const size_t before = hub.writes().size();
        RFBackend engine(nullptr, wrapper.get(), device, file(QStringLiteral("bad.rf"), bad));
        runRadio(engine);
        EXPECT_FALSE(engine.upgradeSucceeded);
        EXPECT_TRUE(engine.errorText.isEmpty());
        EXPECT_EQ(hub.writes().size(), before);
    }
}

TEST_F(RadioEngine, StopEndsAnEndlessBroadcastBeforeTheNextPacketAndCountsAsSuccess)
{
    hub.versionText = "xxxx5.11b0";
    hub.endless = true;
    hub.endlessBlocks = 10;
    RFBackend engine(nullptr, wrapper.get(), device, file(QStringLiteral("loop.rf"), radioFile(9, 19 * 10)));
    size_t atStop = 0;
    runRadio(engine, [&] {
        // Four packets of three blocks cover the ten blocks, so twelve show that the broadcast has
        // gone on past the end of the file.
        ASSERT_TRUE(waitUntil(20000, [&] { return hub.dataPackets().size() >= 12; }));
        atStop = hub.dataPackets().size();
        engine.stopUpdate();
    });
    EXPECT_TRUE(engine.upgradeSucceeded);
    EXPECT_FALSE(engine.rfRunning);
    // One packet may already be on its way when the stop is set.
    EXPECT_LE(hub.dataPackets().size(), atStop + 1);
    // The model records the end packet and counts it under one lock, so after this wait the last
    // write can be checked.
    EXPECT_TRUE(waitUntil(5000, [&] { return hub.ends() == 1; }));
    EXPECT_EQ(hub.writes().back(), ":ED\r");
    // Round the file: 0, 3, 6, 9, 2, ...
    const auto packets = hub.dataPackets();
    // The fifth request is for (9 + 3) % 10 = 2. The leading 1 in the offset skips the device
    // code, as code 9 has no extra byte.
    EXPECT_EQ(packets[4].substr(4, 19), str(radioFile(9, 19 * 10).mid(1 + 2 * 19, 19)));
}

} // namespace
