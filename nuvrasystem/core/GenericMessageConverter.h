// Decodes one message of an expression device in a generic session: an answer
// (reassembled from its packets) or a request. Most kinds become a small
// document: the byte 1 and an XML text, or the byte 3 and a raw answer.
#pragma once

#include <QByteArray>
#include <QObject>

namespace Nuvrasystem {

class GenericMessageConverter : public QObject {
public:
    enum GenericDevicePacketType { GenericDevicePacketType_Request = 0, GenericDevicePacketType_Response = 1 };

    GenericMessageConverter(const QByteArray& message, GenericDevicePacketType type);

    bool isValid() const { return m_valid; }
    int getRequestType() const;
    int getResponseType() const;
    QByteArray document() const { return m_document; }
    quint32 fileId() const { return m_fileId; }

private:
    bool processResponseData(const QByteArray& message);
    bool processRequestData(const QByteArray& message);

    bool m_valid = false;
    GenericDevicePacketType m_packetType;
    int m_messageType = 0;
    QByteArray m_document;
    quint32 m_fileId = 0;
};

} // namespace Nuvrasystem
