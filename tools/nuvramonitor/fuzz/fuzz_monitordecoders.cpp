// Both decoders and the listing and drawing rules over any packet. Address
// sanitizer catches a read past the packet: the bytes are copied to a buffer
// of exactly their size.
#include "DataPacket.h"
#include "ListingRules.h"
#include "SerialDecoder.h"
#include "USBDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QMap<unsigned int, QString> states = {{0, "NVS_Unknown"}, {100, "NVS_ServerEcho"}};
    if (size < 1)
        return 0;
    const int view = data[0] & 3;
    std::vector<unsigned char> packet(data + 1, data + size);
    const unsigned int length = unsigned(packet.size());
    const unsigned char* bytes = packet.empty() ? nullptr : packet.data();

    std::array<int, 16> states16{};
    ListingRules::listed(bytes, length, view, {0xFF, 0x21}, states16);
    for (const ListingRules::Point& p : ListingRules::points(bytes, length))
        if (p.pen < -1 || p.pen > 130)
            std::abort();

    if (!bytes)
        return 0;
    _DataPacket record(1, bytes, length);
    SerialDecoder serial;
    USBDecoder usb(states);
    Decoder& decoder = (bytes[0] & 0x80) ? static_cast<Decoder&>(serial) : static_cast<Decoder&>(usb);
    if (decoder.decode(&record) == decoder.lines.isEmpty())
        std::abort();
    return 0;
}
