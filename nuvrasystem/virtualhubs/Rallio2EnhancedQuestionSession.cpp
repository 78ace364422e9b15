#include "Rallio2EnhancedQuestionSession.h"

#include "EnhancedQuestion.h"
#include "Rallio_hub.h"

namespace Nuvrasystem {

Rallio2EnhancedQuestionSession::Rallio2EnhancedQuestionSession(Hub* hub, Nuvra::Rallio_hub* hubEntity)
    : EnhancedQuestionSession(hub)
    , m_hubEntity(hubEntity)
{
}

Rallio2EnhancedQuestionSession::~Rallio2EnhancedQuestionSession() = default;

bool Rallio2EnhancedQuestionSession::startSession(bool simulate)
{
    m_simulate = simulate;
    m_started = true;
    return true;
}

bool Rallio2EnhancedQuestionSession::sendSessionParameters(quint32, int, int, bool, const QBitArray&, int)
{
    return true;
}

bool Rallio2EnhancedQuestionSession::sendQuestion(quint32, const EnhancedQuestion*)
{
    return false;
}

bool Rallio2EnhancedQuestionSession::sendMessage(quint32, MessageControlFlags, const QString&)
{
    return true;
}

bool Rallio2EnhancedQuestionSession::sendPopUpMessage(quint32, bool, const QString&)
{
    return true;
}

bool Rallio2EnhancedQuestionSession::sendNoMoreQuestionsNotification(quint32, const QString&)
{
    return true;
}

bool Rallio2EnhancedQuestionSession::useExpressionV2LatexFormat() const
{
    return false;
}

void Rallio2EnhancedQuestionSession::requestQuestion(quint32 uid, int questionNumber)
{
    if (m_callbacks.getQuestion)
        m_callbacks.getQuestion(this, uid, questionNumber, m_callbacks.userData);
    else
        emit getQuestion(this, uid, questionNumber);
}

void Rallio2EnhancedQuestionSession::notifyDeviceShutdown(quint32 uid)
{
    if (m_callbacks.deviceShutDown)
        m_callbacks.deviceShutDown(this, uid, m_callbacks.userData);
    else
        emit deviceShutDown(this, uid);
}

void Rallio2EnhancedQuestionSession::processResponse(Hub*, quint32, QString, void*)
{
}

void Rallio2EnhancedQuestionSession::onStartSessionForDevice(QNetworkReply*, QVariant) {}

void Rallio2EnhancedQuestionSession::onStartSessionAllDevices(QNetworkReply*, QVariant) {}

void Rallio2EnhancedQuestionSession::success_log(QNetworkReply*, QVariant) {}

void Rallio2EnhancedQuestionSession::fail_log(QNetworkReply*, QVariantMap) {}

} // namespace Nuvrasystem
