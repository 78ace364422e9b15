// The relay's command language: a text of comma-separated fields, category
// and command words first, then the arguments. Pure functions, no state.
#pragma once

#include "RelayTypes.h"

#include <QBitArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

// One command as the listener dispatches it: its type and its arguments,
// converted as the command table says (int, uint, bool, QString, QBitArray).
struct RelayCommand {
    NuvraRelayPacketType type = PacketType_Unknown;
    QVariantList arguments;
    bool valid = false;   // false: the text is dropped without an answer
};

class ProtocolInterpreter {
public:
    ProtocolInterpreter() = default;

    static NuvraRelayPacketType Interpret(const QString& category, const QString& command);
    static bool Validate(NuvraRelayPacketType type, int fieldCount);
    // The minimum field count of a type, the two words included; 0 for 49.
    static int minimumFields(NuvraRelayPacketType type);

    // Cuts, identifies, checks and converts one received text.
    static RelayCommand parse(const QString& text);

    // Argument conversions.
    static int toInt(const QString& field);
    static quint32 toUid(const QString& field);
    static bool toFlag(const QString& field) { return toInt(field) != 0; }
    static bool isExactOne(const QString& field) { return field == QLatin1String("1"); }
    static QString unescaped(QString field);
    // count bits, bit i set where character i of mask is "1".
    static QBitArray maskBits(const QString& mask, int count);

    // The largest question count of a session's bit list.
    static constexpr int MaxQuestionCount = 256;
};
