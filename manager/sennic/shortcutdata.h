// The hotkey tables of a Sennic controller, the 1166-byte configuration area
// 12 they travel in (22 pieces of 53 bytes), the key mapping between Qt key
// codes and USB HID keyboard usages, and the "ravhotkey" files, read line by
// line and written in one exact form.
#pragma once

#include "ShortcutInfo.h"

#include <QString>

class QTextStream;

class shortcutdata {
public:
    static constexpr int kEntries = 64;
    static constexpr int kEntryLength = 18;
    static constexpr int kPacketLength = 53;
    static constexpr int kPackets = 22;
    static constexpr int kBlockLength = 1166;
    static constexpr int kLastPacketOffset = (kPackets - 1) * kPacketLength;   // 1113
    static constexpr int kMaxId = 100;   // an entry with a higher id ends a received block

    shortcutdata();

    static unsigned int convertKeyToCode(unsigned int qtKey);
    static unsigned int convertCodeToKey(unsigned int usage);

    // block from the 64 entries of table, the rest zero.
    void constructShortcutData(const ShortcutInfo* table);
    // A 63-byte command record: write of area 12 at index * 53, length 53, with
    // the block bytes from there (fewer at the end, none past it). No checksum.
    void constructShortcutPacket(unsigned char index, unsigned char* record) const;
    // block into table, entry by entry up to the first whose id is above 100
    // (the later ones keep what they held); false when it stopped early.
    bool blockToTable(ShortcutInfo* table) const;

    // One "<Hotkey" line into entry; true when it was a complete hotkey.
    static bool parseShortcutXMLLine(const QString& line, ShortcutInfo* entry);
    // table zeroed, then filled from the lines up to the first empty one.
    static void readShortcutXMLFile(QTextStream* stream, ShortcutInfo* table);
    // currentTable in the file form.
    void writeShortcutXMLFile(QTextStream* stream) const;

    ShortcutInfo currentTable[kEntries];
    ShortcutInfo referenceTable[kEntries];
    unsigned char block[kBlockLength] = {};
};
