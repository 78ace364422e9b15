// Which board or hub the calibration program takes: the enumeration of the
// service's devices into a board list and a hub list, the wireless boards
// that hubs report, and the choice rules.
#pragma once

#include "NuvraDeviceInfo.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

class AbstractHardwareWrapper;
class NuvraBoardInfo;

class DeviceChoice {
public:
    // The hub query for a registered wireless board and its bounds.
    static constexpr const char* kWirelessQuery = ":GR08\r";
    static constexpr int kMaxWirelessReplies = 64;
    static constexpr int kWirelessQueryMs = 5000;
    static constexpr int kReplyWaitMs = 500;

    // Lists every device below the wrapper's count.
    void enumerate(AbstractHardwareWrapper& wrapper, const NuvraBoardInfo& boardInfo);

    // A hub's reply describing a wireless board: a copy of the hub's record
    // with the board's sub-class, version, build and serial number; false for
    // any other reply.
    static bool wirelessBoardRecord(const _NUVRA_DEVICE_INFO& hub, const QByteArray& reply,
                                    _NUVRA_DEVICE_INFO* board);
    // The hub's "OK" that ends its replies.
    static bool endOfReplies(const QByteArray& reply);
    // Whether a class-1 record counts as a board.
    static bool isBoardRecord(const _NUVRA_DEVICE_INFO& info, const NuvraBoardInfo& boardInfo);

    enum class Outcome {
        Take,          // index() of the board list
        Select,        // the user picks from the board list
        HubsOnly,      // no board, hubs: ask about slates
        NotFound,      // neither boards nor hubs
    };
    // The choice for an instance option (0: none).
    Outcome choose(uint32_t instance, int* index) const;

    QList<_NUVRA_DEVICE_INFO> boards;
    QList<_NUVRA_DEVICE_INFO> hubs;
    bool classOneBoard = false;
    bool wirelessBoard = false;

private:
    void askHub(AbstractHardwareWrapper& wrapper, const _NUVRA_DEVICE_INFO& hub);
};
