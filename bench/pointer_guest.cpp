// Latency of the pen to the system pointer on a real kernel, in the test
// guest: from a USB pen board on a FunctionFS gadget queueing a pen report to
// the event that the service's uinput device hands an evdev reader, against a
// plain program writing the same event to a uinput device of its own and
// reading it back, in the same run and in alternating blocks. Started on the
// build machine it boots the guest (tests/vm/run-guest; the image must be
// built, ctest -R vm_image):
//   build/bin/bench_pointer_guest [reports] [block]
// The guest runs without KVM, about twenty times slower than the machine.
#include "BenchSupport.h"
#include "GuestRun.h"
#include "PointerInGuest.h"

#include <linux/uinput.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace pointerguest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPlainName = "bench plain pointer";

// A uinput device of two absolute axes and a left button; its descriptor.
int plainDevice()
{
    const int fd = ::open("/dev/uinput", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::snprintf(setup.name, sizeof setup.name, "%s", kPlainName);
    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_KEYBIT, BTN_LEFT) == 0 &&
              ioctl(fd, UI_SET_EVBIT, EV_ABS) == 0;
    for (int axis : {ABS_X, ABS_Y}) {
        uinput_abs_setup abs{};
        abs.code = uint16_t(axis);
        abs.absinfo.maximum = kAxisMax;
        ok = ok && ioctl(fd, UI_SET_ABSBIT, axis) == 0 && ioctl(fd, UI_ABS_SETUP, &abs) == 0;
    }
    if (!ok || ioctl(fd, UI_DEV_SETUP, &setup) != 0 || ioctl(fd, UI_DEV_CREATE) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeMove(int fd, int x, int y)
{
    input_event e[3] = {};
    e[0].type = EV_ABS;
    e[0].code = ABS_X;
    e[0].value = x;
    e[1].type = EV_ABS;
    e[1].code = ABS_Y;
    e[1].value = y;
    e[2].type = EV_SYN;
    e[2].code = SYN_REPORT;
    return ::write(fd, e, sizeof e) == ssize_t(sizeof e);
}

// One move made and read back as a frame; its time in microseconds, or -1.
template <typename Make>
double oneMove(EvdevReader& reader, Make make, const Frame& expected)
{
    const Clock::time_point start = Clock::now();
    if (!make())
        return -1;
    const std::vector<Frame> frames = reader.framesUntil(expected, 10000);
    if (frames.empty() || frames.back() != expected)
        return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The service, its board and its device, as the guest tests set them up.
class ServicePath : public PointerInGuest {
public:
    void TestBody() override {}
    bool start()
    {
        SetUp();
        if (::testing::Test::HasFatalFailure())
            return false;
        startCalibrated(kScreen);
        return !::testing::Test::HasFatalFailure();
    }
    void stop() { TearDown(); }
    double move(int i)
    {
        // Both axes change at every report, as the frame read back then holds both.
        const int x = i % 2 ? 3025 : 3000, y = i % 2 ? 2420 : 2200;
        return oneMove(reader, [&] { pen(x, y, false); return true; }, moveTo(kScreen, x, y));
    }
    static constexpr Screen kScreen{1920, 1080, 0, 0};
};

void report(const char* name, std::vector<double>& us, int lost)
{
    const LatencyFigures f = percentiles(us);
    std::printf("%-34s %6zu moves  median %8.0f us  p99 %8.0f us  max %8.0f us  lost %d\n", name, us.size(), f.median,
                f.p99, us.empty() ? 0.0 : us.back(), lost);
}

int runInGuest(int reports, int block)
{
    ServicePath service;
    if (!service.start()) {
        std::fprintf(stderr, "bench_pointer_guest: the service's pointer could not be set up\n");
        return 1;
    }
    const int plain = plainDevice();
    std::string plainNode;
    waitUntil(kSlow, [&] { return !(plainNode = inputNode(kPlainName, 0)).empty(); });
    EvdevReader plainReader;
    if (plain < 0 || !plainReader.open(plainNode)) {
        std::fprintf(stderr, "bench_pointer_guest: no plain uinput device\n");
        return 1;
    }
    std::vector<double> board, direct;
    int boardLost = 0, directLost = 0;
    for (int done = 0; done < reports; done += block) {
        for (int i = done; i < done + block && i < reports; ++i) {
            const double us = service.move(i);
            us < 0 ? ++boardLost : (board.push_back(us), 0);
        }
        for (int i = done; i < done + block && i < reports; ++i) {
            const int v = i % 2 ? 200 : 100;
            const double us = oneMove(plainReader, [&] { return writeMove(plain, v, v); }, Frame{absX(v), absY(v)});
            us < 0 ? ++directLost : (direct.push_back(us), 0);
        }
    }
    std::ifstream load("/proc/loadavg");
    std::string guestLoad;
    std::getline(load, guestLoad);
    std::printf("guest load average: %s\n", guestLoad.c_str());
    report("board report -> service -> evdev", board, boardLost);
    report("plain uinput write -> evdev", direct, directLost);
    ::close(plain);
    service.stop();
    return boardLost || directLost ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!guestrun::inGuest()) {
        double load[3] = {0, 0, 0};
        if (getloadavg(load, 3) == 3)
            std::printf("machine load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
        std::fflush(stdout);
        return guestrun::runSelfInGuest(argc, argv, NUVRA_GUEST_TIMEOUT, NUVRA_GUEST_SYSTEMD, NUVRA_GUEST_DEVICE);
    }
    const int reports = argc > 1 ? std::atoi(argv[1]) : 400;
    const int block = argc > 2 ? std::atoi(argv[2]) : 50;
    if (reports <= 0 || block <= 0) {
        std::fprintf(stderr, "usage: bench_pointer_guest [reports] [block]\n");
        return 2;
    }
    return runInGuest(reports, block);
}
