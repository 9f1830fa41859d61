/*
 * Checks how a 128-byte PCBOARD.SYS record becomes session state and how the door's changes get
 * back into it. Most tests fill a dropfiles::Caller, put it on disk with drop(), call
 * read_pcboard_sys() and compare the toolkit's global blocks with expected values. The write-back
 * tests then alter those globals or the file, call write_back_pcboard_sys() and look at the bytes
 * on disk. Since the globals outlive a single read, loops over cases call reset_all() at the end
 * of each pass. The last test drives SYS_NXT() on the globals alone, without a file.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/console_state.h"
#include "core/state.h"
#include "door/run_door.h"
#include "kestrel/kestrel.h"
#include "session/pcboard_layout.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "session_fixture.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_state.h"

using kestrel::SB;
using kestrel::detail::Site;
using kestrel::detail::caller_record;
using kestrel::detail::session_state;
using kestrel::detail::terminal_state;
using kestrel::detail::supervision_state;
using kestrel::detail::console_state;
using Page = kestrel::detail::StatusPage;
namespace detail = kestrel::detail;
namespace sysf = kestrel::layout::sys;

namespace {

class PcboardSys : public sessiontest::StepTest {};

TEST_F(PcboardSys, CallerFieldsReachTheSessionBlock) {
    dropfiles::Caller c;
    c.full_name = "JOHN Q PUBLIC";
    c.first_name = "JOHN";
    c.speed = "2400";
    c.page_bell = true;
    c.display = false;
    c.sysop_next = 'X';
    c.error_corrected = true;
    c.conference = 12;
    c.logon_time = "11:42";
    c.record = 5;
    drop(c);
    detail::read_pcboard_sys();

    // The full name is recased, but FIRSTNAME keeps the capitals of its own field. LASTNAME is
    // what follows the first name in the recased full name, so a middle initial goes with it:
    // "John Q Public" gives "Q Public".
    EXPECT_EQ(SB.FULLNAME, "John Q Public");
    EXPECT_EQ(SB.FIRSTNAME, "JOHN");
    EXPECT_EQ(SB.LASTNAME, "Q Public");
    EXPECT_EQ(SB.SYSOPCALL, 0);
    EXPECT_EQ(SB.BAUD, "2400 ");  // used as stored, never trimmed
    EXPECT_EQ(SB.CONNECT, "2400 ");
    EXPECT_EQ(SB.LOCAL, 0);
    EXPECT_EQ(SB.DISPLAY, 0);
    // Flags exist twice: as a number in SB and as the file's two-character text, " 0" for off, in
    // caller_record. The write-back tests put the text form back into the record.
    EXPECT_EQ(caller_record.DISPLAYFIELD, " 0");
    EXPECT_EQ(SB.PAGEBELL, 1);
    EXPECT_EQ(caller_record.BELLMARK, "(B)");
    EXPECT_EQ(SB.ALARM, 0);
    EXPECT_EQ(caller_record.ALARMMARK, "   ");
    EXPECT_EQ(caller_record.SYSOPNEXT, "X");
    EXPECT_TRUE(session_state.HARDWAREFLOW);
    EXPECT_EQ(caller_record.CONFNUMBER, "12");
    EXPECT_EQ(caller_record.LOGONTIME, "11:42");
    EXPECT_EQ(session_state.USERREC, 5);
    EXPECT_EQ(session_state.PCBSYS.size(), 128u);
    EXPECT_FALSE(on_screen("Your Display [F9] is off"));  // only for a local session
}

TEST_F(PcboardSys, SysopRecordShowsTheConfiguredNames) {
    // The configured names must be in place before the read, because for user record 1 they
    // replace the caller's first and last name. FULLNAME still comes from the file.
    SB.SYSOPFIRST = "Grace";
    SB.SYSOPLAST = "Hopper";
    dropfiles::Caller c;
    c.full_name = "SYSOP ACCOUNT";
    c.record = 1;
    drop(c);
    detail::read_pcboard_sys();
    EXPECT_EQ(SB.SYSOPCALL, 1);
    EXPECT_EQ(SB.FIRSTNAME, "Grace");
    EXPECT_EQ(SB.LASTNAME, "Hopper");
    EXPECT_EQ(SB.FULLNAME, "Sysop Account");
}

TEST_F(PcboardSys, LocalSessionWithDisplayOffIsTold) {
    dropfiles::Caller c;
    c.local = true;
    c.display = false;
    drop(c);
    detail::read_pcboard_sys();
    EXPECT_EQ(SB.LOCAL, 1);
    EXPECT_EQ(SB.CONNECT, "Local");
    EXPECT_TRUE(on_screen("Your Display [F9] is off and you're in local!"));
    EXPECT_TRUE(on_screen("Press [F9] to display screen."));
}

TEST_F(PcboardSys, GraphicsNodeAndPortBytes) {
    struct Case {
        char graphics;
        int ansi;
        const char* mark;
        const char* echo;
        // Only 'Y' turns ANSI and the colour echo sequence on. 'N' and '7' both leave them off,
        // and '7' also lowers the data bits from 8 to 7.
        int data_bits;
    };
    const Case graphics[] = {
        {'Y', 1, "(GR)", "\x1b[0;1;36m", 8},
        {'N', 0, "(NG)", "", 8},
        {'7', 0, "(NG)", "", 7},
    };
    for (const auto& g : graphics) {
        dropfiles::Caller c;
        c.graphics = g.graphics;
        drop(c);
        detail::read_pcboard_sys();
        EXPECT_EQ(SB.ANSI, g.ansi) << g.graphics;
        EXPECT_EQ(caller_record.GRAPHMARK, g.mark) << g.graphics;
        EXPECT_EQ(terminal_state.ECHOSEQ, g.echo) << g.graphics;
        EXPECT_EQ(session_state.DATABITS, g.data_bits) << g.graphics;
        // Without this, a value left by one case could satisfy the next, such as the 8 data bits
        // that the first two rows share.
        detail::reset_all();
    }

    struct NodeCase {
        int node;
        const char* node_text;
        // NODETEXT is filled to at least two columns, so 7 becomes "7 ", while 255 is kept at
        // three characters and not cut. SB.NODE has no padding.
        const char* padded;
    };
    const NodeCase nodes[] = {{7, "7", "7 "}, {12, "12", "12"}, {255, "255", "255"}};
    for (const auto& n : nodes) {
        dropfiles::Caller c;
        c.node = n.node;
        drop(c);
        detail::read_pcboard_sys();
        EXPECT_EQ(SB.NODE, n.node_text);
        EXPECT_EQ(caller_record.NODETEXT, n.padded);
        detail::reset_all();
    }

    struct PortCase {
        // The port is stored as an ASCII digit, so '2' means port 2. '0' is accepted as port 0; a
        // '9' is refused in MalformedFilesAreRefused.
        char byte;
        int port;
    };
    const PortCase ports[] = {{'0', 0}, {'1', 1}, {'2', 2}};
    for (const auto& p : ports) {
        dropfiles::Caller c;
        c.com_port = p.byte;
        drop(c);
        detail::read_pcboard_sys();
        EXPECT_EQ(session_state.COMPORT, p.port) << p.byte;
        detail::reset_all();
    }
}

TEST_F(PcboardSys, AllowanceFromMinutesLeftAndEvent) {
    struct Case {
        const char* name;
        int minutes;
        const char* event;
        bool active, slide;
        // In seconds: the smaller of the minutes left and the time to an active event less 120. An
        // event at 12:10 is 600 away, giving 480, which is below 30 * 60 = 1800. At 12:01 the sum
        // is 60 - 120 = -60, raised to the floor of 60. That floor also lifts zero minutes to 60
        // when an event is active, but not without one. A sliding event is ignored, and 11:00
        // counts as tomorrow's, 23 hours ahead.
        double expected;
    };
    // The clock reads 12:00:00.
    const Case cases[] = {
        {"no event", 30, "12:10", false, false, 1800},
        {"no minutes, no event", 0, "00:00", false, false, 0},
        {"event 10 minutes away", 30, "12:10", true, false, 480},
        {"event 1 minute away", 30, "12:01", true, false, 60},
        {"sliding event", 30, "12:10", true, true, 1800},
        {"event earlier today is tomorrow's", 30, "11:00", true, false, 1800},
        {"tomorrow's event before the minutes run out", 2000, "11:00", true, false, 23 * 3600 - 120},
        {"an event lifts no minutes left to 60", 0, "23:00", true, false, 60},
    };
    for (const auto& k : cases) {
        dropfiles::Caller c;
        c.minutes_left = k.minutes;
        c.event_time = k.event;
        c.event_active = k.active;
        c.event_slide = k.slide;
        drop(c);
        // Has to precede the read, which measures the distance to the event from this clock, and
        // is repeated because the previous pass ended in reset_all().
        SB.NOW = 12 * 3600.0;
        detail::read_pcboard_sys();
        EXPECT_DOUBLE_EQ(supervision_state.ALLOWED, k.expected) << k.name;
        detail::reset_all();
    }
}

TEST_F(PcboardSys, MalformedFilesAreRefused) {
    struct Case {
        const char* name;
        std::string content;
        std::string reason;  // in KESTREL.ERR
    };
    std::string bad_port = dropfiles::pcboard_sys(dropfiles::Caller{});
    // Only this byte of a well-formed record is spoiled, so the refusal can come from nothing but
    // the port check.
    bad_port[125] = '9';
    const std::string path = dir.path() + "/PCBOARD.SYS";
    // clang-format off
    const Case cases[] = {
        {"shorter than its layout", std::string(100, ' '), "PCBOARD.SYS: " + path + " holds 100 bytes, less than its record of 128"},
        {"empty", "", "PCBOARD.SYS: " + path + " holds 0 bytes, less than its record of 128"},
        {"invalid serial port byte", bad_port, "Invalid COM port value in PCBOARD.SYS"},
    };
    // clang-format on
    for (const auto& k : cases) {
        dir.write("PCBOARD.SYS", k.content);
        session_state.PCBSYSPATH = path;
        // run() reports how the call ended, which lets the loop go on after a refusal.
        auto e = run(detail::read_pcboard_sys);
        EXPECT_EQ(e.status, kestrel::exit_status::StartupRefused) << k.name;
        EXPECT_EQ(e.code, 0) << k.name;
        // The whole log is compared, so a line left by an earlier case would fail here; that is
        // why each pass ends by deleting the file.
        EXPECT_EQ(dir.read("KESTREL.ERR"), "Test Door start-up refused: " + k.reason + " ON 03-14-1994 AT 12:00\r\n");
        detail::reset_all();
        // The log line begins with the program name, so it is set again after the reset for the
        // next case.
        SB.PROGNAME = "Test Door";
        ::unlink((dir.path() + "/KESTREL.ERR").c_str());
    }
}

TEST_F(PcboardSys, MissingFileIsRefusedBeforeAnyRead) {
    // The path is set by hand and drop() is not called, so it names a file that does not exist.
    session_state.PCBSYSPATH = dir.path() + "/PCBOARD.SYS";
    auto e = run(detail::read_pcboard_sys);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.code, 0);
    EXPECT_TRUE(on_screen("File: " + session_state.PCBSYSPATH + ", not found on disk"));
}

class WriteBack : public sessiontest::StepTest {
protected:
    std::string on_disk() { return dir.read("PCBOARD.SYS"); }
};

TEST_F(WriteBack, LongerFileKeepsItsLengthAndTail) {
    dropfiles::Caller c;
    // Two bytes beyond the record make the file 128 + 2 = 130 bytes long; the write-back must
    // neither cut them off nor alter them.
    c.extra = "\x01\xFE";
    c.minutes_left = 40;
    auto w = drop(c);
    detail::read_pcboard_sys();
    ASSERT_EQ(session_state.PCBSYSLEN, 130u);

    // The door changed its four fields; meanwhile someone changed the file.
    caller_record.DISPLAYFIELD = " 0";
    caller_record.PAGEBELLFIELD = "-1";
    caller_record.ALARMFIELD = "-1";
    caller_record.SYSOPNEXT = "N";
    // The file is changed after the read, so the record in memory is out of date. Writing that
    // copy back would return the minutes from 25 to 40 and lose the 'R'; only the door's own
    // fields may be replaced.
    std::string changed = on_disk();
    kestrel::layout::put_int16(changed, kestrel::layout::at(sysf::MinutesLeft), 25);
    changed[127] = 'R';
    dir.write("PCBOARD.SYS", changed);

    detail::write_back_pcboard_sys();
    std::string after = on_disk();
    ASSERT_EQ(after.size(), 130u);
    EXPECT_EQ(after.substr(128), "\x01\xFE");
    // Display is at bytes 0-1, page bell at 4-5, alarm at 6-7 and the sysop-next flag at 8. Bytes
    // 2-3 are not the door's and keep their " 0".
    EXPECT_EQ(after.substr(0, 9), " 0 0-1-1N");
    EXPECT_EQ(kestrel::layout::int16(after, kestrel::layout::at(sysf::MinutesLeft)), 25);
    EXPECT_EQ(after[127], 'R');
    // The credit field, bytes 78-79, is left out of both comparisons because the write-back
    // rewrites it: 9 + 69 = 78, and the rest starts at 80.
    EXPECT_EQ(after.substr(9, 69), changed.substr(9, 69));    // up to the credit field
    EXPECT_EQ(after.substr(80, 48), changed.substr(80, 48));  // after it
}

TEST_F(WriteBack, CreditAddsChatMinutes) {
    struct Case {
        std::optional<int16_t> field;  // none: two blanks
        double chat_seconds;
        // Chat seconds count as whole minutes, rounded down, and are added to the field: 150
        // seconds make 2, so 5 becomes 7, and -3 with 60 seconds becomes -2. A blank field counts
        // as 0 and is written as a number even if the chat adds nothing.
        int16_t written;
    };
    // clang-format off
    const Case cases[] = {
        {std::nullopt, 150, 2},
        {std::nullopt, 59, 0},
        {5, 0, 5},
        {5, 150, 7},
        {-3, 60, -2},
    };
    // clang-format on
    for (const auto& k : cases) {
        dropfiles::Caller c;
        c.credit = k.field;
        drop(c);
        detail::read_pcboard_sys();
        supervision_state.CREDIT = k.chat_seconds;
        detail::write_back_pcboard_sys();
        // In the failure text 999 marks a case whose field was blank.
        EXPECT_EQ(kestrel::layout::int16(on_disk(), kestrel::layout::at(sysf::Credit)), k.written)
            << (k.field ? *k.field : 999) << " + " << k.chat_seconds;
        detail::reset_all();
    }
}

TEST_F(WriteBack, NamesComeBackAsStored) {
    dropfiles::Caller c;
    c.full_name = "MARY JONES";
    drop(c);
    detail::read_pcboard_sys();
    SB.FULLNAME = "Someone Else";
    detail::write_back_pcboard_sys();
    // The write-back also refills the SB names from the record, in stored capitals and padded to
    // 25 and 15 characters. The name set above therefore neither survives in SB nor reaches the
    // disk.
    EXPECT_EQ(SB.FULLNAME, "MARY JONES" + std::string(15, ' '));
    EXPECT_EQ(SB.FIRSTNAME, "MARY" + std::string(11, ' '));
    EXPECT_EQ(on_disk().substr(84, 10), "MARY JONES");
}

TEST(SysNxt, RequestsToggleTheSysopNextFlag) {
    struct Case {
        const char* start;
        std::vector<std::string> requests;
        // A request equal to the current flag clears it to a blank, and a different one replaces
        // it, so N then X leaves X. A flag that is neither blank, N nor X stays as it is.
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {" ", {"N"}, "N"},
        {" ", {"N", "N"}, " "},
        {" ", {"N", "X"}, "X"},
        {" ", {"X", "X"}, " "},
        {"X", {"N"}, "N"},
        {"?", {"N"}, "?"},
    };
    // clang-format on
    for (const auto& k : cases) {
        caller_record.SYSOPNEXT = k.start;
        // Set before the requests so the check below can show that SYS_NXT() leaves the status
        // page as it found it.
        console_state.STATPAGE = Page::Caller;
        for (const auto& r : k.requests) {
            caller_record.SYSNEXTREQ = r;
            kestrel::SYS_NXT();
        }
        EXPECT_EQ(caller_record.SYSOPNEXT, k.expected) << k.start << " then " << k.requests.size() << " requests";
        EXPECT_EQ(console_state.STATPAGE, Page::Caller);
    }
    // This test has no fixture, so it clears the globals it changed itself.
    detail::reset_all();
}

}  // namespace
