// DOOR32.SYS, DOOR.SYS and DORINFOx.DEF read into the session block.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/state.h"
#include "door/run_door.h"
#include "kestrel/kestrel.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "session/text_drop_file.h"
#include "session_fixture.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_state.h"

using kestrel::SB;
using kestrel::detail::caller_record;
using kestrel::detail::session_state;
using kestrel::detail::terminal_state;
using kestrel::detail::supervision_state;
namespace detail = kestrel::detail;

namespace {

// The session block and toolkit fields a drop file fills, by name, as text.
const std::vector<std::pair<std::string, std::function<std::string()>>> fields = {
    {"FULLNAME", [] { return SB.FULLNAME; }},
    {"FIRSTNAME", [] { return SB.FIRSTNAME; }},
    {"LASTNAME", [] { return SB.LASTNAME; }},
    {"ALIAS", [] { return SB.ALIASFIRST + "|" + SB.ALIASLAST; }},
    {"FLAGTEXTS",
     [] { return caller_record.DISPLAYFIELD + "|" + caller_record.PAGEBELLFIELD + "|" + caller_record.ALARMFIELD; }},
    {"NODE", [] { return SB.NODE + "|" + caller_record.NODETEXT; }},
    {"ALLOWED", [] { return std::to_string(static_cast<long>(supervision_state.ALLOWED)); }},
    {"LOCAL", [] { return std::to_string(SB.LOCAL); }},
    {"CONNECT", [] { return SB.CONNECT + "|" + SB.BAUD; }},
    {"LINE", [] { return std::to_string(session_state.COMPORT) + "|" + std::to_string(session_state.LINESOCKET); }},
    {"ANSI", [] { return std::to_string(SB.ANSI) + caller_record.GRAPHMARK; }},
    {"DATABITS", [] { return std::to_string(session_state.DATABITS); }},
    {"SECURITY", [] { return caller_record.SECURITY; }},
    {"FLAGS",
     [] {
         return std::to_string(SB.DISPLAY) + std::to_string(SB.PAGEBELL) + std::to_string(SB.ALARM) +
                (session_state.HARDWAREFLOW ? "1" : "0");
     }},
    {"PHONES", [] { return caller_record.HOMEPHONE + "|" + caller_record.BUSPHONE; }},
    {"DATES", [] { return SB.LASTON + "|" + caller_record.EXPIRY + "|" + SB.LASTSCAN; }},
    {"COUNTS", [] { return caller_record.TIMESON + "|" + caller_record.UPLOADS + "|" + caller_record.DOWNLOADS; }},
    {"USERREC", [] { return std::to_string(session_state.USERREC) + "|" + std::to_string(SB.SYSOPCALL); }},
    {"BBS", [] { return SB.BBSNAME + "|" + SB.SYSOPFIRST + " " + SB.SYSOPLAST + "|" + SB.BBSSHORT; }},
    {"NETWORK", [] { return std::to_string(SB.NETWORK); }},
    {"LOCALSCREEN",
     [] { return std::to_string(terminal_state.LOCALCOLOR) + "|" + std::to_string(terminal_state.LOCALFORE); }},
    {"LOGON", [] { return caller_record.LOGONTIME + "|" + caller_record.CONFNUMBER + "|" + caller_record.CONFMAP; }},
};

std::string field_value(const std::string& name) {
    for (const auto& [n, get] : fields)
        if (n == name) return get();
    ADD_FAILURE() << "no field " << name;
    return {};
}

const detail::TextFormat& format_of(const std::string& kind) {
    if (kind == "DOOR32") return detail::door32_format();
    if (kind == "DOORSYS") return detail::doorsys_format();
    return detail::dorinfo_format();
}

// Lines joined with the line end given.
std::string file(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
    std::string out;
    for (const auto& l : lines) out += l + end;
    return out;
}

// A DOOR.SYS of 52 lines with the lines given changed.
std::string door_sys(const std::vector<std::pair<int, std::string>>& changes, int count = 52) {
    // clang-format off
    std::vector<std::string> l = {
        "COM1:", "38400", "8", "4", "115200", "Y", "N", "N", "N", "Ada Lovelace", "London", "020-555-0101",
        "020-555-0102", "ENGINE", "50", "12", "03-01-94", "2700", "45", "GR", "23", "N", "1", "1", "12-31-95",
        "17", "Z", "3", "9", "0", "9999", "12-10-15", "/bbs/", "/bbs/gen/", "SAM SYSOP", "Countess", "00:00", "Y",
        "N", "Y", "7", "0", "03-01-94", "11:30", "10:00", "99", "0", "0", "0", "Nothing", "0", "0"};
    // clang-format on
    for (const auto& [line, text] : changes) l[static_cast<std::size_t>(line - 1)] = text;
    l.resize(static_cast<std::size_t>(count));
    return file(l);
}

struct Case {
    const char* name;
    const char* kind;
    const char* file_name;
    std::string content;
    std::vector<std::pair<const char*, std::string>> expected;
};

class TextDropFiles : public sessiontest::StepTest {
protected:
    TextDropFiles() { fresh(); }

    // Program start, with the configuration's BBS and sysop.
    static void fresh() {
        kestrel::detail::reset_all();
        SB.NOW = 12 * 3600.0;
        SB.PROGNAME = "Test Door";
        SB.BBSNAME = "Test BBS";
        SB.SYSOPFIRST = "Grace";
        SB.SYSOPLAST = "Hopper";
    }

    sessiontest::Ending read(const std::string& kind, const std::string& name, const std::string& content) {
        dir.write(name, content);
        session_state.DROPFILE = dir.path() + "/" + name;
        session_state.DROPFILESOURCE = "the test";
        return run([&] { detail::read_text_drop_file(format_of(kind)); });
    }

    // Each case read at a fresh start: the fields it names hold what it expects.
    template <std::size_t N>
    void expect_fields(const Case (&cases)[N]) {
        for (const auto& k : cases) {
            SCOPED_TRACE(k.name);
            auto e = read(k.kind, k.file_name, k.content);
            ASSERT_FALSE(e.ended) << screen_text();
            for (const auto& [name, value] : k.expected) EXPECT_EQ(field_value(name), value) << name;
            fresh();
        }
    }
};

TEST_F(TextDropFiles, FieldsFillTheSessionBlock) {
    const Case cases[] = {
        {"DOOR32.SYS of a telnet caller",
         "DOOR32",
         "DOOR32.SYS",
         file({"2", "5", "38400", "Mystic BBS v1.12 A48", "17", "Ada Lovelace", "Countess", "50", "45", "1", "4"}),
         {{"FULLNAME", "ADA LOVELACE"},
          {"FIRSTNAME", "ADA"},
          {"LASTNAME", "LOVELACE"},
          {"ALIAS", "Countess|"},
          {"NODE", "4|4 "},
          {"ALLOWED", "2700"},
          {"LOCAL", "0"},
          {"CONNECT", "38400|38400"},
          {"LINE", "0|5"},
          {"ANSI", "1(GR)"},
          {"SECURITY", "50"},
          {"USERREC", "17|0"},
          {"BBS", "Test BBS|Grace Hopper|Mystic"},
          {"NETWORK", "1"}}},
        {"DOOR32.SYS local, LF line ends and odd spacing",
         "DOOR32",
         "door32.sys",
         file({" 0 ", "0", "0", "", " 2 ", "  jane   q   public ", "", "\t10", " 30", "0", " 12 "}, "\n"),
         {{"FULLNAME", "JANE Q PUBLIC"},
          {"FIRSTNAME", "JANE"},
          {"LASTNAME", "Q PUBLIC"},
          {"ALIAS", "|"},
          {"NODE", "12|12"},
          {"ALLOWED", "1800"},
          {"LOCAL", "1"},
          {"CONNECT", "Local|Local"},
          {"LINE", "0|-1"},
          {"ANSI", "0(NG)"},
          {"SECURITY", "10"},
          {"BBS", "Test BBS|Grace Hopper|the BBS"}}},
        {"DOOR32.SYS on a serial port, the alias standing in for a missing real name",
         "DOOR32",
         "DOOR32.SYS",
         file({"1", "2", "2400", "Some BBS", "1", "", "sparky", "255", "-3", "2", "1"}),
         {{"FULLNAME", "SPARKY"},
          {"FIRSTNAME", "Grace"},
          {"LASTNAME", "Hopper"},
          {"ALIAS", "|"},
          {"ALLOWED", "0"},
          {"LINE", "2|-1"},
          {"CONNECT", "2400|2400"},
          {"ANSI", "1(GR)"},
          {"USERREC", "1|1"}}},
        {"DOOR.SYS of a remote caller",
         "DOORSYS",
         "DOOR.SYS",
         door_sys({}),
         {{"FULLNAME", "ADA LOVELACE"},
          {"FIRSTNAME", "ADA"},
          {"LASTNAME", "LOVELACE"},
          {"ALIAS", "Countess|"},
          {"NODE", "4|4 "},
          {"ALLOWED", "2700"},
          {"LOCAL", "0"},
          {"CONNECT", "38400|115200"},
          {"LINE", "1|-1"},
          {"ANSI", "1(GR)"},
          {"DATABITS", "8"},
          {"SECURITY", "50"},
          {"FLAGS", "1001"},
          {"FLAGTEXTS", "-1| 0| 0"},
          {"PHONES", "020-555-0101|020-555-0102"},
          {"DATES", "03-01-94|12-31-95|000000"},
          {"COUNTS", "12|3|9"},
          {"USERREC", "17|0"},
          {"BBS", "Test BBS|Grace Hopper|the BBS"}}},
        {"DOOR.SYS local in lower case, seven bits, flags the other way",
         "DOORSYS",
         "door.sys",
         door_sys({{1, "com0:"}, {6, "n"}, {8, "y"}, {9, "Y"}, {20, "7e"}, {38, "n"}, {17, "3/1/94"}}),
         {{"LOCAL", "1"},
          {"CONNECT", "Local|Local"},
          {"LINE", "0|-1"},
          {"ANSI", "0(NG)"},
          {"DATABITS", "7"},
          {"FLAGS", "0110"},
          {"FLAGTEXTS", " 0|-1|-1"},
          {"DATES", "00-00-00|12-31-95|000000"}}},
        {"DOOR.SYS seconds left that are no number: the minutes count",
         "DOORSYS",
         "DOOR.SYS",
         door_sys({{18, "lots"}, {19, " 20 "}, {20, "NG"}, {1, "COM3:"}}),
         {{"ALLOWED", "1200"}, {"ANSI", "0(NG)"}, {"LINE", "3|-1"}}},
        {"DOOR.SYS of only 20 lines: the rest takes its defaults",
         "DOORSYS",
         "DOOR.SYS",
         door_sys({}, 20),
         {{"FULLNAME", "ADA LOVELACE"},
          {"ALIAS", "|"},
          {"DATES", "03-01-94|00-00-00|000000"},
          {"COUNTS", "12|0|0"},
          {"USERREC", "0|0"},
          {"FLAGS", "1000"}}},
        {"DORINFO1.DEF",
         "DORINFO",
         "DORINFO1.DEF",
         file({"Harbour Lights", "SAM", "SYSOP", "COM1", "19200 BAUD,N,8,1", " 0", "MARY ANN", "jones", "Portsmouth",
               "1", "30", "25"}),
         {{"FULLNAME", "MARY ANN JONES"},
          {"FIRSTNAME", "MARY ANN"},
          {"LASTNAME", "JONES"},
          {"NODE", "1|1 "},
          {"ALLOWED", "1500"},
          {"CONNECT", "19200|19200"},
          {"LINE", "1|-1"},
          {"ANSI", "1(GR)"},
          {"SECURITY", "30"},
          {"BBS", "Test BBS|Grace Hopper|the BBS"}}},
        {"dorinfo3.def local without graphics, LF line ends",
         "DORINFO",
         "dorinfo3.def",
         file({"Harbour Lights", "SAM", "SYSOP", "com0", "0 BAUD,N,8,1", "0", "LI", "", "", "0", "5", "10"}, "\n"),
         {{"FULLNAME", "LI"},
          {"FIRSTNAME", "LI"},
          {"LASTNAME", ""},
          {"NODE", "3|3 "},
          {"LOCAL", "1"},
          {"CONNECT", "Local|Local"},
          {"ANSI", "0(NG)"}}},
        {"DORINFOB.DEF is node 11",
         "DORINFO",
         "DORINFOB.DEF",
         file({"B", "S", "S", "COM2", "2400 BAUD,N,8,1", "0", "A", "B", "", "2", "5", "10"}),
         {{"NODE", "11|11"}, {"LINE", "2|-1"}, {"ANSI", "1(GR)"}}},
    };
    expect_fields(cases);
}

// The caller's line and the node at the bounds of what the files may say.
TEST_F(TextDropFiles, LinesAndNodesAtTheirBounds) {
    const auto door32 = [](const char* comm, const char* handle, const char* node) {
        return file({comm, handle, "2400", "BBS", "1", "ADA", "", "10", "30", "1", node});
    };
    // clang-format off
    const Case cases[] = {
        {"DOOR32.SYS on COM1", "DOOR32", "DOOR32.SYS", door32("1", "1", "2"), {{"LINE", "1|-1"}, {"LOCAL", "0"}}},
        {"DOOR32.SYS on COM99", "DOOR32", "DOOR32.SYS", door32("1", "99", "2"), {{"LINE", "99|-1"}}},
        {"DOOR32.SYS on socket 0", "DOOR32", "DOOR32.SYS", door32("2", "0", "2"), {{"LINE", "0|0"}}},
        {"DOOR32.SYS of node 0", "DOOR32", "DOOR32.SYS", door32("2", "5", "0"), {{"NODE", "0|0 "}}},
        {"DOOR32.SYS of node 9", "DOOR32", "DOOR32.SYS", door32("2", "5", "9"), {{"NODE", "9|9 "}}},
        {"DOOR32.SYS of node 10", "DOOR32", "DOOR32.SYS", door32("2", "5", "10"), {{"NODE", "10|10"}}},
        {"DOOR32.SYS emulation below the range", "DOOR32", "DOOR32.SYS",
         file({"2", "5", "2400", "BBS", "1", "ADA", "Big Ada", "10", "30", "-1", "2"}),
         {{"ANSI", "0(NG)"}, {"ALIAS", "Big|Ada"}}},
        {"DOOR32.SYS emulation above the range", "DOOR32", "DOOR32.SYS",
         file({"2", "5", "2400", "BBS", "1", "ADA", "", "10", "30", "5", "2"}), {{"ANSI", "0(NG)"}}},
        {"DOOR.SYS of node 0", "DOORSYS", "DOOR.SYS", door_sys({{4, "0"}}), {{"NODE", "0|0 "}}},
    };
    // clang-format on
    expect_fields(cases);
}

// The sysop at a local session with the display off is told how to turn it on.
TEST_F(TextDropFiles, ALocalSessionWithTheDisplayOffTellsTheSysop) {
    const struct {
        const char* name;
        std::string content;
        bool told;
    } cases[] = {
        {"local, display off", door_sys({{1, "COM0:"}, {6, "N"}}), true},
        {"remote, display off", door_sys({{6, "N"}}), false},
        {"local, display on", door_sys({{1, "COM0:"}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = read("DOORSYS", "DOOR.SYS", c.content);
        ASSERT_FALSE(e.ended) << screen_text();
        EXPECT_EQ(on_screen("Your Display [F9] is off and you're in local!"), c.told) << screen_text();
        EXPECT_EQ(on_screen("Press [F9] to display screen."), c.told);
        fresh();
    }
}

// The field readers of the text drop files, each with the inputs where an
// off-by-one or a wrong test shows.
TEST(DropFileFields, ReadWhatTheyAreGivenAndNothingElse) {
    namespace field = detail::field;
    using std::nullopt;
    // clang-format off
    const struct {
        const char* text;
        std::optional<int> port;
    } ports[] = {{"COM1", 1}, {"com2:", 2}, {"COM0", 0}, {"COM99", 99}, {"COM100", nullopt},
                 {"COM", nullopt}, {"COM 1", nullopt}, {"COM-1", nullopt}, {"LPT1", nullopt}};
    // clang-format on
    for (const auto& c : ports) EXPECT_EQ(field::com_port(c.text), c.port) << c.text;

    // clang-format off
    const struct {
        const char* text;
        std::optional<std::string> date;
    } dates[] = {{"01-16-89", "01-16-89"},   {"01/16/1989", "01-16-89"}, {" 12-31-99 ", "12-31-99"},
                 {"01-16-198", nullopt},      {"1-16-89", nullopt},       {"01.16.89", nullopt},
                 {"01-16-19899", nullopt},    {"0a-16-89", nullopt},      {"", nullopt}};
    // clang-format on
    for (const auto& c : dates) EXPECT_EQ(field::date(c.text), c.date) << c.text;

    // clang-format off
    const struct {
        const char* text;
        const char* speed;
    } speeds[] = {{"38400 BAUD,N,8,1", "38400"}, {"1234567", "1234567"}, {"12345678", "1234567"},
                  {" 2400", "2400"},             {"Local", ""},          {"", ""}};
    // clang-format on
    for (const auto& c : speeds) EXPECT_EQ(field::speed(c.text), c.speed) << c.text;

    // A name never carries a control byte onto the screen.
    // clang-format off
    const struct {
        const char* text;
        const char* name;
    } names[] = {{"  ADA   LOVELACE ", "ADA LOVELACE"}, {"ADA	LOVELACE", "ADA LOVELACE"},
                 {"ADA[2J", "ADA[2J"},            {"A" "DA", "ADA"},
                 {"", ""}};
    // clang-format on
    for (const auto& c : names) EXPECT_EQ(field::name(c.text), c.name) << c.text;

    for (const auto& [text, value] : std::vector<std::pair<const char*, std::optional<bool>>>{
             {"Y", true}, {"yes", true}, {"N", false}, {" no ", false}, {"NOPE", nullopt}, {"", nullopt}})
        EXPECT_EQ(field::yes_no(text), value) << text;
}

// The node is in DORINFO's name: a number, or a letter from A for 10; any
// other name is node 1.
TEST_F(TextDropFiles, DorinfoNamesItsNode) {
    // clang-format off
    const struct {
        const char* file_name;
        const char* node;
    } cases[] = {
        {"DORINFO1.DEF", "1"},      {"DORINFO9.DEF", "9"},         {"DORINFOA.DEF", "10"},
        {"dorinfoa.def", "10"},     {"DORINFOZ.DEF", "35"},        {"DORINFO10.DEF", "10"},
        {"DORINFO255.DEF", "255"},  {"DORINFO32767.DEF", "32767"}, {"DORINFO32768.DEF", "1"},
        {"DORINFO@.DEF", "1"},      {"DORINFO[.DEF", "1"},         {"DORINFO.DEF", "1"},
        {"DORINFOAB.DEF", "1"},     {"DORINFO-2.DEF", "1"},        {"DORINFO7", "1"},
        {"XDORINFO2.DEF", "1"},     {"DORINFO0.DEF", "0"},         {"DORINFO0000000012.DEF", "12"},
        {"DORINFO00000000012.DEF", "1"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        auto e = read("DORINFO", c.file_name,
                      file({"BBS", "S", "S", "COM1", "9600 BAUD,N,8,1", "0", "ADA", "LOVELACE", "", "1", "10", "30"}));
        ASSERT_FALSE(e.ended) << screen_text();
        EXPECT_EQ(SB.NODE.substr(0, SB.NODE.find_last_not_of(' ') + 1), c.node);
        fresh();
    }
}

// What none of these files carries, and where the configuration leaves the
// BBS and sysop empty, DORINFO's own lines.
TEST_F(TextDropFiles, WhatTheFilesLackTakesFixedDefaults) {
    SB.BBSNAME.clear();
    SB.SYSOPFIRST.clear();
    SB.SYSOPLAST.clear();
    auto e = read("DORINFO", "DORINFO2.DEF",
                  file({"Harbour Lights", "SAM", "SYSOP", "COM1", "9600 BAUD,N,8,1", "0", "ADA", "LOVELACE"}) +
                      "\r\n\r\n\r\n12\r\n");
    ASSERT_FALSE(e.ended) << screen_text();
    EXPECT_EQ(field_value("BBS"), "Harbour Lights|SAM SYSOP|the BBS");
    EXPECT_EQ(field_value("SECURITY"), "0");
    EXPECT_EQ(field_value("DATES"), "00-00-00|00-00-00|000000");
    EXPECT_EQ(field_value("COUNTS"), "0|0|0");
    EXPECT_EQ(field_value("PHONES"), "|");
    EXPECT_EQ(field_value("FLAGS"), "1000");
    EXPECT_EQ(field_value("ANSI"), "0(NG)");
    EXPECT_EQ(field_value("NETWORK"), "1");
    EXPECT_EQ(field_value("LOCALSCREEN"), "0|7");
    EXPECT_EQ(field_value("LOGON"), "12:00|0|" + std::string(40, ' '));
    EXPECT_EQ(field_value("USERREC"), "0|0");
    EXPECT_EQ(terminal_state.ECHOSEQ, "");
    EXPECT_EQ(terminal_state.LOCALECHOSEQ, "\x1b[0;1;36m");
}

TEST_F(TextDropFiles, FilesWithoutWhatASessionNeedsAreRefused) {
    struct Bad {
        const char* name;
        const char* kind;
        const char* file_name;
        std::string content;
        std::vector<std::string> told;  // on the local screen, the first in KESTREL.ERR
    };
    // clang-format off
    const Bad cases[] = {
        {"DOOR32.SYS cut after line 8", "DOOR32", "DOOR32.SYS",
         file({"2", "5", "38400", "BBS", "3", "ADA", "ADA", "10"}),
         {"DOOR32.SYS line 9 (minutes left) is missing",
          "DOOR32.SYS line 11 (node) is missing"}},
        {"DOOR32.SYS comm type that is no number", "DOOR32", "DOOR32.SYS",
         file({"telnet", "5", "38400", "BBS", "3", "ADA", "ADA", "10", "30", "1", "1"}),
         {"DOOR32.SYS line 1 (comm type) reads \"telnet\", not understood"}},
        {"DOOR32.SYS serial port 0", "DOOR32", "DOOR32.SYS",
         file({"1", "0", "38400", "BBS", "3", "ADA", "ADA", "10", "30", "1", "1"}),
         {"DOOR32.SYS line 2 (COM port or socket) reads \"0\", not understood",
          "The caller's line may be given with --line or KESTREL_COM1. See DOCS"}},
        {"DOOR32.SYS comm type above the range", "DOOR32", "DOOR32.SYS",
         file({"3", "5", "38400", "BBS", "3", "ADA", "ADA", "10", "30", "1", "1"}),
         {"DOOR32.SYS line 1 (comm type) reads \"3\", not understood"}},
        {"DOOR32.SYS node that is no number, on its last line", "DOOR32", "DOOR32.SYS",
         file({"2", "5", "38400", "BBS", "3", "ADA", "ADA", "10", "30", "1", "node four"}),
         {"DOOR32.SYS line 11 (node) reads \"node four\", not understood"}},
        {"DOOR32.SYS ended by a DOS end-of-file mark", "DOOR32", "DOOR32.SYS",
         file({"2", "5", "38400", "BBS", "3", "ADA", "ADA", "10", "\x1a", "1", "1"}),
         {"DOOR32.SYS line 9 (minutes left) is missing", "DOOR32.SYS line 11 (node) is missing"}},
        {"DOOR.SYS without a COM port", "DOORSYS", "DOOR.SYS", door_sys({{1, "COMX:"}}),
         {"DOOR.SYS line 1 (COM port) reads \"COMX:\", not understood"}},
        {"DOOR.SYS with neither seconds nor minutes", "DOORSYS", "DOOR.SYS", door_sys({{18, ""}, {19, "x"}}),
         {"DOOR.SYS line 19 (minutes left) reads \"x\", not understood"}},
        {"DORINFO1.DEF without the caller's name", "DORINFO", "DORINFO1.DEF",
         file({"B", "S", "S", "COM1", "2400 BAUD,N,8,1", "0", "", "", "", "1", "5", "10"}),
         {"DORINFO1.DEF line 7 (caller first name) is empty"}},
        {"an empty DOOR32.SYS", "DOOR32", "DOOR32.SYS", "",
         {"DOOR32.SYS line 1 (comm type) is missing", "DOOR32.SYS line 6 (real name) is missing",
          "Drop file: " + dir.path() + "/DOOR32.SYS (named by the test)"}},
    };
    // clang-format on
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto e = read(k.kind, k.file_name, k.content);
        EXPECT_TRUE(e.ended);
        EXPECT_EQ(e.status, kestrel::exit_status::StartupRefused);
        EXPECT_EQ(e.code, 0);
        EXPECT_FALSE(on_screen("DP12: Initialization Error in INITIALIZE SUB"));
        for (const auto& t : k.told) EXPECT_TRUE(on_screen(t)) << t << "\n" << screen_text();
        EXPECT_EQ(dir.read("KESTREL.ERR"),
                  "Test Door start-up refused: " + k.told.front() + " ON 03-14-1994 AT 12:00\r\n");
        ::unlink((dir.path() + "/KESTREL.ERR").c_str());
        fresh();
    }
}

TEST_F(TextDropFiles, AMissingFileNamesTheSettingThatNamedIt) {
    session_state.DROPFILE = dir.path() + "/DOOR.SYS";
    session_state.DROPFILESOURCE = "KESTREL_DROPFILE";
    auto e = run([] { detail::read_text_drop_file(detail::doorsys_format()); });
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.status, kestrel::exit_status::StartupRefused);
    EXPECT_TRUE(on_screen("File: " + session_state.DROPFILE + ", not found on disk"));
    EXPECT_TRUE(on_screen("The drop file is named by KESTREL_DROPFILE."));
}

}  // namespace
