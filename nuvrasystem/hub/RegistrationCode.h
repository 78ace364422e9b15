// The three letters devices enter to register; commands send their low bytes.
#pragma once

#include <QChar>

namespace Nuvrasystem {

class RegistrationCode {
public:
    RegistrationCode() = default;
    RegistrationCode(QChar c1, QChar c2, QChar c3) : m_char1(c1), m_char2(c2), m_char3(c3) {}

    QChar char1() const { return m_char1; }
    QChar char2() const { return m_char2; }
    QChar char3() const { return m_char3; }

private:
    QChar m_char1;
    QChar m_char2;
    QChar m_char3;
};

} // namespace Nuvrasystem
