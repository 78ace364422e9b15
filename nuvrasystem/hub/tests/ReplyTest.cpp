// The general replies and the device-list replies, parsed from packets.
#include "BoardInfoResponse.h"
#include "DeviceCountResponse.h"
#include "InformationResponse.h"
#include "NameAndFreeStoreResponse.h"
#include "OKResponse.h"
#include "RegisteredBoardResponse.h"
#include "RegisteredExpressionResponse.h"
#include "RegisteredSlateResponse.h"
#include "RegisteredVoteResponse.h"
#include "TestBytes.h"
#include "TouchStatusResponse.h"

#include <gtest/gtest.h>

using namespace Nuvrasystem;

namespace {

// One row of a validity table. The pointer takes a static isValidPacket(), so a packet is judged
// without building a response object; name only labels the row when it fails.
struct Validity {
    const char* name;
    bool (*test)(const QByteArray&);
    QByteArray packet;
    bool valid;
};

// [length][code][uid 4][address 2][type][name] padded to size.
QByteArray devicePacket(int size, int length, int code, quint32 uid, quint16 address, int type,
                        const QByteArray& name, const QByteArray& tail = QByteArray())
{
    // The number fields go high byte first: uid 0x0A0B0C0D and address 0x0E0F become 0A 0B 0C 0D
    // 0E 0F in bytes 2 to 7. The length byte is written as given and is not tied to size, so a row
    // can make the two disagree.
    QByteArray p = bytes({length, code, int(uid >> 24), int(uid >> 16 & 0xFF), int(uid >> 8 & 0xFF),
                          int(uid & 0xFF), address >> 8, address & 0xFF, type});
    p += name;
    p += tail;
    // Zeros fill a short packet up to size; a packet that is already longer gets cut by left()
    // below. The result therefore has size bytes whatever name and tail hold.
    if (p.size() < size)
        p += zeros(size - p.size());
    return p.left(size);
}

// The length byte counts the whole packet, itself and the code included, hence 4 for two letters
// of payload.
const QByteArray ok = bytes({4, '2', 'O', 'K'});

} // namespace

TEST(HubReplies, ValidityTests)
{
    // Rows differ from a good packet in one respect where possible: real size, length byte or
    // code. Length byte 0x8B has 11 in its low seven bits, so that row fails if a parser masks the
    // top bit away. The empty packets check that the size is tested before any byte is read.
    const Validity cases[] = {
        {"OK", &OKResponse::isValidPacket, ok, true},
        {"OK with a fifth byte", &OKResponse::isValidPacket, bytes({5, '2', 'O', 'K', 0}), false},
        {"OK cut short", &OKResponse::isValidPacket, bytes({4, '2', 'O'}), false},
        {"information of 11 bytes", &InformationResponse::isValidPacket, bytes({11, 'Q'}) + zeros(9), true},
        {"information of 10 bytes", &InformationResponse::isValidPacket, bytes({11, 'Q'}) + zeros(8), false},
        {"information with length byte 0x8B", &InformationResponse::isValidPacket,
         bytes({0x8B, 'Q'}) + zeros(9), false},
        {"information of another code", &InformationResponse::isValidPacket, bytes({11, 'R'}) + zeros(9), false},
        {"name of 16 bytes", &NameAndFreeStoreResponse::isValidPacket, bytes({16, '2'}) + zeros(14), true},
        {"name of 15 bytes", &NameAndFreeStoreResponse::isValidPacket, bytes({16, '2'}) + zeros(13), false},
        {"count", &DeviceCountResponse::isValidPacket, bytes({4, 'S', 1, 0x2C}), true},
        {"count with length byte 3", &DeviceCountResponse::isValidPacket, bytes({3, 'S', 1, 0x2C}), false},
        {"touch status", &TouchStatusResponse::isValidPacket, bytes({8, 0xA5, 1, 2, 3, 4, 5, 6}), true},
        {"touch status of 9 bytes", &TouchStatusResponse::isValidPacket, bytes({8, 0xA5, 1, 2, 3, 4, 5, 6, 7}),
         false},
        {"board information", &BoardInfoResponse::isValidPacket, bytes({23, 0x90}) + zeros(21), true},
        {"board information of 24 bytes", &BoardInfoResponse::isValidPacket, bytes({23, 0x90}) + zeros(22), false},
        {"empty packet", &OKResponse::isValidPacket, QByteArray(), false},
        {"empty packet as information", &InformationResponse::isValidPacket, QByteArray(), false},
    };
    // EXPECT, not ASSERT, lets the remaining rows run after a failure.
    for (const Validity& c : cases)
        EXPECT_EQ(c.test(c.packet), c.valid) << c.name;
}

TEST(HubReplies, Information)
{
    // Twelve bytes under length byte 11: a surplus byte at the end does not make this reply
    // invalid, whereas the touch status and board replies above refuse one.
    const InformationResponse r(bytes({11, 'Q', 0x01, 0x2C, 0x02, 0x00, 3, 4, 5, 6, 48, 0xFF}));
    ASSERT_TRUE(r.isValid());
    // Two-byte counts are high byte first: 0x01, 0x2C is 256 + 44 = 300, and 0x02, 0x00 is 512.
    EXPECT_EQ(r.votingDevicesInUse(), 300);
    EXPECT_EQ(r.votingDeviceCapacity(), 512);
    EXPECT_EQ(r.boardsInUse(), 3);
    EXPECT_EQ(r.boardCapacity(), 4);
    EXPECT_EQ(r.slatesInUse(), 5);
    EXPECT_EQ(r.slateCapacity(), 6);
    // The state is not the raw byte: 48 at byte 10 goes through hubStateOf(), which gives 15.
    EXPECT_EQ(r.hubState(), 15);
    EXPECT_EQ(r.responseCode(), 0);

    // Pairs of raw state byte and resulting state. Raw 0 becomes 1, while 0 is the result for
    // bytes without a state of their own, such as 2, 49 and 255. A result of 0 therefore must not
    // be read as raw byte 0.
    const int map[][2] = {{0, 1},   {1, 2},   {2, 0},   {3, 3},   {5, 4},   {8, 5},   {9, 6},  {12, 7},
                          {13, 8},  {17, 9},  {18, 10}, {32, 11}, {33, 12}, {34, 13}, {35, 14}, {48, 15},
                          {49, 0},  {255, 0}};
    for (const auto& m : map)
        EXPECT_EQ(InformationResponse::hubStateOf(quint8(m[0])), m[1]) << "state byte " << m[0];

    // The fields hold non-zero bytes and the state byte 0 would map to 1, so zeros from the
    // getters can only come from the failed validity check.
    const InformationResponse bad(bytes({0x8B, 'Q', 1, 1, 1, 1, 1, 1, 1, 1, 0}));
    EXPECT_FALSE(bad.isValid());
    EXPECT_EQ(bad.votingDevicesInUse(), 0);
    EXPECT_EQ(bad.hubState(), 0);
}

TEST(HubReplies, NameCountTouchStatusAndBoard)
{
    // Two header bytes, ten for the name and four for the free store make 16. The name ends at its
    // first padding zero, while the free store is handed back as raw bytes.
    const NameAndFreeStoreResponse name(bytes({16, '2', 'H', 'U', 'B', '1'}) + zeros(6) + bytes({1, 2, 3, 4}));
    ASSERT_TRUE(name.isValid());
    EXPECT_EQ(name.name(), QString("HUB1"));
    EXPECT_EQ(name.freeStore(), bytes({1, 2, 3, 4}));
    // A name that uses all ten bytes has no closing zero, so the reader must stop by count or it
    // would run on into "wxyz".
    const NameAndFreeStoreResponse full(bytes({16, '2'}) + "ABCDEFGHIJ" + "wxyz");
    EXPECT_EQ(full.name(), QString("ABCDEFGHIJ"));

    const DeviceCountResponse count(bytes({4, 'S', 0x01, 0x2C}));
    ASSERT_TRUE(count.isValid());
    EXPECT_EQ(count.count(), 300);

    const TouchStatusResponse status(bytes({8, 0xA5, 1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(status.isValid());
    EXPECT_EQ(status.DSPVersion(), 1);
    EXPECT_EQ(status.DSPBuild(), 2);
    EXPECT_EQ(status.FPGAVersion(), 3);
    EXPECT_EQ(status.FPGABuild(), 4);
    EXPECT_EQ(status.status(), 5);
    EXPECT_EQ(status.numTouches(), 6);

    // The version is in bytes 20 and 21, high byte first: 0x0380 is 3 * 256 + 128 = 896. The size
    // in byte 22 is signed, so 0xFE reads as -2.
    QByteArray board = bytes({23, 0x90}) + zeros(21);
    board[20] = 0x03;
    board[21] = char(0x80);
    board[22] = char(0xFE);
    const BoardInfoResponse info(board);
    ASSERT_TRUE(info.isValid());
    EXPECT_EQ(info.version(), 896);
    EXPECT_EQ(info.boardSize(), -2);
    // 0x0352 is 3 * 256 + 82 = 850. A new response is built from the changed bytes.
    board[21] = 0x52;
    EXPECT_EQ(BoardInfoResponse(board).version(), 850);

    EXPECT_FALSE(BoardInfoResponse().isValid());
    // Length byte and code are right but the fields are absent; the getter must give 0 and not
    // read past the end.
    EXPECT_EQ(TouchStatusResponse(bytes({8, 0xA5})).status(), 0);
}

TEST(DeviceListReplies, ValidityTests)
{
    // Handsets and slates share code 0x67 and are told apart by type and size: 13 bytes with type
    // 6 or 10 against 19 or 20 bytes with type 7. For slates, the size and the length byte may
    // each be 19 or 20 without agreeing. Expressions and boards may be longer than 23 bytes, but
    // the rows with a length byte of 0x80 or 0x90 are refused although the packets are long
    // enough.
    const Validity cases[] = {
        {"handset", &RegisteredVoteResponse::isValidPacket, devicePacket(13, 13, 0x67, 1, 2, 6, "ABCD"), true},
        {"handset of type 10", &RegisteredVoteResponse::isValidPacket, devicePacket(13, 13, 0x67, 1, 2, 10, ""),
         true},
        {"handset of type 9", &RegisteredVoteResponse::isValidPacket, devicePacket(13, 13, 0x67, 1, 2, 9, ""), false},
        {"handset of 14 bytes", &RegisteredVoteResponse::isValidPacket, devicePacket(14, 13, 0x67, 1, 2, 6, ""),
         false},
        {"expression", &RegisteredExpressionResponse::isValidPacket, devicePacket(23, 23, 0x80, 1, 2, 9, ""), true},
        {"expression of type 13 and 30 bytes", &RegisteredExpressionResponse::isValidPacket,
         devicePacket(30, 30, 0x80, 1, 2, 13, ""), true},
        {"expression with length byte 0x80", &RegisteredExpressionResponse::isValidPacket,
         devicePacket(200, 0x80, 0x80, 1, 2, 9, ""), false},
        {"expression of type 8", &RegisteredExpressionResponse::isValidPacket,
         devicePacket(23, 23, 0x80, 1, 2, 8, ""), false},
        {"expression of 22 bytes", &RegisteredExpressionResponse::isValidPacket,
         devicePacket(22, 23, 0x80, 1, 2, 9, ""), false},
        {"board", &RegisteredBoardResponse::isValidPacket, devicePacket(23, 23, 0x90, 1, 2, 8, ""), true},
        {"board of 40 bytes", &RegisteredBoardResponse::isValidPacket, devicePacket(40, 40, 0x90, 1, 2, 8, ""), true},
        {"board with length byte 0x90", &RegisteredBoardResponse::isValidPacket,
         devicePacket(0x90, 0x90, 0x90, 1, 2, 8, ""), false},
        {"slate of 19", &RegisteredSlateResponse::isValidPacket, devicePacket(19, 19, 0x67, 1, 2, 7, ""), true},
        {"slate of 20 with length byte 19", &RegisteredSlateResponse::isValidPacket,
         devicePacket(20, 19, 0x67, 1, 2, 7, ""), true},
        {"slate of 19 with length byte 20", &RegisteredSlateResponse::isValidPacket,
         devicePacket(19, 20, 0x67, 1, 2, 7, ""), true},
        {"slate of 21", &RegisteredSlateResponse::isValidPacket, devicePacket(21, 20, 0x67, 1, 2, 7, ""), false},
        {"slate of type 6", &RegisteredSlateResponse::isValidPacket, devicePacket(19, 19, 0x67, 1, 2, 6, ""), false},
        {"empty as handset", &RegisteredVoteResponse::isValidPacket, QByteArray(), false},
        {"empty as slate", &RegisteredSlateResponse::isValidPacket, QByteArray(), false},
    };
    for (const Validity& c : cases)
        EXPECT_EQ(c.test(c.packet), c.valid) << c.name;
}

TEST(DeviceListReplies, Fields)
{
    // Each uid and address byte has its own value, so a swapped or skipped byte shows up in the
    // serial, which is the six bytes in upper-case hex.
    const RegisteredVoteResponse vote(devicePacket(13, 13, 0x67, 0x0A0B0C0D, 0x0E0F, 10, "ABCD"));
    ASSERT_TRUE(vote.isValid());
    EXPECT_EQ(vote.extendedSerialNumber(), QByteArray("0A0B0C0D0E0F"));
    EXPECT_EQ(vote.uid(), 0x0A0B0C0Du);
    EXPECT_EQ(vote.address(), 0x0E0F);
    EXPECT_EQ(vote.productID(), 10);
    EXPECT_EQ(vote.name(), QString("ABCD"));
    EXPECT_EQ(vote.responseCode(), 0);

    // Nine header bytes and a 14-character name fill bytes 0 to 22, so "tail" starts at byte 23.
    // The name must end by count, as no zero separates the two.
    const RegisteredExpressionResponse expression(
        devicePacket(30, 30, 0x80, 0x0C000001, 0x0001, 13, "Fourteen chars", "tail"));
    ASSERT_TRUE(expression.isValid());
    EXPECT_EQ(expression.name(), QString("Fourteen chars"));
    EXPECT_EQ(expression.subType(), 2);   // model 0x0C, whatever the type byte
    // With 0x0D as the top uid byte the type byte does matter: type 9 gives 1 and type 13 gives 0.
    EXPECT_EQ(RegisteredExpressionResponse(devicePacket(23, 23, 0x80, 0x0D000001, 1, 9, "")).subType(), 1);
    EXPECT_EQ(RegisteredExpressionResponse(devicePacket(23, 23, 0x80, 0x0D000001, 1, 13, "")).subType(), 0);

    // Here the name field is ten bytes, four fewer than in an expression; "more" sits directly
    // behind it at byte 19.
    const RegisteredBoardResponse board(devicePacket(23, 23, 0x90, 5, 6, 8, "BoardName!", "more"));
    ASSERT_TRUE(board.isValid());
    EXPECT_EQ(board.name(), QString("BoardName!"));
    EXPECT_EQ(board.productID(), 8);

    // The explicit length 6 keeps the text after the embedded zero, which a plain literal would
    // lose. Nine header bytes, six of name and five of tail put the 9 in byte 19, where the state
    // is read.
    const RegisteredSlateResponse slate20(devicePacket(20, 20, 0x67, 5, 6, 7, QByteArray("Sl\0ate", 6), bytes({0, 0, 0, 0, 9})));
    ASSERT_TRUE(slate20.isValid());
    EXPECT_EQ(slate20.name(), QString("Sl"));   // ends at the zero byte
    EXPECT_EQ(slate20.state(), 9);
    // Byte 19 exists and holds 9, but the length byte says 19, so it is outside the reply and the
    // state stays 0.
    QByteArray p19 = devicePacket(20, 19, 0x67, 5, 6, 7, "");
    p19[19] = 9;
    EXPECT_EQ(RegisteredSlateResponse(p19).state(), 0);
    EXPECT_EQ(RegisteredSlateResponse(p19.left(19)).state(), 0);

    // ISO 8859-1 names.
    EXPECT_EQ(RegisteredVoteResponse(devicePacket(13, 13, 0x67, 1, 1, 6, bytes({0xE9, 'a'}))).name(),
              QString::fromUtf8("\xc3\xa9" "a"));
}

TEST(DeviceListReplies, InvalidPacketsGiveZeroNumbers)
{
    // Only the code is wrong. The 0x0C on top of the uid would give subtype 2 in a valid packet,
    // so the 0 below shows that the getter checks validity first.
    const RegisteredExpressionResponse e(devicePacket(23, 23, 0x81, 0x0C000001, 7, 9, "Name"));
    EXPECT_FALSE(e.isValid());
    EXPECT_EQ(e.uid(), 0u);
    EXPECT_EQ(e.address(), 0);
    EXPECT_EQ(e.productID(), 0);
    EXPECT_EQ(e.subType(), 0);
    // The serial and the name stand where they are.
    EXPECT_EQ(e.extendedSerialNumber(), QByteArray("0C0000010007"));
    EXPECT_EQ(e.name(), QString("Name"));

    // Just one byte of the serial is there. The serial is made from the bytes that exist, giving
    // "01", and is empty for an empty packet.
    const RegisteredSlateResponse s(QByteArray("\x05\x67\x01", 3));
    EXPECT_FALSE(s.isValid());
    EXPECT_EQ(s.extendedSerialNumber(), QByteArray("01"));
    EXPECT_EQ(s.state(), 0);
    EXPECT_TRUE(RegisteredVoteResponse(QByteArray()).extendedSerialNumber().isEmpty());
}

TEST(DeviceListReplies, TerminationPackets)
{
    // Length byte 0x0D is 13 = 2 + 6 + 1 + 4. Type 9 is not a handset type, so this packet can
    // never pass for a real handset.
    const QByteArray vote = RegisteredVoteResponse::getFakeListTerminationPacket();
    EXPECT_EQ(vote, bytes({0x0D, 0x67}) + zeros(6) + bytes({9}) + zeros(4));
    EXPECT_FALSE(RegisteredVoteResponse::isValidPacket(vote));
    EXPECT_EQ(RegisteredExpressionResponse::getFakeListTerminationPacket(),
              bytes({0x17, 0x80}) + zeros(6) + bytes({9}) + zeros(14));
    EXPECT_EQ(RegisteredBoardResponse::getFakeListTerminationPacket(),
              bytes({0x17, 0x90}) + zeros(6) + bytes({8}) + zeros(14));
    EXPECT_EQ(RegisteredSlateResponse::getFakeListTerminationPacket(),
              bytes({0x14, 0x67}) + zeros(6) + bytes({7}) + zeros(11));
    for (const QByteArray& t : {RegisteredExpressionResponse::getFakeListTerminationPacket(),
                                RegisteredBoardResponse::getFakeListTerminationPacket()})
        EXPECT_EQ(t.size(), 23);
    // Unlike the handset one, the slate terminator is itself a valid slate packet. Code that reads
    // a slate list has to look for the terminator explicitly, since isValidPacket() does not
    // single it out.
    EXPECT_TRUE(RegisteredSlateResponse::isValidPacket(RegisteredSlateResponse::getFakeListTerminationPacket()));

    EXPECT_TRUE(RegisteredVoteResponse::isFakeListTerminationPacket(vote));
    // The whole packet has to match: one extra zero byte is enough to make it something else.
    EXPECT_FALSE(RegisteredVoteResponse::isFakeListTerminationPacket(vote + '\0'));
    EXPECT_FALSE(RegisteredBoardResponse::isFakeListTerminationPacket(ok));
    // The same object every time.
    EXPECT_EQ(&RegisteredSlateResponse::getFakeListTerminationPacket(),
              &RegisteredSlateResponse::getFakeListTerminationPacket());
}
