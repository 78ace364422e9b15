// The enhanced question session of the cloud hub: an assessment of the live
// session, one question at a time to the learner a uid stands for, whose
// answers go back through the base session's answer handling. Formulas
// travel to the learner devices inside a span of the embedded-LaTeX class.
#pragma once

#include "EnhancedQuestionSession.h"
#include "PresenterClient.h"

#include <QMap>
#include <QPointer>
#include <QString>

class PresenterAssessment;
class PresenterCollab;

namespace Quillet {
class AssessmentOptions;
class QuestionBase;
} // namespace Quillet

namespace Nuvrasystem {

class VirtualQuilletHub;

class QuilletEnhancedQuestionSession : public EnhancedQuestionSession {
    Q_OBJECT
public:
    static const QString kSpanOpener;
    static const QString kSpanCloser;

    QuilletEnhancedQuestionSession(VirtualQuilletHub* hub, PresenterCollab* channel);
    ~QuilletEnhancedQuestionSession() override;

    bool startSession(bool simulate) override;
    bool sendQuestion(quint32 uid, const EnhancedQuestion* question) override;
    bool sendSessionParameters(quint32 uid, int totalQuestions, int startingQuestionNumber, bool navigation,
                               const QBitArray& questionBits, int trailingValue) override;
    bool sendMessage(quint32 uid, MessageControlFlags flags, const QString& text) override;
    bool sendPopUpMessage(quint32 uid, bool dismissible, const QString& text) override;
    bool sendNoMoreQuestionsNotification(quint32 uid, const QString& text) override;
    bool useExpressionV2LatexFormat() const override;

    // A learner's answer as a radio device's answer bytes.
    void processResponse(Hub* hub, quint32 uid, const QString& response, void* userData);
    static QByteArray responseBytes(int questionType, const QString& response);
    void stopQuilletAssessment();
    using EnhancedQuestionSession::notifyDeviceShutdown;
    using EnhancedQuestionSession::requestQuestion;
    QString getTokenForSerial(quint32 uid) const;
    // After a reconnection: the new channel, a new assessment, the pending options kept.
    void rebind(PresenterCollab* channel);
    PresenterCollab* channel() const { return m_channel; }

    // Every <LaTeX> marker becomes the span opener, every </LaTeX> the closer.
    static QString convertToQuilletLatex(QString text);
    // A text without the span opener or MathML, wrapped in one span.
    static QString encodeAsQuilletLatex(const QString& text);
    // The LaTeX of the first span; the text unchanged without one.
    static QString extractQuilletLatex(const QString& text);
    // The cloud question of a record; null when its checks fail.
    Quillet::QuestionBase* buildQuestion(const EnhancedQuestion* record, DeviceQuestionInfo* info);

public slots:
    void onLearnerJoin(Quillet::Learner learner);
    void onLearnerUnregister(QString userToken);
    void onlearnerGetQuestion(QString userToken, int questionNumber);

private:
    void bind(PresenterCollab* channel);
    VirtualQuilletHub* quilletHub() const;

    QPointer<PresenterCollab> m_channel;
    PresenterAssessment* m_assessment = nullptr;
    QMap<QString, Quillet::AssessmentOptions*> m_pendingOptions;
};

} // namespace Nuvrasystem
