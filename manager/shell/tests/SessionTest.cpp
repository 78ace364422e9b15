// The application object's commit at logout, with Qt's own session manager
// object of the application, and the close that follows it.
#include <QSessionManager>
#include <QSize>
#include <QSystemTrayIcon>
#include <QTimer>
#include <gtest/gtest.h>

#include "ManagerDesktop.h"
#include "mgrapp_single.h"
#include "mgrwidget.h"

namespace {

class SessionEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(ManagerDesktop::instance().start(true));
        static int argc = 1;
        static char name[] = "manager_session_tests";
        static char* argv[] = {name, nullptr};
        app_ = new mgrapp_single(QStringLiteral("Nuvramanager-session-test"), argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override
    {
        delete app_;
        app_ = nullptr;
        ManagerDesktop::instance().x().stop();
    }
    static mgrapp_single* app_;
};
mgrapp_single* SessionEnvironment::app_ = nullptr;

const auto* environment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

TEST(ManagerSession, CommitAtLogoutSavesAndTheCloseThatFollowsQuits)
{
    clearManagerSettings();
    mgrapp_single* app = SessionEnvironment::app_;
    ASSERT_NE(app, nullptr);
    auto* session = app->findChild<QSessionManager*>();
    ASSERT_NE(session, nullptr);

    // Before the main window exists a commit does nothing.
    ASSERT_EQ(pwindow, nullptr);
    emit app->commitDataRequest(*session);
    EXPECT_FALSE(readManagerSetting(QStringLiteral("proxy.user")).isValid());

    {
        mgrwidget window;
        pwindow = &window;
        window.show();
        window.resize(812, 455);
        window.settings.proxyUser = QStringLiteral("logout-user");   // changed, not saved yet

        // Without a commit, closing only hides the control panel.
        window.close();
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(window.sessionClosing);
        EXPECT_FALSE(readManagerSetting(QStringLiteral("proxy.user")).isValid());
        window.show();

        emit app->commitDataRequest(*session);
        EXPECT_EQ(readManagerSetting(QStringLiteral("proxy.user")).toString(), QStringLiteral("logout-user"));
        EXPECT_TRUE(window.sessionClosing);

        // The close that follows ends the event loop, with the geometry saved.
        QTimer::singleShot(0, &window, [&window] { window.close(); });
        QTimer::singleShot(15000, app, [] { QCoreApplication::exit(99); });
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_EQ(readManagerSetting(QStringLiteral("size")).toSize(), QSize(812, 455));
        pwindow = nullptr;
    }
    clearManagerSettings();
}

} // namespace
