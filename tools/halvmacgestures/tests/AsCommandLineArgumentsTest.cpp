/*
 * Checks how an argument list is built from argv and optional bundle words, joined into one line,
 * and split out of a line again. Both tests run a table whose failing rows name themselves. The
 * second test then copies one list over another and appends to it.
 */
#include "AsCommandLineArguments.h"

#include <gtest/gtest.h>

namespace {

TEST(AsCommandLineArguments, FromArgv)
{
    // In these rows bundle words count only when argv holds nothing after the program name or a
    // single argument starting with -psn_. They are cut at each single space, so two spaces in a
    // row leave an empty argument between "1" and "-D".
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        QString bundle;
        QStringList args;
        QString line;
    } cases[] = {
        {"none", {"p"}, QString(), {}, ""},
        {"one", {"p", "1"}, QString(), {"1"}, "1"},
        {"with a space", {"p", "a b", "c"}, QString(), {"a b", "c"}, "\"a b\" c"},
        {"with a quote", {"p", "a\"b"}, QString(), {"a\"b"}, "a\"b"},
        {"Finder with bundle words", {"p", "-psn_0_1"}, "1  -D", {"-psn_0_1", "1", "", "-D"}, "-psn_0_1 1  -D"},
        {"no arguments, bundle words", {"p"}, "1", {"1"}, "1"},
        {"bundle words too long", {"p"}, QString(300, 'x'), {""}, ""},
        {"bundle words not ASCII", {"p"}, QString::fromUtf8("\xc3\xa9"), {""}, ""},
        {"two arguments ignore the bundle", {"p", "-psn_0_1", "x"}, "1", {"-psn_0_1", "x"}, "-psn_0_1 x"},
        {"-psn_ is case-sensitive", {"p", "-PSN_0"}, "1", {"-PSN_0"}, "-PSN_0"},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const std::string& a : c.argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        AsCommandLineArguments args(int(argv.size()), argv.data(), c.bundle);
        EXPECT_EQ(args.asArgs(), c.args) << c.name;
        EXPECT_EQ(args.asArguments(), c.line) << c.name;
    }
}

TEST(AsCommandLineArguments, SplittingOneLine)
{
    // A backslash disappears before a quote but stays before b, and an unclosed quote at the end
    // is dropped.
    struct Case {
        QString line;
        QStringList args;
    } cases[] = {
        {"1 -D", {"1", "-D"}},
        {"  \t a\n\rb  ", {"a", "b"}},
        {"\"a b\" c", {"a b", "c"}},
        {"'a \"b' c", {"a \"b", "c"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\b", {"a\\b"}},
        {"x\"y z\"w", {"xy zw"}},
        {"last'", {"last"}},
        {QString::fromUtf8("a\xc2\xa0" "b"), {"a", "b"}},   // no-break space separates
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AsCommandLineArguments(c.line).asArgs(), c.args) << c.line.toStdString();
    AsCommandLineArguments a(QStringLiteral("x")), b(QStringLiteral("y z"));
    a.asCopy(b);
    EXPECT_EQ(a.asArgs(), (QStringList{"y", "z"}));
    // Appends instead of replacing, so w follows y and z.
    a.asProcessLine("w");
    EXPECT_EQ(a.asArgs(), (QStringList{"y", "z", "w"}));
}

} // namespace
