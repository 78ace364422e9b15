// The dialog opened by the main window for a device of the real service on
// the simulated bus: one modal dialog per request, following its device
// through a re-enumeration; screenshots when NUVRA_SCREENSHOTS names a folder.
// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

#include "DialogOnBus.h"
#include "ModalDriver.h"
#include "QEngineeringModeWidget.h"
#include "mgrwidget.h"

namespace {

using boardclient::BoardPlayer;
using boardclient::Rule;

std::string packet(const std::string& body)
{
    return std::string(1, char(body.size() + 1)) + body;
}

class FlashFromMainWindow : public DialogOnBus {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DialogOnBus::SetUp());
        writeManagerSetting(QStringLiteral("fw.upgradeFrom"), 0);
    }
    // A hub V5.12 whose serial answer carries its build number.
    std::vector<Rule> hubRules(const char* build)
    {
        return {{":Q1\r", {packet("2Q1V5.12")}},
                {":HI\r", {packet("2OK"), packet(std::string("w\x0a\x0b\x0c" "x", 5) + build)}},
                {":GD", {packet(std::string("S\x00\x00", 3))}}};
    }
};

TEST_F(FlashFromMainWindow, OneModalDialogPerRequestFollowingItsDevice)
{
    player.script(1, hubRules("0007"));
    ASSERT_TRUE(player.send("add usb 1 d48 2"));
    ASSERT_TRUE(waitUntil(5000, [&] { return boardclient::exists(boardclient::deviceFile(6800)); }));
    ASSERT_TRUE(player.waitForReader(1));

    mgrwidget window;
    window.onConnectHardware();
    ASSERT_EQ(window.devices.size(), 1);
    const int instance = static_cast<int>(window.devices.first().instance);
    ASSERT_EQ(window.devices.first().versionNumber, 512u);

    const QString file = writeFile(ManagerDesktop::instance().scratch() + QStringLiteral("/hub513.bin"),
                                   QByteArray(2048, '\0') + QByteArray("VERSION: T 513 : 1").leftJustified(50, ' '));
    QFlashWidget* seen = nullptr;
    QStringList versions;
    QString fileVersion, startText, history;
    auto driver = std::make_unique<ModalDriver>();
    driver->then([&](QWidget* w) {
        seen = qobject_cast<QFlashWidget*>(w);
        if (!seen) {
            ADD_FAILURE() << "no firmware dialog";
            w->close();
            return;
        }
        EXPECT_EQ(window.flashWidget, seen);
        EXPECT_TRUE(seen->isModal());
        versions << labelText(*seen, "DeviceVersion") << labelText(*seen, "DeviceData");
        // A re-enumeration finds the hub with a new build; the dialog follows.
        player.script(1, hubRules("0008"));
        window.onConnectHardware();
        versions << labelText(*seen, "DeviceVersion");
        QTest::mouseClick(seen->findChild<QPushButton*>(QStringLiteral("load")), Qt::LeftButton);
    });
    driver->then([&](QWidget* w) {
        // The file browser: the hub's image, of another letter.
        EXPECT_TRUE(chooseFile(w, file));
    });
    driver->then([&](QWidget* w) {
        EXPECT_NE(qobject_cast<QEngineeringModeWidget*>(w), nullptr);
        auto* edit = w->findChild<QLineEdit*>(QStringLiteral("Password"));
        QTest::keyClicks(edit, QStringLiteral("hopvex"));
        screenshot(w, "engineering-password.png");
        QTest::keyClick(edit, Qt::Key_Return);
    });
    driver->then([&](QWidget* w) {
        // A valid file starts the run: its confirmation, declined here.
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Do you want to change the firmware on the selected device ?"));
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
        QTimer::singleShot(200, [&] {
            fileVersion = labelText(*seen, "FileVersion");
            startText = seen->findChild<QPushButton*>(QStringLiteral("Start"))->text();
            history = seen->historyView->toPlainText();
            screenshot(seen, "firmware-dialog.png");
            QTest::mouseClick(seen->findChild<QDialogButtonBox*>(QStringLiteral("btnbox"))->button(QDialogButtonBox::Close),
                              Qt::LeftButton);
        });
    });
    window.on_upgradeDevice_clicked(instance, 512);
    EXPECT_EQ(driver->pending(), 0);
    EXPECT_TRUE(driver->unexpected.isEmpty()) << driver->unexpected.join(',').toStdString();
    driver.reset();
    EXPECT_EQ(versions, (QStringList{QStringLiteral("<b>V5.12 Build 7</b>"), QStringLiteral("NuvraHub"),
                                     QStringLiteral("<b>V5.12 Build 8</b>")}));
    EXPECT_EQ(fileVersion, QStringLiteral("<b>T5.13 Build 1</b>"));
    EXPECT_EQ(startText, QStringLiteral("Upgrade"));
    EXPECT_EQ(history, QStringLiteral("No Recent Upgrades."));
    EXPECT_EQ(window.flashWidget, nullptr);

    // A radio type behind the hub: the hub's record with the type code.
    auto radio = std::make_unique<ModalDriver>();
    unsigned int code = 0;
    QString deviceVersion = QStringLiteral("unset");
    radio->then([&](QWidget* w) {
        auto* dialog = qobject_cast<QFlashWidget*>(w);
        code = dialog->deviceInfo.versionNumber;
        deviceVersion = labelText(*dialog, "DeviceVersion");
        dialog->reject();
    });
    window.on_upgradeDevice_clicked(instance, 7);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(deviceVersion, QString());
    radio.reset();

    // No device of that instance: no dialog is shown.
    ModalDriver none;
    window.on_upgradeDevice_clicked(instance + 1, 512);
    QTest::qWait(100);
    EXPECT_TRUE(none.unexpected.isEmpty());
    EXPECT_EQ(window.flashWidget, nullptr);
}

} // namespace
