// The 2.4 GHz hub on the simulated bus: the test plays a product-3 board of
// version family 5 with its device lists, the library binds the real
// libnuvraboardex against the real service.
#pragma once

#include "SystemOnBus.h"

#include "TwoPointFourGHzHub.h"

#include <QStringList>

namespace nuvratest {

using namespace Nuvrasystem;

inline const std::string ok = packet("2OK");

inline std::string be32(quint32 v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::string be16(quint16 v)
{
    return std::string{char(v >> 8), char(v)};
}

// [size][code][uid][address][device type][name], the name cut or padded to nameBytes.
inline std::string listReply(char code, quint32 uid, quint16 address, char type, std::string name, size_t nameBytes)
{
    name.resize(nameBytes, '\0');
    std::string p = std::string(1, '\0') + code + be32(uid) + be16(address) + type + name;
    p[0] = char(p.size());
    return p;
}

inline std::string voteReply(quint32 uid, quint16 address, const std::string& name)
{
    return listReply('g', uid, address, 6, name, 4);
}

inline std::string expressionReply(quint32 uid, quint16 address, const std::string& name)
{
    return listReply(char(0x80), uid, address, 9, name, 14);
}

inline std::string slateReply(quint32 uid, quint16 address, const std::string& name)
{
    return listReply('g', uid, address, 7, name, 10);
}

inline std::string boardReply()
{
    std::string p = listReply(char(0x90), 0x08000001, 0x0101, 8, "board", 10) + std::string(4, '\0');
    p[0] = char(p.size());
    return p;
}

// ":GI" reply with a state byte (0 idle) and a voting capacity.
inline std::string information(quint8 stateByte, quint16 capacity = 400)
{
    return std::string{11, 'Q', 0, 2} + be16(capacity) + std::string{1, 4, 1, 32} + char(stateByte);
}

// Signals of the packet thread, received queued in the test's thread.
struct Events : QObject {
    QStringList lines;
    void add(const QString& line) { lines << line; }
};

class HubOnBus : public SystemOnBus {
protected:
    void SetUp() override
    {
        SystemOnBus::SetUp();
        system->makeHub = [](NuvraSystem* s, int handle, quint64 serial) -> Hub* {
            return new TwoPointFourGHzHub(s, handle, serial, true, 3);
        };
    }

    // The hub with its lists as given; the lists are read on connection.
    void connectHub(std::vector<Rule> rules = standardLists())
    {
        addHub(1, 6800, rules);
        ASSERT_TRUE(system->initialise());
        hub = static_cast<TwoPointFourGHzHub*>(system->anyHub(0));
        ASSERT_NE(hub, nullptr);
        hub->setConnected(true);
    }

public:
    static std::vector<Rule> standardLists()
    {
        return {{":GR06\r", {voteReply(0x06000011, 0x1111, "ANNA"), voteReply(0x06000022, 0x2222, "BO"), ok}},
                {":GR09\r", {expressionReply(0x0C000033, 0x3333, "Expr One"), ok}},
                {":GR07\r", {slateReply(0x07000044, 0x4444, "Slate"), ok}},
                {":GR08\r", {boardReply(), ok}},
                {":VE\r", {ok}},
                {":GI\r", {information(0)}}};
    }

protected:

    void script(std::vector<Rule> rules) { player.script(1, rules); }

    size_t writesOf(const std::string& command)
    {
        size_t n = 0;
        for (const std::string& w : player.writes(1))
            n += w == command;
        return n;
    }

    bool fromHubAndWait(const std::string& bytes, Events& events, int count)
    {
        return fromHub(1, bytes) && spinUntil(5000, [&] { return events.lines.size() >= count; });
    }

    QList<Device*> list(Device::Type type)
    {
        QList<Device*> devices;
        EXPECT_TRUE(hub->getDeviceList(type, &devices));
        return devices;
    }

    Nuvrasystem::TwoPointFourGHzHub* hub = nullptr;
    Events events;
};

} // namespace nuvratest
