/*
 * Converts hotkey tables between entries in memory, the byte block exchanged with the controller,
 * and lines of a file. Keys are Qt codes in memory and USB HID usages in the other two forms,
 * which also hold right and bottom edges where memory holds width and height. To write,
 * constructShortcutData must fill block before constructShortcutPacket cuts pieces from it; to
 * read, the caller fills block and blockToTable unpacks it.
 */
#include "shortcutdata.h"

#include "SennicCommandReport.h"

#include <QTextStream>

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned int kQtDelete = 0x01000007, kQtHome = 0x01000010, kQtPageUp = 0x01000016,
                       kQtPageDown = 0x01000017, kQtF1 = 0x01000030, kQtF12 = 0x0100003B;

// Low byte first, as get16 expects: 300 is 0x012C and is stored as 2C 01. Higher bits are dropped.
void put16(unsigned char* at, int value)
{
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

int get16(const unsigned char* at)
{
    return at[0] | at[1] << 8;
}

// The decimal from start up to the next `to` (whose place goes to end); false
// when start is -1, `to` is missing, the text is empty or no number.
bool numberBetween(const QString& line, int start, const QString& to, int* value, int* end)
{
    if (start < 0)
        return false;
    const int stop = line.indexOf(to, start);
    if (stop <= start)
        return false;
    bool ok = false;
    *value = line.mid(start, stop - start).toInt(&ok);
    *end = stop;
    return ok;
}

// A missing marker gives -1, which numberBetween rejects, so the two can be nested without a
// check.
int after(const QString& line, const QString& marker)
{
    const int at = line.indexOf(marker);
    return at < 0 ? -1 : at + marker.size();
}

} // namespace

shortcutdata::shortcutdata() = default;

// Letters and digits shift by a constant: 'A' is 65 - 61 = 4, '1' is 49 - 19 = 30. '0' stands
// apart because its usage, 39, follows that of '9'. A change here needs its reverse in
// convertCodeToKey, or shortcuts won't survive a round trip.
unsigned int shortcutdata::convertKeyToCode(unsigned int k)
{
    if (k >= 'A' && k <= 'Z')
        return k - 61;
    if (k >= '1' && k <= '9')
        return k - 19;
    if (k == '0')
        return 39;
    if (k == kQtDelete)
        return 42;
    if (k >= kQtF1 && k <= kQtF12)
        return 58 + (k - kQtF1);
    if (k == kQtHome)
        return 74;
    if (k == kQtPageUp)
        return 75;
    if (k == kQtPageDown)
        return 78;
    return 0;
}

unsigned int shortcutdata::convertCodeToKey(unsigned int usage)
{
    if (usage >= 4 && usage <= 29)
        return usage + 61;
    if (usage >= 30 && usage <= 38)
        return usage + 19;
    if (usage == 39)
        return '0';
    if (usage == 42)
        return kQtDelete;
    if (usage >= 58 && usage <= 69)
        return kQtF1 + (usage - 58);
    if (usage == 74)
        return kQtHome;
    if (usage == 75)
        return kQtPageUp;
    if (usage == 78)
        return kQtPageDown;
    return 0;
}

void shortcutdata::constructShortcutData(const ShortcutInfo* table)
{
    // The entries take 64 * 18 = 1152 of the 1166 bytes; this clears the tail and the bytes within
    // entries that the loop doesn't set.
    std::memset(block, 0, sizeof block);
    for (int i = 0; i < kEntries; ++i) {
        const ShortcutInfo& s = table[i];
        unsigned char* e = block + i * kEntryLength;
        e[0] = static_cast<unsigned char>(s.id & 0xFF);
        put16(e + 2, s.x);
        put16(e + 4, s.y);
        put16(e + 6, s.x + s.width);
        put16(e + 8, s.y + s.height);
        e[10] = s.modifiers;
        e[12] = static_cast<unsigned char>(convertKeyToCode(static_cast<unsigned int>(s.key)));
    }
}

void shortcutdata::constructShortcutPacket(unsigned char index, unsigned char* record) const
{
    const int offset = index * kPacketLength;
    // As 22 * 53 is exactly 1166, indexes 0 to 21 carry 53 bytes each; a higher one carries none
    // and never points past block.
    const size_t n = offset < kBlockLength ? size_t(std::min(kPacketLength, kBlockLength - offset)) : 0;
    const SennicCommandReport r = sennic::areaCommand(sennic::WriteConfigurationArea, sennic::AreaHotkeys,
                                                      uint16_t(offset), kPacketLength, n ? block + offset : nullptr, n);
    std::memcpy(record, r.data(), sennic::kRecordLength);
    record[sennic::kChecksum] = 0;   // the sender sets it
}

bool shortcutdata::blockToTable(ShortcutInfo* table) const
{
    for (int i = 0; i < kEntries; ++i) {
        const unsigned char* e = block + i * kEntryLength;
        if (e[0] > kMaxId)
            return false;
        ShortcutInfo& s = table[i];
        s.id = e[0];
        s.x = get16(e + 2);
        s.y = get16(e + 4);
        s.width = get16(e + 6) - s.x;
        s.height = get16(e + 8) - s.y;
        s.modifiers = e[10];
        s.key = int(convertCodeToKey(e[12]));
    }
    return true;
}

// Fields are set as they are read and modifiers are ORed in, so the caller must pass a zeroed
// entry and discard it on false.
bool shortcutdata::parseShortcutXMLLine(const QString& line, ShortcutInfo* entry)
{
    if (!line.contains(QLatin1String("<Hotkey")))
        return false;
    const QString quote = QStringLiteral("\""), bar = QStringLiteral("|");
    int value = 0, end = 0;
    if (!numberBetween(line, after(line, QStringLiteral("id=\"")), quote, &value, &end))
        return false;
    entry->id = value;

    // "|1|4|" gives 1 | 4 = 5: one number is read first, then at most three more. A bare "|"
    // leaves the modifiers alone.
    int start = after(line, QStringLiteral("modify=\"|"));
    if (start >= 0) {
        const int stop = line.indexOf(bar, start);
        if (stop > start) {
            if (!numberBetween(line, start, bar, &value, &end))
                return false;
            entry->modifiers |= static_cast<unsigned char>(value);
            for (int more = 0; more < 3 && numberBetween(line, end + 1, bar, &value, &end); ++more)
                entry->modifiers |= static_cast<unsigned char>(value);
        }
    }

    if (!numberBetween(line, after(line, QStringLiteral("code=\"")), quote, &value, &end))
        return false;
    entry->key = int(convertCodeToKey(static_cast<unsigned int>(value)));

    // The order is top, bottom, left, right: (10,30,100,140) becomes y 10, height 20, x 100, width
    // 40.
    int p[4];
    start = after(line, QStringLiteral("pos=\"("));
    for (int i = 0; i < 4; ++i) {
        if (!numberBetween(line, start, i < 3 ? QStringLiteral(",") : QStringLiteral(")"), &p[i], &end))
            return false;
        start = end + 1;
    }
    entry->y = p[0];
    entry->height = p[1] - p[0];
    entry->x = p[2];
    entry->width = p[3] - p[2];
    return true;
}

void shortcutdata::readShortcutXMLFile(QTextStream* stream, ShortcutInfo* table)
{
    std::fill(table, table + kEntries, ShortcutInfo());
    int filled = 0;
    QString line;
    while (stream->readLineInto(&line) && !line.isEmpty()) {
        // With the table full, further lines are read but not parsed, so nothing is written past
        // the last entry.
        if (filled == kEntries)
            continue;
        // A rejected line leaves nothing behind for the next one.
        table[filled] = ShortcutInfo();
        if (parseShortcutXMLLine(line, &table[filled]))
            ++filled;
    }
    // If the last line was rejected halfway, no later line has reset its slot.
    if (filled < kEntries)
        table[filled] = ShortcutInfo();
}

void shortcutdata::writeShortcutXMLFile(QTextStream* stream) const
{
    stream->setCodec("UTF-8");
    QTextStream& out = *stream;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<ravhotkey version=\"1.1.0\">\n";
    for (const ShortcutInfo& s : currentTable) {
        // Modifiers 5 become "|1|4|" and 0 becomes "|", the form parseShortcutXMLLine reads back.
        QString modify = QStringLiteral("|");
        for (int bit = 1; bit <= 8; bit <<= 1)
            if (s.modifiers & bit)
                modify += QString::number(bit) + QLatin1Char('|');
        out << "    <Hotkey id=\"" << s.id << "\" modify=\"" << modify << "\" code=\""
            << convertKeyToCode(static_cast<unsigned int>(s.key)) << "\" pos=\"(" << s.y << ',' << s.y + s.height
            << ',' << s.x << ',' << s.x + s.width << ")\"/>\n";
    }
    out << "</ravhotkey>\n";
    out.flush();
}
