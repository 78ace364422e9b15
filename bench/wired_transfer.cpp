// Throughput of the wired transfer engine: image bytes a second through the
// real service on the simulated bus, with a loader that acknowledges each
// packet at once, for USB boards of products 1 to 6, against the limit of
// their write gaps in exclusive mode (60 data bytes a gap: 30 ms for products
// 1 and 2, 1 ms from product 3 on) and against a plain client that writes
// the same packets to the board's data socket and awaits each acknowledgement
// and reply (the service and bus alone, without the client library and the
// engine). The two alternate from round to round, each with a service of its
// own.
// Run it in a namespace of its own:
//   tests/tools/ns-run build/bin/bench_wired_transfer [--kilobytes 32] [--rounds 3] [--products 1,2,3,4,5,6]
#include "NuvraWrapper.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "Backend.h"
#include "BoardPlayer.h"
#include "WiredLoaderModel.h"

namespace {

constexpr int kPort = 6800;

QByteArray imageOf(int kilobytes)
{
    // No 0x00 or 0xFF: the engine sends these bytes unescaped, as the plain client does.
    QByteArray image;
    for (int i = 0; i < kilobytes * 1024; ++i)
        image.append(char(1 + i % 250));
    return image;
}

// The engine's run of a bootloader packet and the image; image bytes a second
// from the first image packet on, or a negative value when it failed.
double engineRate(WiredLoaderModel& loader, const QByteArray& image)
{
    NuvraWrapper wrapper;
    wrapper.Attach();
    _NUVRA_DEVICE_INFO record;
    std::memset(&record, 0, sizeof record);
    record.recordVersion = 9;
    if (!waitUntil(10000, [&] { return wrapper.GetDeviceCount() == 1; }) || !wrapper.EnumDeviceInfo(0, &record))
        return -1;
    record.versionNumber = 305;
    record.deviceSubClass = 2;
    QTemporaryDir folder;
    QFile loaderFile(folder.filePath(QStringLiteral("dl.bin")));
    loaderFile.open(QIODevice::WriteOnly);
    loaderFile.write(QByteArray(60, 'l'));
    loaderFile.close();
    QFile imageFile(folder.filePath(QStringLiteral("fw.bin")));
    imageFile.open(QIODevice::WriteOnly);
    imageFile.write(image);
    imageFile.close();

    const size_t before = loader.usbPackets().size();
    Backend engine(nullptr, &wrapper, record, imageFile.fileName());
    engine.pauses = {0, 0, 0};
    QElapsedTimer clock;
    QObject::connect(&engine, &Backend::progress, [&](int, int) {
        // From the first image packet's build to the end of the run (the last acknowledgement).
        if (!clock.isValid() && loader.usbPackets().size() > before)
            clock.start();
    });
    QObject::connect(&engine, &Backend::powerCycleDevice, [&](int) { engine.powerCycled = true; });
    engine.start();
    engine.wait();
    if (!engine.upgradeSucceeded || !clock.isValid())
        return -1;
    return image.size() / (clock.nsecsElapsed() / 1e9);
}

// The same packets from a plain client of the data socket: ":FU\r" for
// exclusive mode, then each packet, its acknowledgement and the loader's reply.
double plainRate(const QByteArray& image)
{
    boardclient::Client client;
    if (!client.connect(kPort) || !client.registerAck(901) || client.ack() < 0)
        return -1;
    if (!client.frame(":FU\r") || client.ack() < 0 || client.read(5, 1500) != WiredLoaderModel::packet("2NEW"))
        return -1;
    QElapsedTimer clock;
    clock.start();
    const auto* data = reinterpret_cast<const unsigned char*>(image.constData());
    unsigned char sequence = 1;
    for (int offset = 0; offset < image.size(); offset += Backend::kUsbPacketData) {
        const int n = std::min(Backend::kUsbPacketData, image.size() - offset);
        const QByteArray packet = Backend::usbPacket(sequence, data + offset, n);
        const std::string reply = WiredLoaderModel::packet(std::string("3") + char(sequence));
        if (!client.frame(std::string(packet.constData(), size_t(packet.size()))) || client.ack() < 0
            || client.read(reply.size(), 2500) != reply)
            return -1;
        sequence = sequence == 255 ? 1 : sequence + 1;
    }
    return image.size() / (clock.nsecsElapsed() / 1e9);
}

struct Rates {
    double engine = -1, plain = -1;
};

enum class Path { Engine, Plain };

// One service on its own bus with one board of the product, for one path:
// each gets a service of its own, as exclusive mode lasts until its client
// has gone.
double measure(int product, int kilobytes, Path path)
{
    double rate = -1;
    SimHarness bus;
    ServiceProcess service;
    if (!service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}) || !bus.accept() || !bus.waitFor("ready"))
        return rate;
    boardclient::BoardPlayer player{bus};
    WiredLoaderModel loader;
    player.start();
    loader.attach(player, 1, "V3.05");
    player.send("add usb 1 d48 " + std::to_string(product));
    if (waitUntil(5000, [&] { return boardclient::exists(boardclient::deviceFile(kPort)); })) {
        usleep(150000);
        const QByteArray image = imageOf(kilobytes);
        rate = path == Path::Engine ? engineRate(loader, image) : plainRate(image);
    }
    player.stop();
    service.kill(SIGTERM);
    service.wait();
    return rate;
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void printRow(int product, const char* round, double limit, const Rates& r)
{
    auto share = [&](double rate) { return rate < 0 ? 0.0 : 100.0 * rate / limit; };
    std::printf("%-8d %-7s %10.0f %10.0f %6.0f%% %10.0f %6.0f%%\n", product, round, limit, r.engine, share(r.engine),
                r.plain, share(r.plain));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    int kilobytes = 32;
    int rounds = 3;
    std::vector<int> products = {1, 2, 3, 4, 5, 6};
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--kilobytes")) {
            kilobytes = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--rounds")) {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (!std::strcmp(argv[i], "--products")) {
            products.clear();
            for (const QByteArray& p : QByteArray(argv[i + 1]).split(','))
                products.push_back(p.toInt());
        }
    }
    std::printf("image bytes a second (-1: the run failed)\n");
    std::printf("%-8s %-7s %10s %10s %7s %10s %7s\n", "product", "round", "limit", "engine", "share", "plain", "share");
    for (int product : products) {
        const double gapMs = product >= 3 ? 1.0 : 30.0;
        const double limit = 60.0 / (gapMs / 1000.0);
        // Products 1 and 2 write a packet every 30 ms: a smaller image.
        const int size = product >= 3 ? kilobytes : kilobytes / 8 + 1;
        std::vector<double> engine, plain;
        for (int round = 0; round < rounds; ++round) {
            Rates r;
            if (round % 2 == 0) {
                r.engine = measure(product, size, Path::Engine);
                r.plain = measure(product, size, Path::Plain);
            } else {
                r.plain = measure(product, size, Path::Plain);
                r.engine = measure(product, size, Path::Engine);
            }
            engine.push_back(r.engine);
            plain.push_back(r.plain);
            printRow(product, QByteArray::number(round + 1).constData(), limit, r);
        }
        printRow(product, "median", limit, {medianOf(engine), medianOf(plain)});
    }
    return 0;
}
