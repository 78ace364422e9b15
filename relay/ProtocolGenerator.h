// Text packets of the relay: type word, time stamp, then the fields, each
// after a comma. Escaped text fields carry U+001F in place of each comma.
#pragma once

#include "RelayTypes.h"

#include <QList>
#include <QString>

#include <functional>

// Everything is static, so no instance is needed. The packet methods return a finished string and
// have no other effect; with a fixed clock the same arguments give the same text. Changing a
// field's place or a type word changes what the receiver has to read.
class ProtocolGenerator {
public:
    ProtocolGenerator() = default;

    // Milliseconds since the epoch; tests set a fixed clock (an empty
    // function restores the system's).
    static void setClock(std::function<qint64()> clock);

    // Does not use the clock, so it is the same text on each call.
    static QString keepAlive();
    // Both counts are int, so swapped arguments compile unnoticed: pass pens first, here and in
    // the other methods that take both.
    static QString penAndTouchCount(int pens, int touches);
    static QString erasesCount(int erases);
    static QString hubConnected();
    static QString boardDisconnected(int pens, int touches);
    static QString hubCount(int hubs);
    // The one packet with a field between its type word and its time stamp.
    static QString pen(const PenData& pen);
    static QString touch(const QList<TouchData>& contacts);
    static QString eraser(const QList<EraserData>& contacts);
    static QString enhancedSessionGetSessionParameters(quint32 sessionKey, quint32 uid, int locale);
    static QString enhancedSessionGetQuestion(quint32 sessionKey, quint32 uid, int question);
    // Pass answers unescaped; the method replaces the commas itself. This holds for the other text
    // answers and for names too.
    static QString enhancedSessionMultichoiceAnswer(quint32 sessionKey, quint32 uid, int question,
                                                    const QString& answer);
    static QString enhancedSessionYesNoAnswer(quint32 sessionKey, quint32 uid, int question, int answer);
    static QString enhancedSessionTrueFalseAnswer(quint32 sessionKey, quint32 uid, int question, int answer);
    static QString enhancedSessionLikertAnswer(quint32 sessionKey, quint32 uid, int question, int answer);
    static QString enhancedSessionNumericAnswer(quint32 sessionKey, quint32 uid, int question,
                                                const QString& answer);
    // valid is sent along as a flag and does not change how the answer is written.
    static QString enhancedSessionTextAnswer(quint32 sessionKey, quint32 uid, int question, const QString& answer,
                                             bool valid);
    static QString enhancedSessionSortInOrderAnswer(quint32 sessionKey, quint32 uid, int question,
                                                    const QString& answer);
    static QString enhancedSessionDeviceShutDown(quint32 sessionKey, quint32 uid);
    static QString hubState(quint32 state);
    static QString enhancedSessionID(quint32 sessionKey);
    static QString resetHubSessionResult(quint32 result);
    static QString registrationComplete(quint32 registered);
    static QString namingSessionStatus(quint32 status);
    static QString expressionName(quint32 uid, const QString& name);
    static QString expressionDeviceRegistered(const QString& name, quint32 uid, quint32 subType, quint32 registered);
    static QString removeNuvraDevice(quint32 uid, unsigned char type, bool removed);
    static QString questionSession(bool inProgress);
    static QString questionResponse(const QuestionResponseData& response);
    // With no devices the packet is still made, holding only type word and time.
    static QString questionDevices(const QList<QuestionDevice>& devices);
    // Joins the fields of boardCapabilities and questionCapabilities under one type word and one
    // time stamp.
    static QString allCapabilities(int pens, int touches, const QuestionCapabilities& capabilities);
    static QString boardCapabilities(int pens, int touches);
    static QString questionCapabilities(const QuestionCapabilities& capabilities);
    static QString error(NuvraRelayErrorType type);
    static QString information(NuvraRelayInformationType type);

    // A text field with its commas replaced by U+001F.
    static QString escaped(QString text);
    // A piece for other packets, without type word or time; it begins with a comma so that it can
    // be appended as it is.
    static QString capabilityText(const QuestionCapabilities& capabilities);
};
