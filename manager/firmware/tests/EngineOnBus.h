// The engine tests' fixture: the real service on the simulated bus, one USB
// board played by the test, and the library's record of it.
#pragma once

// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

#include "Backend.h"
#include "BoardPlayer.h"
#include "TsanHandoff.h"
#include "WiredLoaderModel.h"

class EngineOnBus : public ::testing::Test {
protected:
    static constexpr int kBoard = 1;

    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));
        player.start();
    }
    void TearDown() override
    {
        wrapper.reset();
        player.stop();
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
    }

    // A USB board of the given version; its record as the library gives it.
    void addBoard(const std::string& version)
    {
        loader.attach(player, kBoard, version);
        ASSERT_TRUE(player.send("add usb " + std::to_string(kBoard) + " d48 2"));
        ASSERT_TRUE(waitUntil(5000, [&] { return boardclient::exists(boardclient::deviceFile(6800)); }));
        ASSERT_TRUE(player.waitForReader(kBoard));
        wrapper = std::make_unique<NuvraWrapper>();
        wrapper->Attach();
        ASSERT_TRUE(waitUntil(5000, [&] { return wrapper->GetDeviceCount() == 1; }));
        std::memset(&record, 0, sizeof record);
        record.recordVersion = 9;
        ASSERT_TRUE(wrapper->EnumDeviceInfo(0, &record));
    }
    QString file(const QString& name, const QByteArray& contents)
    {
        const QString path = folder.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        return path;
    }
    // Runs an engine to its end; the power cycle is answered at once.
    void run(Backend& engine, unsigned long restartLimitMs = 300)
    {
        engine.pauses = {10, 10, restartLimitMs};
        QObject::connect(&engine, &Backend::progress, [&](int p, int state) {
            std::lock_guard<std::mutex> lock(mutex);
            progress.push_back(p);
            EXPECT_EQ(state, 0);
        });
        QObject::connect(&engine, &Backend::powerCycleDevice, [&](int kind) {
            powerCycles.push_back(kind);
            if (replugOnPowerCycle) {
                player.send("remove " + std::to_string(kBoard));
                player.send("add usb " + std::to_string(kBoard) + " d48 2");
            }
            engine.powerCycled = true;
        });
        engine.start();
        ASSERT_TRUE(engine.wait(100000));
        nuvra::handOffAcquire(&engine);
    }
    // Image bytes as the loader received them, packet after packet from n on.
    std::string received(size_t from, size_t to)
    {
        std::string all;
        const auto packets = loader.usbPackets();
        for (size_t i = from; i < to && i < packets.size(); ++i)
            all += packets[i].data;
        return all;
    }

    QTemporaryDir folder;
    SimHarness bus;
    ServiceProcess service;
    boardclient::BoardPlayer player{bus};
    WiredLoaderModel loader;
    std::unique_ptr<NuvraWrapper> wrapper;
    _NUVRA_DEVICE_INFO record;
    std::mutex mutex;
    std::vector<int> progress;
    std::vector<int> powerCycles;
    bool replugOnPowerCycle = false;
};

