// The versioned device description and its key=<value> device text.
#include "Internal.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kVendorTouchFrame = 0x28E1;
constexpr size_t kDriverVersionBytes = 25;   // the 24-byte text and the byte after it

// The index-th open slot, or -1.
int openSlot(int index)
{
    if (index < 0)
        return -1;
    for (int s = 0; s < kBoardSlots; ++s)
        if (boardex::slotOpen(s) && index-- == 0)
            return s;
    return -1;
}

// A letter field that holds no printable character is reported as a space,
// so that the text never ends early or carries control bytes.
char letter(int value)
{
    // The range test comes first because isprint has undefined behaviour for most negative values.
    return value > 0 && value < 127 && std::isprint(value) ? char(value) : ' ';
}

void classify(const BoardSlot& b, _NUVRA_DEVICE_INFO* record)
{
    // Matters only for the version families 0, 2, 3 and 8 below; the others have a fixed subclass.
    const int line = b.kind == 1 || b.kind == 2 ? 1 : 2;
    int deviceClass = 0, subClass = 0;
    if (b.hid) {
        deviceClass = 1;
        subClass = 2;
    } else {
        // The hundreds select the family, so 385 counts as family 3. A HID device never gets here,
        // whatever its version number.
        switch (b.versionNumber / 100) {
        case 0:
        case 2:
        case 3:
        case 8:
            deviceClass = 1;
            subClass = line;
            break;
        case 4:
            deviceClass = 2;
            subClass = 2;
            break;
        case 5:
            deviceClass = 3;
            subClass = 2;
            break;
        case 13:
            deviceClass = 6;
            subClass = 2;
            break;
        case 14:
            deviceClass = 5;
            subClass = 2;
            break;
        case 20:
            deviceClass = 4;
            subClass = 4;
            break;
        default:
            // Both class fields then keep what the caller had in the record.
            return;   // not written
        }
    }
    record->deviceClass = deviceClass;
    record->deviceSubClass = subClass;
}

void deviceText(int slot, const BoardSlot& b, char* text, size_t size)
{
    // A device without a shared block (a network hub) reports vendor and product 0.
    const uint32_t vendor = b.stateBlock ? b.stateBlock->hidVendor : 0;
    const uint32_t product = b.stateBlock ? b.stateBlock->hidProduct : 0;
    if (b.hid) {
        const int gestures = vendor == kVendorTouchFrame && versionGreaterThanOrEqualTo(slot, 6, 7) ? 1 : 0;
        // The precision limits keep the two text fields inside their arrays even without a
        // terminator. The zeros in "len=<000>" hold the place for the length written at the end.
        std::snprintf(text, size,
                      "len=<000> hid=<true> vid=<%x> pid=<%x> hwv=<%.*s> hwsn=<%.*s> xp=<%d> xt=<%d> xl=<%d> hr=<%c> "
                      "bs=<%d> bt=<%d> hk=<%d> mod=<%c> ges=<%d>",
                      vendor, product, int(sizeof b.hidVersionText) - 1, b.hidVersionText,
                      int(sizeof b.hidSerialText) - 1, b.hidSerialText, b.xp, b.xt, b.xl, letter(b.hr), b.bs, b.bt,
                      b.hk, letter(b.mod), gestures);
    } else {
        const int family = b.versionNumber / 100;
        int pens = 0;
        // Version 395 reports two pens and 380 one; family 8 has two, and other families none.
        if (family == 2 || family == 3)
            pens = b.versionNumber >= 390 && b.versionNumber <= 399 ? 2 : 1;
        else if (family == 8)
            pens = 2;
        // Version 870 gives 4 and 820 gives -1.
        const int touches = family == 8 && b.versionNumber >= 850 && b.versionNumber <= 899 ? 4 : -1;
        std::snprintf(text, size, "len=<000> hid=<nuvra> vid=<%x> pid=<%x> xp=<%d> xt=<%d>", vendor, product, pens,
                      touches);
    }
    // The digits sit at offsets 5 to 7, right after "len=<". The length covers the whole text
    // including this field, so 87 characters become "087". Replacing three characters with three
    // leaves the length unchanged.
    const size_t length = std::strlen(text);   // at most size - 1, three digits
    text[5] = char('0' + length / 100 % 10);
    text[6] = char('0' + length / 10 % 10);
    text[7] = char('0' + length % 10);
}

} // namespace

// The caller sets recordVersion beforehand, and it decides which fields are written; those
// belonging to a higher version are left alone. Every check precedes the first write, so a false
// result leaves the record unchanged.
bool nuvraEnumDeviceInfo(int index, _NUVRA_DEVICE_INFO* record)
{
    if (!record)
        return false;
    // A plug-and-play detach clears the slot under this lock.
    boardex::LibraryGuard guard;
    const int s = openSlot(index);
    if (s < 0)
        return false;
    const int version = record->recordVersion;
    if (version < 1 || version > kDeviceInfoMaxVersion)
        return false;
    const BoardSlot& b = boardex::slotAt(s);

    record->versionNumber = uint32_t(b.versionNumber);
    record->versionLetter = b.versionLetter;
    if (version >= 2) {
        record->instance = b.instance;
        record->serialLow = b.serialLow;
        record->serialHigh = b.serialHigh;
    }
    if (version >= 3) {
        std::memset(record->name, 0, sizeof record->name);
        // At most size - 1 bytes of the name are copied over a cleared field.
        std::memcpy(record->name, b.name, strnlen(b.name, sizeof b.name - 1));
    }
    if (version >= 4)
        record->revisionNumber = b.qrNumber;
    if (version >= 6) {
        // Cleared first, so a missing block, a block older than version 2 or a HID device yields
        // an empty text.
        std::memset(record->driverVersion, 0, sizeof record->driverVersion);
        if (!b.stateBlock) {
            std::fprintf(stderr, "Halvane: Cannot read driver version: shared mem is not available.\n");
        } else if (b.stateBlock->version >= 2 && !b.hid) {
            static_assert(sizeof record->driverVersion == kDriverVersionBytes, "");
            // Copies bytes 38 to 62 of the block. The assertion above ties the count to the size
            // of the destination.
            std::memcpy(record->driverVersion, reinterpret_cast<const char*>(b.stateBlock) + 38,
                        kDriverVersionBytes);
        }
    }
    if (version >= 7)
        record->penType = b.penType;
    if (version >= 8)
        record->readOnly = b.readOnly;
    // Not tied to a record version: the class fields are filled in for version 1 too.
    classify(b, record);
    if (version >= 9) {
        char text[sizeof record->deviceText];
        deviceText(s, b, text, sizeof text);
        std::fputs(text, stderr);
        // Clearing the whole field keeps stale caller bytes from following the text and supplies
        // its terminator.
        std::memset(record->deviceText, 0, sizeof record->deviceText);
        std::memcpy(record->deviceText, text, std::strlen(text));
    }
    return true;
}

// Counts open slots the same way openSlot does, so with an unchanged set of devices the valid
// indexes for nuvraEnumDeviceInfo run from 0 to this count minus 1.
int nuvraGetDeviceCount(void)
{
    if (!boardex::libraryInitialised())
        return 0;
    int count = 0;
    for (int s = 0; s < kBoardSlots; ++s)
        count += boardex::slotOpen(s);
    return count;
}
