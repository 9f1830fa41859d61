/*
 * Each test feeds fixed inputs to the string, date, clock, bit-field and file procedures and
 * compares what they leave behind. Most procedures change their arguments in place, so a case
 * works on fresh copies; others take input from and answer in SB, the one session block shared by
 * the whole program. Fields a procedure reads are therefore set just before the call. State
 * outside SB is put back by the test that changed it: the cursor column after centring, the
 * installed clock after the time checks.
 */
#include <gtest/gtest.h>

#include "core/state.h"
#include "kestrel/kestrel.h"
#include "support/fixtures.h"
#include "support/harness.h"
#include "terminal/terminal_state.h"

using namespace kestrel;

namespace {

// Only the space character counts as a blank: a tab at either end survives all three procedures,
// and blanks between words are kept.
TEST(Strings, Trimming) {
    struct Case {
        std::string in, right, left, both;
    };
    const Case cases[] = {
        {"   ", "", "", ""},
        {"  word  ", "  word", "word  ", "word"},
        {" a b ", " a b", "a b ", "a b"},
        {"\ttab\t", "\ttab\t", "\ttab\t", "\ttab\t"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        std::string r = c.in, l = c.in, b = c.in;
        RIGHTTRUN(r);
        LEFTTRUN(l);
        TRUN(b);
        EXPECT_EQ(r, c.right);
        EXPECT_EQ(l, c.left);
        EXPECT_EQ(b, c.both);
    }
}

// Bytes above 0x7F are code page 437 characters and must pass through unchanged in both
// directions. CAPS works on SB.ANSWER and also lowers letters that were upper case after the
// first.
TEST(Strings, CaseTouchesOnlyAsciiLetters) {
    std::string t = "abz AZ 1\x82\xe9";
    UCONV(t);
    EXPECT_EQ(t, "ABZ AZ 1\x82\xe9");
    LCONV(t);
    EXPECT_EQ(t, "abz az 1\x82\xe9");
    SB.ANSWER = "hELLO wORLD";
    CAPS();
    EXPECT_EQ(SB.ANSWER, "Hello world");
}

// Examples: length 20 at column 0 gives 61 / 2 = 30 blanks, and length 77 gives 2, ending exactly
// at 79. Length 78 gives 1, below the minimum, so nothing is added. Length 60 at column 40 makes
// the difference -19, which must count as no room and not wrap to a huge unsigned pad.
TEST(Strings, Centring) {
    struct Case {
        std::size_t length;
        int16_t poscol;  // the column of a cursor request for this output
        std::size_t blanks;
    };
    // pad = (81 - length - poscol) / 2, whole part; at least 2, and the line within 79
    // clang-format off
    const Case cases[] = {
        {0, 0, 40},  {1, 0, 40},  {19, 0, 31}, {20, 0, 30}, {21, 0, 30}, {76, 0, 2},
        {77, 0, 2},  {78, 0, 0},  {79, 0, 0},  {90, 0, 0},  {20, 10, 25}, {20, 11, 25},
        {60, 17, 2}, {60, 18, 0}, {60, 40, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " at column " << c.poscol);
        std::string text;
        for (std::size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
        detail::terminal_state.POSCOL = c.poscol;
        // Both flags start at 1 so that clearing them is visible. They drop to 0 only when blanks
        // were added; a text left as it was leaves them set.
        SB.CENTER = 1;
        SB.TABCOL = 1;
        std::string t = text;
        CENT(t);
        EXPECT_EQ(t, std::string(c.blanks, ' ') + text);
        EXPECT_EQ(SB.CENTER, c.blanks ? 0 : 1);
        EXPECT_EQ(SB.TABCOL, c.blanks ? 0 : 1);
    }
    // The terminal state outlives the test, and a leftover column would shift later output.
    detail::terminal_state.POSCOL = 0;
}

// A second word of one or two letters is dropped (Q, PO), while a longer one stays, as do all
// three words of ANN VAN DYKE. Outer and repeated blanks collapse to single separators.
TEST(Names, Capitalisation) {
    struct Case {
        const char* in;
        const char* out;
    };
    // clang-format off
    const Case cases[] = {
        {"JOHN SMITH", "John Smith"}, {"MARY O'NEIL", "Mary O'Neil"}, {"ANN VAN DYKE", "Ann Van Dyke"},
        {"JOHN Q", "John"},           {"LI PO", "Li"},                {"SYSOP", "Sysop"},
        {"  john  smith ", "John Smith"}, {"", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SB.ANSWER = c.in;
        NAMEG();
        EXPECT_EQ(SB.ANSWER, c.out) << c.in;
    }
}

TEST(Dates, ConversionsOfOneDate) {
    struct Case {
        const char* op;
        // Its length is the field width: the call never resizes it. W fills from the left, so "ab"
        // becomes "Mo"; N and S are set against the right edge, so three characters keep "989" and
        // a ten-character field keeps its first two.
        std::string result;  // the result text before the call
        std::string expected;
        // For W and M this is the length of the full name, even when the field cut it short: "Mo"
        // still reports 6.
        int16_t status;
    };
    const Case cases[] = {
        {"W", std::string(9, ' '), "Monday   ", 6},
        {"M", std::string(9, ' '), "January  ", 7},
        {"D", "   ", "016", 0},
        {"J", "     ", "89016", 0},
        {"N", std::string(11, ' '), "16 Jan 1989", 0},
        {"U", std::string(8, ' '), "01/16/89", 0},
        {"E", std::string(8, ' '), "16/01/89", 0},
        {"O", std::string(8, ' '), "89/01/16", 0},
        {"S", std::string(8, ' '), "19890116", 0},
        {"s", std::string(10, '*'), "**19890116", 0},
        {"Q", "abc", "abc", -1},
        {"W", "ab", "Mo", 6},
        {"N", "xyz", "989", 0},
    };
    for (const auto& c : cases) {
        std::string r = c.result;
        // No case expects 99, so a call that fails to set the status shows up.
        int16_t status = 99;
        QDATEIN("01-16-1989", r, c.op, status);
        EXPECT_EQ(r, c.expected) << c.op;
        EXPECT_EQ(status, c.status) << c.op;
    }
}

// March 1 is day 31 + 29 + 1 = 61 in leap year 1988 and 31 + 28 + 1 = 60 in 1989. A rejected date
// leaves the result text untouched.
TEST(Dates, LeapYearsShortDatesAndTheYearInFront) {
    std::string r = "   ";
    int16_t status = 0;
    QDATEIN("03-01-1988", r, "D", status);
    EXPECT_EQ(r, "061");
    QDATEIN("03-01-1989", r, "D", status);
    EXPECT_EQ(r, "060");
    std::string w(9, ' ');
    QDATEIN("01-16-89", w, "W", status);
    EXPECT_EQ(w, "Monday   ") << "an 8-character date is read as 19xx";
    std::string u = "########";
    QDATEIN("01-16-2005", u, "U", status);
    EXPECT_EQ(u, "01/16/#5") << "a one-digit year leaves the character in front alone";
    std::string bad = "   ";
    QDATEIN("13-01-1989", bad, "D", status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(bad, "   ");
    QDATEIN("", bad, "D", status);
    EXPECT_EQ(status, -1);
}

// Month ends and leap days, where a table entry or the weekday formula one
// off shows.
TEST(Dates, MonthEndsAndLeapDays) {
    struct Case {
        const char* date;
        const char* day;      // D, 3 characters
        const char* weekday;  // W
        const char* printed;  // N
    };
    // The year 2000 is a leap year because 400 divides it, so its March 1 is day 61 and its last
    // day 366.
    const Case cases[] = {
        {"01-31-1989", "031", "Tuesday  ", "31 Jan 1989"}, {"02-28-1989", "059", "Tuesday  ", "28 Feb 1989"},
        {"02-29-1988", "060", "Monday   ", "29 Feb 1988"}, {"03-01-1988", "061", "Tuesday  ", "01 Mar 1988"},
        {"04-30-1970", "120", "Thursday ", "30 Apr 1970"}, {"06-30-1999", "181", "Wednesday", "30 Jun 1999"},
        {"07-31-1969", "212", "Thursday ", "31 Jul 1969"}, {"09-30-1945", "273", "Sunday   ", "30 Sep 1945"},
        {"11-30-1923", "334", "Friday   ", "30 Nov 1923"}, {"12-31-1988", "366", "Saturday ", "31 Dec 1988"},
        {"12-31-1989", "365", "Sunday   ", "31 Dec 1989"}, {"02-29-1996", "060", "Thursday ", "29 Feb 1996"},
        {"01-01-1901", "001", "Tuesday  ", "01 Jan 1901"}, {"12-31-1999", "365", "Friday   ", "31 Dec 1999"},
        {"12-31-2000", "366", "Sunday   ", "31 Dec 2000"}, {"03-01-2000", "061", "Wednesday", "01 Mar 2000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        int16_t status = 99;
        std::string day = "   ", weekday(9, ' '), printed(11, ' ');
        QDATEIN(c.date, day, "D", status);
        EXPECT_EQ(day, c.day);
        QDATEIN(c.date, weekday, "W", status);
        EXPECT_EQ(weekday, c.weekday);
        QDATEIN(c.date, printed, "N", status);
        EXPECT_EQ(printed, c.printed);
    }
}

TEST(Dates, DayOfTheYearAndItsMessages) {
    // GET_DAY reports a bad date to the caller, so a session with a running terminal is needed to
    // capture the text.
    testsupport::Session s;
    s.begin_terminal();
    int16_t day = 0;
    GET_DAY("03-01-1988", day);
    EXPECT_EQ(day, 61);
    day = 7;
    // A one-digit month breaks the MM-DD-YYYY form and gives DP24, with day left at 7. Month 00
    // below has the right form but an impossible value, which gives DP25.
    GET_DAY("3-01-1988", day);
    EXPECT_EQ(day, 7);
    EXPECT_NE(s.caller_text().find("DP24: Invalid date. Format: MM-DD-YYYY"), std::string::npos);
    GET_DAY("00-01-1988", day);
    EXPECT_NE(s.caller_text().find("DP25: Bad string passed calling GET.DAY"), std::string::npos);
}

TEST(Clock, FormattedTimes) {
    SB.HOURS = 9;
    SB.MINUTES = 5;
    FORMATTIME();
    EXPECT_EQ(SB.HHMM, "09:05");
    platform::ManualClock c;
    platform::set_clock(&c);
    c.set(1989, 1, 16, 14, 5, 33.25);
    CVTTIME();
    EXPECT_EQ(SB.HHMM, "14:05");
    EXPECT_EQ(SB.SECONDS, 33);
    // NOW keeps the fraction of a second, while SECONDS and the QTIMER total are whole. The total
    // here is 50733, too large for an int16_t.
    EXPECT_DOUBLE_EQ(SB.NOW, 14 * 3600 + 5 * 60 + 33.25);
    EXPECT_EQ(system_date(), "01-16-1989");
    EXPECT_EQ(system_time(), "14:05:33");
    int16_t h = 0, m = 0, sec = 0;
    int32_t total = 0;
    QTIMER(h, m, sec, total);
    EXPECT_EQ(total, 14 * 3600 + 5 * 60 + 33);
    // The clock was installed by address and c is a local, so it must be detached before the test
    // returns.
    platform::set_clock(nullptr);
}

TEST(Primitives, BitFieldBytes) {
    // The first flag character is the lowest bit: 5 is 1 + 4, so positions one and three are set.
    std::string byte(1, '\x05'), flags(8, ' ');
    QPCBBYTE("R", byte, flags);
    EXPECT_EQ(flags, "10100000");
    byte = "?";
    QPCBBYTE("W", byte, flags);
    EXPECT_EQ(byte[0], 5);
    // The last position is worth 128, and a character such as X counts as a set bit, not just 1.
    std::string high = "0000000X";
    QPCBBYTE("W", byte, high);
    EXPECT_EQ(static_cast<unsigned char>(byte[0]), 128);
    std::string two = "ab", keep = "11111111";
    QPCBBYTE("R", two, keep);
    EXPECT_EQ(keep, "11111111") << "wrong lengths change nothing";
    QPCBBYTE("X", byte, keep);
    EXPECT_EQ(static_cast<unsigned char>(byte[0]), 128);
}

TEST(Primitives, AttributesAndExistence) {
    int16_t attr = 0;
    QATTR(14, 1, attr);
    EXPECT_EQ(attr, 30);
    testsupport::ScratchDir dir;
    dir.write("S13I4", "x");
    dir.write("sub/readme", "x");
    // Starts at a value that is neither answer (0 or -1), so the first check proves that the call
    // wrote it.
    int16_t found = 5;
    QEXIST("", found);
    EXPECT_EQ(found, 0);
    QEXIST("S13I*", found);
    EXPECT_EQ(found, -1);
    // The NUL is appended to a std::string because one inside a plain literal would be lost in the
    // conversion. The lower-case name must still match S13I4.
    QEXIST(std::string("s13i4") + '\0', found);
    EXPECT_EQ(found, -1);
    QEXIST("sub", found);
    EXPECT_EQ(found, 0) << "a directory is not a file";
    QEXIST("S1?I4", found);
    EXPECT_EQ(found, -1);
}

}  // namespace
