// The USB board families, one fixture each, for every rig that plays them (the
// simulated bus, a gadget on the real kernel's USB): how the service greets
// each product and which pen packets its boards send, each version family's
// answers to the client library's identification dialogue, and sample replies
// with what clients get of them.
#pragma once

#include "HubRule.h"

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace nuvratest {

std::string bytes(std::initializer_list<int> list);
// A USB board packet: its length byte, then the body.
std::string usbPacket(const std::string& body);
// A general message ('2') carrying text.
std::string usbMessage(const std::string& text);
// The ":Q1\r" answer of a USB board: [length, '2', 'Q', '1', version text].
std::string usbVersionReply(const std::string& version);
// A pen packet of type '!', 'T' or slate (0x01); '!' of 9 and 'T' of 13 bytes carry a sequence number last.
std::string usbPen(int type, int size, uint16_t x, uint16_t y, uint8_t flags, uint8_t sequence = 0,
                   uint8_t slate = 0);

struct UsbContact {
    int id;
    uint16_t x, y;   // board units
};
// A 51-byte 'E' touch packet: 12 contacts of x and y, 0xFFFF where none.
std::string usbTouch(std::initializer_list<UsbContact> contacts);

// A product of vendor 0x0D48 as the service meets it.
struct UsbProduct {
    const char* name;
    int product;
    std::vector<std::string> greeting;   // what the service writes first
    int penType, penSize;                // the pen packet the product's boards send
};
extern const std::vector<UsbProduct> kUsbProducts;
void PrintTo(const UsbProduct& product, std::ostream* os);
const UsbProduct& usbProduct(int product);

// A version family's side of the library's identification dialogue.
struct UsbIdentification {
    const char* name;
    std::string version;
    std::vector<boardclient::Rule> rules;   // beside ":Q1\r", answered with the version
    std::vector<std::string> commands;      // what the board receives, in order
    int versionNumber;
    uint32_t serialHigh, serialLow;
    int qrNumber;
    int penType;                            // families 8, 13 and 14 leave it unset
    const char* instanceText;               // hashed for the instance; nullptr: the device file
    int readOnly;
};
extern const std::vector<UsbIdentification> kUsbIdentifications;
void PrintTo(const UsbIdentification& family, std::ostream* os);
const UsbIdentification& usbIdentification(const std::string& name);

// A reply of a board, and what the service's clients get of it.
struct UsbReply {
    std::string board, clients;
};
extern const std::vector<UsbReply> kUsbReplies;

// A board of one version family: every write that begins with a rule's
// command is answered with that rule's packets, in order.
class UsbBoardModel {
public:
    explicit UsbBoardModel(const UsbIdentification& family, std::vector<boardclient::Rule> more = {});
    const std::vector<boardclient::Rule>& rules() const { return rules_; }
    std::vector<std::string> answer(const std::string& written) const;

private:
    std::vector<boardclient::Rule> rules_;
};

} // namespace nuvratest
