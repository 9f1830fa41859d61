/*
 * Checks the two steps that read PCBOARD.DAT and the caller's USERS record. PCBOARD.DAT is read by
 * line number, and its lines supply the USERS path, the network flag and the local colours; the
 * USERS step then uses that path with the record number from PCBOARD.SYS. Tests start from the
 * drop files of a default or adjusted caller, alter or cut them, run the step and compare globals
 * or the error screen. Because results live in globals, looped cases end with reset_all.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/state.h"
#include "door/run_door.h"
#include "kestrel/kestrel.h"
#include "session/pcboard_layout.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "session_fixture.h"
#include "terminal/terminal_state.h"

using kestrel::SB;
using kestrel::detail::Site;
using kestrel::detail::caller_record;
using kestrel::detail::session_state;
using kestrel::detail::terminal_state;
namespace detail = kestrel::detail;

namespace {

class PcboardDat : public sessiontest::StepTest {
protected:
    // A PCBOARD.DAT of the default caller with item n replaced.
    void write_dat(const std::vector<std::pair<int, std::string>>& changes, int items = 160) {
        auto w = drop(dropfiles::Caller{});
        std::vector<std::string> lines;
        std::string dat = dir.read("PCBOARD.DAT");
        // Splits the file at CRLF, and the + 2 steps over that pair. The last line has to end in
        // CRLF as well, since the result of find is not tested.
        for (std::size_t at = 0; at < dat.size();) {
            auto end = dat.find("\r\n", at);
            lines.push_back(dat.substr(at, end - at));
            at = end + 2;
        }
        // Items count from 1 and the vector from 0. Replacement comes before the resize, so n must
        // be a line the default file has.
        for (auto& [n, text] : changes) lines[static_cast<std::size_t>(n - 1)] = text;
        // Cuts the file or pads it with empty lines to the exact count, which is how the case with
        // 149 lines is made.
        lines.resize(static_cast<std::size_t>(items));
        std::string out;
        for (const auto& l : lines) out += l + "\r\n";
        dir.write("PCBOARD.DAT", out);
    }
};

TEST_F(PcboardDat, ItemsUsedByTheToolkit) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> items;
        int network;
        int local_color, local_fore;
        const char* local_echo;
    };
    // In item 90 only -1 means multi-node; 1 counts as single. Item 110 is an ANSI foreground code
    // less 30, held to 0 to 7: 37 gives 7, 99 is clamped to 7, and text without a number gives 0.
    // The echo sequence is set only when item 77 comes to 0.
    const Case cases[] = {
        {"single node, colour", {{90, "0"}, {77, "0"}, {110, "37"}}, 0, 0, 7, "\x1b[0;1;36m"},
        {"multi-node, monochrome", {{90, "-1"}, {77, "-1"}, {110, "31"}}, 1, -1, 1, ""},
        {"fixed colour", {{90, "1"}, {77, "2"}, {110, "32"}}, 0, 2, 2, ""},
        {"foreground out of range is clamped", {{110, "99"}}, 0, 0, 7, "\x1b[0;1;36m"},
        {"text without a number counts 0", {{77, "colour"}, {110, "bright"}}, 0, 0, 0, "\x1b[0;1;36m"},
        {"empty items count 0", {{77, ""}, {110, "  "}}, 0, 0, 0, "\x1b[0;1;36m"},
        {"a number before text", {{77, " -1 mono"}, {110, "33 yellow"}}, 0, -1, 3, ""},
    };
    for (const auto& k : cases) {
        write_dat(k.items);
        detail::read_pcboard_dat();
        EXPECT_EQ(SB.NETWORK, k.network) << k.name;
        EXPECT_EQ(terminal_state.LOCALCOLOR, k.local_color) << k.name;
        EXPECT_EQ(terminal_state.LOCALFORE, k.local_fore) << k.name;
        EXPECT_EQ(terminal_state.LOCALECHOSEQ, k.local_echo) << k.name;
        EXPECT_EQ(session_state.USERSPATH, dir.path() + "/USERS") << k.name;
        detail::reset_all();
    }
}

TEST_F(PcboardDat, ItemNIsLineNWhateverItHolds) {
    const std::string users = dir.path() + "/USERS";
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> items;
        std::string users_path;
        int network;
    };
    const Case cases[] = {
        {"empty and blank lines before the items", {{2, ""}, {28, "   "}, {76, ""}, {89, " "}, {109, ""}}, users, 0},
        {"empty flag line", {{90, ""}, {91, "-1"}}, users, 0},
        {"blank USERS line", {{29, "   "}, {30, "/elsewhere/USERS"}}, "", 0},
        {"a comma inside a line", {{28, "A, B"}, {89, "1,2"}, {90, "-1"}}, users, 1},
        {"blanks around an item", {{29, "  /bbs/USERS  "}, {90, " -1 "}}, "/bbs/USERS", 1},
    };
    for (const auto& k : cases) {
        write_dat(k.items);
        detail::read_pcboard_dat();
        EXPECT_EQ(session_state.USERSPATH, k.users_path) << k.name;
        EXPECT_EQ(SB.NETWORK, k.network) << k.name;
        // The colour comes from item 110, behind the altered lines, so 7 shows that nothing has
        // shifted its place.
        EXPECT_EQ(terminal_state.LOCALFORE, 7) << k.name;
        detail::reset_all();
    }
}

TEST_F(PcboardDat, QuotedItemsMayHoldCommas) {
    // The quotes around an item are removed while the comma between them stays part of the path.
    write_dat({{28, "\"A, B\""}, {29, "\"/bbs/main,1/USERS\""}});
    detail::read_pcboard_dat();
    EXPECT_EQ(session_state.USERSPATH, "/bbs/main,1/USERS");
}

TEST_F(PcboardDat, VersionTest) {
    struct Case {
        const char* version;
        bool refused;
    };
    // The number is judged with or without the words in front of it: 14.0 and 14.5 pass, 15.0 does
    // not, and 1.4 must not be mistaken for 14.
    const Case cases[] = {
        {"PCBoard Version 14.5", false},
        {"14.0", false},
        {"PCBoard Version 15.0", true},
        {"PCBoard Version 1.4", true},
    };
    for (const auto& k : cases) {
        write_dat({{1, k.version}});
        double before = clock.now();
        auto e = run(detail::read_pcboard_dat);
        EXPECT_EQ(e.ended, k.refused) << k.version;
        // A refused version is not a file error, so the code stays 0 in both outcomes and the exit
        // status below tells them apart.
        EXPECT_EQ(e.code, 0) << k.version;
        EXPECT_EQ(on_screen("You Are Using An Incorrect Version Of KESTREL !"), k.refused) << k.version;
        if (k.refused) {
            EXPECT_EQ(e.status, kestrel::exit_status::StartupRefused);
            EXPECT_TRUE(on_screen("If You Are Running PCBoard 14.x Or Greater,"));
            EXPECT_TRUE(on_screen("You Must Use KESTREL V3.3"));
            EXPECT_GE(clock.now() - before, 3.0);
        }
        detail::reset_all();
    }
}

TEST_F(PcboardDat, BadFilesEndStartUpAtThisStep) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> items;
        int count;
        int16_t code;
    };
    const Case cases[] = {
        {"149 lines", {}, 149, kestrel::fail::PastEnd},
    };
    for (const auto& k : cases) {
        write_dat(k.items, k.count);
        auto e = run(detail::read_pcboard_dat);
        EXPECT_TRUE(e.ended) << k.name;
        EXPECT_EQ(e.code, k.code) << k.name;
        EXPECT_EQ(e.site, Site::PcboardDat) << k.name;
        EXPECT_TRUE(on_screen("DP14: Error in PCBOARD.DAT file.")) << k.name;
        detail::reset_all();
    }
}

class Users : public sessiontest::StepTest {
protected:
    // Reads PCBOARD.SYS and PCBOARD.DAT so that the USERS step has its path and record.
    void start(const dropfiles::Caller& c) {
        drop(c);
        detail::read_pcboard_sys();
        detail::read_pcboard_dat();
    }
};

TEST_F(Users, CallerRecordFields) {
    dropfiles::Caller c;
    c.record = 3;
    c.business_phone = "303-555-0101";
    c.home_phone = "303-555-0102";
    c.last_on = "940817";
    c.last_scan = "940801";
    c.security = 200;
    c.times_on = 1234;
    c.uploads = 7;
    c.downloads = 300;
    c.comment1 = "likes games";
    c.comment2 = "sysop's friend";
    c.expiry = "951231";
    c.conferences = {0, 3, 9, 39};
    start(c);
    detail::read_users();

    EXPECT_EQ(caller_record.BUSPHONE, "303-555-0101 ");
    EXPECT_EQ(caller_record.HOMEPHONE, "303-555-0102 ");
    EXPECT_EQ(SB.LASTON, "08-17-94");
    EXPECT_EQ(SB.LASTSCAN, "940801");
    EXPECT_EQ(caller_record.SECURITY, "200");
    EXPECT_EQ(caller_record.TIMESON, "1234");
    EXPECT_EQ(caller_record.UPLOADS, "7");
    EXPECT_EQ(caller_record.DOWNLOADS, "300");
    // Comment fields are 30 characters wide and keep their padding: 11 characters and 19 blanks
    // here, 14 and 16 in the next.
    EXPECT_EQ(caller_record.COMMENT1, "likes games" + std::string(19, ' '));
    EXPECT_EQ(caller_record.COMMENT2, "sysop's friend" + std::string(16, ' '));
    EXPECT_EQ(caller_record.EXPIRY, "12-31-95");
    std::string map(40, ' ');
    for (int k : {0, 3, 9, 39}) map[static_cast<std::size_t>(k)] = 'X';
    EXPECT_EQ(caller_record.CONFMAP, map);
}

TEST_F(Users, BlankRecordShowsZeroExpiry) {
    dropfiles::Caller c;
    c.blank_users = true;
    start(c);
    detail::read_users();
    // A blank date still gets its dashes, with zeros for the digits, and a blank counter reads as
    // 0.
    EXPECT_EQ(caller_record.EXPIRY, "00-00-00");
    EXPECT_EQ(caller_record.TIMESON, "0");
    EXPECT_EQ(caller_record.CONFMAP, std::string(40, ' '));
}

TEST_F(Users, BadFilesEndStartUpAtThisStep) {
    struct Case {
        const char* name;
        std::size_t length;  // bytes kept of the USERS file; 0 removes it
        int16_t code;
        const char* line;
    };
    // Record 3 covers bytes 800 to 1199. A file of 800 bytes has nothing of it, and one of 1199
    // bytes lacks just the last byte; both must count as past the end rather than give a partial
    // record.
    const Case cases[] = {
        {"record past the end", 2 * 400, kestrel::fail::PastEnd, "DP06: Input past end of file"},
        {"record cut short", 2 * 400 + 399, kestrel::fail::PastEnd, "DP06: Input past end of file"},
        {"missing on a single-node system", 0, kestrel::fail::FileNotFound, "DP02: File not found"},
    };
    for (const auto& k : cases) {
        dropfiles::Caller c;
        c.record = 3;
        // The drop files are written here, so cutting or removing USERS has to come afterwards.
        start(c);
        std::string users = dir.read("USERS");
        if (k.length == 0) {
            std::remove((dir.path() + "/USERS").c_str());
        } else {
            dir.write("USERS", users.substr(0, k.length));
        }
        auto e = run(detail::read_users);
        EXPECT_TRUE(e.ended) << k.name;
        EXPECT_EQ(e.code, k.code) << k.name;
        EXPECT_EQ(e.site, Site::Users) << k.name;
        // Two lines are expected on the screen: the general error first checked here, and the one
        // naming the USERS step.
        EXPECT_TRUE(on_screen(k.line)) << k.name;
        EXPECT_TRUE(on_screen("DP17: Error in USERS file.")) << k.name;
        detail::reset_all();
    }
}

TEST_F(Users, MissingOnAMultiNodeSystemIsRefusedByTheFileCheck) {
    dropfiles::Caller c;
    // With the network flag set, a missing file ends start-up with a message naming the path and
    // code 0, where a single-node system reports FileNotFound.
    c.network = true;
    start(c);
    std::remove((dir.path() + "/USERS").c_str());
    auto e = run(detail::read_users);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.code, 0);
    EXPECT_TRUE(on_screen("File: " + dir.path() + "/USERS, not found on disk"));
}

}  // namespace
