// Byte strings of the hub tests, written the way the hub's tables give them.
#pragma once

#include <QByteArray>

#include <initializer_list>
#include <ostream>

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

inline QByteArray text(const char* t)
{
    return QByteArray(t);
}

inline QByteArray zeros(int n)
{
    return QByteArray(n, '\0');
}

QT_BEGIN_NAMESPACE
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << b.toHex(' ').constData() << '"';
}
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE
