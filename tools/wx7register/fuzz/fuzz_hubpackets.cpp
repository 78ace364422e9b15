// The hub's replies to the pairing wizard: no reader looks beyond the length
// it is given (each runs over an exact copy of every prefix of the input).
#include "FuzzCheck.h"
#include "HubPackets.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (size_t length = 0; length <= size; ++length) {
        std::unique_ptr<uint8_t[]> packet(new uint8_t[length ? length : 1]);
        std::copy(data, data + length, packet.get());
        const int type = hubpackets::packetType(packet.get(), length);
        FUZZ_CHECK(type >= -1 && type <= 255);
        int count = -1;
        if (hubpackets::readCount(packet.get(), length, &count))
            FUZZ_CHECK(type == 'S' && count >= 0 && count <= 0xffff);
        if (hubpackets::isClearDone(packet.get(), length))
            FUZZ_CHECK(type == '2');
        hubpackets::HubInformation info;
        if (hubpackets::readInformation(packet.get(), length, &info)) {
            FUZZ_CHECK(type == 'Q' && info.value >= 0 && info.value <= 0xffff);
            const auto write = hubpackets::registrationWrite(info, "ABC");
            FUZZ_CHECK(write[0] == ':' && write[7] == hubpackets::kWirelessBoard);
        }
        if (hubpackets::isRegistrationReply(packet.get(), length))
            FUZZ_CHECK(type == 0x67 || type == 0x90);
    }
    return 0;
}
