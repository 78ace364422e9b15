/*
 * Turns the raw bytes of one device message into a type, a file id or a document, all within the
 * constructor. Callers check isValid first and then read the results, which do not change
 * afterwards. A response yields a document, while a request yields a document, a file id or just
 * its type.
 */
#include "GenericMessageConverter.h"

#include <QString>

namespace Nuvrasystem {

namespace {
const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The unsigned cast keeps bytes from 0x80 up from turning negative in the shifts below.
quint8 at(const QByteArray& m, int i)
{
    return quint8(m.at(i));
}

QString escaped(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default:
            // Control characters have no place in an XML text; they are dropped.
            if (c.unicode() >= 0x20 || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                out += c;
            break;
        }
    }
    return out;
}

QByteArray xmlDocument(const QString& body)
{
    // Answer bytes are 8-bit characters; the document is UTF-8 as it declares.
    return QByteArray(1, 1) + kXmlDeclaration + body.toUtf8();
}
} // namespace

GenericMessageConverter::GenericMessageConverter(const QByteArray& message, GenericDevicePacketType type)
    : m_packetType(type)
{
    m_valid = type == GenericDevicePacketType_Response ? processResponseData(message) : processRequestData(message);
}

// A message of the other direction gives 0. For responses 0 is also a real type, so only isValid
// tells failure.
int GenericMessageConverter::getRequestType() const
{
    return m_packetType == GenericDevicePacketType_Request ? m_messageType : 0;
}

int GenericMessageConverter::getResponseType() const
{
    return m_packetType == GenericDevicePacketType_Response ? m_messageType : 0;
}

bool GenericMessageConverter::processResponseData(const QByteArray& message)
{
    if (message.size() < 3)
        return false;
    m_messageType = qint8(message.at(0));
    // High byte first: bytes 1 and 2 give question 258.
    const quint16 questionNumber = quint16((at(message, 1) << 8) | at(message, 2));
    if (m_messageType == 0) {
        // Type 0 passes through whole, type byte included, and needs no answer byte.
        m_document = message;
        return true;
    }
    if (message.size() < 4)
        return false;
    if (m_messageType == 8 || m_messageType == 9) {
        // Only the type byte changes: 8, 0, 5, 'a' becomes 3, 0, 5, 'a'. The answer is neither
        // trimmed nor escaped.
        m_document = QByteArray(1, 3) + message.mid(1, 2) + message.mid(3);
        return true;
    }
    static const char* const qtypes[] = {nullptr, "QMC", "QYN", "QTF", "QLS", "QNU", "QTX", "QSO"};
    // Guards the table index; type bytes from 0x80 up are negative here and fail too.
    if (m_messageType < 1 || m_messageType > 7)
        return false;
    QString answer;
    switch (m_messageType) {
    // These kinds carry the answer in a single byte, taken as it is; anything after it is ignored.
    case 2:
    case 3:
    case 4: answer = QString(QChar(ushort(at(message, 3)))); break;
    default: answer = QString::fromLatin1(message.mid(3)).trimmed(); break;
    }
    // Types 1 and 7 need one to six characters after trimming; types 5 and 6 may be empty.
    if ((m_messageType == 1 || m_messageType == 7) && (answer.isEmpty() || answer.size() > 6))
        return false;
    // The answer is filled in last, so a "%1" typed in it is not taken for a placeholder.
    m_document = xmlDocument(QStringLiteral("<response><answer qtype=\"%1\" qnumber=\"%2\">%3</answer></response>")
                                 .arg(QLatin1String(qtypes[m_messageType]))
                                 .arg(questionNumber)
                                 .arg(escaped(answer)));
    return true;
}

bool GenericMessageConverter::processRequestData(const QByteArray& message)
{
    if (message.size() < 9)
        return false;
    m_messageType = qint8(message.at(0));
    // A 24-bit number, high byte first: 1, 2, 3 gives 66051. Only types 4 and 6 keep it; type 3
    // reads the first two of these bytes as a question number.
    const quint32 fileId = (quint32(at(message, 1)) << 16) | (quint32(at(message, 2)) << 8) | at(message, 3);
    switch (m_messageType) {
    case 1: return true;
    case 2: m_document = xmlDocument(QStringLiteral("<request type=\"SD\" />")); return true;
    case 3:
        m_document = xmlDocument(QStringLiteral("<request type=\"Q\"><id>%1</id></request>")
                                     .arg(quint16((at(message, 1) << 8) | at(message, 2))));
        return true;
    case 4:
    case 6: m_fileId = fileId; return true;
    case 5: m_document = xmlDocument(QStringLiteral("<info type=\"DSD\" />")); return true;
    default: return false;
    }
}

} // namespace Nuvrasystem
