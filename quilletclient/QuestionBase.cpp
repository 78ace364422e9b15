/*
 * Builds a question with an id from RANDSTRING::Generate(8), the mode "Poll", and feedback and
 * card objects that are its children. A prior answer is stored in the feedback object first, then
 * the retries are set. Without a feedback object the answer is dropped.
 */
#include "QuestionBase.h"

#include "QuestionFeedback.h"
#include "SockJSConnector.h"

namespace Quillet {

QuestionBase::QuestionBase(QObject* parent)
    : QObject(parent),
      type(QStringLiteral("")),
      m_id(RANDSTRING::Generate(8)),
      m_questionSetMode(QStringLiteral("Poll")),
      m_feedBack(new QuestionFeedback(this)),
      m_instructions(QStringLiteral("")),
      m_passage(QStringLiteral("")),
      m_card(new QObject(this)),
      m_hint(QStringLiteral(""))
{
}

QString QuestionBase::getType() const
{
    return type;
}

void QuestionBase::inferOrdinalType()
{
}

void QuestionBase::setPriorAnswer(QString answer)
{
    if (!m_feedBack)
        return;
    m_feedBack->setanswer(answer);
    configurePriorAnswer();
}

void QuestionBase::configurePriorAnswer()
{
    if (m_feedBack)
        m_feedBack->setnumberOfRetriesRemaining(99);
}

QObject* QuestionBase::feedBack() const
{
    return m_feedBack;
}

void QuestionBase::setfeedBack(QObject* value)
{
    // The object replaced here is not deleted.
    m_feedBack = qobject_cast<QuestionFeedback*>(value);
}

} // namespace Quillet
