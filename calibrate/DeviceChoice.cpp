/*
 * Sorts the service's devices into boards and hubs and decides which one to calibrate. enumerate
 * must run before choose, and because it appends to the lists, a second run on the same object
 * would add to the first. Class-3 hubs are also asked over a synchronous channel for a wireless
 * board, and a matching reply becomes a board record made from the hub's. choose only reads the
 * lists and flags that result.
 */
#include "DeviceChoice.h"

#include "AbstractHardwareWrapper.h"
#include "NuvraBoardInfo.h"

#include <QElapsedTimer>

#include <cstring>

namespace {

constexpr int kRecordVersion = 9;
constexpr int kReplyBufferSize = 255;

} // namespace

bool DeviceChoice::isBoardRecord(const _NUVRA_DEVICE_INFO& info, const NuvraBoardInfo& boardInfo)
{
    if (info.deviceClass != 1 || (info.deviceSubClass != 1 && info.deviceSubClass != 2))
        return false;
    // A driver version is enough by itself; without one, the device text must match a known
    // family.
    if (strnlen(info.driverVersion, sizeof info.driverVersion) != 0)
        return true;
    const QString text = QString::fromLatin1(info.deviceText, int(strnlen(info.deviceText, sizeof info.deviceText)));
    for (BOARD_TYPE family : {BOARD_QBTOUCH, BOARD_QB3_5XX, BOARD_SENNIC, BOARD_CORVEL, BOARD_QBTOUCH_SECOND})
        if (boardInfo.isBoard(family, text))
            return true;
    return false;
}

bool DeviceChoice::wirelessBoardRecord(const _NUVRA_DEVICE_INFO& hub, const QByteArray& reply,
                                       _NUVRA_DEVICE_INFO* board)
{
    if (reply.size() < 9)
        return false;
    // Read as unsigned: where char is signed, a byte of 0x90 would be negative and never equal the
    // constant below.
    const auto byte = [&](int i) { return static_cast<uint8_t>(reply[i]); };
    if (byte(1) != 0x90 || byte(8) != 8)
        return false;
    *board = hub;
    board->deviceSubClass = 3;
    // Byte 20 is added to this base, so a value of 5 gives 805. Without that byte the version
    // stays 800.
    board->versionNumber = 800;
    // Version and build only when the reply holds them.
    if (byte(0) >= 21) {
        if (reply.size() > 20)
            board->versionNumber += byte(20);
        if (reply.size() > 21)
            board->revisionNumber = byte(21);
    }
    // Most significant byte first: bytes 2 to 5 of 12 34 56 78 (hex) give a low part of
    // 0x12345678.
    board->serialHigh = uint32_t(byte(6)) << 8 | byte(7);
    board->serialLow = uint32_t(byte(2)) << 24 | uint32_t(byte(3)) << 16 | uint32_t(byte(4)) << 8 | byte(5);
    return true;
}

// The first byte is not examined.
bool DeviceChoice::endOfReplies(const QByteArray& reply)
{
    return reply.size() >= 4 && reply[1] == '2' && reply[2] == 'O' && reply[3] == 'K';
}

void DeviceChoice::askHub(AbstractHardwareWrapper& wrapper, const _NUVRA_DEVICE_INFO& hub)
{
    const int device = int(hub.instance);
    // A negative channel means it did not open, so there is nothing to ask or close.
    const int channel = wrapper.OpenSynchronousChannel(device, nullptr, nullptr);
    if (channel < 0)
        return;
    wrapper.SendCommand(device, kWirelessQuery);
    _NUVRA_DEVICE_INFO found;
    bool described = false;
    QElapsedTimer clock;
    // The clock is checked before a read, so one begun just under 5000 ms can add its own wait of
    // up to 500 ms.
    clock.start();
    // A hub that keeps talking is heard for a bounded number of replies and time.
    for (int replies = 0; replies < kMaxWirelessReplies && clock.elapsed() < kWirelessQueryMs; ++replies) {
        char buffer[kReplyBufferSize];
        const int n = wrapper.ReadSynchronousPacket(device, channel, buffer, sizeof buffer, kReplyWaitMs);
        if (n <= 0)
            break;
        const QByteArray reply(buffer, n);
        // Each matching reply overwrites found, so a hub adds at most one board, the last it
        // described.
        if (wirelessBoardRecord(hub, reply, &found)) {
            described = true;
            wirelessBoard = true;
        }
        if (endOfReplies(reply))
            break;
    }
    if (described)
        boards.append(found);
    wrapper.CloseSynchronousChannel(device, channel);
}

void DeviceChoice::enumerate(AbstractHardwareWrapper& wrapper, const NuvraBoardInfo& boardInfo)
{
    const int count = wrapper.GetDeviceCount();
    for (int index = 0; index < count; ++index) {
        _NUVRA_DEVICE_INFO info;
        std::memset(&info, 0, sizeof info);
        info.recordVersion = kRecordVersion;
        // An index that cannot be read is skipped and the rest are still listed.
        if (!wrapper.EnumDeviceInfo(index, &info))
            continue;
        if (info.deviceClass == 1) {
            if (isBoardRecord(info, boardInfo)) {
                boards.append(info);
                classOneBoard = true;
            }
        } else if (info.deviceClass == 2) {
            hubs.append(info);
        } else if (info.deviceClass == 3) {
            hubs.append(info);
            askHub(wrapper, info);
        }
    }
    // Hubs join the choice only beside class-1 boards and when no wireless board was reported.
    // They go at the end, so index 0 is still a board. With hubs alone, boards stays empty and
    // choose answers HubsOnly.
    if (!wirelessBoard && !boards.isEmpty() && !hubs.isEmpty())
        boards.append(hubs);
}

DeviceChoice::Outcome DeviceChoice::choose(uint32_t instance, int* index) const
{
    // A lone board is taken even if a different instance was asked for.
    if (boards.size() == 1) {
        *index = 0;
        return Outcome::Take;
    }
    if (boards.size() >= 2) {
        // An instance that matches no entry is dropped and the rules below decide.
        if (instance != 0) {
            for (int i = 0; i < boards.size(); ++i) {
                if (boards[i].instance == instance) {
                    *index = i;
                    return Outcome::Take;
                }
            }
        }
        if (classOneBoard) {
            *index = 0;
            return Outcome::Take;
        }
        // Reached only when the whole list consists of wireless boards.
        return Outcome::Select;
    }
    return hubs.isEmpty() ? Outcome::NotFound : Outcome::HubsOnly;
}
