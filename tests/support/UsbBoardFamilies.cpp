/*
 * Builds USB board packets byte by byte and keeps the tables of products, identification dialogues
 * and sample replies that tests run through. The packet helpers feed the tables, and UsbBoardModel
 * turns one identification entry into a list of rules that answers what is written to the board.
 * Lookups by product number or family name throw when there is no match, so a mistyped fixture
 * stops the test at once.
 */
#include "UsbBoardFamilies.h"

#include <stdexcept>

namespace nuvratest {

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

std::string usbPacket(const std::string& body)
{
    // The length byte counts itself: a body of 4 bytes is preceded by 5.
    return std::string(1, char(body.size() + 1)) + body;
}

std::string usbMessage(const std::string& text)
{
    // Two more than the text, for the length byte and the type byte: "OK" becomes 4, '2', 'O',
    // 'K'.
    return std::string(1, char(text.size() + 2)) + char(0x32) + text;
}

std::string usbVersionReply(const std::string& version)
{
    return usbPacket("2Q1" + version);
}

std::string usbPen(int type, int size, uint16_t x, uint16_t y, uint8_t flags, uint8_t sequence, uint8_t slate)
{
    // The fields below fill bytes 0 to 7, so size must be at least 8. A longer packet keeps zeros
    // in the bytes not set here.
    std::string p(size_t(size), '\0');
    p[0] = char(size);
    p[1] = char(type);
    p[2] = char(slate);
    p[3] = char(x & 0xFF);
    p[4] = char(x >> 8);
    p[5] = char(y & 0xFF);
    p[6] = char(y >> 8);
    p[7] = char(flags);
    // An 8-byte packet has no room for a sequence number, and the argument is then ignored.
    if (size == 9 || size == 13)
        p[size_t(size - 1)] = char(sequence);
    return p;
}

std::string usbTouch(std::initializer_list<UsbContact> contacts)
{
    // The 51 bytes are 3 of header and 12 slots of 4. Filling with 0xFF first marks the slots
    // without a contact.
    std::string p(51, char(0xFF));
    p[0] = 51;
    p[1] = 0x45;
    p[2] = 0;
    for (const UsbContact& c : contacts) {
        // The id picks the slot, not the place in the list, so ids must lie in 0 to 11: id 11
        // starts at 47 and ends at byte 50. If an id is repeated, the later contact wins.
        size_t at = 3 + 4 * size_t(c.id);
        p[at] = char(c.x & 0xFF);
        p[at + 1] = char(c.x >> 8);
        p[at + 2] = char(c.y & 0xFF);
        p[at + 3] = char(c.y >> 8);
    }
    return p;
}

namespace {

const std::vector<std::string> kHubGreeting = {":PW1\r", ":PW1\r", ":Q1\r"};

// The lengths are given explicitly because these literals contain zero bytes, where a plain
// conversion to string would stop. The packets must stay above kUsbIdentifications, which copies
// them during static initialisation, in order of definition.
const std::string usbSerial = usbPacket(std::string("i\x12\x34\x56\x78\x9a\xbc\0", 8));
const std::string otherSerial = usbPacket(std::string("i\x00\x00\x01\x02\x00\x07\0", 8));
const std::string debugText = usbPacket("wdebug");
const std::string revision = usbPacket("2123");
const std::string hiReply = usbPacket(std::string("w\x0a\x0b\x0c" "x0123", 9));

} // namespace

// The pen sizes fit usbPen: products with 9 or 13 bytes get a sequence number, the one with 8 does
// not.
const std::vector<UsbProduct> kUsbProducts = {
    {"board", 1, {":BP\r"}, 0x21, 9},
    {"boardNoGreeting", 2, {}, 0x21, 8},
    {"wirelessHub", 3, kHubGreeting, 0x54, 13},
    {"receiver4", 4, kHubGreeting, 0x21, 9},
    {"receiver5", 5, kHubGreeting, 0x54, 13},
    {"receiver6", 6, kHubGreeting, 0x21, 9},
};

void PrintTo(const UsbProduct& product, std::ostream* os)
{
    *os << product.name << " (product " << product.product << ")";
}

const UsbProduct& usbProduct(int product)
{
    for (const UsbProduct& p : kUsbProducts)
        if (p.product == product)
            return p;
    throw std::out_of_range("no USB product " + std::to_string(product));
}

// The expected numbers follow from the packets. "V3.41" gives 341. The serial bytes 12 34 56 78 9a
// bc are expected low byte first in the Family3 entries (0x78563412, 0xbc9a) and high byte first
// in Family8 and Family14 (0x12345678, 0x9abc). Family8 and Family5 put other packets ahead of the
// awaited one, which the reader has to pass over.
const std::vector<UsbIdentification> kUsbIdentifications = {
    {"Family2", "V2.10", {}, {":Q1\r"}, 210, 0, 0, 0, 1, nullptr, 0},
    {"Family3", "V3.41",
     {{":SN\r", {usbSerial}}, {":QR\r", {revision}}, {":VG\r", {usbPacket(std::string("i\x02", 2))}}},
     {":Q1\r", ":SN\r", ":QR\r", ":VG\r"}, 341, 0xbc9a, 0x78563412, 123, 2, "123456789abc", 0},
    {"Family3PenTypeByQ3", "V3.90",
     {{":SN\r", {usbSerial}}, {":QR\r", {revision}}, {":Q3\r", {usbPacket(std::string("\x03\x0e\x00\x00", 4))}}},
     {":Q1\r", ":SN\r", ":QR\r", ":VG\r", ":Q3\r"}, 390, 0xbc9a, 0x78563412, 123, 3, "123456789abc", 0},
    {"Family4", "V4.02", {}, {":Q1\r"}, 402, 0, 0, 0, 1, nullptr, 0},
    {"Family5", "V5.10", {{":HI\r", {usbPacket("2OK"), hiReply}}}, {":Q1\r", ":HI\r"}, 510, 0, 0x0a0b0c, 123, 1,
     "0a0b0c", 0},
    {"Family8", "V8.12",
     {{":SN\r", {debugText, debugText, debugText, usbSerial}}, {":QR\r", {revision}}},
     {":Q1\r", ":SN\r", ":QR\r"}, 812, 0x9abc, 0x12345678, 123, 0, "123456789abc", 0},
    {"Family13", "V13.01", {{":SN\r", {otherSerial}}, {":QR\r", {usbPacket(std::string("2\x01\x02\x03", 4))}}},
     {":Q1\r", ":SN\r", ":QR\r"}, 1301, 0x0007, 0x00000102, 123, 0, "000001020007", 0},
    {"Family14", "V14.20", {{":SN\r", {usbSerial}}, {":QR\r", {revision}}}, {":Q1\r", ":SN\r", ":QR\r"}, 1420,
     0x9abc, 0x12345678, 123, 0, "123456789abc", 0},
    {"Family20", "V20.00", {{":HI\r", {hiReply}}, {":MO{", {usbPacket("20")}}}, {":Q1\r", ":HI\r", ":MO{"}, 2000, 0,
     0x0a0b0c, 123, 1, "0a0b0c", 1},
};

void PrintTo(const UsbIdentification& family, std::ostream* os)
{
    *os << family.name;
}

const UsbIdentification& usbIdentification(const std::string& name)
{
    for (const UsbIdentification& f : kUsbIdentifications)
        if (name == f.name)
            return f;
    throw std::out_of_range("no USB identification family " + name);
}

// An empty second string means that clients get nothing. The reply with 0x34 is the one that
// reaches them as a different message.
const std::vector<UsbReply> kUsbReplies = {
    {usbMessage("OK"), usbMessage("OK")},
    {bytes({11, 0x51, 1, 2, 3, 4, 5, 6, 7, 8, 0}), bytes({11, 0x51, 1, 2, 3, 4, 5, 6, 7, 8, 0})},
    {bytes({5, 0x77, 1, 2, 3}), bytes({5, 0x77, 1, 2, 3})},                   // short debug text goes on
    {std::string(1, char(0x21)) + char(0x77) + std::string(31, 'd'), ""},   // long debug text is kept
    {bytes({4, 0xA1, 1, 2}), ""},
    {bytes({3, 0x34, 0}), usbMessage("CALIB")},
    {bytes({4, 0xE1, 9, 8}), bytes({4, 0xE1, 9, 8})},
};

UsbBoardModel::UsbBoardModel(const UsbIdentification& family, std::vector<boardclient::Rule> more)
{
    // The version rule comes first, then the family's rules, then the caller's. As answer()
    // collects from each rule that matches, an extra rule for a known command adds packets after
    // the usual ones and does not replace them.
    rules_.push_back(boardclient::Rule{":Q1\r", {usbVersionReply(family.version)}});
    rules_.insert(rules_.end(), family.rules.begin(), family.rules.end());
    rules_.insert(rules_.end(), more.begin(), more.end());
}

std::vector<std::string> UsbBoardModel::answer(const std::string& written) const
{
    std::vector<std::string> replies;
    for (const boardclient::Rule& r : rules_)
        if (written.compare(0, r.command.size(), r.command) == 0)
            replies.insert(replies.end(), r.replies.begin(), r.replies.end());
    return replies;
}

} // namespace nuvratest
