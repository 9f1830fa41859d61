/*
 * Exercises the numbered file channels: reading items, lines and numbers, fixed-length records,
 * locks, appends, and the rules for files that must stay private. Operations report trouble by
 * throwing Failure, which failure_of turns into a code the tests can compare. Files live in a
 * ScratchDir and are reached by relative names. Channel numbers are shared by the whole process,
 * so a test closes what it opened before the number is used again. Tests that need a second
 * process or a lowered resource limit fork a child and judge it by its pipe or exit status.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "kestrel/channels.h"
#include "kestrel/failure.h"
#include "support/fixtures.h"

namespace ch = kestrel::channels;
using kestrel::Failure;

namespace {

// Returns 0 when op finishes without throwing, so a comparison with 0 asserts success. Exceptions
// other than Failure pass through and fail the test.
int16_t failure_of(const std::function<void()>& op) {
    try {
        op();
    } catch (const Failure& f) {
        return f.code;
    }
    return 0;
}

// Reads until at_end rather than until a failure, so a file whose end is not recognised after its
// last item would throw PastEnd here. The channel is closed before the directory goes away.
std::vector<std::string> items_of(const std::string& content) {
    testsupport::ScratchDir dir;
    dir.write("LIST", content);
    ch::open_input(5, "LIST");
    std::vector<std::string> items;
    while (!ch::at_end(5)) items.push_back(ch::read_item(5));
    ch::close(5);
    return items;
}

TEST(ListItems, ReadingRule) {
    // A comma or a line end closes an item. In "abc   ,d  \r\n" the line end closes d and adds
    // nothing after it, while the two commas in "a,,b" enclose an empty item. Blank lines before
    // an item are skipped, and a quote protects commas but not line ends.
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> items;
    };
    // clang-format off
    const Case cases[] = {
        {"commas and line ends", "1001,Brass lamp with shade,24.95,3\r\n1002,Rug,99,12\n", {"1001", "Brass lamp with shade", "24.95", "3", "1002", "Rug", "99", "12"}},
        {"blanks and empty lines before items", "  a,   b\r\n\r\n\r\n   c", {"a", "b", "c"}},
        {"quoted items hold commas", "\"Lamp, brass\",24.95\r\n", {"Lamp, brass", "24.95"}},
        {"text after a closing quote", "\"a\" junk,b\n", {"a", "b"}},
        {"trailing blanks dropped", "abc   ,d  \r\n", {"abc", "d"}},
        {"empty item between commas", "a,,b\n", {"a", "", "b"}},
        {"unclosed quote ends at the line end", "\"open\nnext\n", {"open", "next"}},
        {"DOS end-of-file mark", "a,b\r\n\x1a" "garbage,more\r\n", {"a", "b"}},
        {"one item per line", "PCBoard 14.5\r\n-1\r\n", {"PCBoard 14.5", "-1"}},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(items_of(c.content), c.items) << c.name;
}

TEST(Lines, WholeLinesWithTheirCommas) {
    testsupport::ScratchDir dir;
    dir.write("CFG", "/bbs/PCBOARD.SYS\r\nMy \"Best\", BBS\nlast");
    ch::open_input(1, "CFG");
    EXPECT_EQ(ch::read_line(1), "/bbs/PCBOARD.SYS");
    EXPECT_EQ(ch::read_line(1), "My \"Best\", BBS");
    EXPECT_EQ(ch::read_line(1), "last");
    // The final line had no line end and still counted as a line; the read after it is the one
    // that fails.
    EXPECT_EQ(failure_of([] { ch::read_line(1); }), kestrel::fail::PastEnd);
    ch::close(1);
}

// append_line reads what read_line reads, lines that run over the read
// buffer's end too, onto what the text holds, and says false at the end
// instead of failing.
TEST(Lines, AppendLineUntilTheEnd) {
    testsupport::ScratchDir dir;
    const std::string long_line(40000, 'y');
    dir.write("TXT", "one\r\n\r\n" + long_line + "\r\nCR alone\rstays\nlast\r");
    ch::open_input(5, "TXT");
    std::vector<std::string> lines;
    // The prefix stands for text the caller already holds. Each pass checks that it survived,
    // takes what follows it, and cuts back to five characters so the next line lands in the same
    // place.
    std::string text = "kept|";
    while (ch::append_line(5, text)) {
        ASSERT_EQ(text.substr(0, 5), "kept|");
        lines.push_back(text.substr(5));
        text.resize(5);
    }
    // A CR inside a line is kept as text, but the one that ends the file is dropped, so "last\r"
    // comes back as "last".
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "", long_line, "CR alone\rstays", "last"}));
    EXPECT_EQ(text, "kept|");
    EXPECT_TRUE(ch::at_end(5));
    EXPECT_EQ(failure_of([] { ch::read_line(5); }), kestrel::fail::PastEnd);
    ch::close(5);
    // The end of the file gives false, but a closed channel is still a failure.
    EXPECT_EQ(failure_of([&] { ch::append_line(5, text); }), kestrel::fail::BadFileMode);
}

// The longest line kept is counted from where the line starts in the text.
TEST(Lines, AppendLineCutsTheLineNotTheText) {
    testsupport::ScratchDir dir;
    dir.write("BIG", std::string(ch::MaxLineLength + 10, 'x') + "\nsmall\n");
    ch::open_input(5, "BIG");
    std::string text(100, 'a');
    ASSERT_TRUE(ch::append_line(5, text));
    EXPECT_EQ(text.size(), 100 + ch::MaxLineLength);
    ASSERT_TRUE(ch::append_line(5, text));
    EXPECT_EQ(text.substr(text.size() - 5), "small");
    ch::close(5);
}

// Reads start small and grow: lines of many lengths up to the longest kept,
// their line ends falling anywhere in the reads, and a DOS
// end-of-file mark far in, come back whole; a channel opened again starts over.
TEST(Lines, EveryLineWholeAcrossTheReads) {
    testsupport::ScratchDir dir;
    std::vector<std::string> want;
    std::string content;
    for (std::size_t i = 0; content.size() < 400000; ++i) {
        // The modulus lets lengths run from 0 to MaxLineLength inclusive, beginning with an empty
        // line. Letters change from line to line, so a piece joined to the wrong line shows up in
        // the comparison.
        want.push_back(std::string(i * 4099 % (ch::MaxLineLength + 1), static_cast<char>('a' + i % 26)));
        content += want.back() + "\r\n";
    }
    // The mark is a literal of its own because in one literal the "a" of "after" would be read as
    // another hex digit of the escape.
    dir.write("TXT", content + "\x1a" + "after the mark\r\n");
    for (int pass = 0; pass < 2; ++pass) {
        ch::open_input(5, "TXT");
        std::vector<std::string> got;
        while (!ch::at_end(5)) got.push_back(ch::read_line(5));
        ch::close(5);
        EXPECT_EQ(got, want) << "pass " << pass;
    }
}

TEST(Lines, HugeLineIsCutAndReadingGoesOn) {
    testsupport::ScratchDir dir;
    dir.write("BIG", std::string(3 * 1024 * 1024, 'x') + "\nsmall\n");
    ch::open_input(5, "BIG");
    EXPECT_EQ(ch::read_line(5).size(), ch::MaxLineLength);
    // The rest of the cut line is discarded up to its line end, not handed out as further lines.
    EXPECT_EQ(ch::read_line(5), "small");
    ch::close(5);
}

TEST(Numbers, NumberItemsAndNonNumbers) {
    testsupport::ScratchDir dir;
    dir.write("N", " 1800 \r\n-5,abc\r\n");
    ch::open_input(2, "N");
    EXPECT_EQ(ch::read_number(2), 1800);
    EXPECT_EQ(ch::read_number(2), -5);
    // The failed read still uses up "abc": the next call reports the end of the file, not the same
    // item again.
    EXPECT_EQ(failure_of([] { ch::read_number(2); }), 13);
    EXPECT_EQ(failure_of([] { ch::read_number(2); }), kestrel::fail::PastEnd);
    ch::close(2);
}

TEST(Files, FailureCodesOfTheFileSystem) {
    testsupport::ScratchDir dir;
    EXPECT_EQ(failure_of([] { ch::open_input(5, "MISSING"); }), kestrel::fail::FileNotFound);
    // A missing directory on the way has a code of its own, distinct from a missing file.
    EXPECT_EQ(failure_of([] { ch::open_input(5, "nodir/MISSING"); }), kestrel::fail::PathNotFound);
    EXPECT_EQ(failure_of([] { ch::open_input(5, ""); }), kestrel::fail::BadFileName);
    dir.write("A", "x\n");
    ch::open_input(5, "A");
    EXPECT_EQ(failure_of([] { ch::open_input(5, "A"); }), kestrel::fail::BadFileMode) << "channel in use";
    // The refused second open leaves the channel open for input, so writing to it is a wrong mode.
    EXPECT_EQ(failure_of([] { ch::write_line(5, "no"); }), kestrel::fail::BadFileMode);
    ch::close(5);
    EXPECT_EQ(failure_of([] { ch::read_line(5); }), kestrel::fail::BadFileMode) << "channel not open";
    EXPECT_EQ(failure_of([] { ch::sync(5); }), kestrel::fail::BadFileMode) << "channel not open";
}

TEST(Files, DosNamesFoundInAnyCase) {
    testsupport::ScratchDir dir;
    dir.write("pcb/pcboard.sys", "x");
    dir.write("Welcome", "hello\n");
    // Both the directory and the file name differ in case from what is on disk.
    EXPECT_TRUE(ch::exists("PCB/PCBOARD.SYS"));
    EXPECT_TRUE(ch::exists("WELCOME"));
    ch::open_input(5, "WELCOME");
    EXPECT_EQ(ch::read_line(5), "hello");
    ch::close(5);
    ch::open_append(5, "NEWFILE.LOG");
    ch::close(5);
    EXPECT_TRUE(dir.exists("NEWFILE.LOG")) << "new files get the name as written";
}

TEST(RandomAccess, RecordsAndShortFiles) {
    testsupport::ScratchDir dir;
    // Records are 30 bytes and count from 1, so record n starts at byte (n - 1) * 30.
    ch::open_random(5, "DAY.DAT", 30, ch::Access::ReadWrite);
    EXPECT_EQ(ch::get_record(5, 1), std::string(30, '\0')) << "a record past the end reads as zeros";
    // The third argument turns a read past the end from zeros into a failure.
    EXPECT_EQ(failure_of([] { ch::get_record(5, 1, true); }), kestrel::fail::PastEnd);
    ch::put_record(5, 1, " 59.9");
    ch::put_record(5, 3, "third");
    // Short data is padded with blanks to the record length: 5 characters and 25 blanks.
    EXPECT_EQ(ch::get_record(5, 1), " 59.9" + std::string(25, ' '));
    EXPECT_EQ(ch::get_record(5, 3).substr(0, 5), "third");
    EXPECT_EQ(failure_of([] { ch::get_record(5, 0); }), kestrel::fail::BadRecordNumber);
    ch::close(5);
    // Record 3 occupies bytes 60 to 89, so writing it sets the length to 90 though record 2 was
    // skipped.
    EXPECT_EQ(ch::file_length("DAY.DAT"), 90);
}

TEST(Locks, SecondProcessSeesTheConflictUntilUnlocked) {
    testsupport::ScratchDir dir;
    dir.write("SHARED.DAT", std::string(30, ' '));
    ch::open_random(5, "SHARED.DAT", 30, ch::Access::ReadWrite, true);
    ch::lock(5);
    // The pipes fix the order: the child's first attempt happens while the parent holds the lock,
    // and its second waits for the byte sent after the unlock.
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The fork hands the child the parent's open channel. It drops that and opens the file for
        // itself, so that it acts as a separate user of the file.
        ch::close_all();
        ch::open_random(6, "SHARED.DAT", 30, ch::Access::ReadWrite, true);
        char verdict = failure_of([] { ch::lock(6); }) == kestrel::fail::PermissionDenied ? 'Y' : 'N';
        (void)!write(to_parent[1], &verdict, 1);
        char go;
        (void)!read(to_child[0], &go, 1);
        verdict = failure_of([] { ch::lock(6); }) == 0 ? 'Y' : 'N';
        (void)!write(to_parent[1], &verdict, 1);
        // Leaves without running destructors or the rest of the test program, so the scratch
        // directory remains the parent's to clean up.
        _exit(0);
    }
    char first = 0, second = 0;
    ASSERT_EQ(read(to_parent[0], &first, 1), 1);
    ch::unlock(5);
    (void)!write(to_child[1], "g", 1);
    ASSERT_EQ(read(to_parent[0], &second, 1), 1);
    waitpid(pid, nullptr, 0);
    ch::close(5);
    EXPECT_EQ(first, 'Y') << "the second locker gets failure 70 at once";
    EXPECT_EQ(second, 'Y') << "and succeeds once the first unlocks";
}

TEST(Append, AFailedAppendLeavesTheFileAsItWas) {
    testsupport::ScratchDir dir;
    dir.write("ORDER1.LOG", "old record\r\n");
    pid_t pid = fork();
    // The limit is set in a child because it applies to the whole process, and an ordinary user
    // cannot raise a lowered hard limit again.
    if (pid == 0) {
        // Without this the signal's default action would kill the child; ignored, it lets the
        // write fail with an error.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{100, 100};
        setrlimit(RLIMIT_FSIZE, &lim);
        ch::open_append(5, "ORDER1.LOG");
        // The file holds 12 bytes and may grow to 100, so 88 of the 500 would fit. A partial write
        // must be undone for the parent to find the old content alone.
        int16_t code = failure_of([] { ch::write_bytes(5, std::string(500, 'r')); });
        _exit(code == kestrel::fail::DiskFull ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.read("ORDER1.LOG"), "old record\r\n");
}

// What a second user may have left under a private file's name.
enum class Planted { SymlinkToVictim, DanglingSymlink, Fifo, HardLinkToVictim, ForeignFile };

struct PlantCase {
    const char* name;
    Planted planted;
    const char* reason;  // in the failure's detail
};

// Plants the object as NAME beside VICTIM, a file of the door's user the
// attack aims at. False when this user cannot plant it (a foreign owner
// needs root).
bool plant(const testsupport::ScratchDir& dir, Planted what, const std::string& name) {
    dir.write("VICTIM", "precious\n");
    switch (what) {
    case Planted::SymlinkToVictim: return symlink("VICTIM", name.c_str()) == 0;
    // NOWHERE does not exist, so an open that follows the link and creates files would bring it
    // into being, which the test looks for.
    case Planted::DanglingSymlink: return symlink("NOWHERE", name.c_str()) == 0;
    case Planted::Fifo: return mkfifo(name.c_str(), 0666) == 0;
    case Planted::HardLinkToVictim: return link("VICTIM", name.c_str()) == 0;
    case Planted::ForeignFile:
        dir.write(name, "theirs\n");
        // Mode 0666 lets anyone open the file, so a refusal has to rest on its owner.
        return chmod(name.c_str(), 0666) == 0 && chown(name.c_str(), 4242, 4242) == 0;
    }
    return false;
}

struct Opener {
    const char* name;
    std::function<void(const std::string&, ch::Privacy)> open;
};

// One signature for four kinds of open lets the tests loop over them. All use channel 5, so it
// must be closed between calls.
const Opener openers[] = {
    {"append", [](const std::string& n, ch::Privacy p) { ch::open_append(5, n, p); }},
    {"output", [](const std::string& n, ch::Privacy p) { ch::open_output(5, n, p); }},
    {"random", [](const std::string& n, ch::Privacy p) { ch::open_random(5, n, 30, ch::Access::ReadWrite, true, p); }},
    {"input", [](const std::string& n, ch::Privacy p) { ch::open_input(5, n, true, p); }},
};

TEST(PrivateFiles, AnythingButTheDoorsOwnRegularFileIsRefusedUntouched) {
    const PlantCase cases[] = {
        {"symlink to another file", Planted::SymlinkToVictim, "symbolic link"},
        {"dangling symlink", Planted::DanglingSymlink, "symbolic link"},
        {"FIFO nobody opens", Planted::Fifo, "not a regular file"},
        {"hard link to another file", Planted::HardLinkToVictim, "2 links"},
        {"another user's file, mode 0666", Planted::ForeignFile, "belongs to uid 4242"},
    };
    alarm(20);  // an open that waits on the FIFO ends the test here
    for (const auto& c : cases) {
        for (const auto& o : openers) {
            for (ch::Privacy privacy : {ch::Privacy::Private, ch::Privacy::Secret}) {
                // A fresh directory for each combination, so nothing left by one open can affect
                // the next.
                testsupport::ScratchDir dir;
                if (!plant(dir, c.planted, "ORDER1.LOG")) {
                    ASSERT_EQ(c.planted, Planted::ForeignFile) << c.name;
                    continue;  // not root: no file of another owner to plant
                }
                // Reading is limited to the foreign file: a read of the FIFO would wait for a
                // writer.
                std::string before = c.planted == Planted::ForeignFile ? dir.read("ORDER1.LOG") : "";
                struct stat st_before {};
                // lstat describes the link itself, where stat would follow it to VICTIM or fail on
                // the dangling one.
                lstat("ORDER1.LOG", &st_before);
                std::string detail;
                int16_t code = 0;
                try {
                    o.open("ORDER1.LOG", privacy);
                    // Reached when the open did not refuse; a write through a link would then show
                    // up in VICTIM.
                    ch::write_bytes(5, "CARD 4111111111111111\r\n");
                } catch (const Failure& f) {
                    code = f.code;
                    detail = f.detail;
                }
                ch::close(5);
                const std::string what = std::string(c.name) + ", " + o.name;
                EXPECT_EQ(code, kestrel::fail::PathFileAccess) << what;
                EXPECT_NE(detail.find(c.reason), std::string::npos) << what << ": " << detail;
                EXPECT_EQ(dir.read("VICTIM"), "precious\n") << what;
                EXPECT_FALSE(dir.exists("NOWHERE")) << what << ": a link's target was created";
                struct stat st {};
                lstat("ORDER1.LOG", &st);
                // Catches an open that adjusts permissions before it has decided to refuse the
                // object.
                EXPECT_EQ(st.st_mode, st_before.st_mode) << what;
                if (c.planted == Planted::ForeignFile) {
                    EXPECT_EQ(dir.read("ORDER1.LOG"), before) << what;
                }
            }
        }
    }
    alarm(0);
}

TEST(PrivateFiles, PlainOpensNeverWaitOnAFifo) {
    testsupport::ScratchDir dir;
    ASSERT_EQ(mkfifo("WELCOME", 0666), 0);
    // Opening a FIFO normally waits for the other end. The alarm's signal ends the process, so a
    // hang becomes a failed run.
    alarm(20);
    for (const auto& o : openers)
        EXPECT_EQ(failure_of([&] { o.open("WELCOME", ch::Privacy::Plain); }), kestrel::fail::PathFileAccess) << o.name;
    alarm(0);
    ch::close(5);
}

TEST(PrivateFiles, TheNameIsTakenAsWrittenNotATwinInAnotherCase) {
    testsupport::ScratchDir dir;
    // An any-case lookup would settle on this file and append the record to it.
    dir.write("order1.log", "planted\n");
    dir.write("Pcb/PCBOARD.SYS", "x");
    ch::open_append(5, "ORDER1.LOG", ch::Privacy::Secret);
    ch::write_bytes(5, "record\r\n");
    ch::close(5);
    EXPECT_EQ(dir.read("ORDER1.LOG"), "record\r\n");
    EXPECT_EQ(dir.read("order1.log"), "planted\n");
    EXPECT_FALSE(ch::exists("NODE.NET", ch::Privacy::Private));
    ASSERT_EQ(symlink("NOWHERE", "NODE.NET"), 0);
    // The link's target is missing, so a check that followed the link would report that nothing is
    // there.
    EXPECT_TRUE(ch::exists("NODE.NET", ch::Privacy::Private)) << "a link in its place counts, to be refused";
    EXPECT_FALSE(ch::exists("node.net", ch::Privacy::Private));
    // The directory on the way is still found in any case.
    ch::open_output(5, "PCB/ENDMON", ch::Privacy::Private);
    ch::close(5);
    // The file landed in the existing Pcb directory, though its name was given as PCB.
    EXPECT_TRUE(dir.exists("Pcb/ENDMON"));
    ch::remove_file("NODE.NET", ch::Privacy::Private);
    struct stat st {};
    // lstat failing shows that the link itself was removed.
    EXPECT_NE(lstat("NODE.NET", &st), 0);
}

TEST(PrivateFiles, SecretFilesAreTheDoorUsersAlone) {
    testsupport::ScratchDir dir;
    // With no mask, the modes checked below come from the opens alone and not from the user's
    // settings.
    mode_t old_mask = umask(0);
    ch::open_append(5, "ORDER1.LOG", ch::Privacy::Secret);
    ch::close(5);
    dir.write("ORDER2.LOG", "x\r\n");
    // 06666 is read and write for everyone plus both set-id bits, all of which but the owner's
    // 0600 must go.
    chmod("ORDER2.LOG", 06666);
    ch::open_append(5, "ORDER2.LOG", ch::Privacy::Secret);
    ch::close(5);
    ch::open_append(5, "ENDMON", ch::Privacy::Private);
    ch::close(5);
    umask(old_mask);
    auto mode = [](const char* name) {
        struct stat st {};
        stat(name, &st);
        // Keeps the permission and set-id bits and drops the file type, which st_mode also
        // carries.
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode("ORDER1.LOG"), 0600u) << "created";
    EXPECT_EQ(mode("ORDER2.LOG"), 0600u) << "an older one put back, set-id bits gone";
    EXPECT_EQ(mode("ENDMON"), 0644u) << "private is not secret: the BBS may read it";
}

// Filled by a plain function that captures nothing, so the list has to live outside the test. It
// is cleared before the opens of each case.
std::vector<std::string> notices;
void take_notice(const std::string& text) { notices.push_back(text); }

// Closed files: no access for other users, the group's only where the
// directory is shared by its set-group-id bit; an older file is narrowed
// at its next open and the sysop told once.
TEST(PrivateFiles, ClosedFilesAreNoOneElses) {
    struct Case {
        const char* name;
        bool shared;    // the directory's set-group-id bit
        mode_t before;  // 0: no file yet
        mode_t after;
    };
    // An existing file keeps those bits of its mode that are also in 0600, or in 0660 when the
    // directory is shared. So 0666 & 0660 gives 0660, 0640 & 0660 stays 0640, and 06755 & 0600
    // gives 0600. Nothing is ever added.
    const Case cases[] = {
        {"created", false, 0, 0600},
        {"created in a shared directory", true, 0, 0660},
        {"0644 narrowed", false, 0644, 0600},
        {"0666 in a shared directory", true, 0666, 0660},
        {"0640 in a shared directory stays", true, 0640, 0640},
        {"0600 stays", false, 0600, 0600},
        {"set-id and execute bits go", false, 06755, 0600},
    };
    ch::set_notice(take_notice);
    for (const Case& c : cases) {
        testsupport::ScratchDir dir;
        ASSERT_EQ(chmod(".", c.shared ? 02775 : 0755), 0);
        mode_t old_mask = umask(0);
        if (c.before) {
            dir.write("DAY.DAT", std::string(30, ' '));
            ASSERT_EQ(chmod("DAY.DAT", c.before), 0);
        }
        notices.clear();
        // The second open finds the mode already narrowed and must stay silent, which is how a
        // single notice is proved.
        for (int open = 0; open < 2; ++open) {
            ch::open_random(6, "DAY.DAT", 30, ch::Access::ReadWrite, true, ch::Privacy::Closed);
            ch::close(6);
        }
        umask(old_mask);
        struct stat st {};
        ASSERT_EQ(stat("DAY.DAT", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after) << c.name;
        const bool narrowed = c.before && c.before != c.after;
        // An assertion that stops the test, because notices[0] is read next.
        ASSERT_EQ(notices.size(), narrowed ? 1u : 0u) << c.name;
        if (narrowed) {
            EXPECT_NE(notices[0].find("DAY.DAT"), std::string::npos) << notices[0];
        }
    }
    // The notice handler outlives the test unless it is taken out, and later tests would add to
    // the list.
    ch::set_notice(nullptr);
}

}  // namespace
