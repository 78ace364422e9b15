// Every command builder against the bytes the hubs expect.
#include "HubCommand.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

using namespace Nuvrasystem;
using HC = HubCommand;

namespace {

// One row of the table: a label, the bytes a builder returned and the bytes wanted. cases() calls
// the builders while it fills the rows and BuildsTheBytesOfEveryCommand only compares, so a new
// command needs one more row and no new test.
struct Case {
    const char* name;
    // Decimal fields are filled with zeros to a minimum width: in the registration rows 7, 3 and
    // 12 become 007, 03 and 12, while 1234 and 123 stay whole. turnOnLegacySlate instead keeps the
    // last two digits, so 123 gives 23, and getDeviceCount does the same in hex: 300 is 12c and
    // gives 2c.
    QByteArray built;
    // An empty array means that the builder refused its input. With 252 data bytes the
    // continuation message would need a count of 4 + 252 = 256, which one byte cannot hold, while
    // 251 data bytes still fit with 255.
    QByteArray expected;
};

// These letters let the legacy PIN row show the mapping to digits: B, A and G become 2, 1 and 0,
// so that command ends in 210. The other registration rows carry the letters unchanged.
const RegistrationCode code(QChar('B'), QChar('A'), QChar('G'));

// The count byte after the carriage return differs by command. For XP001, XP003 and XP005 it
// includes itself: the numeric row with ab has 9 fixed bytes, 2 letters and a closing zero, which
// makes 12, and its inner text length of 3 counts that zero too. For XP00B, XP00C, XP00E and XP010
// it counts only what follows it. Numbers in the binary parts go high byte first and are cut to
// their field, so 0x12345678 becomes 56 78, whereas legacy vote ids are six hex bytes, lowest
// first.
std::vector<Case> cases()
{
    // Kept apart for the rows where zero padding comes before the carriage return: the name AB is
    // filled to four bytes with two zeros and only then ended. Where an XP command has a binary
    // part, that part follows the carriage return instead and has no terminator.
    const QByteArray CR("\r");
    return {
        {"getInformation", HC::getInformation(), text(":GI\r")},
        {"getNameAndFreeStore", HC::getNameAndFreeStore(), text(":GN\r")},
        {"getEnhancedName", HC::getEnhancedName(), text(":GL\r")},
        {"getDeviceCount 13", HC::getDeviceCount(13), text(":GD0d\r")},
        {"getDeviceCount 6", HC::getDeviceCount(6), text(":GD06\r")},
        {"getDeviceCount 300 keeps the last two digits", HC::getDeviceCount(300), text(":GD2c\r")},
        {"getRegistrationList 8 is getBoardInfo", HC::getRegistrationList(8), HC::getBoardInfo()},
        {"getBoardInfo", HC::getBoardInfo(), text(":GR08\r")},
        {"getTouchStatus", HC::getTouchStatus(), text(":QT\r")},
        {"stopSession", HC::stopSession(), text(":VE\r")},
        {"clearHub", HC::clearHub(), text(":CS99\r")},
        {"clearHubOfVotes", HC::clearHubOfVotes(), text(":CS06\r")},
        {"clearHubOfSlates", HC::clearHubOfSlates(), text(":CS07\r")},
        {"clearHubOfBoards", HC::clearHubOfBoards(), text(":CS08\r")},
        {"clearHubOfExpressions", HC::clearHubOfExpressions(), text(":CS09\r")},
        {"clearHubOfPenExpressions", HC::clearHubOfPenExpressions(), text(":CS0D\r")},
        {"startExpressionNamingSession", HC::startExpressionNamingSession(), text(":XP002\r")},
        {"stopExpressionEndUserNamingSession", HC::stopExpressionEndUserNamingSession(), text(":XP004\r")},
        {"startVoteNamingSession", HC::startVoteNamingSession(), text(":VN\r")},
        {"startNuvravotePinNamingSession", HC::startNuvravotePinNamingSession(12), text(":VZ12\r")},
        {"removeDevice", HC::removeDevice("0A0B0C0D0E0F"), text(":RD0A0B0C0D0E0F\r")},
        {"nameNuvravote cuts to 4", HC::nameNuvravote("SERIAL", "ABCDEFG"), text(":VNSERIALABCD\r")},
        {"nameNuvravote pads to 4", HC::nameNuvravote("SERIAL", "AB"), text(":VNSERIALAB") + zeros(2) + CR},
        {"nameSlate pads to 10", HC::nameSlate("S", "Slate"), text(":NSSSlate") + zeros(5) + CR},
        {"nameSlate cuts to 10", HC::nameSlate("S", "ABCDEFGHIJKL"), text(":NSSABCDEFGHIJ\r")},
        {"nameExpression", HC::nameExpression(bytes({0x0E, 0x0F}), "Ann"),
         text(":XP003\r") + bytes({17, 0x0E, 0x0F}) + "Ann" + zeros(11)},
        {"nameExpression cuts the name to 14", HC::nameExpression(bytes({1, 2}), "ABCDEFGHIJKLMNOPQ"),
         text(":XP003\r") + bytes({17, 1, 2}) + "ABCDEFGHIJKLMN"},
        {"startVoteRegistrationSession", HC::startVoteRegistrationSession(7, 3, 12, code), text(":VR0070312BAG\r")},
        {"startVoteRegistrationSession keeps long numbers", HC::startVoteRegistrationSession(1234, 123, 5, code),
         text(":VR123412305BAG\r")},
        {"startSlateRegistrationSession", HC::startSlateRegistrationSession(7, 3, 12, code), text(":SR0070312BAG\r")},
        {"startExpressionRegistrationSession", HC::startExpressionRegistrationSession(0x1234, 3, 4, code),
         text(":XP001\r") + bytes({9, 0x12, 0x34, 3, 4, 'B', 'A', 'G', 0})},
        {"startNamingExpressionRegistrationSession",
         HC::startNamingExpressionRegistrationSession(0x1234, 3, 4, code, CharacterType_AlphanumericLower, true, 8),
         text(":XP001\r") + bytes({9, 0x12, 0x34, 3, 4, 'B', 'A', 'G', 0x58})},
        {"startAsyncSession", HC::startAsyncSession(), text(":XP00A\r") + zeros(1)},
        {"sendAsyncMessage", HC::sendAsyncMessage(0x12345678, 9), text(":XP00B\r") + bytes({3, 0x56, 0x78, 9})},
        {"sendAsyncContinuationMessage", HC::sendAsyncContinuationMessage(1, 2, 3, "xy"),
         text(":XP00C\r") + bytes({6, 1, 2, 3, 2}) + "xy"},
        {"sendAsyncContinuationMessage of 251 bytes", HC::sendAsyncContinuationMessage(1, 2, 3, QByteArray(251, 'd')),
         text(":XP00C\r") + bytes({255, 1, 2, 3, 251}) + QByteArray(251, 'd')},
        {"sendAsyncContinuationMessage of 252 bytes is refused",
         HC::sendAsyncContinuationMessage(1, 2, 3, QByteArray(252, 'd')), QByteArray()},
        {"startEnhancedGenericSession true", HC::startEnhancedGenericSession(true), text(":AE001\r")},
        {"startEnhancedGenericSession false", HC::startEnhancedGenericSession(false), text(":XP00D\r") + zeros(1)},
        {"sendGenericAsyncMessage", HC::sendGenericAsyncMessage(0xABCD, "hello"),
         text(":AE002\r") + bytes({0xAB, 0xCD, 0, 0, 5}) + "hello"},
        {"sendFileIdMessage", HC::sendFileIdMessage(0x0102, 0x0A0B0C0D),
         text(":XP00E\r") + bytes({5, 1, 2, 0x0B, 0x0C, 0x0D})},
        {"sendFileDataMessage pads to 50", HC::sendFileDataMessage(0x010203, 0x0405, 0x0607, QByteArray(20, 'f')),
         text(":XP00F\r") + bytes({1, 2, 3, 4, 5, 6, 7}) + QByteArray(20, 'f') + zeros(30)},
        {"sendFileDataMessage of 51 bytes is refused", HC::sendFileDataMessage(1, 2, 3, QByteArray(51, 'f')),
         QByteArray()},
        {"setExpressionBacklight", HC::setExpressionBacklight(10, 20), text(":XP010\r") + bytes({2, 10, 20})},
        {"multichoice 7 options 2 responses upper case 30 s",
         HC::startSynchronousMultichoiceSession(5, 7, 2, DisplayOption_UpperCase, TimeUnit_Seconds, 30),
         text(":XP005\r") + bytes({9, 1, 5, 0, 30, 1, 0xCA, 0, 0})},
        {"yes/no with the flag, 2 minutes", HC::startSynchronousYesNoSession(6, true, TimeUnit_Minutes, 2),
         text(":XP005\r") + bytes({9, 1, 6, 0, 130, 2, 1, 0, 0})},
        {"true/false 200 minutes is 255", HC::startSynchronousTrueFalseSession(6, false, TimeUnit_Minutes, 200),
         text(":XP005\r") + bytes({9, 1, 6, 0, 255, 3, 0, 0, 0})},
        {"likert 200 seconds is 127", HC::startSynchronousLikertSession(6, 5, TimeUnit_Seconds, 200),
         text(":XP005\r") + bytes({9, 1, 6, 0, 127, 4, 5, 0, 0})},
        {"numeric with the text ab", HC::startSynchronousNumericSession(6, "ab", 10, TimeUnit_Seconds, 60),
         text(":XP005\r") + bytes({12, 1, 6, 0, 60, 5, 10, 0, 3, 'a', 'b', 0})},
        {"text with the flag", HC::startSynchronousTextSession(6, "q", 20, TimeUnit_Seconds, 0, true),
         text(":XP005\r") + bytes({11, 1, 6, 1, 0, 6, 20, 0, 2, 'q', 0})},
        {"text in UTF-8", HC::startSynchronousTextSession(6, QString::fromUtf8("\xc3\xa9"), 20, TimeUnit_Seconds, 0,
                                                          false),
         text(":XP005\r") + bytes({12, 1, 6, 0, 0, 6, 20, 0, 3, 0xC3, 0xA9, 0})},
        {"sort in order", HC::startSynchronousSortInOrderSession(7, 4, 4, DisplayOption_LowerCase, TimeUnit_Seconds, 9),
         text(":XP005\r") + bytes({9, 1, 7, 0, 9, 7, 0x91, 0, 0})},
        {"message", HC::startSynchronousMessageSession(8, "hi", TimeUnit_Seconds, 5),
         text(":XP005\r") + bytes({12, 1, 8, 0, 5, 8, 0, 0, 3, 'h', 'i', 0})},
        {"session text beyond the length byte is refused",
         HC::startSynchronousMessageSession(8, QString(247, 'x'), TimeUnit_Seconds, 5), QByteArray()},
        {"end-user naming", HC::startExpressionEnduserNamingSession(9, CharacterType_AutoCapital, 20, true),
         text(":XP005\r") + bytes({9, 1, 9, 0, 0, 9, 128 + 16 + 14, 0, 0})},
        {"configureLegacyHub", HC::configureLegacyHub(), text(":VT\r")},
        {"voteRegistration", HC::voteRegistration(), text(":VR\r")},
        {"enableLegacyVote", HC::enableLegacyVote(0xAABBCCDDEEFFull), text(":VIFFEEDDCCBBAA\r")},
        {"unregisterLegacyVote", HC::unregisterLegacyVote(0x0102), text(":RD020100000000\r")},
        {"clearHubOfLegacyVotes", HC::clearHubOfLegacyVotes(), text(":VO\r")},
        {"startLegacyVoteTestSession", HC::startLegacyVoteTestSession(), text(":VB\r")},
        {"setLegacyVoteChannel", HC::setLegacyVoteChannel(7), text(":VY7\r")},
        {"setLegacySlateChannel", HC::setLegacySlateChannel(12), text(":AY12\r")},
        {"setLegacyBoardID", HC::setLegacyBoardID(3), text(":UR03\r")},
        {"setLegacyBoardID 123", HC::setLegacyBoardID(123), text(":UR123\r")},
        {"startLegacySlateSession", HC::startLegacySlateSession(), text(":AT1\r")},
        {"startLegacySlateRegistration", HC::startLegacySlateRegistration(), text(":AR\r")},
        {"stopLegacySlateRegistration", HC::stopLegacySlateRegistration(), text(":AO\r")},
        {"turnOffLegacySlates", HC::turnOffLegacySlates(), text(":AE\r")},
        {"turnOnLegacySlate", HC::turnOnLegacySlate(5, "Hi"), text(":AB05Hi\r")},
        {"turnOnLegacySlate cuts to two digits", HC::turnOnLegacySlate(123, "x"), text(":AB23x\r")},
        {"startLegacySlatePINRegistration", HC::startLegacySlatePINRegistration(4, 17, code), text(":AP0417210\r")},
    };
}

} // namespace

TEST(HubCommand, BuildsTheBytesOfEveryCommand)
{
    // EXPECT_EQ does not stop the loop, so one run reports each row that differs, and the label
    // tells which one.
    for (const Case& c : cases())
        EXPECT_EQ(c.built, c.expected) << c.name;
}

// Checks the packing helpers directly, including inputs out of range, which are brought back to a
// limit or to a default rather than refused.
TEST(HubCommand, CodedBytes)
{
    // The low seven bits hold the amount, so 127 is the largest number of seconds.
    EXPECT_EQ(HC::toTimeByte(TimeUnit_Seconds, 127), 127);
    // Larger amounts stay at 127. Without that limit 128 seconds would set the top bit and read as
    // 0 minutes.
    EXPECT_EQ(HC::toTimeByte(TimeUnit_Seconds, 128), 127);
    // The top bit marks minutes: 128 + 0 here, and 128 + 2 = 130 in the yes/no row of the table.
    EXPECT_EQ(HC::toTimeByte(TimeUnit_Minutes, 0), 128);
    EXPECT_EQ(HC::toTimeByte(TimeUnit(5), 10), 10);   // any other unit is seconds

    // Options take the bits from 32 up and responses those from 4 up: 6 * 32 = 192 and 6 * 4 = 24.
    // Digits add nothing.
    EXPECT_EQ(HC::toDisplayOptionsByte(6, 6, DisplayOption_Digits), 192 + 24);
    // Both counts are limited to 6 before packing, since 9 * 32 = 288 would not fit in the byte.
    // Upper case adds 2.
    EXPECT_EQ(HC::toDisplayOptionsByte(9, 8, DisplayOption_UpperCase), 192 + 24 + 2);
    // Lower case adds 1, next to 1 * 32 and 1 * 4.
    EXPECT_EQ(HC::toDisplayOptionsByte(1, 1, DisplayOption_LowerCase), 32 + 4 + 1);

    // The name length sits in the low four bits; this character type and a false flag add nothing
    // to it.
    EXPECT_EQ(HC::toEndUserNamingSessionDisplayOptionsByte(CharacterType_Any, 5, false), 5);
    // Numeric adds 32 and the flag adds 16, above the largest length of 14.
    EXPECT_EQ(HC::toEndUserNamingSessionDisplayOptionsByte(CharacterType_Numeric, 14, true), 32 + 16 + 14);
    // A length of 15 is cut to 14, and a character type outside the known ones adds no bits.
    EXPECT_EQ(HC::toEndUserNamingSessionDisplayOptionsByte(CharacterType(7), 15, false), 14);

    // Letters A to F map to the digits 1 to 6 by their place in the alphabet.
    EXPECT_EQ(HC::toLegacyPINChar('A'), '1');
    EXPECT_EQ(HC::toLegacyPINChar('F'), '6');
    // G is the first letter past that range and falls back to 0, as does the lower-case a below:
    // the mapping is case-sensitive.
    EXPECT_EQ(HC::toLegacyPINChar('G'), '0');
    EXPECT_EQ(HC::toLegacyPINChar('a'), '0');
}

// The limit is 48 bytes after encoding, well below what the one-byte count of a session command
// could carry.
TEST(HubCommand, SessionTextLimitIsOnUtf8Bytes)
{
    // Exactly 48 is still accepted, so the limit itself belongs to the valid range.
    EXPECT_FALSE(HC::isTooLongForSessionCommand(QString(48, 'x')));
    EXPECT_TRUE(HC::isTooLongForSessionCommand(QString(49, 'x')));
    // 24 two-byte characters are 48 bytes; one more ASCII letter is too many.
    const QString e = QString::fromUtf8("\xc3\xa9");
    EXPECT_FALSE(HC::isTooLongForSessionCommand(e.repeated(24)));
    // This is 25 characters but 49 bytes, so a check that counted characters would let it pass.
    EXPECT_TRUE(HC::isTooLongForSessionCommand(e.repeated(24) + "x"));
}
