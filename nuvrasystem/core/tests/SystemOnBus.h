// libnuvrasystem against the real service on the simulated bus: the test
// plays USB hubs (vendor 0x0D48, product 3, version family 5) with the board
// player, the library binds the real libnuvraboardex, and a test subclass of
// the singleton puts a small test hub on every hub device it enumerates.
#pragma once

#include "BoardPlayer.h"
#include "Hub.h"
#include "NuvraSystem.h"
#include "SimHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace nuvratest {

using boardclient::BoardPlayer;
using boardclient::Rule;

std::string packet(const std::string& body);
QByteArray qbytes(const std::string& s);
std::string sbytes(const QByteArray& b);

// A hub of device class 3 with nothing of its own but a record of what reaches it.
class TestHub : public Nuvrasystem::Hub {
public:
    TestHub(Nuvrasystem::NuvraSystem* system, int handle, quint64 serial);
    ~TestHub() override;

    bool isPenPacket(const QByteArray& packet) override;
    void getPenData(const QByteArray&, quint8& penId, int& x, int& y, bool& tip, bool& barrel,
                    bool& third) override;
    bool isHubBusy() override { return false; }
    bool hasWX7Board() const override { return false; }
    bool supportsRegistration() const override { return true; }
    int penCount() const override { return 0; }
    bool isTouchSupported() override { return false; }
    bool isEraseSupported() override { return false; }
    Type hubType() override { return Type_TwoPointFourGHz; }
    bool getDeviceCount(Nuvrasystem::Device::Type, int* count) override;
    bool getDeviceList(Nuvrasystem::Device::Type, QList<Nuvrasystem::Device*>*) override { return true; }
    bool getCompleteDeviceList(QList<Nuvrasystem::Device*>*) override { return true; }
    // Counts the re-reads; with exchanges set, runs that many unanswered ":GD06" exchanges.
    bool readRegisteredDevicesLists() override;
    bool processPinNamingSessionResponse(const QByteArray& packet, quint32& uid, QString& name) override;
    quint32 getDeviceId(quint32 address) override { return address; }
    bool setHubBusyCallback(HubBusyCallback, void*) override { return true; }
    void processPacket(const QByteArray& packet) override;

    std::vector<QByteArray> packets();
    bool waitForPackets(size_t count, int timeoutMs = 5000);
    qint64 lastPacketMs();   // on the test's clock

    std::atomic<int> reReads{0};
    std::atomic<qint64> lastReReadMs{0};
    std::atomic<int> exchangesPerReRead{0};
    std::atomic<bool> reReadStarted{false};
    std::atomic<bool> reReadFinished{false};
    static std::atomic<bool> deletedAfterReRead;
    static QElapsedTimer clock;

private:
    std::mutex mutex_;
    std::vector<QByteArray> packets_;
    qint64 lastPacketMs_ = 0;
};

class TestSystem : public Nuvrasystem::NuvraSystem {
public:
    explicit TestSystem(const QByteArray& library = NUVRA_BOARDEX_LIBRARY) : NuvraSystem(library) {}
    ~TestSystem() override { shutdown(); }
    void updateHubs() override;
    std::atomic<int> rescans{0};
    // Runs the library's own rescan in place of the test hubs.
    std::atomic<bool> realRescan{false};
    TestHub* hub(int index);
    Nuvrasystem::Hub* anyHub(int index);
    // Makes the hub of a new device in place of a TestHub when set.
    std::function<Nuvrasystem::Hub*(Nuvrasystem::NuvraSystem*, int handle, quint64 serial)> makeHub;
};

class SystemOnBus : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A hub at location; its device file is nuvraboard<port>_usb.
    void addHub(int location, int port, std::vector<Rule> rules = {});
    // A product-1 or product-2 board at location answering its identification
    // (version, and for families 3 and 8 serial number, revision and pen type)
    // and these rules; serialLow is the low half of its serial number.
    void addLegacyHub(int location, int port, int product, const std::string& version, std::vector<Rule> rules,
                      quint32 serialLow = 0);
    // More rules for the board at location, after those it has.
    void addRules(int location, std::vector<Rule> rules);
    // Sends one packet from the hub at location.
    bool fromHub(int location, const std::string& bytes);
    // Runs the event loop until the condition holds.
    bool spinUntil(int timeoutMs, const std::function<bool()>& condition);
    // The ms field of the first "out" line to location carrying these bytes; -1 when none.
    long outMs(int location, const std::string& bytes);

    std::map<int, std::vector<Rule>> rulesOf;
    SimHarness bus;
    ServiceProcess service;
    BoardPlayer player{bus};
    TempDir home;
    std::unique_ptr<TestSystem> system;
};

} // namespace nuvratest
