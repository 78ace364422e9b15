// One hub command and its reply: Hub::sendAndReceive through libnuvrasystem,
// libnuvraboardex, the service and the simulated bus and back, against a
// plain client writing the same frame to the data socket, awaiting the
// acknowledgement and reading the reply. The two run in alternating blocks.
// Run it in a namespace of its own:
//   tests/tools/ns-run build/bin/bench_hub_exchange [exchanges] [block]
#include "BenchService.h"
#include "BenchSupport.h"
#include "DeviceCountResponse.h"
#include "HubCommand.h"
#include "SystemOnBus.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace nuvratest;
using Clock = std::chrono::steady_clock;

namespace {
// Microseconds as a double, so fractions are kept.
double since(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}
} // namespace

int main(int argc, char** argv)
{
    const int exchanges = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int block = argc > 2 ? std::atoi(argv[2]) : 100;
    QCoreApplication app(argc, argv);
    BenchServiceWithHome bench;
    if (!bench.start())
        return 1;
    SimHarness& bus = bench.bus;
    ServiceProcess& service = bench.service;
    BoardPlayer player(bus);
    // The two bytes after the S are the count, high byte first: 0x012C is 300, the number the
    // library exchange checks for.
    const std::string count = packet(std::string("S\x01\x2c", 3));
    // The :GD06 entry answers the getDeviceCount(6) command that both paths send.
    player.script(1, {{":Q1\r", {packet("2Q1V5.10")}},
                      {":HI\r", {packet("2OK"), packet(std::string("w\x0a\x0b\x01x0123", 9))}},
                      {":GD06\r", {count}}});
    player.start();
    player.send("add usb 1 d48 3");
    waitUntil(5000, [] { return boardclient::exists(boardclient::deviceFile(6800)); });
    usleep(150000);

    std::vector<double> library, raw;
    {
        // The block ends the system and the plain client before the player and the service are
        // stopped.
        TestSystem system;
        if (!system.initialise() || !system.hub(0)) {
            std::fprintf(stderr, "no hub\n");
            return 1;
        }
        TestHub* hub = system.hub(0);
        boardclient::Client client;
        // The acknowledgement of the registration is read here; left unread, it would be taken for
        // that of the first frame.
        if (!client.connect(6800) || !client.registerAck(900) || client.ack() < 0) {
            std::fprintf(stderr, "the plain client could not attach\n");
            return 1;
        }
        const QByteArray command = Nuvrasystem::HubCommand::getDeviceCount(6);
        // Built once from the library's own command, so both paths send identical bytes. The
        // explicit size keeps any zero byte.
        const std::string frame(command.constData(), size_t(command.size()));
        // Checked between blocks only, so the total is rounded up to whole blocks: 2050 exchanges
        // in blocks of 100 become 2100 on each path.
        while (int(library.size()) < exchanges) {
            for (int i = 0; i < block; ++i) {
                // A new object each time, so that a count left from the previous exchange cannot
                // pass the check for 300.
                Nuvrasystem::DeviceCountResponse reply;
                const Clock::time_point start = Clock::now();
                if (!hub->sendAndReceive(command, &reply, 1000) || reply.count() != 300) {
                    std::fprintf(stderr, "library exchange failed\n");
                    return 1;
                }
                library.push_back(since(start));
            }
            // All replies are alike, so an old one left in the socket would pass for the answer to
            // the first plain exchange and make it look too fast.
            client.read(4096, 20);   // the library's replies reached this client too
            for (int i = 0; i < block; ++i) {
                const Clock::time_point start = Clock::now();
                // The order is that of the socket: the frame goes out, its acknowledgement comes
                // back, then the reply, which is compared whole. A failure ends the run, so no
                // sample stands for an incomplete exchange.
                if (!client.frame(frame) || client.ack() < 0 || client.read(count.size(), 1000) != count) {
                    std::fprintf(stderr, "plain exchange failed\n");
                    return 1;
                }
                raw.push_back(since(start));
            }
        }
        system.shutdown();
    }
    player.stop();
    service.kill(SIGTERM);
    service.wait();

    const LatencyFigures l = percentiles(library), r = percentiles(raw);
    std::printf("%d exchanges each, blocks of %d\n", exchanges, block);
    std::printf("library  median %.0f us  p99 %.0f us\n", l.median, l.p99);
    std::printf("plain    median %.0f us  p99 %.0f us\n", r.median, r.p99);
    // Above 1 the library is the slower path: 300 us against 150 us prints 2.0.
    std::printf("ratio    median %.1f  p99 %.1f\n", l.median / r.median, l.p99 / r.p99);
    return 0;
}
