/*
 * Turns a line of command text into a RelayCommand. parse splits it at the commas, finds the row
 * for the first two fields, checks the field count and converts the rest by the row's argument
 * letters. A row's index is also its NuvraRelayPacketType, so one number links lookup, count and
 * conversion. The result is marked valid only after the last check, so callers must test valid
 * before they use the arguments.
 */
#include "ProtocolInterpreter.h"

#include <QHash>
#include <QPair>

namespace {

// Argument kinds: i int, u uid, f flag, 1 exact "1", t text, r raw text.
struct Row {
    const char* category;
    const char* command;
    // Counts the category and the command too, so it is 2 plus the number of argument letters:
    // "ii" needs 4. parse reads one field per letter with no further check, and a smaller number
    // here would let it read past the end.
    int fields;
    const char* arguments;
};

// The order must follow the enum. The assertion below checks only the number of rows, not their
// order, and parse also refers to two rows by index: 16 is pen/private, 38 is
// enhanced/sessionParameters.
const Row rows[] = {
    {"board", "touchAndPenCount", 2, ""},
    {"erase", "count", 2, ""},
    {"hub", "count", 2, ""},
    {"hub", "resetSession", 2, ""},
    {"hub", "changeBacklight", 4, "ii"},
    {"hub", "getState", 2, ""},
    {"hub", "clearExpressions", 2, ""},
    {"hub", "stopRegistrationSession", 2, ""},
    {"hub", "startRegistrationSession", 9, "iiiriii"},
    {"hub", "startStudentNamingSession", 6, "iiii"},
    {"hub", "startTeacherNamingSession", 2, ""},
    {"hub", "nameExpression", 4, "ut"},
    {"hub", "startExpressionNamingSession", 2, ""},
    {"hub", "stopExpressionNamingSession", 2, ""},
    {"hub", "stopExpressionEndUserNamingSession", 2, ""},
    {"hub", "removeNuvraDevice", 4, "ui"},
    {"pen", "private", 3, "1"},
    {"touch", "private", 3, "1"},
    {"erase", "private", 3, "1"},
    {"screen", "size", 4, "ii"},
    {"window", "position", 6, "iiii"},
    {"question", "askMultipleChoiceQuestion", 5, "iii"},
    {"question", "askSortInOrderQuestion", 5, "iii"},
    {"question", "askLikertQuestion", 4, "ii"},
    {"question", "askYesNoQuestion", 4, "if"},
    {"question", "askTrueFalseQuestion", 4, "if"},
    {"question", "askNumericQuestion", 3, "i"},
    {"question", "askTextQuestion", 3, "i"},
    {"question", "stopQuestion", 2, ""},
    {"question", "getRegisteredDevices", 2, ""},
    {"capabilities", "getAll", 2, ""},
    {"capabilities", "getBoard", 2, ""},
    {"capabilities", "getQuestion", 2, ""},
    {"capabilities", "setMode", 3, "i"},
    {"relay", "intelligence", 3, "f"},
    {"relay", "keepAlive", 2, ""},
    {"relay", "focus", 3, "f"},
    {"enhanced", "startSession", 3, "i"},
    {"enhanced", "sessionParameters", 9, "uuiifri"},
    {"enhanced", "multichoiceQuestion", 13, "uuitfffiiir"},
    {"enhanced", "yesNoDontKnowQuestion", 11, "uuitffffi"},
    {"enhanced", "trueFalseDontKnowQuestion", 11, "uuitffffi"},
    {"enhanced", "likertQuestion", 11, "uuitfffii"},
    {"enhanced", "numericQuestion", 11, "uuitfffit"},
    {"enhanced", "textQuestion", 12, "uuitfffitf"},
    {"enhanced", "sortInOrderQuestion", 13, "uuitfffiiir"},
    {"enhanced", "message", 6, "uuit"},
    {"enhanced", "popup", 6, "uuft"},
    {"enhanced", "noMoreQuestions", 5, "uut"},
};
static_assert(sizeof rows / sizeof rows[0] == PacketType_Unknown, "one row per command type");

const QHash<QPair<QString, QString>, int>& table()
{
    // Built once, on first use, and only read afterwards. Both words form the key because a
    // command can repeat: "count" stands under erase and under hub. Matching is case-sensitive.
    static const QHash<QPair<QString, QString>, int> t = [] {
        QHash<QPair<QString, QString>, int> h;
        for (int i = 0; i < PacketType_Unknown; ++i)
            h.insert({QLatin1String(rows[i].category), QLatin1String(rows[i].command)}, i);
        return h;
    }();
    return t;
}

bool isDecimal(const QString& field)
{
    // Qt's conversions take surrounding blanks; the command language does not.
    return !field.isEmpty() && !field.at(0).isSpace() && !field.at(field.size() - 1).isSpace();
}

}  // namespace

NuvraRelayPacketType ProtocolInterpreter::Interpret(const QString& category, const QString& command)
{
    // An unlisted pair gives PacketType_Unknown, which is one past the last row and so must not be
    // used as an index.
    return NuvraRelayPacketType(table().value({category, command}, PacketType_Unknown));
}

int ProtocolInterpreter::minimumFields(NuvraRelayPacketType type)
{
    return type >= 0 && type < PacketType_Unknown ? rows[type].fields : 0;
}

bool ProtocolInterpreter::Validate(NuvraRelayPacketType type, int fieldCount)
{
    // Surplus fields are accepted, so a longer command still passes. The range test comes first
    // and keeps an unknown type from indexing the table.
    return type >= 0 && type < PacketType_Unknown && fieldCount >= rows[type].fields;
}

int ProtocolInterpreter::toInt(const QString& field)
{
    bool ok = false;
    // Bad input and overflow both become 0: "12" gives 12, while " 12", "abc" and "3000000000"
    // give 0. A caller cannot tell these from a real 0.
    const int v = isDecimal(field) ? field.toInt(&ok, 10) : 0;
    return ok ? v : 0;
}

quint32 ProtocolInterpreter::toUid(const QString& field)
{
    bool ok = false;
    // isDecimal has to come first, since it rules out the empty field before at(0) looks at it. A
    // leading plus is refused here though toInt takes it: "+5" gives 0, as do "-5" and
    // "4294967296".
    const quint32 v = isDecimal(field) && field.at(0) != '+' ? field.toUInt(&ok, 10) : 0;
    return ok ? v : 0;
}

QString ProtocolInterpreter::unescaped(QString field)
{
    return field.replace(QChar(0x1F), QChar(','));
}

QBitArray ProtocolInterpreter::maskBits(const QString& mask, int count)
{
    // The count sets the size, not the mask: "101" with count 5 gives 1,0,1,0,0, and with count 2
    // gives 1,0. The bound keeps a negative or huge count from reaching QBitArray.
    QBitArray bits(qBound(0, count, MaxQuestionCount));
    for (int i = 0; i < bits.size() && i < mask.size(); ++i)
        bits.setBit(i, mask.at(i) == '1');
    return bits;
}

RelayCommand ProtocolInterpreter::parse(const QString& text)
{
    RelayCommand c;
    // Empty fields are kept so that later ones hold their places; "a,b,,5" has four fields.
    const QStringList fields = text.split(QChar(','), Qt::KeepEmptyParts);
    if (fields.size() < 2)
        return c;
    // The type is set before the count is checked, so a command with too few fields comes back
    // with its type known.
    c.type = Interpret(fields[0], fields[1]);
    if (!Validate(c.type, fields.size()))
        return c;
    const char* kinds = rows[c.type].arguments;
    for (int i = 0; kinds[i]; ++i) {
        const QString& f = fields[2 + i];
        switch (kinds[i]) {
        case 'i': c.arguments << toInt(f); break;
        case 'u': c.arguments << toUid(f); break;
        case 'f': c.arguments << toFlag(f); break;
        case '1': c.arguments << isExactOne(f); break;
        case 't': c.arguments << unescaped(f); break;
        // Raw text keeps any U+001F as received, unlike the 't' kind.
        default: c.arguments << f; break;
        }
    }
    // "pen,private,1,3" appends 3, and without the fourth field 0 is appended, so this command has
    // two arguments either way.
    if (c.type == 16)   // the optional pen number; 0 means every pen
        c.arguments << (fields.size() > 3 ? toInt(fields[3]) : 0);
    if (c.type == 38) {
        // No bit list is sized by a count outside what a session can hold.
        const int count = c.arguments[2].toInt();
        // Has to run before maskBits, which would silently cut the count to its limit instead of
        // rejecting the command.
        if (count < 0 || count > MaxQuestionCount)
            return c;
        // The mask's text is replaced by a bit array, so readers of a valid command find bits, not
        // a string, in argument 5.
        c.arguments[5] = maskBits(c.arguments[5].toString(), count);
    }
    c.valid = true;
    return c;
}
