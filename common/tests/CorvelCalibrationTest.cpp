// The optical board's calibration host and its four screens in the test
// process under Xvfb, against the board model on the fake hidapi: through
// CorvelServices::calibrate, and screen by screen with the board's messages.
#include "CorvelAccuracyCalibration.h"
#include "CorvelCalibrationHost.h"
#include "CorvelLightSheetCalibration.h"
#include "CorvelOnFake.h"
#include "CorvelServices.h"
#include "CorvelSetupCalibration.h"
#include "CorvelUserAutoCalibration.h"
#include "HidWrapper.h"

#include <QImage>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace corveltest;
using B = CorvelBoardModel;

namespace {

// The host on the screen (shown before its modal run, so not the active modal widget).
CorvelCalibrationHost* runningHost()
{
    // A host that is closed but not yet deleted still appears among the top-level widgets, so only
    // a visible one counts.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* host = qobject_cast<CorvelCalibrationHost*>(w); host && host->isVisible())
            return host;
    return nullptr;
}

// The two families of screens are cast to separately to reach their picture state. Null and other
// screens give 0. The tests use -2 for computing, -3 for the success page and -4 for the failure
// page.
int pictureOf(CorvelCalibrationWidget* screen)
{
    if (auto* s = dynamic_cast<CorvelStripeCalibration*>(screen))
        return s->pictureState();
    if (auto* t = dynamic_cast<CorvelTargetCalibration*>(screen))
        return t->pictureState();
    return 0;
}

// Watches the running host: presses on the success or failure pages, an
// Escape in the first pause between two steps, and the modes started.
struct HostDriver {
    bool clickSuccess = true;
    // Cleared by tests that need the failure page to stay up until they send Escape themselves.
    bool clickFailure = true;
    bool escapeBetweenSteps = false;
    bool escapedBetween = false;
    std::vector<std::string> pages;   // the message of each success or failure page met
    QTimer timer;

    // calibrate() does not return until the host closes, so the test cannot act after calling it.
    // This timer fires inside the host's event loop and acts for the test every 20 ms. The driver
    // must be created before calibrate() and outlive it.
    HostDriver()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start(20);
    }
    void poll()
    {
        auto* host = runningHost();
        if (!host)
            return;
        CorvelCalibrationWidget* screen = host->currentScreen();
        // No screen while the chain is running means the pause between two steps.
        if (!screen) {
            if (escapeBetweenSteps && !escapedBetween && host->chainRunning()) {
                // Set before the key is sent, so that one Escape at most goes out per driver.
                escapedBetween = true;
                QTest::keyClick(host, Qt::Key_Escape);
            }
            return;
        }
        const int picture = pictureOf(screen);
        // Only pages that are also pressed are recorded, as the text "-3" or "-4". A page left
        // standing because its flag is cleared does not appear in the list.
        if ((picture == -3 && clickSuccess) || (picture == -4 && clickFailure)) {
            pages.push_back(std::to_string(picture));
            // Comes last because the press can end the screen, after which the pointer must not be
            // used.
            QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        }
    }
};

class Calibrate : public CorvelOnFake {
protected:
    void SetUp() override
    {
        CorvelOnFake::SetUp();
        connect();
        services.initialise();
    }
    // The start frames (mode, parameter) and stops in order.
    std::vector<std::pair<int, int>> starts() const
    {
        std::vector<std::pair<int, int>> s;
        // A start frame has 0x13 in byte 1 and 1 in byte 3: {2, 0x13, 0, 1, 6, 100} gives the pair
        // (6, 100). Stop frames {2, 1, 0, 2} fail the test on byte 1 and are left out. The size
        // check covers the read of f[5].
        for (const Bytes& f : board->calibrationFrames())
            if (f.size() > 5 && f[1] == 0x13 && f[3] == 1)
                s.emplace_back(f[4], f[5]);
        return s;
    }
    std::vector<Bytes> acks() const
    {
        std::vector<Bytes> a;
        // An acknowledgement is {2, 2, 0, 7, step}. Only these five bytes are kept, so that the
        // comparison does not depend on what follows them in the report.
        for (const Bytes& f : board->calibrationFrames())
            if (f.size() > 4 && f[1] == 2 && f[3] == 7)
                a.push_back(head(f, 5));
        return a;
    }
    CorvelServices services;
};

// A script lists the picture steps that the board asks for, then its result: -1 ends in success,
// another value such as 6 is the error code reported.
const B::Script kSucceed = {{}, -1};

TEST_F(Calibrate, EachTypeStartsItsModeAndParameterAndReturnsTheVerdict)
{
    for (unsigned char mode : {1, 3, 5, 9})
        board->setScript(mode, kSucceed);
    // Replaces the script just set for mode 6. The four picture requests give the acknowledgement
    // check below something to count.
    board->setScript(6, {{0, -1, -1, -1}, -1});
    struct Case {
        int type;
        std::pair<int, int> start;
    } cases[] = {{0, {6, 100}}, {1, {6, 100}}, {2, {5, 100}}, {3, {3, 50}}, {4, {1, 50}}, {5, {9, 50}}};
    // Needed although most types report success without a touch: type 1 stays on its success page
    // until somebody presses it.
    HostDriver driver;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The board model keeps the frames of all runs, so each run is judged by what it adds.
        const size_t before = starts().size();
        EXPECT_TRUE(services.calibrate(c.type));
        // Frames can reach the model after calibrate() has returned, so the event loop is pumped
        // until the start shows up.
        ASSERT_TRUE(pump([&] { return starts().size() == before + 1; }));
        EXPECT_EQ(starts().back(), c.start);
        // The screen stops the board's calibration at the end.
        ASSERT_TRUE(pump([&] { return head(board->calibrationFrames().back(), 4) == Bytes{2, 1, 0, 2}; }));
    }
    // Only type 1 shows the success page and waits for a touch.
    EXPECT_EQ(driver.pages, std::vector<std::string>{"-3"});
    // Picture requests are acknowledged with their step byte, -1 as 0xFF.
    const std::vector<Bytes> oneRun = {{2, 2, 0, 7, 0}, {2, 2, 0, 7, 0xFF}, {2, 2, 0, 7, 0xFF}, {2, 2, 0, 7, 0xFF}};
    // Types 0 and 1 both run mode 6 with its four requests, which makes eight acknowledgements.
    // The other types' scripts ask for no pictures.
    std::vector<Bytes> twoRuns = oneRun;
    twoRuns.insert(twoRuns.end(), oneRun.begin(), oneRun.end());
    EXPECT_EQ(acks(), twoRuns);
    // The board screen ends the calibration reminder.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Halvane", "Nuvramanager");
    // The fallback 10 keeps a missing key from passing for the stored 0.
    EXPECT_EQ(settings.value("calibration.points.reminder", 10).toInt(), 0);
}

TEST_F(Calibrate, TheInstallationChainTakesFingerAccuracyOnlyFromQualifyingFirmware)
{
    for (unsigned char mode : {1, 3, 5, 9, 6})
        board->setScript(mode, kSucceed);
    // Version 2.0 is in the table because a plain "at least 1.3" comparison would wrongly let it
    // through.
    struct Case {
        int major, minor;
        bool finger;
    } cases[] = {{1, 3, true}, {1, 0, false}, {2, 0, false}};
    HostDriver driver;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        services.setVersion(c.major, c.minor);
        const size_t before = starts().size();
        EXPECT_TRUE(services.calibrate(6));
        // The order matters: setup (5), light sheet (3), pen accuracy (1), finger accuracy (9) if
        // the firmware qualifies, and the automatic calibration (6) last.
        std::vector<std::pair<int, int>> expected = {{5, 100}, {3, 50}, {1, 50}};
        if (c.finger)
            expected.push_back({9, 50});
        expected.push_back({6, 100});
        // Waits for at least the expected number. The comparison of everything after `before` then
        // also catches a surplus start.
        ASSERT_TRUE(pump([&] { return starts().size() >= before + expected.size(); }));
        const auto all = starts();
        const std::vector<std::pair<int, int>> run(all.begin() + long(before), all.end());
        EXPECT_EQ(run, expected);
    }
    // The automatic step at the end shows its success and waits for the touch.
    EXPECT_EQ(driver.pages, (std::vector<std::string>{"-3", "-3", "-3"}));
}

TEST_F(Calibrate, AFailingStepEndsTheChainAndEscapeBetweenStepsIsSwallowed)
{
    board->setScript(5, kSucceed);
    // The light sheet step ends with error 6, so the chain must stop there and return false.
    board->setScript(3, {{}, 6});
    HostDriver driver;
    driver.escapeBetweenSteps = true;
    // The Escape falls into the pause after setup. That mode 3 still starts afterwards shows that
    // the key did not end the chain.
    EXPECT_FALSE(services.calibrate(6));
    EXPECT_TRUE(driver.escapedBetween);
    EXPECT_EQ(starts(), (std::vector<std::pair<int, int>>{{5, 100}, {3, 50}})) << "pen accuracy never starts";
    EXPECT_EQ(driver.pages, std::vector<std::string>{"-4"});
}

TEST_F(Calibrate, AnUnknownTypeClosesAtOnceWithFalse)
{
    // The valid types run from 0 to 6, so these two lie just outside at either end.
    for (int type : {7, -1}) {
        EXPECT_FALSE(services.calibrate(type));
        EXPECT_EQ(loggedContaining("unknown calibration type " + std::to_string(type)), 1u);
    }
    // A frame sent by mistake could arrive late, so the list is given time to fill before it is
    // expected to be empty.
    pumpFor(300);
    EXPECT_TRUE(board->calibrationFrames().empty());
}

TEST_F(Calibrate, ASilentBoardEndsOnTheFailurePageAfterTwoSeconds)
{
    // No script is set in this test, so the model never answers the start. The driver leaves the
    // failure page alone, which lets the timer below read it first.
    HostDriver driver;
    driver.clickFailure = false;
    QTimer escape;
    std::string message;
    QObject::connect(&escape, &QTimer::timeout, [&] {
        auto* host = runningHost();
        // The poll may come before the host is up or between screens. The cast then gives null and
        // the next tick tries again.
        auto* screen = host ? dynamic_cast<CorvelUserAutoCalibration*>(host->currentScreen()) : nullptr;
        if (screen && screen->pictureState() == -4) {
            // Stopped first, so that the handler cannot run a second time while the picture is
            // taken and the host closes.
            escape.stop();
            screenshot(host, "automatic-failure");
            message = screen->errorDetail().toStdString();
            QTest::keyClick(host, Qt::Key_Escape);
        }
    });
    escape.start(50);
    EXPECT_FALSE(services.calibrate(0));
    EXPECT_EQ(message, "") << "no detail: the two spaces meet";
    const auto frames = board->calibrationFrames();
    // More frames may follow, so only the first two are fixed: the start of mode 6, then the stop.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(head(frames[0], 5), (Bytes{2, 0x13, 0, 1, 6}));
    EXPECT_EQ(head(frames[1], 4), (Bytes{2, 1, 0, 2})) << "the time-out stops the board";
}

TEST_F(Calibrate, TheSetupScreenKeepsTheBoardAliveAlsoAfterItsTimeOut)
{
    HostDriver driver;
    // The failure page has to stay up, as a press would close the host before the keep-alives are
    // counted.
    driver.clickFailure = false;
    auto keepAlives = [&] {
        size_t n = 0;
        for (const Bytes& f : board->calibrationFrames())
            n += head(f, 4) == Bytes{2, 1, 0, 3};
        return n;
    };
    QTimer escape;
    QObject::connect(&escape, &QTimer::timeout, [&] {
        // Escape is held back until two keep-alive frames {2, 1, 0, 3} have reached the board. If
        // the screen sent fewer, the host would stay open and the test would not finish.
        if (keepAlives() < 2)
            return;
        escape.stop();
        if (auto* host = runningHost())
            QTest::keyClick(host, Qt::Key_Escape);
    });
    escape.start(50);
    EXPECT_FALSE(services.calibrate(2));
    EXPECT_GE(keepAlives(), 2u);
    // The keep-alives must not start the calibration afresh, so there is still just one start.
    EXPECT_EQ(starts(), (std::vector<std::pair<int, int>>{{5, 100}}));
}

// ---- Screens one by one: the board's messages handed to onDataReceived ----

class Screens : public CorvelOnFake {
protected:
    void SetUp() override
    {
        CorvelOnFake::SetUp();
        connect();
        host = std::make_unique<QWidget>();
        // The pixel and target positions expected below are worked out for 1920 x 1080. Another
        // size here changes all of them.
        host->setGeometry(0, 0, 1920, 1080);
        host->show();
        ASSERT_TRUE(hid.initialise(0x0D48, 12, 0xFFB0, 1));
    }
    void TearDown() override
    {
        // The reader is stopped while the screens' parent and the fake board still exist. The base
        // class is torn down last because it owns the board that the reader uses.
        hid.stopAsyncRead();
        host.reset();
        CorvelOnFake::TearDown();
    }
    // bytesRead is the length claimed for the report. By default it equals the real size; a test
    // passes a larger one to see that the screen does not trust it.
    static void feed(CorvelCalibrationWidget& screen, const Bytes& report, long bytesRead = -1)
    {
        screen.onDataReceived(QByteArray(reinterpret_cast<const char*>(report.data()), int(report.size())),
                              bytesRead < 0 ? report.size() : static_cast<unsigned long>(bytesRead));
    }
    // The mask drops the alpha byte, so that colours compare as plain RRGGBB.
    static QRgb pixel(QWidget& w, int x, int y) { return w.grab().toImage().pixel(x, y) & 0xFFFFFF; }

    std::unique_ptr<QWidget> host;
    HidWrapper hid;
};

// A coordinate of the board: 15 bits in two bytes.
Bytes raw(int value, bool highBit = false)
{
    // Low byte first: raw(0x4000) is 00 40. highBit sets bit 15, which is not part of the
    // coordinate and must not change the result.
    return {uint8_t(value), uint8_t((value >> 8) | (highBit ? 0x80 : 0))};
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(Screens, StripePicturesAreDrawnAndEveryRequestAcknowledged)
{
    CorvelUserAutoCalibration screen(host.get(), false, 0, true, "", &hid);
    screen.initialise(1, 64, 2);
    feed(screen, B::stateMessage(2, 4));
    // Step 2 selects picture 2, horizontal stripes with the even ones white. A stripe is 1080 / 17
    // = 63.5 rows high, so the borders round to rows 64, 127 and 191 and the heights are not all
    // equal. The rows on both sides of a border are sampled to catch a shift by one.
    EXPECT_EQ(screen.pictureState(), 2);
    const QImage rows = screen.grab().toImage();
    // 17 stripes over 1080 rows: stripe 0 rows 0-63, stripe 2 rows 127-190, stripe 16 to the last row.
    for (auto [y, white] : std::vector<std::pair<int, bool>>{{0, true}, {63, true}, {64, false}, {126, false},
                                                             {127, true}, {190, true}, {191, false}, {1079, true}})
        EXPECT_EQ(rows.pixel(960, y) & 0xFFFFFF, white ? 0xFFFFFFu : 0u) << "row " << y;
    screenshot(&screen, "automatic-stripes");
    // Step -1 brings the next picture, the same stripes as columns: 1920 / 17 = 112.9, so the
    // first ends at column 112.
    feed(screen, B::stateMessage(-1, 4));
    EXPECT_EQ(screen.pictureState(), 3);
    EXPECT_EQ(screen.lastStep(), -1);
    const QImage columns = screen.grab().toImage();
    for (auto [x, white] : std::vector<std::pair<int, bool>>{{0, true}, {112, true}, {113, false}, {1919, true}})
        EXPECT_EQ(columns.pixel(x, 540) & 0xFFFFFF, white ? 0xFFFFFFu : 0u) << "column " << x;
    ASSERT_TRUE(calibrationFrames(2));
    EXPECT_EQ(head(board->calibrationFrames()[0], 5), (Bytes{2, 2, 0, 7, 2}));
    // The step is signed on the screen's side (-1 above) and travels back to the board as the byte
    // 0xFF.
    EXPECT_EQ(head(board->calibrationFrames()[1], 5), (Bytes{2, 2, 0, 7, 0xFF}));
}

TEST_F(Screens, OffTheBoardScreenAutomaticStaysWhiteWhileSetupDrawsItsStripes)
{
    // The arguments 1 and false place this screen off the board's own one, where other tests pass
    // 0 and true.
    CorvelUserAutoCalibration automatic(host.get(), false, 1, false, "", &hid);
    automatic.initialise(1, 64, 2);
    feed(automatic, B::stateMessage(1, 4));
    feed(automatic, B::stateMessage(0, 4));
    EXPECT_EQ(automatic.pictureState(), 0);
    // The state follows the board's requests even though the drawing does not, so both are
    // checked.
    EXPECT_EQ(pixel(automatic, 10, 10), 0xFFFFFFu) << "black asked, white shown";
    ASSERT_TRUE(calibrationFrames(2)) << "acknowledged all the same";

    CorvelSetupCalibration setup(host.get(), true, 1, false, "", &hid);
    feed(setup, B::stateMessage(2, 4));
    // Row 70 lies in stripe 1 (rows 64 to 126), which is black, and row 10 in the white stripe 0.
    // The setup screen thus draws the same pattern off the board screen.
    EXPECT_EQ(pixel(setup, 10, 70), 0u);
    EXPECT_EQ(pixel(setup, 10, 10), 0xFFFFFFu);
    screenshot(&setup, "setup-stripes");
}

TEST_F(Screens, ErrorDetailsByScreenAndCode)
{
    const std::string invalid = "Invalid Error. Please make sure you have the latest version of NuvraDriver.";
    struct Case {
        int screen;   // 0 automatic, 1 setup, 2 light sheet, 3 accuracy (pen), 4 accuracy (finger)
        int code;
        // The same code reads differently from screen to screen: 3 has three texts here. Codes 12
        // and -1 test the values outside a screen's own list.
        std::string detail;
    } cases[] = {
        {0, 0, "None."},
        {0, 3, "Error code 03: Image processing failed to detect all the edges"},
        {0, 5, "Error code 05: Installation Calibrations have not been performed."},
        {0, 12, invalid},
        {1, 3, "Error code 03: Calibration image edge detection and processing failed."},
        {1, 5, "Error code 05: Calibration steps carried out in the wrong order."},
        {1, 9, "Error code 09: Unknown error."},
        {2, 3, "Error code 03: Invalid Error."},
        {2, 6, "Error code 06: The finger swipe could not be seen"},
        {2, 12, invalid},
        {2, -1, invalid},
        {3, 6, "Error code 06: One or more pen touches were not detected."},
        {4, 6, "Error code 06: One or more pen touches were not detected."},
        {4, 8, "Error code 08: A calibration session is already in progress."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen) + "/" + std::to_string(c.code));
        // No device is passed, because a failure message handed straight to the screen must be
        // shown without one.
        std::unique_ptr<CorvelCalibrationWidget> screen;
        switch (c.screen) {
        case 0: screen = std::make_unique<CorvelUserAutoCalibration>(host.get(), false, 0, true, "", nullptr); break;
        case 1: screen = std::make_unique<CorvelSetupCalibration>(host.get(), false, 0, true, "", nullptr); break;
        case 2: screen = std::make_unique<CorvelLightSheetCalibration>(host.get(), false, 0, true, "", nullptr); break;
        default:
            // Screens 3 and 4 are the same class: c.screen - 3 gives 0 for pen and 1 for finger.
            screen = std::make_unique<CorvelAccuracyCalibration>(host.get(), false, 0, true, "", nullptr, c.screen - 3);
            break;
        }
        // The code travels as a signed byte, so -1 goes out as 0xFF and must be read back as -1,
        // not 255.
        feed(*screen, B::message(0x8C, {uint8_t(int8_t(c.code))}));
        QString detail;
        if (auto* s = dynamic_cast<CorvelStripeCalibration*>(screen.get()))
            detail = s->errorDetail();
        else if (auto* t = dynamic_cast<CorvelTargetCalibration*>(screen.get()))
            detail = t->errorDetail();
        // Only the first part is compared, as long as the expected text, so a row in the table may
        // give just the beginning of a long message.
        EXPECT_EQ(detail.left(int(c.detail.size())).toStdString(), c.detail);
        EXPECT_EQ(pictureOf(screen.get()), -4);
    }
    // One log line per row of the table. The count is computed, so it follows when rows are added.
    EXPECT_EQ(loggedContaining("Calibration State Message: Calibration Failed."), sizeof cases / sizeof cases[0]);
}

TEST_F(Screens, ANullDeviceShowsItsOwnFailureAndSendsNothing)
{
    CorvelSetupCalibration setup(host.get(), false, 0, true, "", nullptr);
    setup.initialise(1, 64, 2);
    setup.calibrate();
    CorvelLightSheetCalibration sheet(host.get(), false, 0, true, "", nullptr);
    sheet.initialise(1, 64, 2);
    sheet.calibrate();
    // Gives delayed work time to run, so that the check for no frames also covers a send started
    // by a timer.
    pumpFor(800);
    EXPECT_EQ(setup.pictureState(), -4);
    EXPECT_EQ(setup.errorDetail(), "Unable to initialise the device.");
    EXPECT_EQ(sheet.errorDetail(), "Unable to initialise the device.");
    EXPECT_TRUE(board->calibrationFrames().empty());
}

TEST_F(Screens, LightSheetTargetsAndLineProgressScaleFromFifteenBits)
{
    CorvelLightSheetCalibration screen(host.get(), true, 0, true, "", &hid);
    screen.initialise(1, 64, 2);
    // 0x7FFF is the full width, so 0x4000 gives 16384 * 1920 / 32767 = 960. The third row has bit
    // 15 set and must land where the first one does. The y value 0x4000 gives 540 throughout.
    struct Case {
        Bytes x;
        int expected;
    } cases[] = {{raw(0x7FFF), 1920}, {raw(0x4000), 960}, {raw(0x7FFF, true), 1920}, {raw(0), 0}};
    for (const Case& c : cases) {
        feed(screen, B::stateMessage(0, 1, 0, 0, concat({{0}, c.x, raw(0x4000)})));
        EXPECT_EQ(screen.swipeTarget(), QPoint(c.expected, 540));
        EXPECT_TRUE(screen.targetShown());
    }
    feed(screen, B::stateMessage(0, 1, 0, 0, concat({{0}, raw(0x2000), raw(0x2000)})));
    // The second value tells what happened to the target: 1 shows it, 2 marks it as reached. The
    // zero coordinates here are not a new position to check.
    feed(screen, B::stateMessage(0, 2, 0, 0, concat({{0}, raw(0), raw(0)})));
    EXPECT_TRUE(screen.targetReached());
    screenshot(&screen, "lightsheet-target");
    // While a single target is shown, the second byte of message 0x8D tells whether it is touched.
    feed(screen, B::message(0x8D, {0, 1}));
    EXPECT_TRUE(screen.targetTouched());

    // The swipe line from (0, 540) to (1920, 540), 128 of 255 along.
    feed(screen, B::stateMessage(0, 1, 1, 0, concat({{0}, raw(0), raw(0x4000), raw(0x7FFF), raw(0x4000)})));
    EXPECT_TRUE(screen.lineMode());
    EXPECT_EQ(screen.lineEnd(), QPoint(1920, 540));
    // In line mode the same message 0x8D carries the progress from 0 to 255 in its second byte.
    feed(screen, B::message(0x8D, {0, 128}));
    EXPECT_EQ(screen.lineProgress(), 128);
    // 128 / 255 * 1920 = 963.8, cut to 963. The samples at 961 and 966 keep clear of the border,
    // where a rounded or smoothed edge could give either colour.
    const int reached = int(128 / 255.0 * 1920);   // 963
    EXPECT_EQ(pixel(screen, 500, 540), 0xFF7900u) << "orange up to the finger";
    EXPECT_EQ(pixel(screen, reached - 2, 540), 0xFF7900u);
    EXPECT_EQ(pixel(screen, reached + 3, 540), 0xD3D3D3u) << "light grey beyond";
    screenshot(&screen, "lightsheet-line");

    // Short reports are logged and change nothing.
    feed(screen, B::stateMessage(0, 1, 0, 0, {0, 1, 2}, 12));
    // A line report needs two points, eight bytes after the leading 0, and this one brings six.
    feed(screen, B::stateMessage(0, 1, 1, 0, {0, 1, 2, 3, 4, 5, 6}, 16));
    feed(screen, B::message(0x8D, {0}, 5));
    // Here the message itself is whole, but 200 bytes are claimed. The array is shorter than that,
    // which has a log line of its own.
    feed(screen, B::message(0x8D, {0, 1}), 200);
    EXPECT_EQ(loggedContaining("[CorvelLightSheetCalibration]: onDataReceived: Swipe Target Update too short"), 1u);
    EXPECT_EQ(loggedContaining("[CorvelLightSheetCalibration]: onDataReceived: Swipe and Touch Target Update too short"), 1u);
    EXPECT_EQ(loggedContaining("[CorvelLightSheetCalibration]: onDataReceived: Action Touch Target too short"), 1u);
    EXPECT_EQ(loggedContaining("[CorvelLightSheetCalibration]: onDataReceived: ByteArray too short"), 1u);
    EXPECT_EQ(screen.lineProgress(), 128);

    // After the verdict reports are ignored.
    QSignalSpy done(&screen, SIGNAL(calibrationComplete(bool)));
    feed(screen, B::message(0x8B, {5}));
    ASSERT_EQ(done.size(), 1);
    EXPECT_TRUE(done[0][0].toBool());
    // A late request for step 3 must not bring the picture back: step and picture both stay at -3.
    feed(screen, B::stateMessage(3, 1, 0, 0, concat({{0}, raw(0), raw(0)})));
    EXPECT_EQ(screen.stepState(), -3);
    EXPECT_EQ(screen.pictureState(), -3);
    screenshot(&screen, "lightsheet-success-in-chain");
    EXPECT_GE(loggedContaining("CLSC-onDataReceived: packet3=89"), 8u);
}

TEST_F(Screens, AccuracyListsDoneTargetsAsTheBoardReportsThem)
{
    CorvelAccuracyCalibration screen(host.get(), false, 0, true, "", &hid, 1);
    screen.initialise(1, 64, 2);
    feed(screen, B::stateMessage(0, 1, 0, 0, concat({{0}, raw(0x1000), raw(0x1000)})));
    // 0x1000 is an eighth of the range: 1920 / 8 = 240 and 1080 / 8 = 135.
    EXPECT_EQ(screen.currentTarget(), QPoint(240, 135));
    screenshot(&screen, "accuracy-first-target");
    // The value 3 marks the current target as done. The list takes that target's position, not the
    // zeros in this report, and a repeated report adds it again, so two reports give two equal
    // entries. The 0x8D message that follows adds none.
    feed(screen, B::stateMessage(0, 3, 0, 0, concat({{0}, raw(0), raw(0)})));
    feed(screen, B::stateMessage(0, 3, 0, 0, concat({{0}, raw(0), raw(0)})));
    feed(screen, B::message(0x8D, {0, 1}));
    EXPECT_EQ(screen.doneTargets(), (QList<QPoint>{{240, 135}, {240, 135}}));
    EXPECT_TRUE(screen.targetDone());
    // The next target clears the done flag, otherwise it would be drawn as finished from the
    // start.
    feed(screen, B::stateMessage(1, 1, 0, 0, concat({{0}, raw(0x6000), raw(0x5000)})));
    EXPECT_FALSE(screen.targetDone());
    feed(screen, B::stateMessage(1, 2, 0, 0, concat({{0}, raw(0), raw(0)})));
    EXPECT_TRUE(screen.targetReached());
    screenshot(&screen, "accuracy-targets");
    feed(screen, B::stateMessage(1, 1, 0, 0, {0, 1, 2}, 12));
    EXPECT_EQ(loggedContaining("[CorvelAccuracyCalibration]: onDataReceived: Touch Target Update too short"), 1u);
    // 0x8A means that the board has all its touches and is computing. It is not a verdict, so the
    // screen stays open.
    feed(screen, B::message(0x8A, {}));
    EXPECT_EQ(screen.pictureState(), -2);
    screenshot(&screen, "accuracy-computing");
    // The failure page: a right press does nothing, a left one reports false.
    QSignalSpy done(&screen, SIGNAL(calibrationComplete(bool)));
    feed(screen, B::message(0x8C, {6}));
    screenshot(&screen, "accuracy-failure");
    // The long failure text is wrapped, not cut at the screen's edges.
    const QImage page = screen.grab().toImage();
    // Counts the rows with a pixel other than white in the first or last column. Text running over
    // either edge would leave some there.
    int inked = 0;
    for (int y = 0; y < 1080; ++y)
        inked += (page.pixel(0, y) & 0xFFFFFF) != 0xFFFFFF || (page.pixel(1919, y) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_EQ(inked, 0);
    QTest::mouseClick(&screen, Qt::RightButton);
    EXPECT_EQ(done.size(), 0);
    // The verdict is held back until this press, so that the user can read the failure page. The
    // failure message alone must not emit the signal.
    QTest::mouseClick(&screen, Qt::LeftButton);
    ASSERT_EQ(done.size(), 1);
    EXPECT_FALSE(done[0][0].toBool());
}

TEST_F(Screens, PenAndFingerDifferOnlyInTheStartMode)
{
    // The last constructor argument is 0 for pen. Both 1 and 2 must start the finger mode.
    for (int finger : {0, 1, 2}) {
        CorvelAccuracyCalibration screen(host.get(), false, 0, true, "", &hid, finger);
        screen.initialise(1, 64, 2);
        screen.startCalibration();
        // The handler is called directly, so the screen needs no keyboard focus. Escape sends the
        // stop, which makes two frames per screen: starts at 0, 2 and 4, stops at 1, 3 and 5.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        screen.keyPressEventHandler(&escape);
    }
    ASSERT_TRUE(calibrationFrames(6));
    const auto f = board->calibrationFrames();
    // The whole 63-byte report is compared, so every byte not set below must be 0.
    Bytes pen(63, 0), finger;
    pen[0] = 2;
    pen[1] = 0x13;
    pen[3] = 1;
    pen[4] = 1;
    pen[5] = 50;
    // Four coordinates of 0x7FFF, low byte first, fill bytes 12 to 19.
    for (int k = 0; k < 4; ++k) {
        pen[12 + 2 * k] = 0xFF;
        pen[13 + 2 * k] = 0x7F;
    }
    finger = pen;
    finger[4] = 9;
    EXPECT_EQ(f[0], pen);
    EXPECT_EQ(f[2], finger);
    EXPECT_EQ(f[4], finger);
    EXPECT_EQ(head(f[1], 4), (Bytes{2, 1, 0, 2}));
}

TEST_F(Screens, SetupReportsSuccessAtOnceAndAutomaticWaitsForATouch)
{
    CorvelSetupCalibration setup(host.get(), true, 0, true, "", &hid);
    QSignalSpy setupDone(&setup, SIGNAL(calibrationComplete(bool)));
    // The byte after 0x8B is the residual error in tenths: 7 is logged as 0.7.
    feed(setup, B::message(0x8B, {7}));
    ASSERT_EQ(setupDone.size(), 1);
    EXPECT_TRUE(setupDone[0][0].toBool());
    EXPECT_EQ(loggedContaining("Calibration State Message: Success with residual error 0.7"), 1u);

    CorvelUserAutoCalibration automatic(host.get(), false, 0, true, "", &hid);
    // Without this call the screen would not stop at its success page to wait for a touch.
    automatic.enableSuccessMessage(true);
    QSignalSpy autoDone(&automatic, SIGNAL(calibrationComplete(bool)));
    feed(automatic, B::message(0x8A, {}));
    EXPECT_EQ(automatic.pictureState(), -2);
    screenshot(&automatic, "automatic-computing");
    feed(automatic, B::message(0x8B, {3}));
    // The success message only changes the picture. The result is emitted by the press that
    // follows.
    EXPECT_EQ(autoDone.size(), 0);
    EXPECT_EQ(automatic.pictureState(), -3);
    screenshot(&automatic, "automatic-success");
    // Unlike the accuracy screen's failure page, which ignores the right button, this page accepts
    // it.
    QTest::mouseClick(&automatic, Qt::RightButton);
    ASSERT_EQ(autoDone.size(), 1);
    EXPECT_TRUE(autoDone[0][0].toBool()) << "any button";
    // Four stops went out: setup's and the automatic screen's, each once.
    ASSERT_TRUE(calibrationFrames(2));
}

} // namespace
