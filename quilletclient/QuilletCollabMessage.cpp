/*
 * Turns a message's payload into its packed form: compileData() serialises it to JSON, compresses
 * that to base64 and stores the result in m_data. The payload must be set before that call.
 */
#include "QuilletCollabMessage.h"

#include "JsonSerializer.h"
#include "Lzma.h"

#include <QDebug>

namespace Quillet {

const QString QuilletCollabMessage::PROTOCOL_VERSION = QStringLiteral("3.0.0");

QuilletCollabMessage::QuilletCollabMessage(QObject* parent)
    : QObject(parent),
      m_from(QStringLiteral("")),
      m_type(QStringLiteral("")),
      m_version(PROTOCOL_VERSION),
      m_sourceSystem(QStringLiteral("Scrivo"))
{
}

void QuilletCollabMessage::compileData()
{
    QString json;
    // The data object wins when a map is set as well.
    if (m_dataObject) {
        json = JsonSerializer::serializeToJson(m_dataObject);
    } else if (m_data.canConvert<QVariantMap>()) {
        json = JsonSerializer::serializeToJson(m_data.toMap());
    } else {
        qDebug() << "[QuilletCollabMessage] data object in message is invalid!";
        return;
    }
    QString base64;
    // On either failure m_data keeps the value it had.
    if (!Lzma::compress64(json, &base64)) {
        qDebug() << "[QuilletCollabMessage] data could not be compressed!";
        return;
    }
    m_data = QVariantList{base64};
}

} // namespace Quillet
