// The enhanced question session of the response-server hub: every call
// becomes a JSON-RPC request of the server's hub entity, and the answer texts
// the hub fetches go back as a radio device's answer bytes through the base
// session's answer handling.
#pragma once

#include "EnhancedQuestionSession.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

class QNetworkReply;

namespace Nuvra {
class Rallio_hub;
} // namespace Nuvra

namespace Nuvrasystem {

class Rallio2EnhancedQuestionSession : public EnhancedQuestionSession {
    Q_OBJECT
public:
    Rallio2EnhancedQuestionSession(Hub* hub, Nuvra::Rallio_hub* hubEntity);
    ~Rallio2EnhancedQuestionSession() override;

    bool startSession(bool simulate) override;
    bool sendQuestion(quint32 uid, const EnhancedQuestion* question) override;
    bool sendSessionParameters(quint32 uid, int totalQuestions, int startingQuestionNumber, bool navigation,
                               const QBitArray& questionBits, int trailingValue) override;
    bool sendMessage(quint32 uid, MessageControlFlags flags, const QString& text) override;
    bool sendPopUpMessage(quint32 uid, bool dismissable, const QString& text) override;
    bool sendNoMoreQuestionsNotification(quint32 uid, const QString& text) override;
    bool useExpressionV2LatexFormat() const override;

    // A device asks for a question; a device left: the session's callback
    // when registered, else its signal.
    using EnhancedQuestionSession::notifyDeviceShutdown;
    using EnhancedQuestionSession::requestQuestion;
    // An answer text fetched from the server for a device.
    void processResponse(Hub* hub, quint32 uid, QString answer, void* userData);

    // The changed fields of the server's session parameters.
    static QVariantMap sessionParameterFields(int totalQuestions, int startingQuestionNumber, bool navigation);
    // The changed fields of the server's question document for a record and
    // the per-device record to keep after sending it; false when the hub's
    // limits or the kind refuse the record.
    static bool questionFields(Hub* hub, const EnhancedQuestion* record, QVariantMap* fields,
                               DeviceQuestionInfo* info);

public slots:
    void onStartSessionForDevice(QNetworkReply* reply, QVariant result);
    void onStartSessionAllDevices(QNetworkReply* reply, QVariant result);
    void success_log(QNetworkReply* reply, QVariant result);
    void fail_log(QNetworkReply* reply, QVariantMap failure);

private:
    Nuvra::Rallio_hub* m_hubEntity;   // the owning hub's; not owned
};

} // namespace Nuvrasystem
