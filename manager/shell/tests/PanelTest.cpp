// The proxy login dialog and the device description of the Hardware tab.
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <gtest/gtest.h>

#include "ManagerDesktop.h"
#include "aboutwidget.h"
#include "authenticationdialog.h"
#include "mgrwidget.h"

namespace {

// The dialog holds the name and the password twice, in an edit field and in a member of its own.
// Both directions are tried: a setter has to reach the member, and typing in the field has to
// reach it too.
TEST(ManagerPanel, LoginDialogFieldsAndTheirMembers)
{
    authenticationdialog dialog(nullptr);
    auto* caption = dialog.findChild<QLabel*>(QStringLiteral("caption"));
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("name"));
    auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("password"));
    ASSERT_TRUE(caption && name && password);
    EXPECT_EQ(caption->text(), QStringLiteral("Enter your user name and password."));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(name->echoMode(), QLineEdit::Normal);
    QStringList labels;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Name")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Password.")));

    dialog.setName(QStringLiteral("proxyuser"));
    EXPECT_EQ(name->text(), QStringLiteral("proxyuser"));
    EXPECT_EQ(dialog.name, QStringLiteral("proxyuser"));
    dialog.setPassword(QStringLiteral("s3cret"));
    EXPECT_EQ(dialog.password, QStringLiteral("s3cret"));
    dialog.setCaption(QStringLiteral("Enter the username and password used for your proxy"));
    EXPECT_EQ(caption->text(), QStringLiteral("Enter the username and password used for your proxy"));

    // Typing keeps the members in step, an emptied field included.
    name->clear();
    QTest::keyClicks(name, QStringLiteral("bob"));
    EXPECT_EQ(dialog.name, QStringLiteral("bob"));
    password->clear();
    EXPECT_EQ(dialog.password, QString());
    QTest::keyClicks(password, QStringLiteral("pw"));
    EXPECT_EQ(dialog.password, QStringLiteral("pw"));

    // Setters of a missing field do nothing.
    delete caption;
    delete name;
    delete password;
    dialog.setCaption(QStringLiteral("x"));
    dialog.setName(QStringLiteral("y"));
    dialog.setPassword(QStringLiteral("z"));
    // With its field gone, a setter leaves the member alone as well: bob and pw stay, and y and z
    // are not taken over.
    EXPECT_EQ(dialog.name, QStringLiteral("bob"));
    EXPECT_EQ(dialog.password, QStringLiteral("pw"));
}

// Each case gets a fresh dialog, filled through setName() and then answered by button or key.
// Return is sent to the name field, not to a button, and still has to accept the dialog.
TEST(ManagerPanel, LoginDialogOkAndCancel)
{
    const struct {
        const char* answer;
        QString name;
        int result;
    } cases[] = {
        {"ok", QStringLiteral("alice"), 1},
        {"ok", QString(), 1},   // empty fields are accepted
        {"cancel", QStringLiteral("alice"), 0},
        {"escape", QStringLiteral("alice"), 0},
        {"return", QStringLiteral("carol"), 1},
    };
    for (const auto& c : cases) {
        authenticationdialog dialog(nullptr);
        dialog.setName(c.name);
        const QString answer = QString::fromLatin1(c.answer);
        // exec() blocks in an event loop of its own, so the answer is queued beforehand and given
        // from inside that loop.
        QTimer::singleShot(0, &dialog, [&dialog, answer] {
            auto* box = dialog.findChild<QDialogButtonBox*>();
            if (answer == QLatin1String("ok"))
                box->button(QDialogButtonBox::Ok)->click();
            else if (answer == QLatin1String("cancel"))
                box->button(QDialogButtonBox::Cancel)->click();
            else if (answer == QLatin1String("escape"))
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                QTest::keyClick(dialog.findChild<QLineEdit*>(QStringLiteral("name")), Qt::Key_Return);
        });
        // 1 and 0 are QDialog::Accepted and QDialog::Rejected. The name stays in the member after
        // a cancel too, so a caller has to go by the result and not by whether a name is there.
        EXPECT_EQ(dialog.exec(), c.result) << c.answer;
        EXPECT_EQ(dialog.name, c.name);
    }
}

_NUVRA_DEVICE_INFO record(unsigned int version, char letter, const char* driver = "5.5.0", const char* name = "")
{
    _NUVRA_DEVICE_INFO info;
    // Everything not set below reads as zero or as empty text. The copies further down stop one
    // byte short of their arrays, so this zero remains as the terminator even when the text is too
    // long.
    std::memset(&info, 0, sizeof info);
    info.recordVersion = 9;
    info.versionNumber = version;
    info.versionLetter = letter;
    std::strncpy(info.driverVersion, driver, sizeof info.driverVersion - 1);
    std::strncpy(info.name, name, sizeof info.name - 1);
    return info;
}

// The version number yields a family, and in some families the letter and the driver version
// decide as well. 212 is 2 after division by 100: with T it is the QRM board, with X or no letter
// it has no description. 312 with V is a NuvraBoard, but a compatible device when the driver
// version is empty. Families without a name, such as 10 and 69, give an empty text. A family of 70
// or more loses its last digit until it is below 70.
TEST(ManagerPanel, DeviceDescriptionByFamily)
{
    const struct {
        unsigned int version;
        char letter;
        const char* driver;
        const char* expected;
    } cases[] = {
        {0, 'V', "5.5.0", "Serial or Bluetooth NuvraBoard"},
        {1, 0, "5.5.0", "NuvraSlate"},
        {100, 0, "5.5.0", ""},                      // up to 100 the number is the family
        {101, 0, "5.5.0", "NuvraSlate"},            // 101 / 100
        {700, 0, "5.5.0", "NuvraSlate"},
        {212, 'T', "5.5.0", "QRM NuvraBoard"},
        {312, 'V', "5.5.0", "NuvraBoard"},
        {312, 'V', "", "NuvraBoard Compatible Device"},
        {212, 'X', "5.5.0", ""},
        {212, 0, "5.5.0", ""},
        {2, 'V', "5.5.0", "NuvraBoard"},
        {512, 'V', "5.5.0", "NuvraHub"},
        {400, 'V', "5.5.0", "NuvraHub"},
        {600, 0, "5.5.0", "NuvraVote"},
        {800, 'V', "5.5.0", "NuvraBoard"},
        {900, 0, "5.5.0", "NuvraExpression"},
        {1000, 0, "5.5.0", ""},
        {1100, 0, "5.5.0", "NuvraRemote"},
        {1200, 0, "5.5.0", "NuvraExpression 2"},
        {1300, 0, "5.5.0", "NuvraFolio"},
        {1400, 0, "5.5.0", "NuvraSlate 60"},
        {2000, 0, "5.5.0", "NuvraRallio Server"},
        {6999, 0, "5.5.0", ""},                     // family 69
        {7000, 0, "5.5.0", "NuvraSlate"},           // 70 -> 7
        {7012, 'V', "5.5.0", "NuvraSlate"},
        {12345, 0, "5.5.0", "NuvraExpression 2"},   // 123 -> 12
        {90000, 0, "5.5.0", "NuvraExpression"},     // 900 -> 90 -> 9
    };
    for (const auto& c : cases) {
        // Without a window there is nothing to ask for a Bluetooth name, so the text rests on the
        // record alone.
        EXPECT_EQ(aboutwidget::getDeviceDescription(record(c.version, c.letter, c.driver), nullptr),
                  QString::fromLatin1(c.expected))
            << c.version << " " << c.letter;
    }
    // Large numbers always fall below 70.
    for (unsigned int v : {7000u, 69999u, 70000u, 123456789u, 0xFFFFFFFFu})
        EXPECT_LT(aboutwidget::deviceFamily(v), 70) << v;
}

TEST(ManagerPanel, DeviceDescriptionFieldsWithoutTerminator)
{
    // Text fields filled to the last byte are read within their size.
    _NUVRA_DEVICE_INFO info = record(312, 'V');
    // Overwrites the terminator that record() left in the last byte, so a reader that relied on it
    // would run on into whatever follows the array. The driver version still counts as present,
    // which is why the plain board name is expected and not the compatible one.
    std::memset(info.driverVersion, 'x', sizeof info.driverVersion);
    std::memset(info.name, 'b', sizeof info.name);
    EXPECT_EQ(aboutwidget::getDeviceDescription(info, nullptr), QStringLiteral("NuvraBoard"));
}

TEST(ManagerPanel, BluetoothNameNeedsAWindowWithABinding)
{
    // A main window without a binding asks nothing: the built-in name stays.
    mgrwidget window;
    // The binding comes with an enumeration, which the window starts by itself only after a delay
    // and from the event loop. This test does not enter the loop, so the wrapper is still null
    // when the description is asked for.
    ASSERT_EQ(window.getWrapper(), nullptr);
    EXPECT_EQ(aboutwidget::getDeviceDescription(record(312, 'V', "5.5.0", "/dev/rfcomm0 bluetooth"), &window),
              QStringLiteral("NuvraBoard"));
}

} // namespace
