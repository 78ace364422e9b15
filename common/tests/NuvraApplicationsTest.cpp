/*
 * Checks how mouse characteristics are looked up and saved per application in an ini file. Each
 * lookup and each save builds its own NuvraApplications, so a saved value reaches a later lookup
 * by way of the file. What lands on disk is read back with the crudini tool, so key names and
 * formats are checked apart from the class's own reader. Some tests skip the save and write the
 * file by hand, to feed in values that are too long or too large.
 */
#include "NuvraApplications.h"
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <cwchar>

using NUVRABOARDEX::_NuvraMouseCharacteristics;
using namespace settingstest;

namespace {

class NuvraApps : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(haveCrudini()) << "the settings tests read files back with crudini (apt-get install crudini)";
        removeAllFiles();
    }
    QString file() const { return userDir() + "/NuvraApplications.ini"; }

    _NuvraMouseCharacteristics lookup(const QString& application)
    {
        _NuvraMouseCharacteristics r;
        NuvraApplications apps;
        EXPECT_TRUE(apps.lookup(application, r));
        return r;
    }
    void save(const QString& application, const _NuvraMouseCharacteristics& r)
    {
        NuvraApplications apps;
        apps.save(application, r);
    }
};

} // namespace

TEST_F(NuvraApps, EmptyFileGivesBuiltInDefaults)
{
    // "Impress" has no group of its own here, so it must show the same values as "default".
    for (const char* application : {"default", "Impress"}) {
        _NuvraMouseCharacteristics r = lookup(application);
        EXPECT_FALSE(r.rightScrollWheel);
        EXPECT_TRUE(r.pressure);
        EXPECT_FALSE(r.gestures);
        EXPECT_EQ(r.scrollWheelStep, 2);
        EXPECT_EQ(r.doubleClickDistance, 2);
        EXPECT_FALSE(r.filterDuplicateSystemCoords);
        EXPECT_FALSE(r.disableStudentPenOverride);
        EXPECT_FALSE(r.penModeTablet);
        EXPECT_TRUE(r.penProximityDetection);
        EXPECT_STREQ(r.penState, L"XSSN.XSSN.XSSN");
        EXPECT_STREQ(r.description, L"");
        EXPECT_FALSE(r.modified);
    }
}

TEST_F(NuvraApps, ApplicationGroupHoldsOnlyItsDifferences)
{
    _NuvraMouseCharacteristics r = lookup("Impress");
    std::wcscpy(r.description, L"Präsentation");
    save("Impress", r);
    // Without a key, crudini lists the keys of the group. The other fields still equal the
    // defaults and are left out, while save adds the modified mark by itself.
    EXPECT_EQ(crudini(file(), "Impress"), "description\nmodified");
    EXPECT_EQ(crudini(file(), "Impress", "modified"), "1");

    r.gestures = true;
    r.scrollWheelStep = 7;
    std::wcscpy(r.penState, L"DPSN.XSSN.XSSN");
    save("Impress", r);
    EXPECT_EQ(crudini(file(), "Impress", "gestures"), "true");
    EXPECT_EQ(crudini(file(), "Impress", "scrollwheelstep"), "7");
    EXPECT_EQ(crudini(file(), "Impress", "pen_state"), "DPSN.XSSN.XSSN");

    // Saving again clears what the group held before.
    r = lookup("Impress");
    r.gestures = false;
    save("Impress", r);
    // false is the default again, so the key is gone rather than written as false, and crudini
    // gives an empty text for it. The step of 7 still differs and survives the rewrite.
    EXPECT_EQ(crudini(file(), "Impress", "gestures"), "");
    _NuvraMouseCharacteristics back = lookup("Impress");
    EXPECT_FALSE(back.gestures);
    EXPECT_EQ(back.scrollWheelStep, 7);
    EXPECT_STREQ(back.description, L"Präsentation");
    EXPECT_TRUE(back.modified);
}

TEST_F(NuvraApps, SavingDefaultWritesOnlyWhatChanged)
{
    _NuvraMouseCharacteristics r = lookup("default");
    r.doubleClickDistance = 12;
    std::wcscpy(r.description, L"ignored for default");
    save("default", r);
    // The description set above is dropped, because the default group stores none.
    EXPECT_EQ(crudini(file(), "default"), "doubleClickDistance\nmodified");
    _NuvraMouseCharacteristics back = lookup("default");
    EXPECT_TRUE(back.modified);
    EXPECT_EQ(back.doubleClickDistance, 12);
}

TEST_F(NuvraApps, ApplicationsFollowTheDefaultGroupWhereTheyDoNotOverride)
{
    _NuvraMouseCharacteristics r = lookup("Writer");
    r.gestures = true;
    save("Writer", r);

    _NuvraMouseCharacteristics d = lookup("default");
    d.pressure = false;
    d.gestures = false;
    d.penModeTablet = true;
    save("default", d);

    _NuvraMouseCharacteristics w = lookup("Writer");
    // Writer's group holds no key for these two, so the later change to "default" shows through.
    EXPECT_FALSE(w.pressure);
    EXPECT_TRUE(w.penModeTablet);
    EXPECT_TRUE(w.gestures);   // its own value
}

TEST_F(NuvraApps, EmptyNameWritesNothing)
{
    _NuvraMouseCharacteristics r;
    r.gestures = true;
    save("", r);
    EXPECT_FALSE(QFile::exists(file()) && !fileText(file()).empty());
}

TEST_F(NuvraApps, LongTextsAreCutToTheirRoom)
{
    const std::string longState(30, 'D');
    const std::string longDescription(300, 'x');
    writeFile(file(), ("[Paint]\npen_state=" + longState + "\ndescription=" + longDescription + "\n").c_str());
    _NuvraMouseCharacteristics r = lookup("Paint");
    // The 30 letters are cut to 17 characters plus the terminator, and the 300 to 255 plus the
    // terminator.
    EXPECT_EQ(std::wcslen(r.penState), 17u);
    EXPECT_EQ(std::wcslen(r.description), 255u);
    EXPECT_EQ(r.penState[16], L'D');
}

TEST_F(NuvraApps, NumbersAreCutToEightBits)
{
    writeFile(file(), "[default]\nscrollwheelstep=258\ndoubleClickDistance=511\n");
    _NuvraMouseCharacteristics r = lookup("Paint");
    // The low eight bits are kept: 258 - 256 = 2 and 511 - 256 = 255. Limiting to the largest
    // value would give 255 for both.
    EXPECT_EQ(r.scrollWheelStep, 2);
    EXPECT_EQ(r.doubleClickDistance, 255);
}
