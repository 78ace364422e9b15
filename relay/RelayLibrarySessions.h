// What the relay needs of the response-system library's session facades
// and enhanced question sessions, in the smallest form: registration,
// teacher naming, the enhanced session of a hub and its question records.
// The registration and naming facades drive the 2.4 GHz hub's own
// operations; a hub has no enhanced session until the library gives one.
#pragma once

#include "Device.h"
#include "Hub.h"
#include "RegistrationCode.h"
#include "SessionOptions.h"

#include <QBitArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace Nuvrasystem {
class NuvraSystem;
class TwoPointFourGHzHub;
}

// One enhanced question as the relay hands it to a session.
struct RelayQuestionRecord {
    enum Kind { Multichoice = 1, YesNo = 2, TrueFalse = 3, Likert = 4, Numeric = 5, Text = 6, SortInOrder = 7 };
    Kind kind = Multichoice;
    int questionNumber = 0;
    QString text;
    bool showQuestionNumber = false;
    bool deviceFlagBit2 = false;
    bool deviceFlagBit1 = false;
    bool mathAnswer = false;
    int numberOfOptions = 0;     // choice kinds
    int numberOfResponses = 0;   // choice kinds
    int displayOption = 0;       // choice kinds
    bool dontKnowOption = false; // yes/no, true/false
    int scaleValue = 0;          // Likert
    int maxResponseSize = 0;     // numeric, text
    int correctValue = 0;        // yes/no, true/false, Likert
    QString correctAnswer;       // choice kinds, numeric, text
};

// The enhanced question session of one hub, owned by its hub.
class RelayEnhancedSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool startSession(bool simulate) = 0;
    virtual bool stopSession() = 0;
    virtual bool sendQuestion(uint uid, const RelayQuestionRecord& question) = 0;
    virtual bool sendSessionParameters(uint uid, int count, int start, bool navigation, const QBitArray& questions,
                                       int last) = 0;
    virtual bool sendMessage(uint uid, int flags, const QString& text) = 0;
    virtual bool sendPopUpMessage(uint uid, bool dismissable, const QString& text) = 0;
    virtual bool sendNoMoreQuestionsNotification(uint uid, const QString& text) = 0;

signals:
    void getSessionParameters(RelayEnhancedSession* session, quint32 uid, int locale);
    void getQuestion(RelayEnhancedSession* session, quint32 uid, int question);
    void multichoiceAnswer(RelayEnhancedSession* session, quint32 uid, int question, QString answer);
    void yesNoAnswer(RelayEnhancedSession* session, quint32 uid, int question, int answer);
    void trueFalseAnswer(RelayEnhancedSession* session, quint32 uid, int question, int answer);
    void likertAnswer(RelayEnhancedSession* session, quint32 uid, int question, int value);
    void numericAnswer(RelayEnhancedSession* session, quint32 uid, int question, QString answer);
    void textAnswer(RelayEnhancedSession* session, quint32 uid, int question, QString answer, bool valid);
    void sortInOrderAnswer(RelayEnhancedSession* session, quint32 uid, int question, QString answer);
    void deviceShutDown(RelayEnhancedSession* session, quint32 uid);
};

// Registration and removal on one 2.4 GHz hub.
class RelayRegistrationSession : public QObject {
    Q_OBJECT
public:
    explicit RelayRegistrationSession(Nuvrasystem::TwoPointFourGHzHub* hub);
    bool startExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                            const Nuvrasystem::RegistrationCode& code);
    bool startNamingExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                  const Nuvrasystem::RegistrationCode& code,
                                                  Nuvrasystem::CharacterType type, bool forceLength,
                                                  quint8 maxNameLength);
    bool stopExpressionRegistrationSession();
    bool clearHubOfExpressions();
    bool removeSlate(quint32 uid);
    bool removeNuvravote(quint32 uid);
    bool removeNuvraexpression(quint32 uid);

signals:
    void expressionDeviceRegistered(QString name, quint32 uid, Nuvrasystem::Device::SubType subType);

private:
    QPointer<Nuvrasystem::TwoPointFourGHzHub> hub_;
};

// Teacher naming on one 2.4 GHz hub.
class RelayNamingSession : public QObject {
    Q_OBJECT
public:
    explicit RelayNamingSession(Nuvrasystem::TwoPointFourGHzHub* hub);
    bool startExpressionNamingSession();
    bool stopExpressionNamingSession();
    bool nameExpression(quint32 uid, const QString& name);

signals:
    void expressionDeviceNamed(QString name, quint32 uid);

private:
    QPointer<Nuvrasystem::TwoPointFourGHzHub> hub_;
};

// The library's calls that open and close the sessions: at most one of each
// kind is open; null when one is, or when no 2.4 GHz hub has that handle.
namespace relaysessions {
RelayRegistrationSession* startRegistrationSession(Nuvrasystem::NuvraSystem* system, int hubHandle);
void stopRegistrationSession();
RelayNamingSession* startNamingSession(Nuvrasystem::NuvraSystem* system, int hubHandle);
void stopNamingSession();
// The hub's enhanced question session, or null. Tests give hubs sessions.
RelayEnhancedSession* enhancedSessionOf(Nuvrasystem::Hub* hub);
void setEnhancedSessionProvider(std::function<RelayEnhancedSession*(Nuvrasystem::Hub*)> provider);
}  // namespace relaysessions
