// The identification dialogue: version, then by board family the serial
// number, revision, pen type and HID capabilities; the serial number is then
// handed to the service so that it loads the board's calibration.
#include "BoardPacket.h"
#include "IdentifyReplies.h"
#include "Internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kAnswerBufferSize = 200;
// Used by nuvraIdentify for a slot that has no ring yet, and freed again before it returns.
constexpr int kTemporaryRingSize = 1024;
constexpr int kVersionTimeoutMs = 2500;
constexpr int kPenTypeTimeoutMs = 750;
// No step of the dialogue may outlast this, however many unrelated packets
// (pen strokes, debug text) a busy board sends meanwhile.
constexpr int kStepLimitMs = 4 * kVersionTimeoutMs;

constexpr uint32_t kVendorNuvra = 0x0D48;
constexpr uint32_t kVendorTouchFrame = 0x28E1;
constexpr uint32_t kVendorPenOnly = 0x04B8;

// State of one identification run. The answer buffer is reused by each read, so a reply must be
// decoded before the next read() or discard().
struct Dialogue {
    int slot;
    BoardSlot& b;
    uint8_t answer[kAnswerBufferSize];

    bool send(const char* command) { return nuvraSendCommand(slot, command) > 0; }

    // One whole packet; a packet split over reads is waited for.
    int read()
    {
        // Zero means no whole packet yet and is tried again, up to 64 times. A length or a
        // negative error is returned at once, so callers see 0 only after 64 empty reads in a row.
        for (int i = 0; i < 64; ++i) {
            int n = nuvraReadPacket(slot, answer, kAnswerBufferSize);
            if (n != 0)
                return n;
        }
        return 0;
    }

    // Reads and drops packets until a read fails or the step's time is up.
    void discard()
    {
        // The clock is checked between reads, so a read already under way can run past the limit.
        const int64_t end = boardex::monotonicMs() + kStepLimitMs;
        while (boardex::monotonicMs() < end && read() > 0) {
        }
    }

    void useSerial(const boardex::SerialNumber& sn)
    {
        b.instance = sn.instance;
        b.serialLow = sn.low;
        b.serialHigh = sn.high;
    }
};

int family(const BoardSlot& b)
{
    // Integer division drops the minor version: 341 gives family 3, 1005 gives 10 and 2000 gives
    // 20.
    return b.versionNumber / 100;
}

// Asks a family 3 board for serial number, revision and pen type in turn. A step without a usable
// answer leaves its field as it was, so the dialogue carries on with the values nuvraIdentify set
// beforehand.
void family3(Dialogue& d)
{
    BoardSlot& b = d.b;
    const bool serialLine = b.kind == 1 || b.kind == 2;
    boardex::SerialNumber sn;
    bool got = false;
    d.send(":SN\r");
    int n = d.read();
    if (serialLine && n == 10) {
        got = boardex::family3SerialLineAnswer(d.answer, n, sn);
    } else if (!serialLine && n == 9) {
        got = boardex::family3UsbAnswer(d.answer, n, sn);
    } else {
        // Up to two more attempts when the first answer has the wrong length. Packets still queued
        // are dropped and the board gets half a second before the command is repeated, since a
        // late reply would otherwise be taken for the new one.
        for (int attempt = 1; attempt < 3; ++attempt) {
            // On a serial line the packet type sits in byte 2, so an 'i' there ends the retries
            // even though the length did not match.
            if (n > 2 && d.answer[2] == 'i')
                break;
            d.discard();
            usleep(500000);
            d.send(":SN\r");
            n = d.read();
            if (serialLine && n == 10) {
                got = boardex::family3SerialLineAnswer(d.answer, n, sn);
                break;
            }
            if (!serialLine && n == 9) {
                got = boardex::family3UsbAnswer(d.answer, n, sn);
                break;
            }
        }
        // Last resort for a serial line: a nine-byte answer is decoded with the USB layout.
        if (!got && serialLine && n == 9)
            got = boardex::family3UsbAnswer(d.answer, n, sn);
    }
    if (got)
        d.useSerial(sn);

    d.send(":QR\r");
    n = d.read();
    if (n > 0) {
        int revision = boardex::family3Revision(d.answer, n);
        if (revision >= 0)
            b.qrNumber = revision;
    }

    // The shorter timeout stays in force after this function. nuvraIdentify restores the caller's
    // value once the dialogue is over.
    nuvraSetTimeout(d.slot, kPenTypeTimeoutMs);
    // Pen type 1 stands when neither query below is answered in the expected form.
    b.penType = 1;
    d.send(":VG\r");
    n = d.read();
    if (n == 3 && d.answer[1] == 'i') {
        b.penType = d.answer[2];
        return;
    }
    d.send(":Q3\r");
    n = d.read();
    // The upper three bits of byte 2 are ignored: 0x2E passes because 0x2E & 0x1F is 0x0E. The pen
    // type is then in byte 1, not in byte 2 as in the answer to ":VG\r".
    if (n >= 5 && (d.answer[2] & 0x1F) == 0x0E)
        b.penType = d.answer[1];
}

// Sends ":HI\r" once and skips unrelated packets until the 'w' answer arrives, a read yields
// nothing or the time limit passes. Family 20 then also sends the machine's identifier and learns
// whether the board is read only.
void familyHi(Dialogue& d)
{
    BoardSlot& b = d.b;
    b.penType = 1;
    d.send(":HI\r");
    const int64_t end = boardex::monotonicMs() + kStepLimitMs;
    while (boardex::monotonicMs() < end) {
        int n = d.read();
        if (n <= 0)
            break;
        boardex::SerialNumber sn;
        int qr = 0;
        if (boardex::hiAnswer(d.answer, n, sn, qr)) {
            d.useSerial(sn);
            b.qrNumber = qr;
            break;
        }
    }
    if (family(b) != 20)
        return;
    // The identifier takes 36 characters and a terminator. With ":MO{" and "}\r" the command is 42
    // characters, which fits the 64 below.
    char uuid[40];
    getMachineUuid(uuid);
    char command[64];
    std::snprintf(command, sizeof command, ":MO{%s}\r", uuid);
    d.send(command);
    const int64_t end2 = boardex::monotonicMs() + kStepLimitMs;
    while (boardex::monotonicMs() < end2) {
        int n = d.read();
        if (n <= 0)
            break;
        if (n >= 3 && d.answer[0] == 3 && d.answer[1] == nuvra::kPacketMessage) {
            // The character '0' means read only and anything else means writable. Without an
            // answer readOnly keeps its earlier value.
            b.readOnly = d.answer[2] == '0' ? 1 : 0;
            std::printf("Read only? %d\n", b.readOnly);
            std::fflush(stdout);
            break;
        }
    }
}

struct Query {
    const char* command;
    uint8_t code;
    const char* name;   // in the retry, nothing and failure messages
};

// Sends the query and reads up to four answers; true with the answer in d.answer.
bool capabilityQuery(Dialogue& d, const Query& q, int* length)
{
    // The command is repeated after a failed read but not after an empty one, where the answer may
    // still be on its way. A packet with another code also uses up one of the four reads.
    d.send(q.command);
    for (int i = 0; i < 4; ++i) {
        int n = d.read();
        if (n < 0) {
            d.send(q.command);
            std::fprintf(stderr, "Halvane: Retrying %s\n", q.name);
        } else if (n == 0) {
            std::fprintf(stderr, "Halvane: Received nothing for %s\n", q.name);
        } else if (n > 1 && d.answer[1] == q.code) {
            *length = n;
            return true;
        }
    }
    std::fprintf(stderr, "Halvane: failed to read %s\n", q.name);
    return false;
}

// Reads with nuvraReadRaw instead of read(), because this answer is recognised by its text prefix
// from byte 1 and not by a packet code. It relies on hidCapabilities having reset hr, bs and mod
// first.
void deviceInfoQuery(Dialogue& d)
{
    BoardSlot& b = d.b;
    const char* name = "0x55,0xc1,0xff";
    d.send(":DI\r");
    for (int i = 0; i < 4; ++i) {
        int n = nuvraReadRaw(d.slot, d.answer, kAnswerBufferSize);
        if (n < 0) {
            d.send(":DI\r");
            std::fprintf(stderr, "Halvane: Retrying %s\n", name);
            continue;
        }
        if (n == 0) {
            std::fprintf(stderr, "Halvane: Received nothing for %s\n", name);
            continue;
        }
        if (n >= 4 && (std::memcmp(d.answer + 1, "HV_", 3) == 0 || std::memcmp(d.answer + 1, "KG_", 3) == 0))
            boardex::parseDeviceInfoAnswer(d.answer, n, b.hr, b.bs, b.mod);
        // Both fields still at their reset values, a space and 0, mean that nothing usable has
        // come. An answer with a revision but no board size therefore leads to another read.
        if (b.hr != ' ' && b.bs != 0)
            return;
    }
    std::fprintf(stderr, "Halvane: failed to read %s\n", name);
}

// Fills in the capability fields of an HID slot, choosing the queries by vendor and product. It
// must run after the serial number is stored, because useSerial would overwrite the instance
// altered here.
void hidCapabilities(Dialogue& d)
{
    BoardSlot& b = d.b;
    // An HID slot without a shared block is asked only what every board answers.
    uint32_t vendor = b.stateBlock ? b.stateBlock->hidVendor : 0;
    uint32_t product = b.stateBlock ? b.stateBlock->hidProduct : 0;
    uint32_t usage = b.stateBlock ? b.stateBlock->hidUsage : 0;
    // Adds 1 to 1024 to the instance, so it no longer equals the hash of the serial number. The
    // addition can carry out of the instance bit, hence the OR: 0x1FF + 1 is 0x200, which becomes
    // 0x300.
    b.instance = (b.instance + boardex::libraryRandom() % 1024 + 1) | kInstanceBit;
    b.hr = ' ';
    b.bs = b.bt = b.hk = 0;
    b.mod = ' ';
    // -1 marks a capability the board did not report, as distinct from a reported 0.
    b.xp = b.xt = -1;
    b.xl = 0;
    // These devices get fixed values and are sent none of the commands below.
    if (vendor == kVendorPenOnly && usage == 1) {
        b.xp = 2;
        b.xt = 0;
        return;
    }
    int n = 0;
    if (capabilityQuery(d, {":XP\r", '9', "XP"}, &n) && n > 2)
        b.xp = d.answer[2];
    if (capabilityQuery(d, {":XT\r", ':', "XT"}, &n) && n > 2)
        b.xt = d.answer[2];
    // The version tests look at the HID version text. versionText cannot serve here, as it reads
    // "V8.00" for every HID slot.
    const bool askXl = (vendor == kVendorNuvra && (product == 0x0C || product == 0x0D) &&
                        versionGreaterThanOrEqualTo(d.slot, 1, 3)) ||
                       (vendor == kVendorTouchFrame && versionGreaterThanOrEqualTo(d.slot, 6, 7));
    if (askXl) {
        d.send(":XL\r");
        n = d.read();
        if (n == 0)
            std::fprintf(stderr, "Halvane: Received nothing for XL\n");
        else if (n < 0)
            d.send(":XL\r");
        else if (n > 2 && d.answer[1] == '?')
            b.xl = d.answer[2];
    }
    // The query comes last in the condition, so other products are never sent ":XC\r".
    if (vendor == kVendorNuvra && product >= 0x0E && product <= 0x11 &&
        capabilityQuery(d, {":XC\r", 0xC0, "XC"}, &n))
        boardex::parseAdditionalInfoBytes(d.answer, n, b.bs, b.bt, b.hk);
    if (vendor == kVendorTouchFrame && product == 0xB002)
        deviceInfoQuery(d);

    // HID slots get here with version number 800, from the fixed text "V8.00", and so meet this
    // test.
    if (b.versionNumber >= 800 && b.versionNumber <= 899)
        d.send(":PE0\r");
    // The system is always newer than the release that needed ":AC1\r".
    if (vendor == kVendorNuvra && (product == 0x0A || (product >= 0x0C && product <= 0x11)))
        d.send(":AC0\r");
}

// Two limits end the wait: four counted failures, or the step's time. Packets a busy board sends
// anyway do not count, so they cannot use up the attempts, and the clock keeps them from
// prolonging the wait without end.
void revisionQuery(Dialogue& d)
{
    BoardSlot& b = d.b;
    d.send(":QR\r");
    int counted = 0;
    const int64_t end = boardex::monotonicMs() + kStepLimitMs;
    while (counted < 4 && boardex::monotonicMs() < end) {
        int n = d.read();
        if (n < 0) {
            ++counted;
            d.send(":QR\r");
            std::fprintf(stderr, "Halvane: Retrying QR\n");
            continue;
        }
        if (n == 0) {
            ++counted;
            std::fprintf(stderr, "Halvane: Received nothing for QR\n");
            continue;
        }
        int revision = boardex::revisionAnswer(d.answer, n);
        if (revision >= 0) {
            b.qrNumber = revision;
            return;
        }
        // A one-byte packet has no type, reads as 0 and counts as a failure.
        uint8_t type = n > 1 ? d.answer[1] : 0;
        if (type != 'i' && type != 'w' && type != nuvra::kPacketTouchStatus)
            ++counted;
    }
    std::fprintf(stderr, "Halvane: failed to read QR\n");
}

// Gets the serial number, then continues with the HID capabilities or the revision. As in
// revisionQuery, failures are counted while some unrelated packets are not, and the time limit
// bounds both.
void familySerialNumber(Dialogue& d)
{
    BoardSlot& b = d.b;
    std::fprintf(stderr, "Sending serial number\n");
    d.send(":SN\r");
    int counted = 0;
    const int64_t end = boardex::monotonicMs() + kStepLimitMs;
    while (counted < 4 && boardex::monotonicMs() < end) {
        int n = d.read();
        uint8_t type = n > 1 ? d.answer[1] : 0;
        std::fprintf(stderr, "Serial number received %d bytes, cb 0x%x\n", n, type);
        if (n < 0) {
            ++counted;
            d.send(":SN\r");
            std::fprintf(stderr, "Halvane: Retrying SN\n");
            continue;
        }
        if (n == 0) {
            ++counted;
            std::fprintf(stderr, "Halvane: Received nothing for SN\n");
            continue;
        }
        boardex::SerialNumber sn;
        if (boardex::serialNumberAnswer(d.answer, n, b.hid, sn)) {
            ++counted;
            d.useSerial(sn);
            if (b.hid) {
                // serialNumberAnswer has accepted at least nine bytes, so the length is positive
                // here. The last byte of hidSerialText is left as terminator, and longer text is
                // cut.
                int textLength = std::min(n - 2, int(sizeof b.hidSerialText) - 1);
                std::memset(b.hidSerialText, 0, sizeof b.hidSerialText);
                std::memcpy(b.hidSerialText, d.answer + 2, size_t(textLength));
            }
            // An all-zero number is treated as not ready: after a quarter of a second the next
            // packet is read without repeating the command. The answer has been counted, so this
            // happens at most four times.
            if (b.serialLow == 0 && b.serialHigh == 0) {
                usleep(250000);
                continue;
            }
            break;
        }
        std::fprintf(stderr, "Halvane: :SN Was Wrong: received %d bytes, [1] is %x\n", n, type);
        b.serialLow = b.serialHigh = 0;
        // A 'w' packet is skipped without being counted. A touch status is not counted either but
        // has the command sent again, and other types count as failures.
        if (type == 'w')
            continue;
        if (type == nuvra::kPacketTouchStatus) {
            d.send(":SN\r");
            std::fprintf(stderr, "Halvane: Retrying :SN\n");
            continue;
        }
        ++counted;
    }
    if (b.serialLow == 0 && b.serialHigh == 0)
        std::fprintf(stderr, "Halvane: failed to read SN\n");

    if (b.hid)
        hidCapabilities(d);
    else
        revisionQuery(d);
    std::fprintf(stderr, "Halvane: %d %04x%08x %d\n", b.versionNumber, b.serialHigh, b.serialLow, b.qrNumber);
}

// Families 2 and 4 are asked nothing and get pen type 1. A family not listed keeps only its
// version and the instance derived from the slot's name.
void familyDialogue(Dialogue& d)
{
    switch (family(d.b)) {
    case 2:
    case 4:
        d.b.penType = 1;
        break;
    case 3:
        family3(d);
        break;
    case 5:
    case 20:
        familyHi(d);
        break;
    case 8:
    case 13:
    case 14:
        familySerialNumber(d);
        break;
    default:
        break;
    }
}

} // namespace

uint32_t nuvraGetUniqueInstance(const char* text)
{
    return boardex::instanceHash(text);
}

// Makes up to three passes of ":Q1\r" and, once a version is found, runs the family's dialogue.
// True means that a non-zero version was read; serial number, revision and pen type may still be
// missing.
bool nuvraIdentify(int slot)
{
    if (!boardex::slotOpen(slot))
        return false;
    BoardSlot& b = boardex::slotAt(slot);
    b.slotIndex = slot;
    // Remembered so that only a ring made here is freed at the end; one that the slot already had
    // is left in place.
    const bool temporaryRing = !b.ring;
    if (temporaryRing) {
        b.ring = static_cast<uint8_t*>(std::malloc(kTemporaryRingSize));
        b.ringSize = b.ring ? kTemporaryRingSize : 0;
        b.ringReadPos = b.ringCount = 0;
    }
    Dialogue d{slot, b, {}};
    bool identified = false;
    for (int pass = 0; pass < 3 && !identified; ++pass) {
        // A failed send uses up a pass. The timeout has not been changed at this point, so there
        // is nothing to restore.
        if (!d.send(":Q1\r"))
            continue;
        const int saved = nuvraSetTimeout(slot, kVersionTimeoutMs);
        int64_t end = boardex::monotonicMs() + kStepLimitMs;
        while (boardex::monotonicMs() < end) {
            int n = d.read();
            if (n <= 0)
                break;
            const bool serialLine = b.kind == 1 || b.kind == 2;
            if (!boardex::parseVersionAnswer(d.answer, n, serialLine, b.hid, b.versionText, b.hidVersionText))
                continue;
            std::fprintf(stderr, "Halvane: Found version %s\n", b.hid ? b.hidVersionText : b.versionText);
            b.versionLetter = b.versionText[0];
            b.versionNumber = boardex::versionNumberOf(b.versionText);
            // Set before the dialogue, which overwrites these fields only when the board answers.
            // Otherwise the instance stays the hash of the slot's name and the serial number stays
            // zero.
            b.instance = boardex::instanceHash(b.name);
            b.serialHigh = b.serialLow = 0;
            familyDialogue(d);
            // A text without a readable number, or with a version below 1, gives 0. Family 0 has
            // no dialogue, so reading goes on in the same pass with a fresh time limit.
            if (b.versionNumber == 0) {
                end = boardex::monotonicMs() + kStepLimitMs;
                continue;
            }
            identified = true;
            break;
        }
        nuvraSetTimeout(slot, saved);
    }
    if (identified) {
        char command[32];
        // Always twelve hex digits: high 0x12 and low 0x3456 give \SN001200003456. A serial number
        // that was not obtained goes out as zeros.
        std::snprintf(command, sizeof command, "\\SN%04x%08x", b.serialHigh, b.serialLow);
        nuvraSendCommand(slot, command);
        std::snprintf(command, sizeof command, "\\PID%d", int(getpid()));
        nuvraSendCommand(slot, command);
    }
    if (temporaryRing) {
        std::free(b.ring);
        b.ring = nullptr;
        b.ringSize = 0;
        b.ringReadPos = b.ringCount = 0;
    }
    return identified;
}

// Compares the HID version text, not versionNumber. A slot index out of range gives false.
bool versionGreaterThanOrEqualTo(int slot, int major, int minor)
{
    if (slot < 0 || slot >= kBoardSlots)
        return false;
    return boardex::versionAtLeast(boardex::slotAt(slot).hidVersionText, major, minor);
}

void parseAdditionalInfo(int slot, const unsigned char* packet)
{
    if (slot < 0 || slot >= kBoardSlots || !packet)
        return;
    // The packet's own length byte bounds the scan.
    BoardSlot& b = boardex::slotAt(slot);
    boardex::parseAdditionalInfoBytes(packet, packet[0], b.bs, b.bt, b.hk);
}

// The buffer must hold 37 bytes. An identifier in the settings file is reused; otherwise a new one
// is made and written there for later calls.
void getMachineUuid(char* buffer)
{
    if (!buffer)
        return;
    char path[512];
    const char* home = std::getenv("HOME");
    if (home)
        std::snprintf(path, sizeof path, "%s/.config/Halvane/virtualuuid.ini", home);
    else
        std::snprintf(path, sizeof path, "/etc/xdg/Halvane/nuvraserver/virtualuuid.ini");

    char uuid[64] = {};
    if (FILE* f = std::fopen(path, "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, f)) {
            // Lines under ten characters, newline included, are skipped. If several lines start
            // with "uuid=", the last one wins.
            size_t length = std::strlen(line);
            if (length < 10)
                continue;
            while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
                line[--length] = 0;
            if (std::strncmp(line, "uuid=", 5) == 0)
                std::sscanf(line + 5, "%63s", uuid);
        }
        std::fclose(f);
    }
    // Only the length is checked, so any 36 characters without white space are accepted. Anything
    // else, including a missing file, leads to a new identifier.
    if (std::strlen(uuid) != 36) {
        unsigned r[8];
        for (unsigned& v : r)
            v = boardex::libraryRandom();
        // The groups have 8, 4, 4, 4 and 12 digits, 36 characters with the dashes. The third
        // always begins with 4 and the fourth lies between 8000 and BFFE, as in a random (version
        // 4) UUID.
        std::snprintf(uuid, sizeof uuid, "%04X%04X-%04X-%04X-%04X-%04X%04X%04X", r[0] % 0xFFFF, r[1] % 0xFFFF,
                      r[2] % 0xFFFF, (r[3] & 0xFFF) | 0x4000, (r[4] % 0x3FFF) + 0x8000, r[5] & 0xFFFF, r[6] & 0xFFFF,
                      r[7] & 0xFFFF);
        // The file is replaced as a whole. Its directory is not created, so where that is missing
        // the open fails and the next call makes a different identifier.
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[64];
            int n = std::snprintf(text, sizeof text, "uuid=%s", uuid);
            if (write(fd, text, size_t(n)) != n) {
                // an identifier that cannot be kept is still used for this attach
            }
            close(fd);
        }
    }
    std::memcpy(buffer, uuid, 37);
}
