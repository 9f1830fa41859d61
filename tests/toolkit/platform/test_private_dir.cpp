/*
 * Runs empty_tree() and sweep_abandoned() on real files in a scratch directory and checks both
 * what is gone and what is left. The paths are relative, so the scratch directory has to be the
 * current one while a test runs.
 */
#include "platform/private_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using kestrel::platform::empty_tree;
using kestrel::platform::hold_dir;
using kestrel::platform::sweep_abandoned;

int open_dir(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Reads the directory to its end through a dup, as a watch of its sizes does.
void read_through_dup(int dir) {
    DIR* d = fdopendir(dup(dir));
    ASSERT_NE(d, nullptr);
    while (readdir(d)) {
    }
    // Closes the duplicate only; the caller's descriptor stays open.
    closedir(d);
}

TEST(PrivateDir, EmptiesATreeWhateverTheDescriptorsPosition) {
    testsupport::ScratchDir scratch;
    scratch.write("t/OFFLINE1.LOG", "card");
    scratch.write("t/.kestrel-dsz-x/part/OFFLINE1.LOG", "card");
    // The link leads back to the scratch directory, so following it would delete "kept".
    fs::create_directory_symlink(scratch.path(), "t/outside");
    scratch.write("kept", "not below it");
    int dir = open_dir("t");
    // A dup shares its offset with the original, so dir now stands at its end and a plain read
    // from it would find no entries.
    read_through_dup(dir);
    EXPECT_TRUE(empty_tree(dir));
    ::close(dir);
    EXPECT_TRUE(fs::is_empty("t"));
    EXPECT_TRUE(scratch.exists("kept")) << "the link was followed";
}

TEST(PrivateDir, SweepTakesOnlyFoldersNoOneHolds) {
    testsupport::ScratchDir scratch;
    scratch.write(".kestrel-transfer-dead/.kestrel-dsz-y/OFFLINE1.LOG", "card");
    scratch.write(".kestrel-transfer-live/OFFLINE2.LOG", "card");
    scratch.write("elsewhere/OFFLINE3.LOG", "kept");
    scratch.write(".kestrel-transfer-file", "a file of that name stays");
    fs::create_directory_symlink("elsewhere", ".kestrel-transfer-link");
    int live = open_dir(".kestrel-transfer-live");
    ASSERT_TRUE(hold_dir(live));
    // Only the "dead" folder counts: "live" is held, and the other two matches are a file and a
    // link.
    EXPECT_EQ(sweep_abandoned(".", ".kestrel-transfer-"), 1);
    EXPECT_FALSE(fs::exists(".kestrel-transfer-dead"));
    EXPECT_TRUE(scratch.exists(".kestrel-transfer-live/OFFLINE2.LOG"));
    EXPECT_TRUE(scratch.exists(".kestrel-transfer-file"));
    EXPECT_TRUE(fs::is_symlink(".kestrel-transfer-link"));
    EXPECT_TRUE(scratch.exists("elsewhere/OFFLINE3.LOG"));
    ::close(live);
    EXPECT_EQ(sweep_abandoned(".", ".kestrel-transfer-"), 1) << "let go, it is abandoned";
}

}  // namespace
