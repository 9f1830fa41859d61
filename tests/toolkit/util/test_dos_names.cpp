/*
 * Checks that resolve gives a path typed in any case the spelling found on disk, and that an
 * answer from a kept directory listing still follows changes to the directory. Most tests look
 * names up first, so that a listing is held, then change the directory and ask again. The fixture
 * supplies the files and switches directory watches on or off, so each test runs both ways. Paths
 * are relative to the scratch directory unless a case says otherwise.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "util/dir_listing.h"
#include "util/dos_names.h"

namespace fs = std::filesystem;
using kestrel::dos_names::resolve;

namespace {

// Long enough after a directory's last change for its listing to be kept.
void let_listings_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(80)); }

struct Case {
    std::string given;
    std::string found;
};

// SHOP holds the display files and a subdirectory; the scratch directory is
// the working directory.
std::vector<Case> shop_cases(const std::string& root) {
    // Matching stops at the first component that isn't there: the parts before it take the disk's
    // spelling and the rest stays as typed, so shop/sub/missing/deep.dat gives
    // SHOP/sub/missing/deep.dat. Dots pass through, and a doubled slash becomes one.
    return {
        {"SHOP/WELCOME", "SHOP/WELCOME"},
        {"shop/welcome", "SHOP/WELCOME"},
        {"Shop/WelcomeG", "SHOP/WelcomeG"},
        {"shop/menu.TXT", "SHOP/Menu.Txt"},
        {"nothere/welcome", "nothere/welcome"},
        {"shop/SUB/deep.dat", "SHOP/sub/Deep.DAT"},
        {"shop/sub/missing/deep.dat", "SHOP/sub/missing/deep.dat"},
        {"./shop/./menu.txt", "./SHOP/./Menu.Txt"},
        {"shop/sub/../menu.txt", "SHOP/sub/../Menu.Txt"},
        {"shop//menu.txt", "SHOP/Menu.Txt"},
        {"readme", "ReadMe"},
        {root + "/shop/welcome", root + "/SHOP/WELCOME"},
        {"", ""},
    };
}

void expect_cases(const std::vector<Case>& cases, const std::string& when) {
    for (const auto& c : cases) EXPECT_EQ(resolve(c.given), c.found) << c.given << " " << when;
}

// UTIME_OMIT leaves the access time alone. The call itself moves the ctime to now, which no caller
// can put back.
void set_mtime(const std::string& path, const struct timespec& mtime) {
    struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Each case runs with listings kept by watches and by stamps alone.
class DosNames : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { kestrel::dos_names::watch_directories(GetParam()); }
    // The switch outlives a test, so watching is turned on again for whatever runs next in this
    // process.
    void TearDown() override { kestrel::dos_names::watch_directories(true); }
    DosNames() {
        dir.write("SHOP/WELCOME", "w");
        dir.write("SHOP/Menu.Txt", "m");
        dir.write("SHOP/sub/Deep.DAT", "d");
        dir.write("ReadMe", "r");
    }
    testsupport::ScratchDir dir;
};

TEST_P(DosNames, FindsEachComponentInAnyCaseWhetherListingsAreFreshOrKept) {
    auto cases = shop_cases(dir.path());
    expect_cases(cases, "just made");
    let_listings_settle();
    expect_cases(cases, "read once settled");
    expect_cases(cases, "from kept listings");
}

TEST_P(DosNames, ChangesAfterALookUpAreSeen) {
    let_listings_settle();
    // Both a miss and a hit are asked before the change, and the miss twice, so the later answers
    // could come from a kept listing.
    ASSERT_EQ(resolve("shop/s1g"), "SHOP/s1g");
    ASSERT_EQ(resolve("shop/menu.txt"), "SHOP/Menu.Txt");
    ASSERT_EQ(resolve("shop/s1g"), "SHOP/s1g");

    // Nothing waits after the change: the very next look-up must see it.
    dir.write("SHOP/S1G", "new");
    EXPECT_EQ(resolve("shop/s1g"), "SHOP/S1G") << "created after a miss";
    fs::remove(dir.path() + "/SHOP/Menu.Txt");
    EXPECT_EQ(resolve("shop/menu.txt"), "SHOP/menu.txt") << "removed after a hit";
    fs::rename(dir.path() + "/SHOP/WELCOME", dir.path() + "/SHOP/Welcome.Old");
    EXPECT_EQ(resolve("shop/welcome"), "SHOP/welcome") << "renamed away";
    EXPECT_EQ(resolve("shop/welcome.old"), "SHOP/Welcome.Old") << "renamed to";
}

TEST_P(DosNames, AChangeWhoseMtimeIsPutBackIsSeen) {
    struct stat before {};
    ASSERT_EQ(stat("SHOP", &before), 0);
    let_listings_settle();
    ASSERT_EQ(resolve("shop/goodbyeg"), "SHOP/goodbyeg");
    ASSERT_EQ(resolve("shop/goodbyeg"), "SHOP/goodbyeg");

    // As a copy that keeps times does: only the ctime tells.
    dir.write("SHOP/GOODBYEG", "g");
    // A stamp holding the mtime alone would now match the kept listing, and the answer would still
    // be goodbyeg.
    set_mtime("SHOP", before.st_mtim);
    EXPECT_EQ(resolve("shop/goodbyeg"), "SHOP/GOODBYEG");
}

TEST_P(DosNames, AnotherWorkingDirectoryIsListedAfresh) {
    dir.write("OTHER/Notes", "n");
    let_listings_settle();
    ASSERT_EQ(resolve("readme"), "ReadMe");
    ASSERT_EQ(resolve("readme"), "ReadMe");
    // The same relative path now names a file in another directory. OTHER has no ReadMe, so the
    // name comes back as typed.
    ASSERT_EQ(chdir("OTHER"), 0);
    EXPECT_EQ(resolve("readme"), "readme");
    EXPECT_EQ(resolve("notes"), "Notes");
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(resolve("readme"), "ReadMe");
}

// Directory d and file f numbered as the next test numbers them: "D3/File3".
std::string numbered(const char* d, int i, const char* f, int j) {
    return d + std::to_string(i) + "/" + f + std::to_string(j);
}

// More directories than are kept: each is still answered from its own.
TEST_P(DosNames, ManyDirectoriesEachAnswerForThemselves) {
    for (int i = 0; i < 12; ++i) dir.write(numbered("D", i, "File", i), "x");
    let_listings_settle();
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(resolve(numbered("d", i, "file", i)), numbered("D", i, "File", i));
            // Directory i holds only File i, so its neighbour's file must miss. For i = 11 this
            // asks d11/file0 and expects D11/file0; File0 would mean that D0's listing had
            // answered.
            EXPECT_EQ(resolve(numbered("d", i, "file", (i + 1) % 12)), numbered("D", i, "file", (i + 1) % 12));
        }
}

INSTANTIATE_TEST_SUITE_P(Listings, DosNames, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Watched" : "Stamped"; });

}  // namespace
