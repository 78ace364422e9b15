// The installation guide's pointer destinations on the real service and client
// library: two optical HID boards on the simulated bus, read back through the
// library. The window's own board (status probe, calibration) is the optical
// board model on the fake hidapi.
// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <hidapi/hidapi.h>

#include "CorvelBoardModel.h"
#include "CorvelCalibrationHost.h"
#include "DosGuide.h"
#include "ModalScenario.h"
#include "PageScript.h"
#include "HidSimHarness.h"
#include "PanelOnBus.h"
#include "Tirnel.h"

namespace {

// Web views share the GUI's GL context; set before the suite's QApplication.
const bool sharedContexts = (QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts), true);

using Destinations = std::vector<int>;   // pens 1 to 4, then touch

bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 15000)
{
    return waitUntil(timeoutMs, [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    });
}

class GuideDestinations : public panelonbus::PanelOnBus {
protected:
    void SetUp() override
    {
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 1);
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        PanelOnBus::SetUp();
        // The window's board, after the service started (it must not see the link).
        hidBus = std::make_unique<HidSimHarness>(ManagerDesktop::instance().scratch().toStdString() + "/hid.socket");
        setenv("HALVANE_HIDSIM", hidBus->path().c_str(), 1);
        model = std::make_unique<CorvelBoardModel>("c1");
        model->setReplies("cat /usr/lbo/status/ssr.xml", CorvelBoardModel::textReplies("<ssr/>"));
        hidBus->attach(model.get());
        hidBus->start();
        ASSERT_EQ(hid_init(), 0);
        ASSERT_TRUE(hidBus->waitConnected());
    }
    void TearDown() override
    {
        delete tirnel;
        tirnel = nullptr;
        PanelOnBus::TearDown();
        hidBus.reset();
        model.reset();
    }
    // The main window's own first enumeration comes 2500 ms after it is
    // built, with new instances: wait for it, then enumerate.
    void enumerateSettled(mgrwidget& window, int count)
    {
        pumpUntil([] { return false; }, 3500);
        enumerate(window, count);
    }
    // The instance of the device at index in the main window's last enumeration.
    static int at(mgrwidget& window, int index) { return int(window.devices.value(index).instance); }
    Destinations read(mgrwidget& window, int instance)
    {
        NuvraWrapper* w = window.getWrapper();
        Destinations d;
        for (unsigned char pen = 1; pen <= 4; ++pen)
            d.push_back(w->GetPointingDeviceDestination(instance, pen, false));
        d.push_back(w->GetTouchDestination(instance));
        return d;
    }
    void write(mgrwidget& window, int instance, const Destinations& d)
    {
        NuvraWrapper* w = window.getWrapper();
        for (unsigned char pen = 1; pen <= 4; ++pen)
            w->SetPointingDeviceDestination(instance, pen, false, (unsigned char)d[pen - 1]);
        w->SetTouchDestinationEx(instance, (unsigned char)d[4], d[4] == 1);
    }
    void openWindow(mgrwidget& window)
    {
        tirnel = new Tirnel(window.hardwarePage, "systemtools", "V1.3", 0x0D48, 0x000C);
        tirnel->show();
        ASSERT_TRUE(pumpUntil([&] { return tirnel->pageView()->url().fileName() == "systemtools.html"; }));
    }
    QString runScript(QWebEngineView* view, const QString& script) { return corveltest::pageScript(view, script); }
    // Waits until the view's page holds the channel object name.
    bool hasObject(QWebEngineView* view, const QString& name)
    {
        return pumpUntil([&] { return runScript(view, "String(typeof window." + name + ")") == "object"; }, 20000);
    }
    // Runs scenario in a guide opened from the window's page.
    void inGuide(std::function<void(DosGuide*)> scenario)
    {
        bool finished = false;
        duringModal<DosGuide>(scenario, finished);
        ASSERT_TRUE(hasObject(tirnel->pageView(), "tirnel"));
        runScript(tirnel->pageView(), "tirnel.nav('beamorainstall'); 1");
        ASSERT_TRUE(pumpUntil([&] { return finished; }, 90000));
        ASSERT_TRUE(pumpUntil([&] { return tirnel->pageView()->url().fileName() == "systemtools.html"; }));
        pumpUntil([] { return false; }, 300);   // the guide's deferred deletion restores once more
    }

    std::unique_ptr<HidSimHarness> hidBus;
    std::unique_ptr<CorvelBoardModel> model;
    Tirnel* tirnel = nullptr;
};

TEST_F(GuideDestinations, OnlyTheFirstOpticalBoardAndOnlyWhileTheGuideRuns)
{
    addHidBoard(1, 6800, "d48 c", "Optical Board");
    addHidBoard(2, 6801, "d48 c", "Optical Board");
    mgrwidget window;
    enumerateSettled(window, 2);
    ASSERT_EQ(window.devices.size(), 2);
    const QString firstName = window.devices[0].name, secondName = window.devices[1].name;
    // Instances change whenever the main window attaches again: read them anew.
    const auto first = [&] { return at(window, 0); };
    const auto second = [&] { return at(window, 1); };
    const Destinations firstBefore{0, 2, 0, 2, 2}, secondBefore{2, 2, 2, 2, 0}, redirected{1, 1, 1, 1, 1};
    write(window, first(), firstBefore);
    write(window, second(), secondBefore);
    ASSERT_EQ(read(window, first()), firstBefore);
    ASSERT_EQ(read(window, second()), secondBefore);
    openWindow(window);

    // Redirected while up; the earlier values during the calibration and after
    // it; restored at the end. The second board is never touched.
    inGuide([&](DosGuide* guide) {
        ASSERT_TRUE(guide->hasSavedDestinations()) << window.getWrapper()->GetDeviceCount() << " devices";
        EXPECT_EQ(read(window, first()), redirected);
        EXPECT_EQ(read(window, second()), secondBefore);
        bool calibrated = false;
        duringModal<CorvelCalibrationHost>(
            [&](CorvelCalibrationHost* host) {
                EXPECT_EQ(read(window, first()), firstBefore);
                EXPECT_EQ(read(window, second()), secondBefore);
                host->reject();
            },
            calibrated);
        ASSERT_TRUE(hasObject(guide->view(), "dosguide"));
        runScript(guide->view(), "dosguide.LaunchCalibration(); 1");
        ASSERT_TRUE(pumpUntil([&] { return calibrated; }, 60000));
        ASSERT_TRUE(pumpUntil([&] { return guide->isVisible(); }));
        EXPECT_EQ(read(window, first()), firstBefore) << "not redirected again after the calibration";
        QTest::keyRelease(guide, Qt::Key_Escape);
    });
    EXPECT_EQ(read(window, first()), firstBefore);
    EXPECT_EQ(read(window, second()), secondBefore);

    // The first board pulled while the guide is up: the second one, now the
    // first optical board, keeps its own values.
    const std::string firstLocation = firstName.endsWith("6800_hid") ? "1" : "2";
    inGuide([&](DosGuide* guide) {
        EXPECT_EQ(read(window, at(window, 0)), redirected);
        ASSERT_TRUE(player.send("remove " + firstLocation));
        ASSERT_TRUE(pumpUntil([&] { return window.devices.size() == 1; }, 20000));
        EXPECT_EQ(QString(window.devices[0].name), secondName);
        guide->Exit();
    });
    ASSERT_EQ(window.devices.size(), 1);
    EXPECT_EQ(read(window, at(window, 0)), secondBefore);
}

TEST_F(GuideDestinations, NothingWithoutAnOpticalBoard)
{
    addHidBoard(1, 6800, "d48 a", "Touch Board");
    mgrwidget window;
    enumerateSettled(window, 1);
    ASSERT_EQ(window.devices.size(), 1);
    const int instance = at(window, 0);
    const Destinations before{0, 2, 0, 2, 2};
    write(window, instance, before);
    openWindow(window);
    inGuide([&](DosGuide* guide) {
        EXPECT_FALSE(guide->hasSavedDestinations());
        EXPECT_EQ(read(window, instance), before);
        guide->Exit();
    });
    EXPECT_EQ(read(window, instance), before);
}

}  // namespace
