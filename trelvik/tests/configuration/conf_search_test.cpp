// The upward search for the conf entry.
#include <gtest/gtest.h>

#include <filesystem>

#include "conf/conf.hpp"
#include "conf/once_value.hpp"
#include "temp_tree.hpp"

namespace trelvik {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Both the current folder and its parent hold conf. The search starts in the current folder
// itself, so a/conf wins.
TEST(FindConfFile, TakesTheNearestFolderNamedConf) {
    TempTree tree;
    tree.make_folder("conf");
    tree.make_folder("a/conf");
    tree.enter("a");
    EXPECT_EQ(find_conf_file("templates.json"), tree.root() / "a/conf/templates.json");
}

// The current folder is three levels below the one with conf, and none of a, b and c has an entry
// of that name.
TEST(FindConfFile, ClimbsToAParentHoldingConf) {
    TempTree tree;
    tree.write("conf/block_information.json", "{}");
    tree.enter("a/b/c");
    EXPECT_EQ(find_conf_file("block_information.json"),
              tree.root() / "conf/block_information.json");
}

// The kind of the entry is not looked at: whatever is named conf ends the search, and the path
// is given back even though nothing can be read through it.
TEST(FindConfFile, AnyEntryNamedConfEndsTheSearch) {
    TempTree tree;
    // This conf would be found if the search passed over either of the nearer entries, and the
    // returned path would then show it.
    tree.make_folder("conf");
    tree.write("a/conf", "not a folder");
    tree.make_folder("b");
    tree.enter("a");
    EXPECT_EQ(find_conf_file("templates.json"), tree.root() / "a/conf/templates.json");
    std::error_code linked;
    // The link's target does not exist. A check that follows links would call b/conf absent and
    // climb on to the root's conf, so the entry itself must be what counts.
    fs::create_symlink(tree.root() / "nowhere", tree.root() / "b/conf", linked);
    if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
    tree.enter("b");
    EXPECT_EQ(find_conf_file("templates.json"), tree.root() / "b/conf/templates.json");
}

TEST(FindConfFile, OnlyTheExactNameMatches) {
    TempTree tree;
    tree.make_folder("conf");
    // These all lie nearer than the real conf, so a match that ignored case, spaces or extra
    // letters would stop in "a" and return another path.
    for (const char* near_miss : {"Conf", "CONF", "conf.json", "xconf", "conf ", " conf"})
        tree.make_folder(std::string("a/") + near_miss);
    tree.enter("a");
    EXPECT_EQ(find_conf_file("templates.json"), tree.root() / "conf/templates.json");
}

TEST(FindConfFile, DoesNotCheckThatTheFileExists) {
    TempTree tree;
    tree.make_folder("conf");
    tree.enter();
    // An absent file is noticed later, when read_conf_text opens the path and reports it as
    // "Missing".
    EXPECT_EQ(find_conf_file("effect_information.json"),
              tree.root() / "conf/effect_information.json");
}

TEST(FindConfFile, NoConfUpToTheRootNamesTheFile) {
    TempTree tree;
    // The search does not stop at the temporary tree but goes on to the filesystem root, so a conf
    // above the tree would be found and this failure could not be seen.
    if (tree.conf_above()) GTEST_SKIP() << "a folder above the temporary tree holds conf";
    tree.make_folder("a/CONF");
    tree.enter("a");
    try {
        find_conf_file("templates.json");
        FAIL() << "found a conf entry";
    } catch (const ConfigError& error) {
        EXPECT_STREQ(error.what(), "Unable to find conf file templates.json");
    }
}

// With its current directory removed, the process has no place to start the search from. The
// message is the system's text alone, without the file name that a search without a result gives.
TEST(FindConfFile, VanishedCurrentDirectoryGivesTheSystemError) {
    TempTree tree;
    tree.enter("gone");
    std::error_code removed;
    fs::remove(tree.root() / "gone", removed);
    // Some systems refuse to remove a folder that is a current directory, and then the case cannot
    // be set up.
    if (removed) GTEST_SKIP() << "this system keeps a current directory: " << removed.message();
    try {
        find_conf_file("templates.json");
        FAIL() << "found a conf entry";
    } catch (const ConfigError& error) {
        EXPECT_STREQ(error.what(), "No such file or directory");
    }
}

}  // namespace
}  // namespace trelvik
