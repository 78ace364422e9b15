// The three letters devices enter to register; commands send their low bytes.
// A code made from fewer than three letters is invalid and starts nothing.
#pragma once

#include <QChar>
#include <QString>

namespace Nuvrasystem {

class RegistrationCode {
public:
    enum CHAR_CODE {
        CHAR_A = 'A',
        CHAR_B = 'B',
        CHAR_C = 'C',
        CHAR_D = 'D',
        CHAR_E = 'E',
        CHAR_F = 'F'
    };

    RegistrationCode() = default;
    RegistrationCode(QChar c1, QChar c2, QChar c3) : m_char1(c1), m_char2(c2), m_char3(c3), m_valid(true) {}
    RegistrationCode(CHAR_CODE c1, CHAR_CODE c2, CHAR_CODE c3)
        : m_char1(ushort(c1)), m_char2(ushort(c2)), m_char3(ushort(c3)), m_valid(true)
    {
    }
    // Each letter is its 8-bit code, sign-extended into 16 bits.
    explicit RegistrationCode(const QString& text) : m_valid(text.size() >= 3)
    {
        if (!m_valid)
            return;
        m_char1 = QChar(ushort(qint16(qint8(text.at(0).toLatin1()))));
        m_char2 = QChar(ushort(qint16(qint8(text.at(1).toLatin1()))));
        m_char3 = QChar(ushort(qint16(qint8(text.at(2).toLatin1()))));
    }

    QChar char1() const { return m_char1; }
    QChar char2() const { return m_char2; }
    QChar char3() const { return m_char3; }
    bool isValid() const { return m_valid; }

private:
    QChar m_char1;
    QChar m_char2;
    QChar m_char3;
    bool m_valid = false;
};

} // namespace Nuvrasystem
