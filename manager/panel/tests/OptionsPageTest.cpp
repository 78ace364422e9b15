// The Options tab in the real main window; every setting read back from the
// user's settings file with crudini.
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "ManagerDesktop.h"
#include "mgrwidget.h"
#include "settingswidget.h"

namespace {

// The stored value, or "<none>" when the file has no such key.
QString stored(const QString& key)
{
    QProcess p;
    p.start(QStringLiteral("crudini"),
            {QStringLiteral("--get"), ManagerDesktop::instance().settingsFile(), QStringLiteral("General"), key});
    p.waitForFinished(10000);
    if (p.exitCode() != 0)
        return QStringLiteral("<none>");
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// Whether any file under HOME holds the text.
bool homeHolds(const QString& text)
{
    return QProcess::execute(QStringLiteral("grep"), {QStringLiteral("-rqF"), text, ManagerDesktop::instance().home()})
           == 0;
}

void saveShot(QWidget* window, const QString& name)
{
    const QByteArray dir = qgetenv("NUVRA_SCREENSHOTS");
    if (!dir.isEmpty())
        window->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name);
}

class OptionsPage : public ::testing::Test {
protected:
    void SetUp() override { clearManagerSettings(); }
    void TearDown() override { clearManagerSettings(); }
    template <typename T>
    static T* child(mgrwidget& window, const char* name)
    {
        return window.findChild<settingswidget*>()->findChild<T*>(QLatin1String(name));
    }
};

TEST_F(OptionsPage, BuiltFromTheSettingsWithoutWritingThem)
{
    writeManagerSetting(QStringLiteral("proxy.use"), true);
    writeManagerSetting(QStringLiteral("proxy.url"), QStringLiteral("http://proxy.example:3128"));
    mgrwidget window;
    window.mainTab->setCurrentIndex(4);
    window.show();
    EXPECT_EQ(window.mainTab->tabText(4), QStringLiteral("Options"));
    auto* useProxy = child<QGroupBox>(window, "useproxy");
    auto* url = child<QLineEdit>(window, "url");
    auto* upgradeUrl = child<QLineEdit>(window, "upgradeurl");
    ASSERT_TRUE(useProxy && url && upgradeUrl);
    EXPECT_TRUE(useProxy->isCheckable());
    EXPECT_TRUE(useProxy->isChecked());
    EXPECT_EQ(url->text(), QStringLiteral("http://proxy.example:3128"));
    EXPECT_EQ(upgradeUrl->text(), mgrsettings::defaultUpgradeUrl());
    EXPECT_TRUE(mgrsettings::defaultUpgradeUrl().endsWith(QLatin1String("/update/Driver/firmware/description.xml")));
    // Filling the fields stored nothing.
    EXPECT_EQ(stored(QStringLiteral("upgradeURLEx")), QStringLiteral("<none>"));
    QTest::qWait(100);
    saveShot(&window, QStringLiteral("options.png"));

    // Unchecking stores false, keeps the address and disables the field.
    QTest::keyClick(useProxy, Qt::Key_Space);
    EXPECT_FALSE(useProxy->isChecked());
    EXPECT_EQ(stored(QStringLiteral("proxy.use")), QStringLiteral("false"));
    EXPECT_EQ(stored(QStringLiteral("proxy.url")), QStringLiteral("http://proxy.example:3128"));
    EXPECT_FALSE(url->isEnabled());
}

TEST_F(OptionsPage, ProxyAddressStoredOnEveryChangeWithoutUserInformation)
{
    writeManagerSetting(QStringLiteral("proxy.use"), true);
    mgrwidget window;
    window.show();
    window.settings.proxyPassword = QStringLiteral("pw-in-memory-41");
    auto* url = child<QLineEdit>(window, "url");
    QTest::keyClicks(url, QStringLiteral("http://p.example:8080"));
    EXPECT_EQ(stored(QStringLiteral("proxy.url")), QStringLiteral("http://p.example:8080"));
    url->clear();
    EXPECT_EQ(stored(QStringLiteral("proxy.url")), QString());   // an empty address is stored empty

    // Typed credentials never reach the file, not even one key at a time.
    QTest::keyClicks(url, QStringLiteral("http://bob:t0ps3cret@p.example:8080"));
    EXPECT_EQ(stored(QStringLiteral("proxy.url")), QStringLiteral("http://p.example:8080"));
    EXPECT_FALSE(homeHolds(QStringLiteral("t0ps3cret")));
    EXPECT_FALSE(homeHolds(QStringLiteral("pw-in-memory-41")));
    EXPECT_EQ(window.settings.proxyPassword, QStringLiteral("pw-in-memory-41"));

    const struct {
        const char* typed;
        const char* kept;
    } cases[] = {
        {"http://server:3128", "http://server:3128"},
        {"http://user@server:3128", "http://server:3128"},
        {"http://user:pw@server:3128/", "http://server:3128/"},
        {"http://us@r:p@ss@server:3128", "http://server:3128"},
        {"user:pw@server:3128", "server:3128"},
        {"http://server:3128/path@x", "http://server:3128/path@x"},   // not in the authority
        {"/a@b", "/a@b"},
        {"@", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settingswidget::withoutUserInfo(QString::fromLatin1(c.typed)), QString::fromLatin1(c.kept)) << c.typed;
}

TEST_F(OptionsPage, EmptiedDescriptionAddressComesBackAndIsStoredOnce)
{
    writeManagerSetting(QStringLiteral("upgradeURLEx"), QStringLiteral("https://fw.example/d.xml"));
    mgrwidget window;
    window.show();
    auto* field = child<QLineEdit>(window, "upgradeurl");
    ASSERT_EQ(field->text(), QStringLiteral("https://fw.example/d.xml"));
    QSignalSpy edits(field, &QLineEdit::textEdited);

    // All but one character: that character is stored.
    field->setFocus();
    field->setCursorPosition(field->text().size());
    for (int i = 1; i < QStringLiteral("https://fw.example/d.xml").size(); ++i)
        QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(stored(QStringLiteral("upgradeURLEx")), QStringLiteral("h"));
    // The last one: the default comes back, and the refill is no edit.
    const int before = edits.count();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(edits.count(), before + 1);
    EXPECT_EQ(field->text(), mgrsettings::defaultUpgradeUrl());
    EXPECT_EQ(stored(QStringLiteral("upgradeURLEx")), mgrsettings::defaultUpgradeUrl());
    EXPECT_EQ(window.settings.upgradeURLEx, mgrsettings::defaultUpgradeUrl());
}

TEST_F(OptionsPage, StayOnTopIsSavedBeforeItIsAnnounced)
{
    writeManagerSetting(QStringLiteral("stayOnTop"), false);
    mgrwidget window;
    window.show();
    auto* page = window.findChild<settingswidget*>();
    QStringList seen;
    QObject::connect(page, &settingswidget::stayOnTopChanged,
                     [&](bool onTop) { seen << (onTop ? "true:" : "false:") + stored(QStringLiteral("stayOnTop")); });
    page->on_stayOnTop_clicked(true);
    EXPECT_EQ(seen, QStringList{"true:true"});
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window.isVisible());
    page->on_stayOnTop_clicked(false);
    EXPECT_EQ(seen, (QStringList{"true:true", "false:false"}));
    EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
}

} // namespace
