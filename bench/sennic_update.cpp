// A whole Sennic firmware update of a 64 KiB image against the controller
// model on the fake hidapi, its bootloader taking one report per millisecond
// (a full-speed interrupt endpoint: one 56-byte program command per ms), and
// the same programming unthrottled, which leaves the engine's own cost per
// command (building, the HID write, progress). Times of the program commands
// come from the fake's own stamps of each report.
#include "HidSimHarness.h"
#include "SennicControllerModel.h"
#include "SennicPackageWriter.h"
#include "TestPeers.h"
#include "sennicfirmwareupdate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Result {
    bool success = false;
    double totalS = 0, programmingMs = 0;
    size_t programCommands = 0;
};

// The first and last "out" stamps of program commands (bootloader command 0x05).
void programmingSpan(const HidSimHarness& bus, Result* r)
{
    long first = -1, last = -1;
    for (const std::string& line : bus.received()) {
        std::istringstream in(line);
        std::string kind, location, hex;
        long ms;
        if (!(in >> kind >> location >> ms >> hex) || kind != "out" || hex.size() != 130 || hex.compare(0, 4, "0005"))
            continue;
        if (first < 0)
            first = ms;
        last = ms;
        ++r->programCommands;
    }
    r->programmingMs = double(last - first);
}

Result run(unsigned paceUs)
{
    TempDir dir;
    HidSimHarness bus(dir.path() + "/hid.socket");
    setenv("HALVANE_HIDSIM", bus.path().c_str(), 1);
    SennicControllerModel board("s");
    board.setVersionByte(64);
    bus.attach(&board);
    bus.start();

    std::vector<uint8_t> image(64 * 1024);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 31 + (i >> 9));
    const std::string package = dir.path() + "/fw.zip";
    sennicpackage::makeZip(package,
                           {{"fw.dat", sennicpackage::encipher(sennicpackage::intelHex(image, 0, dir.path()))},
                            {"b.scheme", sennicpackage::bytesOf("<scheme name=\"bench\"/>")}},
                           dir.path());

    sennicfirmwareupdate updater;
    updater.setTeaKey(sennicpackage::kDefaultKey);
    Result r;
    bool done = false;
    QObject::connect(&updater, &sennicfirmwareupdate::updateComplete, [&](bool ok) {
        r.success = ok;
        done = true;
    });
    QString message;
    if (!updater.loadFile(QString::fromStdString(package)) || !updater.validate(message))
        return r;
    QElapsedTimer timer;
    timer.start();
    updater.startUpgrade();
    bool paced = false;
    while (!done && timer.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The bootloader is announced anew; its pace is set before the updater connects.
        if (!paced && board.inBootloader()) {
            QThread::msleep(200);
            bus.paceOutputs("s", paceUs);
            bus.sync();
            paced = true;
        }
        QThread::msleep(1);
    }
    r.totalS = timer.elapsed() / 1000.0;
    programmingSpan(bus, &r);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%-22s %8s %10s %14s %12s\n", "bootloader", "result", "whole (s)", "programming", "per command");
    for (unsigned pace : {1000u, 0u}) {
        const Result r = run(pace);
        std::printf("%-22s %8s %10.1f %11.0f ms %9.1f us\n", pace ? "1 report per ms" : "unthrottled",
                    r.success ? "ok" : "FAILED", r.totalS, r.programmingMs,
                    r.programCommands > 1 ? r.programmingMs * 1000.0 / double(r.programCommands - 1) : 0.0);
        if (!r.success)
            return 1;
    }
    return 0;
}
