// A self-paced question session with the expression devices of one hub. The
// devices ask for the session parameters and then for one question at a
// time; each request is answered with a small message to that device, and
// each answer comes back typed, through a callback or a signal. Simulation
// plays every expression device of the hub on 1000 ms single-shot timers.
#pragma once

#include "SessionOptions.h"
#include "TrueFalseQuestion.h"
#include "YesNoQuestion.h"

#include <QBitArray>
#include <QByteArray>
#include <QFlags>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <mutex>

namespace Nuvrasystem {

class EnhancedQuestion;
class Hub;

class EnhancedQuestionSession : public QObject {
    Q_OBJECT
public:
    enum MessageControlFlag { MessageControlFlag_1 = 1, MessageControlFlag_2 = 2, MessageControlFlag_4 = 4 };
    Q_DECLARE_FLAGS(MessageControlFlags, MessageControlFlag)

    struct DeviceQuestionInfo {
        int questionType = 0;
        quint16 questionNumber = 0;
        DisplayOption displayOption = DisplayOption_Digits;
        bool mathAllowed = false;
    };

    struct TimerInfo {
        quint32 uid = 0;
        int kind = 0;   // 1 deliver an answer, 2 request a question, 3 session start
        int questionType = 0;
    };

    struct CallbacksInfo {
        void (*getSessionParameters)(EnhancedQuestionSession*, quint32 uid, int localeId, void* userData) = nullptr;
        void (*getQuestion)(EnhancedQuestionSession*, quint32 uid, int questionNumber, void* userData) = nullptr;
        void (*deviceShutDown)(EnhancedQuestionSession*, quint32 uid, void* userData) = nullptr;
        void (*multichoiceAnswer)(EnhancedQuestionSession*, quint32 uid, int questionNumber, const QString& answer,
                                  void* userData) = nullptr;
        void (*yesNoAnswer)(EnhancedQuestionSession*, quint32 uid, int questionNumber, YesNoQuestion::Answer answer,
                            void* userData) = nullptr;
        void (*trueFalseAnswer)(EnhancedQuestionSession*, quint32 uid, int questionNumber,
                                TrueFalseQuestion::Answer answer, void* userData) = nullptr;
        void (*likertAnswer)(EnhancedQuestionSession*, quint32 uid, int questionNumber, int value,
                             void* userData) = nullptr;
        void (*numericAnswer)(EnhancedQuestionSession*, quint32 uid, int questionNumber, const QString& answer,
                              void* userData) = nullptr;
        void (*textAnswer)(EnhancedQuestionSession*, quint32 uid, int questionNumber, const QString& answer,
                           void* userData, bool isValid) = nullptr;
        void (*sortInOrderAnswer)(EnhancedQuestionSession*, quint32 uid, int questionNumber, const QString& order,
                                  void* userData) = nullptr;
        void* userData = nullptr;
    };

    // The bit set is copied through 32 bytes: a longer one is refused.
    static constexpr int kMaxQuestionBits = 256;
    static constexpr int kSimulationStepMs = 1000;

    explicit EnhancedQuestionSession(Hub* hub);
    ~EnhancedQuestionSession() override;

    virtual bool startSession(bool simulate);
    virtual bool sendQuestion(quint32 uid, const EnhancedQuestion* question);
    virtual bool sendSessionParameters(quint32 uid, int totalQuestions, int startingQuestionNumber, bool navigation,
                                       const QBitArray& questionBits, int trailingValue);
    virtual bool sendMessage(quint32 uid, MessageControlFlags flags, const QString& text);
    virtual bool sendPopUpMessage(quint32 uid, bool flag, const QString& text);
    virtual bool sendNoMoreQuestionsNotification(quint32 uid, const QString& text);
    virtual bool useExpressionV2LatexFormat() const;

    bool stopSession();
    void setCallbacks(CallbacksInfo callbacks);
    void setDefaultSessionParameters(int totalQuestions, int startingQuestionNumber, bool navigation,
                                     QBitArray questionBits, int trailingValue);
    void useDefaultSessionParameters(bool use);
    bool isStarted() const { return m_started; }
    Hub* hub() const { return m_hub; }

    static void getMsgCallback(Hub* hub, quint32 uid, const QByteArray& data, void*);
    static void responseCallback(Hub* hub, quint32 uid, const QByteArray& data, void*, bool expressionV2Latex);
    static quint8 toMCDisplayOptionsByte(int options, int responses, DisplayOption display);
    static quint8 toSCDisplayOptionsByte(bool flag);
    static QString translateToMultichoiceResponse(const QByteArray& data, DisplayOption display);
    static YesNoQuestion::Answer translateToYesNoResponse(const QByteArray& data);
    static TrueFalseQuestion::Answer translateToTrueFalseResponse(const QByteArray& data);
    static void translateToNumericResponse(QString& answer);
    // The question text of a record as the server-backed sessions read it:
    // line 0 is the question; option text i is what follows the first ':' of
    // line i + 1, empty for a line without one.
    static QString splitQuestionText(const QString& text, QStringList* optionTexts);
    // The label of option index: "A".., "a".. or "1"..; empty for any other display option.
    static QString optionLabel(DisplayOption display, int index);
    // An answer text of a server or a learner as a radio device's answer bytes
    // of that question kind, for handleAnswer.
    static QByteArray answerTextToDeviceBytes(int questionType, const QString& answer);
    // Empty when the bit set is longer than kMaxQuestionBits.
    static QByteArray questionSessionStartMessage(int totalQuestions, int startingQuestionNumber, bool navigation,
                                                  const QBitArray& questionBits, int trailingValue);
    static QByteArray questionInformationMessage(int type, int questionNumber, const QString& text, bool f1, bool f2,
                                                 bool f3, bool f4, const QString& answer, quint8 optionsByte);
    // For tests: the simulation's step; 0 restores 1000 ms.
    static void setSimulationStepMs(int ms);

signals:
    void getSessionParameters(Nuvrasystem::EnhancedQuestionSession* pEnhancedSession, quint32 uid, int localeId);
    void getQuestion(Nuvrasystem::EnhancedQuestionSession* pEnhancedSession, quint32 uid, int questionNumber);
    void multichoiceAnswer(Nuvrasystem::EnhancedQuestionSession* pEnhancedSession, quint32 uid, int questionNumber,
                           QString answer);
    void yesNoAnswer(Nuvrasystem::EnhancedQuestionSession* pEnhancedSession, quint32 uid, int questionNumber,
                     Nuvrasystem::YesNoQuestion::Answer answer);
    void trueFalseAnswer(Nuvrasystem::EnhancedQuestionSession* pEnhancedSession, quint32 uid, int questionNumber,
                         Nuvrasystem::TrueFalseQuestion::Answer answer);
    void likertAnswer(Nuvrasystem::EnhancedQuestionSession* pEnhancedSession, quint32 uid, int questionNumber,
                      int likertValue);
    void numericAnswer(Nuvrasystem::EnhancedQuestionSession* pEnhancedSession, quint32 uid, int questionNumber,
                       QString answer);
    void textAnswer(Nuvrasystem::EnhancedQuestionSession* pEnhancedSession, quint32 uid, int questionNumber,
                    QString answer, bool bIsValid);
    void sortInOrderAnswer(Nuvrasystem::EnhancedQuestionSession* pEnhancedSession, quint32 uid, int questionNumber,
                           QString answer);
    void deviceShutDown(Nuvrasystem::EnhancedQuestionSession* pEnhancedSession, quint32 uid);

protected:
    void timerEvent(QTimerEvent* event) override;
    void handleRequest(quint32 uid, const QByteArray& data);
    // A device's request through its callback when registered, else its signal.
    void requestSessionParameters(quint32 uid, int localeId);
    // The parameter request, locale 1, of every device of the hub, in list order.
    void requestSessionParametersOfEveryDevice();
    void requestQuestion(quint32 uid, int questionNumber);
    void notifyDeviceShutdown(quint32 uid);
    void handleAnswer(quint32 uid, const QByteArray& data, bool expressionV2Latex);
    void startSimulationTimer(quint32 uid, int kind, int questionType = 0);
    void simulateAnswer(quint32 uid, int questionType);
    void killSimulationTimers();

    Hub* m_hub;
    QHash<quint32, DeviceQuestionInfo*> m_questions;   // under m_questionsMutex
    std::mutex m_questionsMutex;
    CallbacksInfo m_callbacks;
    int m_defaultTotalQuestions = 0;
    int m_defaultStartingQuestionNumber = 0;
    bool m_defaultNavigation = false;
    QBitArray m_defaultQuestionBits;
    int m_defaultTrailingValue = 0;
    bool m_started = false;
    bool m_useDefaultParameters = false;
    bool m_simulate = false;
    QHash<int, TimerInfo*> m_timers;
};

} // namespace Nuvrasystem

Q_DECLARE_OPERATORS_FOR_FLAGS(Nuvrasystem::EnhancedQuestionSession::MessageControlFlags)
