// A door's command line as BBSes give it: options anywhere, the configuration
// file by any path, the door's switches after it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "session/door_options.h"
#include "session_fixture.h"

namespace detail = kestrel::detail;
using sessiontest::EnvVar;

namespace {

// Reading goes on past a bad word: a problem is recorded and the configuration file is still
// found, as the unknown option in front of A.CFG shows.
TEST(DoorOptions, WordsAreReadAsOptionsFileAndSwitches) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string file;
        std::vector<std::string> switches;
        std::map<std::string, std::string> values;
        std::vector<std::string> problems;
    };
    // The first word that is no option is the file. After it, words with a slash are switches and
    // others are dropped, so "Y" vanishes between "/X" and "/Z". A slash in front of a bare name
    // is taken off, but a whole path keeps its own. An option that needs a value takes the next
    // word whatever it is, so "--" after --line is a value and does not end the options.
    const Case cases[] = {
        {"a bare name", {"SOUK.CFG"}, "SOUK.CFG", {}, {}, {}},
        {"a whole path and a switch", {"/bbs/doors/souk/NODE1.CFG", "/X"}, "/bbs/doors/souk/NODE1.CFG", {"/X"}, {}, {}},
        {"the DOS slash in front of a bare name", {"/SOUK.CFG", "/X"}, "SOUK.CFG", {"/X"}, {}, {}},
        {"a backslash in front", {"\\SOUK.CFG"}, "SOUK.CFG", {}, {}, {}},
        {"only words with a slash are switches", {"A.CFG", "/X", "Y", "/Z"}, "A.CFG", {"/X", "/Z"}, {}, {}},
        {"options before and after",
         {"--kind", "door32", "A.CFG", "--line=fd:5", "/X", "--node", "3"},
         "A.CFG",
         {"/X"},
         {{"kind", "door32"}, {"line", "fd:5"}, {"node", "3"}},
         {}},
        {"the last of two wins", {"--node=2", "--node", "4", "A.CFG"}, "A.CFG", {}, {{"node", "4"}}, {}},
        {"-- ends the options", {"--", "--odd.cfg", "/X"}, "--odd.cfg", {"/X"}, {}, {}},
        {"a value may start with dashes", {"--line", "--", "A.CFG"}, "A.CFG", {}, {{"line", "--"}}, {}},
        {"an unknown option", {"--helpx", "A.CFG"}, "A.CFG", {}, {}, {"Option: --helpx, not known"}},
        {"a value missing", {"A.CFG", "--dropfile"}, "A.CFG", {}, {}, {"Option: --dropfile needs a value (PATH)"}},
        {"a flag with a value", {"--help=yes"}, "", {}, {}, {"Option: --help takes no value"}},
        {"nothing", {}, "", {}, {}, {}},
    };
    for (const auto& k : cases) {
        auto read = detail::read_command_words(k.words);
        EXPECT_EQ(read.config_file, k.file) << k.name;
        EXPECT_EQ(read.switches, k.switches) << k.name;
        EXPECT_EQ(read.values, k.values) << k.name;
        EXPECT_EQ(read.problems, k.problems) << k.name;
    }
    EXPECT_TRUE(detail::read_command_words({"A.CFG", "-h"}).help);
    EXPECT_TRUE(detail::read_command_words({"--version"}).version);
}

TEST(DoorOptions, AnOptionWinsOverItsVariable) {
    // One variable with an option against it, one without, and one removed; EnvVar puts the old
    // values back when the test ends.
    EnvVar kind("KESTREL", "PCBOARD"), com1("KESTREL_COM1", "stdio"), drop("KESTREL_DROPFILE", nullptr);
    detail::set_command_words({"--kind", "DOOR32", "A.CFG"});
    EXPECT_EQ(detail::setting("KESTREL"), "DOOR32");
    EXPECT_EQ(detail::setting("KESTREL_COM1"), "stdio");
    // Neither option nor variable is given, which reads as an empty string.
    EXPECT_EQ(detail::setting("KESTREL_DROPFILE"), "");
    EXPECT_EQ(detail::setting_names("KESTREL_COM1"), "--line or KESTREL_COM1");
    // The words outlast the test, so they are emptied here; otherwise --kind would still win in a
    // later test of the same process.
    detail::set_command_words({});
}

// Every row is in the help, with its value and its variable.
TEST(DoorOptions, TheHelpListsEveryRow) {
    const std::string help = detail::options_help();
    for (const auto& row : detail::door_options()) {
        // A row without a value is a flag and is looked for by its name alone; one with a value
        // must show it after a space, as in "--dropfile PATH".
        std::string left = std::string("--") + row.name + (row.value ? std::string(" ") + row.value : "");
        EXPECT_NE(help.find(left), std::string::npos) << row.name;
        // Not every option has a variable behind it.
        if (row.variable) {
            EXPECT_NE(help.find(std::string("(") + row.variable + ")"), std::string::npos) << row.name;
        }
    }
    // Walks the help line by line: start is moved past the line end before the next one is
    // searched for, so nl - start is the line's length in bytes without its end. 79 leaves the
    // last column of an 80-column screen free.
    std::size_t start = 0;
    for (auto nl = help.find('\n'); nl != std::string::npos; start = nl + 1, nl = help.find('\n', start))
        EXPECT_LE(nl - start, 79u) << help.substr(start, nl - start);
}

}  // namespace
