// Files and directories of the platform layer on a real file system: what an
// open refuses, that no open waits on a FIFO, and that failures are reported.
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/dir.h"
#include "platform/dir_watch.h"
#include "support/fixtures.h"

namespace kestrel::platform {
namespace {

namespace fs = std::filesystem;
using Access = OpenOptions::Access;

OpenOptions reading() { return OpenOptions{}; }

// Creates the file when it is missing but doesn't ask for truncation; tests that need it set it
// themselves.
OpenOptions writing() {
    OpenOptions o;
    o.access = Access::Write;
    o.create = true;
    return o;
}

OpenOptions with(OpenOptions o, bool regular_only, bool own_only, bool follow_links = true) {
    o.regular_only = regular_only;
    o.own_only = own_only;
    o.follow_links = follow_links;
    return o;
}

// Opens name in a thread of its own, so that an open that waits fails the
// test rather than hanging it: a FIFO's other end, opened after the
// deadline, lets such an open go.
Result<File> open_within_a_second(const std::string& name, const OpenOptions& options) {
    // The name and options are copied into the thread's function. A future from std::async waits
    // for its thread when destroyed, so an open that never ended would hang the test even after
    // the deadline.
    auto opened = std::async(std::launch::async, [=] { return open_file(name, options); });
    if (opened.wait_for(std::chrono::seconds(1)) == std::future_status::ready) return opened.get();
    // The opposite end is opened, for writing if the stuck open reads and for reading if it
    // writes, and without blocking so that this call can't wait as well.
    const int other = ::open(name.c_str(), (options.access == Access::Read ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
    // The other end stays open until the stuck call has returned, because that is what lets it
    // finish.
    opened.wait();
    if (other >= 0) ::close(other);
    ADD_FAILURE() << "the open of " << name << " waited";
    return Error{Error::Kind::TimedOut, "waited"};
}

void make_fifo(const char* name) { ASSERT_EQ(mkfifo(name, 0600), 0); }

// What is refused, and why; the name is set up by the scratch of each case.
struct Refusal {
    const char* name;
    // A plain function pointer, so the set-ups capture nothing and work by relative names in the
    // scratch directory of their case.
    void (*set_up)();
    OpenOptions options;
    const char* why;  // in the Refused error's detail
    int number;       // its errno
};

TEST(File, RefusesWhatTheChecksForbidWithoutWaiting) {
    // A link is refused for a private file even though follow_links is true there. The two FIFO
    // cases differ in number because a non-blocking open for writing fails with ENXIO when no one
    // reads, while one for reading succeeds and leaves the refusal to the type check, which has no
    // errno to give.
    const Refusal cases[] = {
        {"a link, links not followed", [] { fs::create_symlink("target", "name"); },
         with(reading(), false, false, false), "symbolic link", ELOOP},
        {"a link to a private file", [] { fs::create_symlink("target", "name"); }, with(writing(), true, true),
         "symbolic link", ELOOP},
        {"a FIFO no one writes, read", [] { make_fifo("name"); }, with(reading(), true, false), "not a regular file",
         0},
        {"a FIFO no one reads, written", [] { make_fifo("name"); }, with(writing(), true, false), "not a regular file",
         ENXIO},
        {"a directory", [] { fs::create_directory("name"); }, with(reading(), true, false), "is a directory", EISDIR},
        {"a second name of a private file", [] { fs::create_hard_link("target", "name"); }, with(writing(), true, true),
         "it has 2 links", EMLINK},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir scratch;
        // Written before the set-up runs, because a hard link needs its target to exist.
        scratch.write("target", "kept whole");
        c.set_up();
        OpenOptions options = c.options;
        // Each writing case also asks for truncation, so a file emptied before it was checked
        // would show in the target's content.
        options.truncate = options.access != Access::Read;
        Result<File> opened = open_within_a_second("name", options);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().kind, Error::Kind::Refused) << opened.error().detail;
        EXPECT_NE(opened.error().detail.find(c.why), std::string::npos) << opened.error().detail;
        EXPECT_EQ(opened.error().number, c.number);
        EXPECT_EQ(scratch.read("target"), "kept whole") << "emptied before the checks";
    }
}

TEST(File, AFifoOpenedUncheckedNeitherWaitsNorBlocksARead) {
    testsupport::ScratchDir scratch;
    make_fifo("fifo");
    Result<File> opened = open_within_a_second("fifo", reading());
    ASSERT_TRUE(opened.ok()) << opened.error().detail;
    EXPECT_EQ(opened->info_when_opened().type, FileType::Fifo);
    // This open succeeds at once because the FIFO already has a reader. Its being open also
    // matters to the read below: an empty FIFO without a writer reports the end of the file, and
    // with one it reports that the read would block.
    const int writer = ::open("fifo", O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    char byte = 0;
    Result<std::size_t> got = opened->read(&byte, 1);
    ASSERT_FALSE(got.ok()) << "a read of an empty FIFO returned";
    EXPECT_TRUE(would_block(got.error()));
    ::close(writer);
}

TEST(File, ARegularFileIsLeftBlocking) {
    testsupport::ScratchDir scratch;
    Result<File> opened = open_file("plain", with(writing(), true, true));
    ASSERT_TRUE(opened.ok()) << opened.error().detail;
    // The open itself must not wait, yet later reads and writes of a regular file are to be
    // ordinary blocking ones.
    EXPECT_EQ(fcntl(opened->fd(), F_GETFL) & O_NONBLOCK, 0);
    // Programs started later must not inherit the descriptor.
    EXPECT_EQ(fcntl(opened->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(File, ChecksTheOwnerAndTheNamesOfAPrivateFile) {
    FileInfo own;
    own.type = FileType::Regular;
    own.uid = own_uid();
    own.links = 1;
    struct Case {
        const char* name;
        FileInfo info;
        const char* why;  // nullptr: accepted
    };
    // Each copy departs from the accepted file in one field, so a refusal can only come from that
    // field. As the check takes a FileInfo and no file, another user's file can be tried without
    // root.
    FileInfo other = own, linked = own, fifo = own;
    other.uid = own.uid + 1;
    linked.links = 3;
    fifo.type = FileType::Fifo;
    const Case cases[] = {
        {"the door's own", own, nullptr},
        {"another user's", other, "it belongs to uid"},
        {"with three names", linked, "it has 3 links"},
        {"a FIFO", fifo, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Status checked = check_own_regular(c.info);
        ASSERT_EQ(checked.ok(), c.why == nullptr);
        if (c.why) {
            EXPECT_NE(checked.error().detail.find(c.why), std::string::npos) << checked.error().detail;
        }
    }
}

TEST(File, RefusesAnotherUsersFileOnlyWhereItMustBeOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    testsupport::ScratchDir scratch;
    scratch.write("theirs", "not ours");
    ASSERT_EQ(::chown("theirs", 65534, 65534), 0);
    Result<File> own = open_file("theirs", with(writing(), true, true));
    ASSERT_FALSE(own.ok());
    EXPECT_EQ(own.error().kind, Error::Kind::Refused);
    EXPECT_NE(own.error().detail.find("belongs to uid 65534"), std::string::npos) << own.error().detail;
    // With own_only off, the owner that was refused above no longer matters.
    EXPECT_TRUE(open_file("theirs", with(reading(), true, false)).ok()) << "a plain file may be anyone's";
}

TEST(File, AShortWriteIsAnError) {
    testsupport::ScratchDir scratch;
    // The file size limit cuts a write part-way; the signal it sends is ignored.
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write fails
    // with EFBIG instead.
    auto* old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Only the soft limit is lowered, since a process without privileges could not raise a lowered
    // hard limit again.
    small.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string bytes(100, 'x');
    struct Case {
        const char* name;
        // Both ways of writing go through one signature, so they share the checks below.
        Status (*write)(const File&, const std::string&);
    };
    const Case cases[] = {
        {"write_all", [](const File& f, const std::string& b) { return f.write_all(b); }},
        {"write_all_at", [](const File& f, const std::string& b) { return f.write_all_at(b, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<File> file = open_file(c.name, writing());
        ASSERT_TRUE(file.ok());
        Status wrote = c.write(*file, bytes);
        ASSERT_FALSE(wrote.ok()) << "100 bytes past a limit of 10 reported as written";
        EXPECT_EQ(wrote.error().number, EFBIG);
        // The first 10 of the 100 bytes fit under the limit and stay in the file; the error tells
        // of the rest, and nothing is rolled back.
        EXPECT_EQ(file->info()->size, 10);
    }
    // The limit and the signal's action belong to the whole process, so later tests would meet
    // them if they were left.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, old_handler);
}

TEST(File, ReadsAndWritesAtOffsetsAndReportsTheEnd) {
    testsupport::ScratchDir scratch;
    OpenOptions both = writing();
    both.access = Access::ReadWrite;
    Result<File> file = open_file("records", both);
    ASSERT_TRUE(file.ok());
    // The second half is written first, so the offset given must decide the place, not the order
    // of the calls.
    ASSERT_TRUE(file->write_all_at("BBBB", 4).ok());
    ASSERT_TRUE(file->write_all_at("AAAA", 0).ok());
    ASSERT_TRUE(file->sync(true).ok());
    char buf[8] = {};
    // Asks for 8 bytes from offset 2 of a file of 8, so 6 come back.
    Result<std::size_t> got = file->read_at(buf, sizeof buf, 2);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(std::string(buf, *got), "AABBBB") << "a read past the end is short, not an error";
    ASSERT_TRUE(file->truncate(3).ok());
    EXPECT_EQ(file->info()->size, 3);
    // Reads and writes at an offset leave the file's own position at 0, so this read gets the 3
    // bytes that truncation left and the next one gets 0, which means the end.
    Result<std::size_t> end = file->read(buf, sizeof buf);
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(*end, 3u);
    EXPECT_EQ(*file->read(buf, sizeof buf), 0u);
    Result<File> missing = open_file("absent", reading());
    ASSERT_FALSE(missing.ok());
    // A missing file is the system's error with its errno, kept apart from Refused, which is for
    // files the checks turn down.
    EXPECT_EQ(missing.error().kind, Error::Kind::System);
    EXPECT_EQ(missing.error().number, ENOENT);
}

TEST(File, LocksConflictAsTheirKindsSay) {
    testsupport::ScratchDir scratch;
    struct Case {
        LockKind first, second;
        bool both;
    };
    const Case cases[] = {
        {LockKind::Shared, LockKind::Shared, true},
        {LockKind::Shared, LockKind::Exclusive, false},
        {LockKind::Exclusive, LockKind::Shared, false},
    };
    OpenOptions both = writing();
    both.access = Access::ReadWrite;
    for (const Case& c : cases) {
        // The file is opened twice because the locks must conflict between two opens within one
        // process.
        Result<File> a = open_file("locked", both), b = open_file("locked", both);
        ASSERT_TRUE(a.ok() && b.ok());
        ASSERT_TRUE(*a->try_lock(c.first));
        EXPECT_EQ(*b->try_lock(c.second), c.both);
        ASSERT_TRUE(a->unlock().ok());
        // In the pair of shared locks b already holds its lock here, so asking for it again must
        // succeed too.
        EXPECT_TRUE(*b->try_lock(c.second)) << "let go, it is free";
    }
}

TEST(Dir, ListsRemovesAndMakesByNameWithoutFollowingLinks) {
    testsupport::ScratchDir scratch;
    scratch.write("d/file", "x");
    scratch.write("elsewhere/kept", "x");
    // A link's target is read relative to the directory the link is in, hence the step up out of
    // d.
    fs::create_directory_symlink("../elsewhere", "d/link");
    Result<Dir> dir = Dir::open("d");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir->make_dir("sub", 0700).ok());
    std::vector<std::string> names = *dir->names();
    // A directory lists its names in no promised order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file", "link", "sub"}));
    EXPECT_EQ(dir->names()->size(), 3u) << "a second listing starts from the start";

    Result<Dir> through = dir->open_dir("link");
    ASSERT_FALSE(through.ok()) << "a link was followed";
    EXPECT_EQ(through.error().number, ENOTDIR);
    EXPECT_EQ(dir->info_of("link")->type, FileType::Link);
    // 077 masks the bits of group and others; the umask can only take bits away from 0700, so the
    // result holds under any umask.
    EXPECT_EQ(dir->info_of("sub")->mode & 077, 0u);

    // Files and directories have separate calls, and remove refuses a directory even when it is
    // empty.
    EXPECT_EQ(dir->remove("sub").error().number, EISDIR);
    EXPECT_TRUE(dir->remove_dir("sub").ok());
    // Takes away the link and not what it points to, as the check of elsewhere/kept below
    // confirms.
    EXPECT_TRUE(dir->remove("link").ok());
    EXPECT_TRUE(dir->remove("file").ok());
    EXPECT_TRUE(dir->sync().ok());
    EXPECT_TRUE(dir->names()->empty());
    EXPECT_TRUE(scratch.exists("elsewhere/kept"));
    EXPECT_EQ(Dir::open("absent").error().number, ENOENT);
    fs::create_directory_symlink("elsewhere", "top-link");
    // The second argument says whether a link at the end of the path may be followed; left out, it
    // is.
    EXPECT_EQ(Dir::open("top-link", false).error().number, ENOTDIR);
    EXPECT_TRUE(Dir::open("top-link").ok());
}

TEST(Dir, OpensItsFilesByTheSameChecks) {
    testsupport::ScratchDir scratch;
    scratch.write("d/target", "kept whole");
    fs::create_symlink("target", "d/link");
    Result<Dir> dir = Dir::open("d");
    ASSERT_TRUE(dir.ok());
    OpenOptions o = with(writing(), true, true);
    o.truncate = true;
    Result<File> link = dir->open_file("link", o);
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error().kind, Error::Kind::Refused);
    EXPECT_EQ(scratch.read("d/target"), "kept whole");
    // With exclusive set the file must be new: the first open creates fresh and the second finds
    // it there and fails.
    o.exclusive = true;
    EXPECT_TRUE(dir->open_file("fresh", o).ok());
    EXPECT_EQ(dir->open_file("fresh", o).error().number, EEXIST);
}

TEST(DirWatch, SeesNamesComeAndGoAndTheDirectoryItself) {
    testsupport::ScratchDir scratch;
    std::filesystem::create_directory("d");
    DirWatch watch;
    ASSERT_TRUE(watch.open());
    const int w = watch.add("d", DirWatch::Created | DirWatch::Removed | DirWatch::SelfGone);
    ASSERT_GE(w, 0);
    // With nothing to report, take returns an empty list at once.
    EXPECT_TRUE(watch.take().empty()) << "a take waited or saw what never happened";
    scratch.write("d/NEW", "x");
    // The file goes first, since a directory that isn't empty can't be removed this way.
    std::filesystem::remove("d/NEW");
    std::filesystem::remove("d");
    // The directory's own end may be told a moment after rmdir returns, when
    // something else still held it: take changes until all three came.
    const uint32_t all = DirWatch::Created | DirWatch::Removed | DirWatch::SelfGone;
    uint32_t seen = 0;
    // Each round waits up to 100 milliseconds for an event, so 50 rounds give up after about five
    // seconds.
    for (int tries = 0; (seen & all) != all && tries < 50; ++tries) {
        pollfd p{watch.fd(), POLLIN, 0};
        ::poll(&p, 1, 100);
        for (const DirWatch::Change& c : watch.take()) {
            EXPECT_EQ(c.watch, w);
            // Created and Removed carry the name of the entry concerned; no name is expected of
            // SelfGone.
            if (c.events & (DirWatch::Created | DirWatch::Removed)) {
                EXPECT_EQ(c.name, "NEW");
            }
            // The bits are gathered over the rounds, because the three events may come in one take
            // or in several.
            seen |= c.events;
        }
    }
    EXPECT_EQ(seen & all, all);
    // A directory that doesn't exist gives -1, which can't be mistaken for a watch, as those are 0
    // or more.
    EXPECT_EQ(watch.add("absent", DirWatch::Created), -1);
}

}  // namespace
}  // namespace kestrel::platform
