// The engineering-mode password dialog and the dialog's test against the
// manager's password setting.
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "FlashTestSupport.h"
#include "ModalDriver.h"
#include "QEngineeringModeWidget.h"
#include "mgrwidget.h"
#include "OpenFlashDialog.h"

namespace {

// Tests the password prompt on its own and then behind engineeringMode(). The first test never
// shows the prompt: it checks its fixed parts and follows enteredPassword() as keys are typed and
// deleted. The second stores a password, or leaves none, and answers the prompt through a
// ModalDriver step, which has to be queued before engineeringMode() is called because the call
// comes back only with the prompt's result.
TEST(EngineeringMode, TheDialog)
{
    QEngineeringModeWidget dialog;
    EXPECT_TRUE(dialog.windowTitle().isEmpty());
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("Password"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    auto* label = dialog.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("The selected file is not designed for this device, but can be installed by "
                                            "providing a password.\nPress Cancel to select another file."));
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_TRUE(dialog.enteredPassword().isEmpty());
    QTest::keyClicks(edit, QStringLiteral("abc"));
    EXPECT_EQ(dialog.enteredPassword(), QStringLiteral("abc"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(dialog.enteredPassword(), QStringLiteral("ab"));
}

TEST(EngineeringMode, TheTestAgainstTheSetting)
{
    struct Case {
        const char* stored;   // null: the shipped value
        const char* typed;
        bool ok;
        bool granted;
    };
    // Letter case counts, a longer text that starts with the password fails, and a stored password
    // replaces the shipped one instead of adding to it. The right text with ok false grants
    // nothing.
    const Case cases[] = {
        {nullptr, "", true, false},
        {nullptr, "Hopvex", true, false},
        {nullptr, "HOPVEX", true, false},
        {nullptr, "hopvex", true, true},
        {nullptr, "hopvex", false, false},
        {nullptr, "hopvexx", true, false},
        {"qwerty", "hopvex", true, false},
        {"qwerty", "qwerty", true, true},
    };
    for (const Case& c : cases) {
        // Clears what the row before stored, so that a null row meets the shipped value.
        clearManagerSettings();
        if (c.stored)
            writeManagerSetting(QStringLiteral("engineeringPassword"), QLatin1String(c.stored));
        mgrwidget window;
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        ModalDriver driver;
        // Noted inside the step, while the prompt still exists.
        QWidget* parent = nullptr;
        driver.then([&](QWidget* w) {
            parent = w->parentWidget();
            typePassword(QLatin1String(c.typed), c.ok)(w);
        });
        EXPECT_EQ(dialog.engineeringMode(), c.granted) << c.typed;
        EXPECT_EQ(parent, &dialog) << c.typed;
        EXPECT_EQ(driver.pending(), 0);
        // The typed text went with the dialog.
        EXPECT_TRUE(dialog.findChildren<QEngineeringModeWidget*>().isEmpty());
    }
}

} // namespace
