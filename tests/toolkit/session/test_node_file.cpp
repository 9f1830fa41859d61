/*
 * Checks how detail::node_in_use_step claims a door for one node through TESTDOOR.NET, a file of
 * three lines: date, time and node. The tests plant a file, a link, a FIFO or a lock in the
 * fixture's directory, run the step and look at NODELOCK, the error code and the file's bytes. A
 * claim leaves NODELOCK at 2; a failure or another node's claim ends start-up, which run()
 * catches. Time comes from the fixture's clock and waiter, so lock retries can be counted exactly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sys/stat.h>

#include <csignal>
#include <functional>

#include <string>

#include "core/state.h"
#include "door/run_door.h"
#include "kestrel/kestrel.h"
#include "session/session_internal.h"
#include "session_fixture.h"

using kestrel::SB;
using kestrel::detail::Site;
using kestrel::detail::caller_record;
namespace detail = kestrel::detail;

namespace {

class NodeFile : public sessiontest::StepTest {
protected:
    // The node text keeps its trailing blank, which takes part in the comparison with the file.
    // The fixed clock gives the first two lines the step writes, 03-14-1994 and 09:05.
    NodeFile() {
        caller_record.NODETEXT = "7 ";
        clock.set(1994, 3, 14, 9, 5, 0);
    }
    // Covers the test that never releases the lock; closing the descriptor also drops it.
    ~NodeFile() override {
        if (lock_fd >= 0) ::close(lock_fd);
    }

    // Another node's open of the file, holding the whole-file lock.
    void hold_lock() {
        lock_fd = ::open((dir.path() + "/TESTDOOR.NET").c_str(), O_RDWR);
        ASSERT_GE(lock_fd, 0);
        // Zeroing gives l_len 0, which means up to the end of the file, and l_pid 0, which
        // F_OFD_SETLK demands. An open-file-description lock is needed because ordinary fcntl
        // locks belong to the process and would not conflict with the step running in this same
        // one.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(lock_fd, F_OFD_SETLK, &fl), 0);
    }
    void release_lock() {
        ::close(lock_fd);
        lock_fd = -1;
    }

    int lock_fd = -1;
};

TEST_F(NodeFile, FirstNodeWritesTheFile) {
    detail::node_in_use_step();
    EXPECT_EQ(SB.NODELOCK, 2);
    EXPECT_EQ(dir.read("TESTDOOR.NET"), "03-14-1994\r\n09:05\r\n7 \r\n");
    EXPECT_EQ(SB.ERRMODE, 70);  // the ENDMON step disarms it
}

TEST_F(NodeFile, OwnFileFromAnEarlierRunIsTakenOver) {
    const std::string left = "03-13-1994\r\n23:59\r\n7 \r\n";
    dir.write("TESTDOOR.NET", left);
    detail::node_in_use_step();
    EXPECT_EQ(SB.NODELOCK, 2);
    // The old date and time stay: an own file is taken over as it is, not rewritten.
    EXPECT_EQ(dir.read("TESTDOOR.NET"), left);
}

TEST_F(NodeFile, AnotherNodesFileSendsTheCallerBack) {
    struct Case {
        const char* holder;
    };
    // "7" without its blank is node 7 written by something else: not ours.
    const Case cases[] = {{"12"}, {"7"}, {"3 "}};
    for (const auto& k : cases) {
        const std::string left = "03-14-1994\r\n08:00\r\n" + std::string(k.holder) + "\r\n";
        dir.write("TESTDOOR.NET", left);
        caller_record.NODETEXT = "7 ";
        SB.PROGB = "TESTDOOR.";
        SB.LOCAL = 1;
        SB.DISPLAY = 1;
        double before = clock.now();
        auto e = run(detail::node_in_use_step);
        EXPECT_TRUE(e.ended) << k.holder;
        // Being sent back is a normal refusal, not an error, so the code is 0.
        EXPECT_EQ(e.code, 0) << k.holder;
        EXPECT_EQ(SB.NODELOCK, 0) << k.holder;
        EXPECT_EQ(dir.read("TESTDOOR.NET"), left) << k.holder;  // the other node keeps its file
        EXPECT_TRUE(on_screen("The other node is using this DOOR . . .")) << k.holder;
        EXPECT_TRUE(on_screen("Please try again later . . .")) << k.holder;
        EXPECT_GE(clock.now() - before, 0.4) << k.holder;
        detail::reset_all();
    }
}

TEST_F(NodeFile, ShortFileIsANodeFileFailure) {
    dir.write("TESTDOOR.NET", "03-14-1994\r\n08:00\r\n");
    auto e = run(detail::node_in_use_step);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.code, kestrel::fail::PastEnd);
    EXPECT_EQ(e.site, Site::NodeFile);
    EXPECT_TRUE(on_screen("DP19: Error in (TESTDOOR.NET) file."));
}

TEST_F(NodeFile, AFileThisNodeCouldNotFinishIsRemoved) {
    // The disk takes the new file but none of its lines.
    rlimit kept{};
    getrlimit(RLIMIT_FSIZE, &kept);
    // Writing beyond the file size limit raises SIGXFSZ, which would kill the test process. With
    // the signal ignored, the write fails with an error the step can handle.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = kept;
    // Only the soft limit drops to 0; the hard limit stays, so the old value can be put back
    // afterwards.
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
    auto e = run(detail::node_in_use_step);
    setrlimit(RLIMIT_FSIZE, &kept);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.code, kestrel::fail::DiskFull);
    EXPECT_TRUE(on_screen("DP19: Error in (TESTDOOR.NET) file."));
    EXPECT_FALSE(dir.exists("TESTDOOR.NET")) << "a half-written node file would keep every node out";
}

TEST_F(NodeFile, WhatAnotherUserPutsInItsPlaceIsRefusedNotFollowed) {
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    // The planted names are relative, so they rely on the working directory being the fixture's
    // directory.
    const Case cases[] = {
        {"symlink to another file", [] { ASSERT_EQ(::symlink("VICTIM", "TESTDOOR.NET"), 0); }},
        {"dangling symlink", [] { ASSERT_EQ(::symlink("NOWHERE", "TESTDOOR.NET"), 0); }},
        {"FIFO", [] { ASSERT_EQ(::mkfifo("TESTDOOR.NET", 0666), 0); }},
    };
    alarm(20);  // an open that waits on the FIFO ends the test here
    for (const auto& c : cases) {
        dir.write("VICTIM", "precious\n");
        c.plant();
        auto e = run(detail::node_in_use_step);
        EXPECT_TRUE(e.ended) << c.name;
        EXPECT_EQ(e.code, kestrel::fail::PathFileAccess) << c.name;
        EXPECT_TRUE(on_screen("DP19: Error in (TESTDOOR.NET) file.")) << c.name;
        EXPECT_EQ(dir.read("VICTIM"), "precious\n") << c.name;
        // Creating through the dangling link would have made this file.
        EXPECT_FALSE(dir.exists("NOWHERE")) << c.name;
        ::unlink("TESTDOOR.NET");
        detail::reset_all();
        // The node file is named after PROGB, which reset_all has just cleared.
        SB.PROGB = "TESTDOOR.";
    }
    // Cancels the pending alarm, which would otherwise kill the process during a later test.
    alarm(0);
}

TEST_F(NodeFile, ALowerCaseTwinIsNotTheNodeFile) {
    const std::string twin = "03-14-1994\r\n08:00\r\n3 \r\n";
    dir.write("testdoor.net", twin);
    detail::node_in_use_step();
    EXPECT_EQ(SB.NODELOCK, 2) << "the twin is neither read as another node's nor written";
    EXPECT_EQ(dir.read("TESTDOOR.NET"), "03-14-1994\r\n09:05\r\n7 \r\n");
    EXPECT_EQ(dir.read("testdoor.net"), twin);
}

TEST_F(NodeFile, LockHeldBrieflyIsWaitedOut) {
    dir.write("TESTDOOR.NET", "03-14-1994\r\n08:00\r\n7 \r\n");
    hold_lock();
    // The lock goes away during the tenth wait and the next try succeeds, so ERRCOUNT ends at 10.
    waiter.on_wait = [&] {
        if (waiter.waits == 10) release_lock();
    };
    detail::node_in_use_step();
    EXPECT_EQ(SB.NODELOCK, 2);
    EXPECT_EQ(SB.ERRCOUNT, 10);
}

TEST_F(NodeFile, LockNeverReleasedGivesUpAfter75Retries) {
    dir.write("TESTDOOR.NET", "03-14-1994\r\n08:00\r\n7 \r\n");
    hold_lock();
    double before = clock.now();
    auto e = run(detail::node_in_use_step);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.code, kestrel::fail::PermissionDenied);
    EXPECT_EQ(e.site, Site::NodeFile);
    EXPECT_EQ(SB.ERRCOUNT, 75);
    // 75 retries at 0.1 seconds each make 7.5 seconds on the fixture's clock.
    EXPECT_NEAR(clock.now() - before, 7.5, 0.01);
    EXPECT_TRUE(on_screen("DP23: File Lock Error"));
}

}  // namespace
