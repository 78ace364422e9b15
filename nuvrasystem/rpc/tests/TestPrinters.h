// Readable gtest messages for the Qt values the tests compare.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <ostream>

// The quotes make an empty string and spaces at the ends visible in a failure message.
inline void PrintTo(const QString& value, std::ostream* os)
{
    *os << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QStringList& value, std::ostream* os)
{
    *os << '[' << value.join(", ").toStdString() << ']';
}

inline void PrintTo(const QJsonObject& value, std::ostream* os)
{
    *os << QJsonDocument(value).toJson(QJsonDocument::Compact).toStdString();
}

inline void PrintTo(const QJsonArray& value, std::ostream* os)
{
    *os << QJsonDocument(value).toJson(QJsonDocument::Compact).toStdString();
}

// Puts the type name before the value, so that two values that look alike but differ in type can
// be told apart: QVariant(3) prints as int [3].
inline void PrintTo(const QVariant& value, std::ostream* os)
{
    // A QJsonDocument holds only an array or an object, so a single value is wrapped in an array.
    const QJsonValue json = QJsonValue::fromVariant(value);
    *os << value.typeName() << ' '
        << QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact).toStdString();
}

inline void PrintTo(const QVariantMap& value, std::ostream* os)
{
    PrintTo(QVariant(value), os);
}
