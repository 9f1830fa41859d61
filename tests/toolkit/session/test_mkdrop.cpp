/*
 * Runs the kestrel-mkdrop program as a child process and feeds the drop files it writes to the
 * toolkit's own readers, so writer and reader are held to the same layout. Options go in on the
 * command line, files land in the fixture's directory, and the expectations look at the SB,
 * session, caller and supervision globals the readers fill. Other tests look at exit status and
 * printed messages for refused values, --version and --help. SB.NOW is set before a read wherever
 * the remaining time is compared, because an event can shorten it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/state.h"
#include "door/run_door.h"
#include "kestrel/kestrel.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "session/text_drop_file.h"
#include "session_fixture.h"
#include "supervision/supervision_state.h"

using kestrel::SB;
using kestrel::detail::caller_record;
using kestrel::detail::session_state;
using kestrel::detail::supervision_state;
namespace detail = kestrel::detail;

namespace {

struct Result {
    // Holds the exit code, or -1 when the program could not be started or did not exit normally.
    int status;
    std::string output;  // standard output and error
};

// Runs kestrel-mkdrop from the directory of the test binary.
Result mkdrop(const std::vector<std::string>& args) {
    // The link resolves to the running test binary, so the tool is found whatever the working
    // directory is, provided both are built into the same directory.
    auto tool = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kestrel-mkdrop";
    std::string command = "'" + tool.string() + "'";
    for (const auto& a : args) {
        std::string quoted;
        // Inside single quotes the shell expands nothing, so only the quote itself needs care: it
        // closes the string, adds an escaped quote and opens a new one. The argument a'b is sent
        // as 'a'\''b'.
        for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += " '" + quoted + "'";
    }
    // popen hands back standard output alone; without this the text of refusals sent to standard
    // error would be missing from the result.
    command += " 2>&1";
    Result r{-1, {}};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    // The buffer has no terminating zero, so the byte count from fread sets how much is appended.
    // A count of 0 ends the loop at end of file or on a read error.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
    int st = pclose(p);
    // pclose returns a wait status, not an exit code; WEXITSTATUS has a meaning only after
    // WIFEXITED says the child exited by itself.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class Mkdrop : public sessiontest::StepTest {
protected:
    // The order matters: the USERS step needs the record number from PCBOARD.SYS and the path from
    // PCBOARD.DAT.
    void read_all() {
        session_state.PCBSYSPATH = dir.path() + "/PCBOARD.SYS";
        detail::read_pcboard_sys();
        detail::read_pcboard_dat();
        detail::read_users();
    }
};

TEST_F(Mkdrop, OptionsReachTheSessionBlock) {
    // clang-format off
    auto r = mkdrop({"--dir", dir.path(), "--name", "MARY ANN JONES", "--record", "5", "--node", "3", "--minutes",
                     "45", "--speed", "9600", "--graphics", "7", "--com", "2", "--network", "--security", "80",
                     "--business-phone", "303-555-0101", "--home-phone", "303-555-0102", "--comment1", "first",
                     "--comment2", "second", "--last-on", "940817", "--last-scan", "940801", "--expiry", "951231",
                     "--conferences", "1,2,39", "--page-bell", "--alarm", "--display-off", "--error-corrected",
                     "--sysop-next", "x", "--extra", "AB", "--event=13:00", "--event-active"});
    // clang-format on
    ASSERT_EQ(r.status, 0) << r.output;
    // Noon, in seconds since midnight. The event at 13:00 is 60 minutes away, so the 45 minutes
    // asked for stand and ALLOWED comes out as 2700.
    SB.NOW = 12 * 3600.0;
    read_all();

    EXPECT_EQ(SB.FULLNAME, "Mary Ann Jones");
    EXPECT_EQ(SB.FIRSTNAME, "MARY");
    EXPECT_EQ(session_state.USERREC, 5);
    EXPECT_EQ(SB.NODE, "3");
    EXPECT_DOUBLE_EQ(supervision_state.ALLOWED, 45 * 60);
    EXPECT_EQ(SB.BAUD, "9600 ");
    EXPECT_EQ(SB.LOCAL, 0);
    EXPECT_EQ(session_state.DATABITS, 7);
    EXPECT_EQ(session_state.COMPORT, 2);
    EXPECT_EQ(SB.NETWORK, 1);
    EXPECT_EQ(caller_record.SECURITY, "80");
    // The phone field is 13 characters wide and keeps its padding, so a 12-character number ends
    // in one blank.
    EXPECT_EQ(caller_record.BUSPHONE, "303-555-0101 ");
    EXPECT_EQ(caller_record.HOMEPHONE, "303-555-0102 ");
    EXPECT_EQ(caller_record.COMMENT1.substr(0, 6), "first ");
    EXPECT_EQ(caller_record.COMMENT2.substr(0, 7), "second ");
    // The last-on date is turned from YYMMDD into MM-DD-YY, while the last-scan date below stays
    // as stored.
    EXPECT_EQ(SB.LASTON, "08-17-94");
    EXPECT_EQ(SB.LASTSCAN, "940801");
    EXPECT_EQ(caller_record.EXPIRY, "12-31-95");
    // One character stands for one conference, counted from 0: a blank for 0, X for 1 and 2, 36
    // blanks for 3 to 38, and X for 39, which makes 40.
    EXPECT_EQ(caller_record.CONFMAP, " XX" + std::string(36, ' ') + "X");
    EXPECT_EQ(SB.PAGEBELL, 1);
    EXPECT_EQ(SB.ALARM, 1);
    EXPECT_EQ(SB.DISPLAY, 0);
    EXPECT_TRUE(session_state.HARDWAREFLOW);
    EXPECT_EQ(caller_record.SYSOPNEXT, "X");
    // The two bytes given with --extra follow the 128-byte block, so the recorded length is 130
    // and the text starts at offset 128.
    EXPECT_EQ(session_state.PCBSYSLEN, 130u);
    EXPECT_EQ(dir.read("PCBOARD.SYS").substr(128), "AB");
}

TEST_F(Mkdrop, EventAndLocalSession) {
    auto r = mkdrop({"--dir", dir.path(), "--local", "--minutes", "30", "--event", "12:10", "--event-active"});
    ASSERT_EQ(r.status, 0) << r.output;
    SB.NOW = 12 * 3600.0;
    read_all();
    EXPECT_EQ(SB.LOCAL, 1);
    // The event is 10 minutes, or 600 seconds, after noon, sooner than the 30 minutes asked for.
    // The session must end 120 seconds before it, which leaves 480.
    EXPECT_DOUBLE_EQ(supervision_state.ALLOWED, 480);
}

TEST_F(Mkdrop, BlankUsersRecords) {
    auto r = mkdrop({"--dir", dir.path(), "--record", "4", "--blank-users"});
    ASSERT_EQ(r.status, 0) << r.output;
    read_all();
    // Record 4 needs the records in front of it as well, so the file holds four records of 400
    // bytes, 1600 in total.
    EXPECT_EQ(std::filesystem::file_size(dir.path() + "/USERS"), 4u * 400);
    EXPECT_EQ(caller_record.EXPIRY, "00-00-00");
    EXPECT_EQ(caller_record.TIMESON, "0");
    EXPECT_EQ(caller_record.BUSPHONE, std::string(13, ' '));
}

TEST_F(Mkdrop, OnlyTheFilesAskedFor) {
    // This content must come through unchanged, which shows that --only leaves a file it does not
    // name alone.
    dir.write("PCBOARD.SYS", "the BBS's own");
    auto r = mkdrop({"--dir", dir.path(), "--only", "dat,users", "--blank-users", "--record", "3"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(dir.read("PCBOARD.SYS"), "the BBS's own");
    EXPECT_TRUE(dir.exists("PCBOARD.DAT"));
    EXPECT_EQ(std::filesystem::file_size(dir.path() + "/USERS"), 3u * 400);
    // One unknown name in the list is enough for a refusal, even next to a valid one.
    EXPECT_NE(mkdrop({"--dir", dir.path(), "--only", "sys,bogus"}).status, 0);
    ASSERT_EQ(mkdrop({"--dir", dir.path(), "--only", "door32,dorinfo", "--node", "2"}).status, 0);
    EXPECT_TRUE(dir.exists("DOOR32.SYS"));
    EXPECT_TRUE(dir.exists("DORINFO2.DEF"));
    EXPECT_FALSE(dir.exists("DOOR.SYS"));
}

// What kestrel-mkdrop writes into DOOR32.SYS, DOOR.SYS and DORINFOn.DEF is
// what the toolkit reads back.
TEST_F(Mkdrop, TextFilesReadBackAsWritten) {
    // Several cases lean on the tool's defaults: JOHN DOE, node 1, 60 minutes (3600 seconds),
    // security 10, ANSI on and COM1. A session without a socket reads back as socket -1, and a
    // local or socket session as COM port 0.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* file;
        const detail::TextFormat& (*format)();
        // FULLNAME, alias, node, seconds, local, COM port, socket, ANSI, security
        std::string fullname, alias, node;
        double seconds;
        int local, comport, socket, ansi;
        std::string security;
    };
    // clang-format off
    const Case cases[] = {
        {"DOOR32.SYS on a telnet socket",
         {"--only", "door32", "--name", "Mary Jones", "--alias", "Mj", "--node", "12", "--minutes", "45", "--socket",
          "7", "--security", "80"},
         "DOOR32.SYS", detail::door32_format, "MARY JONES", "Mj", "12", 2700, 0, 0, 7, 1, "80"},
        {"DOOR32.SYS on COM2 without graphics",
         {"--only", "door32", "--com", "2", "--graphics", "N", "--record", "1"},
         "DOOR32.SYS", detail::door32_format, "JOHN DOE", "", "1", 3600, 0, 2, -1, 0, "10"},
        {"DOOR.SYS local",
         {"--only", "doorsys", "--local", "--node", "3", "--minutes", "20", "--alias", "Johnny"},
         "DOOR.SYS", detail::doorsys_format, "JOHN DOE", "Johnny", "3", 1200, 1, 0, -1, 1, "10"},
        {"DORINFO4.DEF on COM1",
         {"--only", "dorinfo", "--node", "4", "--name", "ANN VAN DYKE", "--security", "5"},
         "DORINFO4.DEF", detail::dorinfo_format, "ANN VAN DYKE", "", "4", 3600, 0, 1, -1, 1, "5"},
    };
    // clang-format on
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto args = k.args;
        args.insert(args.begin(), {"--dir", dir.path()});
        auto r = mkdrop(args);
        ASSERT_EQ(r.status, 0) << r.output;
        // The whole output is the path of the one file written, so an additional file or a stray
        // message would fail here too.
        EXPECT_EQ(r.output, dir.path() + "/" + k.file + "\n");
        SB.NOW = 12 * 3600.0;
        session_state.DROPFILE = dir.path() + "/" + k.file;
        detail::read_text_drop_file(k.format());
        EXPECT_EQ(SB.FULLNAME, k.fullname);
        EXPECT_EQ(SB.ALIASFIRST, k.alias);
        EXPECT_EQ(SB.NODE, k.node);
        EXPECT_DOUBLE_EQ(supervision_state.ALLOWED, k.seconds);
        EXPECT_EQ(SB.LOCAL, k.local);
        EXPECT_EQ(session_state.COMPORT, k.comport);
        EXPECT_EQ(session_state.LINESOCKET, k.socket);
        EXPECT_EQ(SB.ANSI, k.ansi);
        EXPECT_EQ(caller_record.SECURITY, k.security);
        // The readers fill globals, so without this a field that one format does not carry could
        // pass with the value of the round before.
        detail::reset_all();
    }

    // DOOR.SYS carries the caller's record fields; DORINFO the BBS and sysop.
    // clang-format off
    ASSERT_EQ(mkdrop({"--dir", dir.path(), "--only", "doorsys,dorinfo", "--city", "LEEDS", "--home-phone", "1-2",
                      "--business-phone", "3-4", "--last-on", "940817", "--expiry", "951231", "--times-on", "9",
                      "--uploads", "2", "--downloads", "5", "--page-bell", "--display-off", "--error-corrected",
                      "--graphics", "7", "--bbs-name", "Harbour Lights", "--sysop", "GRACE HOPPER"})
                  .status,
              0);
    // clang-format on
    session_state.DROPFILE = dir.path() + "/DOOR.SYS";
    detail::read_text_drop_file(detail::doorsys_format());
    EXPECT_NE(dir.read("DOOR.SYS").find("LEEDS"), std::string::npos);  // the toolkit keeps no city
    EXPECT_EQ(caller_record.HOMEPHONE + " " + caller_record.BUSPHONE, "1-2 3-4");
    EXPECT_EQ(SB.LASTON + " " + caller_record.EXPIRY, "08-17-94 12-31-95");
    // Three one-digit texts are joined: 9 times on, 2 uploads and 5 downloads give "925". Distinct
    // digits make a swapped pair visible.
    EXPECT_EQ(caller_record.TIMESON + caller_record.UPLOADS + caller_record.DOWNLOADS, "925");
    EXPECT_EQ(std::to_string(SB.PAGEBELL) + std::to_string(SB.DISPLAY), "10");
    EXPECT_TRUE(session_state.HARDWAREFLOW);
    EXPECT_EQ(session_state.DATABITS, 7);
    // DOOR.SYS has just set DATABITS to 7; it must be cleared or the check for 8 after reading
    // DORINFO would see the old value.
    detail::reset_all();
    session_state.DROPFILE = dir.path() + "/DORINFO1.DEF";
    detail::read_text_drop_file(detail::dorinfo_format());
    EXPECT_EQ(SB.BBSNAME + "|" + SB.SYSOPFIRST + " " + SB.SYSOPLAST, "Harbour Lights|GRACE HOPPER");
    EXPECT_EQ(session_state.DATABITS, 8);  // DORINFO carries no seven-bit mark
}

TEST_F(Mkdrop, BadValuesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Most values sit just outside their range: node 256 does not fit one byte, 32768 is one above
    // 32767, a 26-character name is one too long, and conference 40 is past the last index of the
    // 40-place map.
    const Case cases[] = {
        {{"--node", "256"}, "--node: PCBOARD.SYS holds the node in one byte, 0-255; node 256 needs --only door32"},
        {{"--node", "32768", "--only", "door32"}, "--node: \"32768\" is out of range 0 to 32767"},
        {{"--record", "0"}, "--record: \"0\" is out of range 1 to 32767"},
        {{"--minutes", "ten"}, "--minutes: \"ten\" is not a whole number"},
        {{"--graphics", "Q"}, "--graphics: \"Q\" is not one of Y, N, 7"},
        {{"--com", "3"}, "--com: \"3\" is not one of 0, 1, 2"},
        {{"--expiry", "951340"}, "--expiry: \"951340\" is not a date YYMMDD"},
        {{"--event", "25:00"}, "--event: \"25:00\" is not a time HH:MM"},
        {{"--speed", "115200"}, "--speed: \"115200\" is not a speed of up to 5 digits"},
        {{"--name", std::string(26, 'A')}, "is longer than 25 characters"},
        {{"--conferences", "1,40"}, "--conferences: \"40\" is out of range 0 to 39"},
        {{"--record"}, "--record needs a value"},
        {{"--network=yes"}, "--network takes no value"},
        {{"--colour", "1"}, "unknown option --colour"},
        {{"--dir", "/no/such/dir"}, "cannot write /no/such/dir/PCBOARD.SYS"},
    };
    for (const auto& k : cases) {
        auto args = k.args;
        // The case that brings its own --dir must keep it. The others get the fixture's directory,
        // which is where the final check looks for a file written in spite of a refusal.
        if (args[0] != "--dir") args.insert(args.begin(), {"--dir", dir.path()});
        auto r = mkdrop(args);
        EXPECT_NE(r.status, 0) << k.message;
        // A substring is compared because some messages, such as the one for the long name, are
        // given in part.
        EXPECT_NE(r.output.find(k.message), std::string::npos) << r.output;
    }
    EXPECT_FALSE(dir.exists("PCBOARD.SYS"));
}

// --version is the program's own; the PCBoard version of PCBOARD.DAT has a name of its own.
TEST_F(Mkdrop, VersionOptionsAreApart) {
    auto r = mkdrop({"--dir", dir.path(), "--only", "dat", "--pcboard-version", "PCBoard Version 15.0"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string dat = dir.read("PCBOARD.DAT");
    EXPECT_EQ(dat.substr(0, dat.find("\r\n")), "PCBoard Version 15.0");

    // The file of the first call has to go, or the check that --version writes nothing would find
    // it.
    std::filesystem::remove(dir.path() + "/PCBOARD.DAT");
    r = mkdrop({"--dir", dir.path(), "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, std::string("kestrel-mkdrop (KESTREL ") + kestrel::toolkit_version() + ")\n");
    EXPECT_FALSE(dir.exists("PCBOARD.DAT")) << "--version writes nothing";
}

// Option names are searched for with a blank behind them, so "--event" is not satisfied by
// "--event-active" and has to be listed itself.
TEST_F(Mkdrop, HelpListsTheOptions) {
    auto r = mkdrop({"--help"});
    EXPECT_EQ(r.status, 0);
    // clang-format off
    for (const char* o : {"--name", "--first", "--record", "--node", "--minutes", "--local", "--speed", "--graphics",
                          "--com", "--event", "--event-active", "--event-slide", "--network", "--security",
                          "--business-phone", "--home-phone", "--comment1", "--comment2", "--last-on", "--expiry",
                          "--conferences", "--page-bell", "--alarm", "--display-off", "--error-corrected", "--dir",
                          "--extra", "--blank-users", "--credit", "--sysop-next", "--pcboard-version", "--version",
                          "--alias", "--socket", "--bbs-id", "--bbs-name", "--sysop"})
        EXPECT_NE(r.output.find(std::string(o) + " "), std::string::npos) << o;
    // clang-format on
}

}  // namespace
