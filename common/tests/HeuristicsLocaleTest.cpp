/*
 * Checks which source decides the heuristics locale: TEST_LANG, then the first entry of LANGUAGE
 * with hyphens turned into underscores, then the QLocale passed in, with empty variables counting
 * as unset.
 */
#include "HeuristicsLocale.h"

#include <gtest/gtest.h>

TEST(HeuristicsLocale, TestLanguageThenPreferenceThenLocale)
{
    struct Case {
        const char* testLang;
        const char* language;
        const char* locale;
        const char* expected;
    } cases[] = {
        {"fr", "de_DE:en", "en_US", "fr"},
        {nullptr, "zh-Hans:en", "en_US", "zh_Hans"},
        {nullptr, "en-GB", "de_DE", "en_GB"},
        {"", "", "de_DE", "de_DE"},
        {nullptr, nullptr, "ar_EG", "ar_EG"},
    };
    for (const Case& c : cases) {
        // Null removes the variable, so nothing is left from the previous row.
        c.testLang ? qputenv("TEST_LANG", c.testLang) : qunsetenv("TEST_LANG");
        c.language ? qputenv("LANGUAGE", c.language) : qunsetenv("LANGUAGE");
        EXPECT_EQ(heuristicsLocale(QLocale(c.locale)).toStdString(), c.expected) << c.locale;
    }
    qunsetenv("TEST_LANG");
    qunsetenv("LANGUAGE");
}
