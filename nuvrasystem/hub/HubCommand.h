// Builders of the hub commands: ":" + two letters + arguments + CR, some
// followed by a raw byte block. Every builder is a pure function; a builder
// whose arguments do not fit its length fields returns an empty command,
// which callers treat as a failure.
#pragma once

#include "RegistrationCode.h"
#include "SessionOptions.h"

#include <QByteArray>
#include <QString>

namespace Nuvrasystem {

// Has only static members and no state, so it needs no instance and calls do not depend on each
// other.
class HubCommand {
public:
    // Measured in UTF-8 bytes without the closing zero: 24 two-byte letters fit, 25 do not. The
    // session builders do not apply it themselves, so a caller that needs this limit has to ask
    // isTooLongForSessionCommand() first.
    static constexpr int kMaxSessionTextBytes = 48;
    // The largest data size whose length byte, data plus four header bytes, still fits in 255.
    static constexpr int kMaxContinuationBytes = 251;
    // Size of the data field in each file data command; 120 bytes need three commands, the last
    // with 20 bytes of data and 30 of padding.
    static constexpr int kFileDataBytes = 50;
    // Longer names are cut at this byte, which can split a multi-byte character.
    static constexpr int kExpressionNameBytes = 14;

    // Coded bytes.
    static quint8 toTimeByte(TimeUnit unit, int time);
    static quint8 toDisplayOptionsByte(int numOptions, int numResponses, DisplayOption display);
    static quint8 toEndUserNamingSessionDisplayOptionsByte(CharacterType type, int maxLength, bool flag);
    static char toLegacyPINChar(quint16 letter);
    // True when the text's UTF-8 form is longer than 48 bytes.
    static bool isTooLongForSessionCommand(const QString& text);

    // 2.4 GHz hub.
    static QByteArray getInformation();
    static QByteArray getNameAndFreeStore();
    static QByteArray getEnhancedName();
    // Only the low eight bits of the type reach the command, as two hexadecimal digits.
    static QByteArray getDeviceCount(int type);
    static QByteArray getRegistrationList(int type);
    static QByteArray getBoardInfo();
    static QByteArray getTouchStatus();
    static QByteArray stopSession();
    static QByteArray clearHub();
    static QByteArray clearHubOfVotes();
    static QByteArray clearHubOfSlates();
    static QByteArray clearHubOfBoards();
    static QByteArray clearHubOfExpressions();
    static QByteArray clearHubOfPenExpressions();
    static QByteArray startExpressionNamingSession();
    static QByteArray stopExpressionEndUserNamingSession();
    static QByteArray startVoteNamingSession();
    static QByteArray startNuvravotePinNamingSession(int n);
    // The serial is inserted as given, so it must already be in the form the command needs.
    static QByteArray removeDevice(const QByteArray& serial);
    static QByteArray nameNuvravote(const QByteArray& serial, const QByteArray& name);
    static QByteArray nameSlate(const QByteArray& serial, const QByteArray& name);
    // The address is raw bytes, cut or zero-filled to two, not a number written as text.
    static QByteArray nameExpression(const QByteArray& address, const QByteArray& name);
    // Keep a below 1000 and b and c below 100, since wider values shift the fields after them.
    static QByteArray startVoteRegistrationSession(quint16 a, quint8 b, quint8 c, const RegistrationCode& code);
    static QByteArray startSlateRegistrationSession(quint16 a, quint8 b, quint8 c, const RegistrationCode& code);
    static QByteArray startExpressionRegistrationSession(quint16 a, quint8 b, quint8 c,
                                                         const RegistrationCode& code);
    static QByteArray startNamingExpressionRegistrationSession(quint16 a, quint8 b, quint8 c,
                                                               const RegistrationCode& code, CharacterType type,
                                                               bool flag, quint8 maxLength);
    static QByteArray startAsyncSession();
    // Only the low 16 bits of the address and the low 8 bits of the message are sent.
    static QByteArray sendAsyncMessage(quint32 address, int message);
    // Returns an empty command when data is longer than kMaxContinuationBytes.
    static QByteArray sendAsyncContinuationMessage(int a, int b, int c, const QByteArray& data);
    static QByteArray startEnhancedGenericSession(bool flag);
    static QByteArray sendGenericAsyncMessage(quint32 address, const QByteArray& data);
    // The id is sent in 24 bits, so ids that differ only above them look the same.
    static QByteArray sendFileIdMessage(quint16 address, quint32 fileId);
    // More than kFileDataBytes of data gives an empty command; callers split larger content and
    // pass one piece per call.
    static QByteArray sendFileDataMessage(quint32 fileId, quint16 a, quint16 b, const QByteArray& data);
    static QByteArray setExpressionBacklight(quint8 a, quint8 b);

    // Question and naming sessions of the 2.4 GHz hub (":XP005" + block).
    static QByteArray startSynchronousMultichoiceSession(int sessionId, int numOptions, int numResponses,
                                                         DisplayOption display, TimeUnit unit, int time);
    // The flag travels in the parameter byte as 1 or 0.
    static QByteArray startSynchronousYesNoSession(int sessionId, bool flag, TimeUnit unit, int time);
    static QByteArray startSynchronousTrueFalseSession(int sessionId, bool flag, TimeUnit unit, int time);
    static QByteArray startSynchronousLikertSession(int sessionId, int scale, TimeUnit unit, int time);
    // Text above 245 UTF-8 bytes gives an empty command, and the same holds for the text and
    // message sessions. Only the low byte of maxResponseSize is sent.
    static QByteArray startSynchronousNumericSession(int sessionId, const QString& text, int maxResponseSize,
                                                     TimeUnit unit, int time);
    static QByteArray startSynchronousTextSession(int sessionId, const QString& text, int maxResponseSize,
                                                  TimeUnit unit, int time, bool flag);
    static QByteArray startSynchronousSortInOrderSession(int sessionId, int numOptions, int numResponses,
                                                         DisplayOption display, TimeUnit unit, int time);
    static QByteArray startSynchronousMessageSession(int sessionId, const QString& text, TimeUnit unit, int time);
    // Takes no time argument and sends 0 in the time byte.
    static QByteArray startExpressionEnduserNamingSession(int sessionId, CharacterType type, int maxLength,
                                                          bool flag);

    // First-generation hub.
    static QByteArray configureLegacyHub();
    // The bare ":VR", without the numbers and letters that startVoteRegistrationSession() adds.
    static QByteArray voteRegistration();
    static QByteArray enableLegacyVote(quint64 serial);
    static QByteArray unregisterLegacyVote(quint64 serial);
    static QByteArray clearHubOfLegacyVotes();
    static QByteArray startLegacyVoteTestSession();
    static QByteArray setLegacyVoteChannel(quint8 channel);
    static QByteArray setLegacySlateChannel(quint8 channel);
    static QByteArray setLegacyBoardID(quint8 id);
    static QByteArray startLegacySlateSession();
    static QByteArray startLegacySlateRegistration();
    static QByteArray stopLegacySlateRegistration();
    static QByteArray turnOffLegacySlates();
    // The text is sent as Latin-1, so characters outside that set are lost, and its length is not
    // limited here.
    static QByteArray turnOnLegacySlate(quint8 n, const QString& text);
    // Letters of the code outside 'A' to 'F' all become '0', so different codes can give the same
    // command.
    static QByteArray startLegacySlatePINRegistration(quint8 a, int b, const RegistrationCode& code);
};

} // namespace Nuvrasystem
