// The QApplication of the in-process tests, on a private desktop with a tray.
#include <QApplication>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include "ManagerDesktop.h"

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(ManagerDesktop::instance().start(true));
        static int argc = 1;
        static char name[] = "manager_shell_tests";
        static char* argv[] = {name, nullptr};
        // As the manager's own main: the diagnostics window's web pages share the GL context.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        app_ = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    }
    void TearDown() override
    {
        delete app_;
        app_ = nullptr;
        ManagerDesktop::instance().x().stop();
    }

private:
    QApplication* app_ = nullptr;
};

const auto* environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
