/*
 * Turns typed arguments into the byte strings of the hub protocol. The public builders lean on the
 * helpers at the top: text() closes the ASCII part with CR, decimal() and hexByte() write numbers
 * as text, and fixed(), appendBe16() and appendBe24() lay out the binary block that can follow the
 * CR. Registration and ":XP005" commands go through shared helpers, so each layout is defined
 * once. Nothing is kept between calls. Results can contain zero bytes, so they must be handled by
 * size and not as C strings.
 */
#include "HubCommand.h"

#include "DeviceText.h"

namespace Nuvrasystem {

namespace {

const char CR = '\r';

// Also builds the head of the binary commands, where CR ends the text and the raw block follows
// it.
QByteArray text(const char* command)
{
    return QByteArray(command) + CR;
}

// Decimal padded with '0' to at least width digits.
QByteArray decimal(qint64 value, int width = 0)
{
    QByteArray digits = QByteArray::number(value);
    // Only pads, never cuts: 7 at width 3 gives "007", while 1234 at width 3 stays "1234" and
    // makes the field longer.
    if (digits.size() < width)
        digits.prepend(QByteArray(width - digits.size(), '0'));
    return digits;
}

// The last two digits of the zero-padded lower-case hexadecimal text.
QByteArray hexByte(int value)
{
    // The cast makes a negative value print as its unsigned form, so -1 becomes "ffffffff" and
    // then "ff"; 5 gives "05" and 0x1A3 gives "a3".
    QByteArray digits = QByteArray::number(uint(value), 16);
    if (digits.size() < 2)
        digits.prepend('0');
    return digits.right(2);
}

// Cut or padded with zero bytes to exactly n bytes.
QByteArray fixed(const QByteArray& bytes, int n)
{
    // left() goes first so that the padding count below cannot be negative: "AB" at 4 becomes A,
    // B, 0, 0, and a six-byte value loses its last two bytes.
    QByteArray f = bytes.left(n);
    f.append(QByteArray(n - f.size(), '\0'));
    return f;
}

// High byte first; bits above the sixteenth are dropped, so 0x12345 is written as 23 45.
void appendBe16(QByteArray& out, quint32 value)
{
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
}

// High byte first; the whole value can be passed on because appendBe16() masks out the top byte
// again. 0x012345 is written as 01 23 45.
void appendBe24(QByteArray& out, quint32 value)
{
    out.append(char((value >> 16) & 0xFF));
    appendBe16(out, value);
}

// Keeps the low eight bits of the UTF-16 unit, so a character above U+00FF turns into a different
// one: U+0141 becomes 0x41, 'A'.
char low(QChar c)
{
    return char(c.unicode() & 0xFF);
}

QByteArray codeLetters(const RegistrationCode& code)
{
    QByteArray letters;
    letters.append(low(code.char1()));
    letters.append(low(code.char2()));
    letters.append(low(code.char3()));
    return letters;
}

// The numbers have no separators, so their widths are what keeps them apart: ":VR" with 7, 3, 12
// and the letters ABC gives ":VR0070312ABC" and CR.
QByteArray registration(const char* command, quint16 a, quint8 b, quint8 c, const RegistrationCode& code)
{
    return QByteArray(command) + decimal(a, 3) + decimal(b, 2) + decimal(c, 2) + codeLetters(code) + CR;
}

QByteArray expressionRegistration(quint16 a, quint8 b, quint8 c, const RegistrationCode& code, quint8 last)
{
    QByteArray command = text(":XP001");
    // This length counts itself: 1 + 2 for a + 1 for b + 1 for c + 3 letters + 1 closing byte = 9.
    // It must change with the block.
    command.append(char(9));
    appendBe16(command, a);
    command.append(char(b));
    command.append(char(c));
    command.append(codeLetters(code));
    command.append(char(last));
    return command;
}

// ":XP005" CR [length][1][id][flag][time][kind][parameter][0][n] + text;
// the text, when given, is its UTF-8 form and one zero byte.
QByteArray session(int sessionId, bool flag, quint8 time, int kind, quint8 parameter,
                   const QString* textArgument = nullptr)
{
    QByteArray body;
    // A null pointer means no text and leaves the body empty, while an empty string still adds its
    // zero byte, so n is 0 in one case and 1 in the other.
    if (textArgument)
        body = textArgument->toUtf8() + '\0';
    // The length must fit one byte, which leaves 246 bytes for the body, or 245 of text plus the
    // zero. Without this test the cast below would wrap and announce a wrong length.
    if (9 + body.size() > 255)
        return QByteArray();
    QByteArray command = text(":XP005");
    // Counts itself, the eight bytes after it and the body. The text "Hi" has a body of 3, so this
    // byte is 12 and n is 3.
    command.append(char(9 + body.size()));
    command.append(char(1));
    command.append(char(sessionId));
    command.append(char(flag ? 1 : 0));
    command.append(char(time));
    command.append(char(kind));
    command.append(char(parameter));
    command.append(char(0));
    command.append(char(body.size()));
    command.append(body);
    return command;
}

} // namespace

// The top bit marks minutes and the low seven bits hold the amount, so larger times are capped at
// 127: 5 minutes gives 133, 200 seconds gives 127.
quint8 HubCommand::toTimeByte(TimeUnit unit, int time)
{
    const int t = time >= 128 ? 127 : time;
    return quint8(unit == TimeUnit_Minutes ? t + 128 : t);
}

// Packs three fields: options in bits 5 to 7, responses in bits 2 to 4, label style in bits 0 and
// 1. Both counts stop at 6 (192 and 24) so that they stay inside their fields. Four options, two
// responses and upper case give 128 + 8 + 2 = 138.
quint8 HubCommand::toDisplayOptionsByte(int numOptions, int numResponses, DisplayOption display)
{
    const int options = numOptions < 6 ? numOptions * 32 : 192;
    const int responses = numResponses < 6 ? (numResponses & 0x3F) * 4 : 24;
    const int shown = display == DisplayOption_UpperCase ? 2 : display == DisplayOption_LowerCase ? 1 : 0;
    return quint8(options + responses + shown);
}

// Type from bit 5 up, flag in bit 4, length in the low four bits. A type outside the known range
// is sent as 0, and the length is capped at 14, the size of the name field. A type of value 2 with
// the flag and length 20 gives 64 + 16 + 14 = 94.
quint8 HubCommand::toEndUserNamingSessionDisplayOptionsByte(CharacterType type, int maxLength, bool flag)
{
    const int t = type >= CharacterType_Any && type <= CharacterType_AutoCapital ? int(type) * 32 : 0;
    return quint8(t + (flag ? 16 : 0) + qMin(maxLength, 14));
}

// Maps 'A' to '1' and so on up to 'F' to '6'. Everything else, lower-case letters included,
// becomes '0'.
char HubCommand::toLegacyPINChar(quint16 letter)
{
    return letter >= 'A' && letter <= 'F' ? char('1' + (letter - 'A')) : '0';
}

bool HubCommand::isTooLongForSessionCommand(const QString& textArgument)
{
    return textArgument.toUtf8().size() > kMaxSessionTextBytes;
}

QByteArray HubCommand::getInformation() { return text(":GI"); }
QByteArray HubCommand::getNameAndFreeStore() { return text(":GN"); }
QByteArray HubCommand::getEnhancedName() { return text(":GL"); }
QByteArray HubCommand::getDeviceCount(int type) { return ":GD" + hexByte(type) + CR; }
// Type 8 yields the same bytes as getBoardInfo().
QByteArray HubCommand::getRegistrationList(int type) { return ":GR" + hexByte(type) + CR; }
QByteArray HubCommand::getBoardInfo() { return text(":GR08"); }
QByteArray HubCommand::getTouchStatus() { return text(":QT"); }
QByteArray HubCommand::stopSession() { return text(":VE"); }
QByteArray HubCommand::clearHub() { return text(":CS99"); }
QByteArray HubCommand::clearHubOfVotes() { return text(":CS06"); }
QByteArray HubCommand::clearHubOfSlates() { return text(":CS07"); }
QByteArray HubCommand::clearHubOfBoards() { return text(":CS08"); }
QByteArray HubCommand::clearHubOfExpressions() { return text(":CS09"); }
QByteArray HubCommand::clearHubOfPenExpressions() { return text(":CS0D"); }
QByteArray HubCommand::startExpressionNamingSession() { return text(":XP002"); }
QByteArray HubCommand::stopExpressionEndUserNamingSession() { return text(":XP004"); }
QByteArray HubCommand::startVoteNamingSession() { return text(":VN"); }

QByteArray HubCommand::startNuvravotePinNamingSession(int n)
{
    return ":VZ" + decimal(n) + CR;
}

QByteArray HubCommand::removeDevice(const QByteArray& serial)
{
    return ":RD" + serial + CR;
}

// The zero padding stands before the CR: the name "AB" is sent as A, B, 0, 0, CR.
QByteArray HubCommand::nameNuvravote(const QByteArray& serial, const QByteArray& name)
{
    return ":VN" + serial + fixed(name, 4) + CR;
}

QByteArray HubCommand::nameSlate(const QByteArray& serial, const QByteArray& name)
{
    return ":NS" + serial + fixed(name, 10) + CR;
}

QByteArray HubCommand::nameExpression(const QByteArray& address, const QByteArray& name)
{
    QByteArray command = text(":XP003");
    // Counts itself, the 2 address bytes and the 14 name bytes; a change of kExpressionNameBytes
    // has to be carried over here.
    command.append(char(17));
    command.append(fixed(address, 2));
    command.append(fixed(name, kExpressionNameBytes));
    return command;
}

QByteArray HubCommand::startVoteRegistrationSession(quint16 a, quint8 b, quint8 c, const RegistrationCode& code)
{
    return registration(":VR", a, b, c, code);
}

QByteArray HubCommand::startSlateRegistrationSession(quint16 a, quint8 b, quint8 c, const RegistrationCode& code)
{
    return registration(":SR", a, b, c, code);
}

QByteArray HubCommand::startExpressionRegistrationSession(quint16 a, quint8 b, quint8 c,
                                                          const RegistrationCode& code)
{
    return expressionRegistration(a, b, c, code, 0);
}

// Same block as the plain registration, with the naming options in the last byte where that one
// sends 0.
QByteArray HubCommand::startNamingExpressionRegistrationSession(quint16 a, quint8 b, quint8 c,
                                                                const RegistrationCode& code, CharacterType type,
                                                                bool flag, quint8 maxLength)
{
    return expressionRegistration(a, b, c, code, ExpressionRegistrationNamingOptions(type, flag, maxLength));
}

QByteArray HubCommand::startAsyncSession()
{
    return text(":XP00A") + '\0';
}

QByteArray HubCommand::sendAsyncMessage(quint32 address, int message)
{
    QByteArray command = text(":XP00B");
    // Here the length leaves itself out: two address bytes and one message byte. The continuation,
    // file id and backlight commands count the same way, unlike ":XP001", ":XP003" and ":XP005".
    command.append(char(3));
    appendBe16(command, address);
    command.append(char(message));
    return command;
}

QByteArray HubCommand::sendAsyncContinuationMessage(int a, int b, int c, const QByteArray& data)
{
    if (data.size() > kMaxContinuationBytes)
        return QByteArray();
    QByteArray command = text(":XP00C");
    // Covers a, b, c, the inner size byte and the data, so the 251 bytes allowed above bring it to
    // exactly 255.
    command.append(char(data.size() + 4));
    command.append(char(a));
    command.append(char(b));
    command.append(char(c));
    command.append(char(data.size()));
    command.append(data);
    return command;
}

// The flag picks between two different commands; only the ":XP00D" form has a zero byte after its
// CR.
QByteArray HubCommand::startEnhancedGenericSession(bool flag)
{
    return flag ? text(":AE001") : text(":XP00D") + '\0';
}

QByteArray HubCommand::sendGenericAsyncMessage(quint32 address, const QByteArray& data)
{
    if (data.size() > 0xFFFFFF)
        return QByteArray();
    QByteArray command = text(":AE002");
    appendBe16(command, address);
    // Counts the data alone, in three bytes, which is why anything above 0xFFFFFF is refused
    // first.
    appendBe24(command, quint32(data.size()));
    command.append(data);
    return command;
}

QByteArray HubCommand::sendFileIdMessage(quint16 address, quint32 fileId)
{
    QByteArray command = text(":XP00E");
    command.append(char(5));
    appendBe16(command, address);
    appendBe24(command, fileId);
    return command;
}

QByteArray HubCommand::sendFileDataMessage(quint32 fileId, quint16 a, quint16 b, const QByteArray& data)
{
    if (data.size() > kFileDataBytes)
        return QByteArray();
    QByteArray command = text(":XP00F");
    appendBe24(command, fileId);
    appendBe16(command, a);
    appendBe16(command, b);
    // There is no length field: the command is always 64 bytes (7 + 3 + 2 + 2 + 50), and a short
    // last piece is filled with zeros that the command does not tell apart from data.
    command.append(fixed(data, kFileDataBytes));
    return command;
}

QByteArray HubCommand::setExpressionBacklight(quint8 a, quint8 b)
{
    QByteArray command = text(":XP010");
    command.append(char(2));
    command.append(char(a));
    command.append(char(b));
    return command;
}

// The fourth argument of session() is the question kind, numbered 1 to 9 through the builders
// below; it decides what the parameter byte after it carries.
QByteArray HubCommand::startSynchronousMultichoiceSession(int sessionId, int numOptions, int numResponses,
                                                          DisplayOption display, TimeUnit unit, int time)
{
    return session(sessionId, false, toTimeByte(unit, time), 1,
                   toDisplayOptionsByte(numOptions, numResponses, display));
}

QByteArray HubCommand::startSynchronousYesNoSession(int sessionId, bool flag, TimeUnit unit, int time)
{
    return session(sessionId, false, toTimeByte(unit, time), 2, flag ? 1 : 0);
}

QByteArray HubCommand::startSynchronousTrueFalseSession(int sessionId, bool flag, TimeUnit unit, int time)
{
    return session(sessionId, false, toTimeByte(unit, time), 3, flag ? 1 : 0);
}

QByteArray HubCommand::startSynchronousLikertSession(int sessionId, int scale, TimeUnit unit, int time)
{
    return session(sessionId, false, toTimeByte(unit, time), 4, quint8(scale));
}

QByteArray HubCommand::startSynchronousNumericSession(int sessionId, const QString& textArgument,
                                                      int maxResponseSize, TimeUnit unit, int time)
{
    return session(sessionId, false, toTimeByte(unit, time), 5, quint8(maxResponseSize), &textArgument);
}

// The flag goes into the flag byte of the block, which the other session builders leave at 0.
QByteArray HubCommand::startSynchronousTextSession(int sessionId, const QString& textArgument, int maxResponseSize,
                                                   TimeUnit unit, int time, bool flag)
{
    return session(sessionId, flag, toTimeByte(unit, time), 6, quint8(maxResponseSize), &textArgument);
}

QByteArray HubCommand::startSynchronousSortInOrderSession(int sessionId, int numOptions, int numResponses,
                                                          DisplayOption display, TimeUnit unit, int time)
{
    return session(sessionId, false, toTimeByte(unit, time), 7,
                   toDisplayOptionsByte(numOptions, numResponses, display));
}

QByteArray HubCommand::startSynchronousMessageSession(int sessionId, const QString& textArgument, TimeUnit unit,
                                                      int time)
{
    return session(sessionId, false, toTimeByte(unit, time), 8, 0, &textArgument);
}

QByteArray HubCommand::startExpressionEnduserNamingSession(int sessionId, CharacterType type, int maxLength,
                                                           bool flag)
{
    return session(sessionId, false, 0, 9, toEndUserNamingSessionDisplayOptionsByte(type, maxLength, flag));
}

QByteArray HubCommand::configureLegacyHub() { return text(":VT"); }
QByteArray HubCommand::voteRegistration() { return text(":VR"); }

QByteArray HubCommand::enableLegacyVote(quint64 serial)
{
    return ":VI" + DeviceSerialNumberToString(serial).toLatin1() + CR;
}

QByteArray HubCommand::unregisterLegacyVote(quint64 serial)
{
    return ":RD" + DeviceSerialNumberToString(serial).toLatin1() + CR;
}

QByteArray HubCommand::clearHubOfLegacyVotes() { return text(":VO"); }
QByteArray HubCommand::startLegacyVoteTestSession() { return text(":VB"); }
// Channels are sent without padding, so 7 gives ":VY7", whereas the board id below is padded to
// ":UR07".
QByteArray HubCommand::setLegacyVoteChannel(quint8 channel) { return ":VY" + decimal(channel) + CR; }
QByteArray HubCommand::setLegacySlateChannel(quint8 channel) { return ":AY" + decimal(channel) + CR; }
QByteArray HubCommand::setLegacyBoardID(quint8 id) { return ":UR" + decimal(id, 2) + CR; }
QByteArray HubCommand::startLegacySlateSession() { return text(":AT1"); }
QByteArray HubCommand::startLegacySlateRegistration() { return text(":AR"); }
QByteArray HubCommand::stopLegacySlateRegistration() { return text(":AO"); }
QByteArray HubCommand::turnOffLegacySlates() { return text(":AE"); }

QByteArray HubCommand::turnOnLegacySlate(quint8 n, const QString& textArgument)
{
    // right(2) keeps the number at two digits so that the text starts at a fixed place; 105 is
    // sent as "05".
    return ":AB" + decimal(n, 2).right(2) + textArgument.toLatin1() + CR;
}

// With a = 5, b = 3 and the letters A, C, F the command is ":AP053136" and CR: "05", then "3"
// unpadded, then one digit for each letter.
QByteArray HubCommand::startLegacySlatePINRegistration(quint8 a, int b, const RegistrationCode& code)
{
    QByteArray command = ":AP" + decimal(a, 2) + decimal(b);
    command.append(toLegacyPINChar(code.char1().unicode()));
    command.append(toLegacyPINChar(code.char2().unicode()));
    command.append(toLegacyPINChar(code.char3().unicode()));
    return command + CR;
}

} // namespace Nuvrasystem
