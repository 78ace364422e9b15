// The peers that make tests independent of where the tree lies: shell words
// for paths, and a tmpfs over a folder that keeps the trees beneath it.
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <sys/mount.h>

namespace {

namespace fs = std::filesystem;

TEST(ShellQuoted, EveryTextComesThroughTheShellAsOneWord)
{
    const std::string texts[] = {
        "", "plain", "a path/with spaces", "it's", "''", "$HOME `id` $(id)", "\"double\"", "back\\slash",
        "tab\tand\nnewline", "*?[a]", "-n",
    };
    for (const std::string& text : texts) {
        // One word: printf prints it between the brackets, whole.
        EXPECT_EQ(commandOutput("printf '[%s]' " + shellQuoted(text)), "[" + text + "]") << text;
    }
}

// The first name of path below folder.
std::string firstNameBelow(const fs::path& folder, const fs::path& path)
{
    return fs::relative(path, folder).begin()->string();
}

TEST(MountTmpfsKeepingTrees, TheTreesBelowTheFolderStayAndNothingElseDoes)
{
    const fs::path source = NUVRA_SOURCE_DIR;
    const fs::path build = fs::path(NUVRA_BUILD_BIN).parent_path();
    // The folder that holds the source tree, wherever that is.
    const fs::path folder = source.parent_path();
    if (folder == folder.root_path())
        GTEST_SKIP() << "the source tree lies right under /";
    std::set<std::string> expected = {firstNameBelow(folder, source)};
    const bool buildBelow = build.string().rfind(folder.string() + "/", 0) == 0;
    if (buildBelow)
        expected.insert(firstNameBelow(folder, build));

    ASSERT_TRUE(privateMountNamespace()) << std::strerror(errno);
    ASSERT_TRUE(mountTmpfsKeepingTrees(folder.string(), "mode=0755")) << std::strerror(errno);
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(fs::exists(source / "tests/support/TestPeersTest.cpp"));
    if (buildBelow) {
        EXPECT_TRUE(fs::exists(fs::path(NUVRA_BUILD_BIN) / "testsupport_tests"));
    }
    EXPECT_EQ(umount2(folder.c_str(), MNT_DETACH), 0) << std::strerror(errno);
}

} // namespace
