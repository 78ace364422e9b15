/*
 * Wraps assessment actions in collaboration messages and publishes them on a channel it borrows.
 * One token, made in the constructor, identifies the assessment from start to stop. The methods
 * taking a learner id get their address from targetAddress, and the learners' question requests
 * come back through a signal passed on from the channel's message handler.
 */
#include "PresenterAssessment.h"

#include "AssessmentOptions.h"
#include "CollaborationMessageHandler.h"
#include "PresenterCollab.h"
#include "QuestionBase.h"
#include "QuilletCollabMessage.h"

#include <QUuid>
#include <QVariantMap>

PresenterAssessment::PresenterAssessment(QObject* parent, PresenterCollab* collab_)
    : QObject(parent),
      collab(collab_),
      assessmentToken(QUuid::createUuid().toString().remove(QLatin1Char('{')).remove(QLatin1Char('}')))
{
    // Connects signal to signal, so a request reaches this object's listeners directly. The
    // channel and its handler must exist by now.
    connect(collab->messageHandler, &CollaborationMessageHandler::learnerGetQuestion, this,
            &PresenterAssessment::learnerGetQuestion);
}

QString PresenterAssessment::targetAddress(const QString& learnerId) const
{
    // An empty id addresses the whole session; with session "S" and learner "42" the address is
    // "S.user.42".
    if (learnerId.isEmpty())
        return collab->sessionToken;
    return collab->sessionToken + QStringLiteral(".user.") + learnerId;
}

bool PresenterAssessment::start(QString learnerId, Quillet::AssessmentOptions* options)
{
    // Options without a token receive this object's, the one stop() sends. The caller's object is
    // changed by this.
    if (options->assessmentToken().isEmpty())
        options->setassessmentToken(assessmentToken);
    Quillet::QuilletCollabMessage message(this);
    message.settype(QStringLiteral("assessmentStart"));
    message.setdataobject(options);
    collab->publishMessage(targetAddress(learnerId), &message);
    return true;
}

void PresenterAssessment::stop()
{
    Quillet::QuilletCollabMessage message(this);
    message.settype(QStringLiteral("assessmentStop"));
    message.setdata(QVariantMap{{QStringLiteral("assessmentToken"), assessmentToken}});
    collab->publishMessage(collab->sessionToken, &message);
}

void PresenterAssessment::pause()
{
    collab->pausePoll();
}

void PresenterAssessment::resume()
{
    collab->resumePoll();
}

bool PresenterAssessment::sendQuestion(QString learnerId, Quillet::QuestionBase* question)
{
    // Both calls alter the caller's question and must come before sending, so that the message
    // carries the mode and the ordinal type.
    question->setquestionSetMode(QStringLiteral("Assessment"));
    question->inferOrdinalType();
    collab->sendQuestion(targetAddress(learnerId), question);
    return true;
}

void PresenterAssessment::sendMessage(QString learnerId, QString text, bool dismissible, bool review)
{
    QVariantMap data{{QStringLiteral("text"), text}};
    Quillet::QuilletCollabMessage message(this);
    // A review message carries showNavigation and leaves the dismissible argument out.
    if (review) {
        message.settype(QStringLiteral("questionSetReview"));
        data.insert(QStringLiteral("showNavigation"), true);
    } else {
        message.settype(QStringLiteral("dialogShow"));
        data.insert(QStringLiteral("isDismissible"), dismissible);
    }
    message.setdata(data);
    collab->publishMessage(targetAddress(learnerId), &message);
}
