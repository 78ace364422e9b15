// Assessment mode on a live session channel: start and stop with the
// assessment's settings, questions and text messages to the learners, and
// the learners' question requests.
#pragma once

#include "QuilletExport.h"

#include <QObject>
#include <QString>

class PresenterCollab;

namespace Quillet {
class AssessmentOptions;
class QuestionBase;
} // namespace Quillet

class QUILLET_EXPORT PresenterAssessment : public QObject {
    Q_OBJECT
public:
    // The channel is not owned and must outlive the assessment.
    PresenterAssessment(QObject* parent, PresenterCollab* collab);

    bool start(QString learnerId, Quillet::AssessmentOptions* options);
    bool start(Quillet::AssessmentOptions* options) { return start(QString(), options); }
    void stop();
    void pause();
    void resume();
    bool sendQuestion(QString learnerId, Quillet::QuestionBase* question);
    void sendMessage(QString learnerId, QString text, bool dismissible, bool review);
    void sendMessage(QString text, bool dismissible, bool review) { sendMessage(QString(), text, dismissible, review); }

    QString token() const { return assessmentToken; }

signals:
    void learnerGetQuestion(QString id, int questionId);

private:
    QString targetAddress(const QString& learnerId) const;

    PresenterCollab* collab;
    QString assessmentToken;
};
