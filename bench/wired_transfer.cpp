// Throughput of the wired transfer engine: image bytes a second through the
// real service on the simulated bus, with a loader that acknowledges each
// packet at once, for a product-1 and a product-3 board, against the limit of
// their write gaps (60 data bytes a gap). Run it in a namespace of its own:
//   tests/tools/ns-run build/bin/bench_wired_transfer [--kilobytes 32]
#include "NuvraWrapper.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "Backend.h"
#include "BoardPlayer.h"
#include "WiredLoaderModel.h"

namespace {

// One product's run; its bytes a second, or a negative value when it failed.
double measure(int product, int kilobytes)
{
    SimHarness bus;
    ServiceProcess service;
    if (!service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}) || !bus.accept() || !bus.waitFor("ready"))
        return -1;
    boardclient::BoardPlayer player{bus};
    WiredLoaderModel loader;
    player.start();
    loader.attach(player, 1, "V3.05");
    player.send("add usb 1 d48 " + std::to_string(product));
    double result = -1;
    if (waitUntil(5000, [&] { return boardclient::exists(boardclient::deviceFile(6800)); })) {
        usleep(150000);
        NuvraWrapper wrapper;
        wrapper.Attach();
        _NUVRA_DEVICE_INFO record;
        std::memset(&record, 0, sizeof record);
        record.recordVersion = 9;
        if (waitUntil(10000, [&] { return wrapper.GetDeviceCount() == 1; }) && wrapper.EnumDeviceInfo(0, &record)) {
            record.versionNumber = 305;
            record.deviceSubClass = 2;
            QTemporaryDir folder;
            QFile loaderFile(folder.filePath(QStringLiteral("dl.bin")));
            loaderFile.open(QIODevice::WriteOnly);
            loaderFile.write(QByteArray(60, 'l'));
            loaderFile.close();
            QByteArray image;
            for (int i = 0; i < kilobytes * 1024; ++i)
                image.append(char(1 + i % 250));
            QFile imageFile(folder.filePath(QStringLiteral("fw.bin")));
            imageFile.open(QIODevice::WriteOnly);
            imageFile.write(image);
            imageFile.close();

            Backend engine(nullptr, &wrapper, record, imageFile.fileName());
            engine.pauses = {0, 0, 0};
            QElapsedTimer clock;
            QObject::connect(&engine, &Backend::progress, [&](int, int) {
                if (!clock.isValid() && loader.usbPackets().size() >= 1)
                    clock.start();
            });
            QObject::connect(&engine, &Backend::powerCycleDevice, [&](int) { engine.powerCycled = true; });
            engine.start();
            engine.wait();
            // From the first image packet's build to the end of the run (the last acknowledgement).
            if (engine.upgradeSucceeded && clock.isValid())
                result = image.size() / (clock.nsecsElapsed() / 1e9);
        }
    }
    player.stop();
    service.kill(SIGTERM);
    service.wait();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    int kilobytes = 32;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--kilobytes"))
            kilobytes = std::atoi(argv[i + 1]);
    std::printf("%-8s %12s %12s %8s\n", "product", "bytes/s", "limit", "share");
    // Write gaps in exclusive mode: 30 ms for products 1 and 2, 1 ms from product 3 on.
    for (int product : {1, 3}) {
        const double limit = 60.0 / ((product >= 3 ? 1.0 : 30.0) / 1000.0);
        const double rate = measure(product, product >= 3 ? kilobytes : kilobytes / 8 + 1);
        if (rate < 0)
            std::printf("%-8d %12s %12.0f %8s\n", product, "failed", limit, "-");
        else
            std::printf("%-8d %12.0f %12.0f %7.0f%%\n", product, rate, limit, 100.0 * rate / limit);
    }
    return 0;
}
