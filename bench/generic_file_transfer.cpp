// An application file served to one expression device in a generic session:
// the played hub answers every file data command with its OK and asks for
// the next chunk at once. Reports bytes of file data per second against the
// ceiling of one 50-byte chunk per command paced by the service's write gap.
// Run it in a namespace of its own:
//   tests/tools/ns-run build/bin/bench_generic_file_transfer [chunks]
#include "BenchService.h"
#include "BenchSupport.h"
#include "EnhancedGenericSession.h"
#include "SystemOnBus.h"
#include "TwoPointFourGHzHub.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace nuvratest;
using Clock = std::chrono::steady_clock;

namespace {
// Gives the high byte first and keeps zero bytes: 0x3333 becomes 33 33, and 0x0102 becomes 01 02.
std::string be16(quint16 v)
{
    return std::string{char(v >> 8), char(v)};
}

// Goes through the whole list of writes to board 1 each time, so the count is cumulative. Callers
// wait for a higher number than before, not for a fresh one. A write shorter than the prefix does
// not match.
size_t countStarting(BoardPlayer& player, const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& w : player.writes(1))
        n += w.compare(0, prefix.size(), prefix) == 0;
    return n;
}
} // namespace

int main(int argc, char** argv)
{
    const int chunks = argc > 1 ? std::atoi(argv[1]) : 2000;
    QCoreApplication app(argc, argv);
    BenchServiceWithHome bench;
    if (!bench.start())
        return 1;
    SimHarness& bus = bench.bus;
    ServiceProcess& service = bench.service;
    BoardPlayer player(bus);
    const std::string ok = packet("2OK");
    // Byte 0 is a length that counts itself and is filled in once the rest is in place: 1 + 1 + 4
    // + 2 + 1 + 14 = 23. The 0x3333 is repeated in the requests below. The explicit 14 keeps the
    // zeros after the name.
    std::string pad = std::string(1, '\0') + char(0x80) + std::string{0x0C, 0, 0, 0x33} + be16(0x3333) + char(9) +
                      std::string("Pad\0\0\0\0\0\0\0\0\0\0\0", 14);
    pad[0] = char(pad.size());
    // The last entry drives the measurement: every :XP00F is answered with its OK and then the
    // two-byte request for the next chunk, so the transfer keeps itself going with no help from
    // main.
    player.script(1, {{":Q1\r", {packet("2Q1V5.10")}},
                      {":HI\r", {packet("2OK"), packet(std::string("w\x0a\x0b\x01x0123", 9))}},
                      {":GR09\r", {pad, ok}},
                      {":GR06\r", {ok}},
                      {":GR07\r", {ok}},
                      {":GR08\r", {ok}},
                      {":VE\r", {ok}},
                      {":XP00D\r", {ok}},
                      {":XP00E\r", {ok}},
                      {":XP00F\r", {ok, std::string{2, char(0x95)}}}});
    player.start();
    player.send("add usb 1 d48 3");
    waitUntil(5000, [] { return boardclient::exists(boardclient::deviceFile(6800)); });
    usleep(150000);

    double seconds = 0;
    size_t served = 0;
    {
        // The system lives in a block of its own, so that it is shut down and destroyed before the
        // player and the service are stopped.
        TestSystem system;
        // Has to be set before initialise(), as the static_cast below relies on the hub being of
        // this type.
        system.makeHub = [](Nuvrasystem::NuvraSystem* s, int handle, quint64 serial) -> Nuvrasystem::Hub* {
            return new Nuvrasystem::TwoPointFourGHzHub(s, handle, serial, true, 3);
        };
        if (!system.initialise() || !system.anyHub(0)) {
            std::fprintf(stderr, "no hub\n");
            return 1;
        }
        auto* hub = static_cast<Nuvrasystem::TwoPointFourGHzHub*>(system.anyHub(0));
        hub->setConnected(true);
        Nuvrasystem::EnhancedGenericSession* session = hub->getEnhancedGenericSession();
        Nuvrasystem::ApplicationFileInfo file;
        file.id = QUuid::createUuid();
        file.fileType = 2;
        // A whole number of 50-byte chunks, with no short one at the end: 2000 chunks make 100000
        // bytes.
        file.data = QByteArray(chunks * 50, 'f');
        session->setApplicationFileList({file});
        if (!session->startSession()) {
            std::fprintf(stderr, "the generic session did not start\n");
            return 1;
        }
        // The pad asks for the manifest, then for the file named after it.
        auto fromHub = [&](const std::string& bytes) { return player.send("in 1 1 " + boardclient::hex(bytes)); };
        // Both requests are 13 bytes, the length again counting itself. Byte 4 is 1 with a zero id
        // here; the file request has 4 there, followed by the three bytes of the file's id.
        std::string manifestRequest = std::string{13, char(0x94)} + be16(0x3333) + std::string(9, '\0');
        manifestRequest[4] = 1;
        fromHub(manifestRequest);
        waitUntil(5000, [&] { return countStarting(player, ":XP00E\r") >= 1; });
        // Keeps the last :XP00E written so far, which is the answer to the manifest request
        // because the file has not been asked for yet.
        std::string announced;
        for (const std::string& w : player.writes(1))
            if (w.compare(0, 7, ":XP00E\r") == 0)
                announced = w;
        // The seven characters of the command are followed by six bytes, and the last three are
        // the id, high byte first: 00 01 02 gives 258. The quint8 casts stop bytes from 0x80 up
        // from being sign-extended. A command of another length gives 0.
        const quint32 manifestId = announced.size() == 13
                                       ? (quint8(announced[10]) << 16) | (quint8(announced[11]) << 8) |
                                             quint8(announced[12])
                                       : 0;
        const quint32 fid = manifestId + 1;
        std::string fileRequest = std::string{13, char(0x94)} + be16(0x3333) +
                                  std::string{4, char(fid >> 16), char(fid >> 8), char(fid)} + std::string(5, '\0');
        fromHub(fileRequest);
        // Waits for two, since the manifest's own :XP00E is still in the count.
        waitUntil(5000, [&] { return countStarting(player, ":XP00E\r") >= 2; });

        // The manifest and the file rotate; only the file's chunks count.
        const size_t before = countStarting(player, ":XP00F\r");
        const Clock::time_point start = Clock::now();
        // This single request starts the chain; the scripted replies ask for all the later chunks.
        // The clock is read first so that the first chunk is timed too.
        fromHub(std::string{2, char(0x95)});
        waitUntil(600000, [&] { return countStarting(player, ":XP00F\r") >= before + size_t(chunks); });
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Counted again instead of taken as chunks: the chain runs on until the session stops, so
        // it may be higher, and after a timeout it is lower.
        served = countStarting(player, ":XP00F\r") - before;
        session->stopSession();
        system.shutdown();
    }
    player.stop();
    service.kill(SIGTERM);
    service.wait();

    // For example, 2000 chunks in 8 s are 12500 bytes/s; against the ceiling of 50 bytes every 3
    // ms, about 16667 bytes/s, the ratio is 0.75.
    const double rate = served * 50 / seconds;
    const double ceiling = 50 / 0.003;
    std::printf("%zu file data commands of 50 bytes in %.2f s\n", served, seconds);
    std::printf("achieved %.0f bytes/s  ceiling %.0f bytes/s  ratio %.2f\n", rate, ceiling, rate / ceiling);
    return 0;
}
