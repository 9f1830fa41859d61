// Saving an order: the number, the order log, the sales totals, and what a
// lock conflict, a failing log or a hang-up leaves behind.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "checkout_fixture.h"
#include "io/io.h"
#include "platform/key_decoder.h"
#include "support/case_name.h"

using namespace checkout_test;
using namespace testsupport;
using kestrel::SB;

namespace {

// The third texts add up to the subtotal that SetUp gives: 24.95 + 10 + 25 = 59.95. The fourth
// text of an item has no line in the log record.
const Item Lamp = {"A100", "Brass lamp", "24.95", "2"};
const Item Teapot = {"B200", "Teapot", "10", "1"};
const Item Rug = {"C300", "Rug", "25", "3"};

// One field of a totals file: the text padded with blanks to ten characters, so a record of three
// is 30 bytes. A longer text would be cut to ten without a word.
std::string field(const std::string& text) {
    std::string f = text;
    f.resize(10, ' ');
    return f;
}

// Splits a log at its CRLF pairs. A lone CR or LF stays inside its line, and an unfinished rest
// fails the check and is left out of the result. Empty content gives no lines and passes.
std::vector<std::string> log_lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (auto at = content.find("\r\n"); at != std::string::npos; at = content.find("\r\n", from)) {
        lines.push_back(content.substr(from, at - from));
        from = at + 2;
    }
    // After the last pair, from is just past it, so it equals the size only when nothing follows.
    EXPECT_EQ(from, content.size()) << "the log ends with a whole line";
    return lines;
}

// A whole-file lock held by "another node" on its own open file.
class ForeignLock {
public:
    // The lock belongs to the open file, not to the process, so it conflicts with the door's locks
    // although test and door run in one process. Start and length stay 0, which covers the whole
    // file however long it grows. The file is created empty when it is missing.
    explicit ForeignLock(const char* path) : fd_(::open(path, O_RDWR | O_CREAT, 0644)) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        EXPECT_EQ(fcntl(fd_, F_OFD_SETLK, &fl), 0);
    }
    ~ForeignLock() { release(); }
    // Closing the only descriptor drops the lock. Setting fd_ to -1 lets a test release early and
    // the destructor call this again without closing a descriptor number that may be in use
    // elsewhere by then.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class Orders : public CheckoutTest {
protected:
    void SetUp() override {
        // The order number is made of this moment, month, day, year, hour and minute: 0116891405.
        // Tests that expect this number again need the clock to stay within 14:05, which leaves 27
        // seconds.
        s.clock().set(1989, 1, 16, 14, 5, 33);
        CheckoutTest::SetUp();
        SB.FULLNAME = "JOHN SMITH";
        D.SHIPNAME = "ANN BUYER";
        D.SHIPADDR = "1 MAIN ST";
        D.SHIPCITY = "SPRINGFIELD";
        D.SHIPSTATE = "IL";
        D.SHIPZIP = "12345";
        D.SHIPPHONE = "(555) 555-1212";
        D.BILLNAME = "CARD HOLDER";
        D.BILLADDR = "9 BANK RD";
        D.BILLCITY = "DAYTON";
        D.BILLSTATE = "OH";
        D.BILLZIP = "45400";
        D.BILLPHONE = "513-555-0100";
        D.PAYCODE = "VA";
        D.CARDNO = "4111 1111";
        D.CARDEXP = "12/99";
        D.BANK = "FIRST BANK";
        D.BANKCITY = "DAYTON OH";
        D.SHIPMETHOD = "U.P.S. Brown";
        set_cart({Lamp, Teapot, Rug});
        // The money texts are set by hand and must agree with each other: 59.95 + 4.50 = 64.45.
        D.SUBTOTAL_TEXT = "  59.95";
        D.SHIPCHARGE = "   4.50";
        D.TOTAL = "  64.45";
    }

    // Gives the three totals files the same record, so one expected text serves for each of them
    // after a save.
    void write_totals(const std::string& record) {
        for (const char* name : {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"}) dir.write(name, record);
    }
};

TEST_F(Orders, RecordIsAppendedWholeAndTheCallerSeesTheDots) {
    // The blanks around the node number must not get into the file name: the log is ORDER2.LOG.
    SB.NODE = " 2 ";
    EXPECT_EQ(run(souk::place_order, press()), Go::Options);
    // clang-format off
    const std::vector<std::string> expected = {
        "JOHN SMITH", "0116891405", "ANN BUYER",    "1 MAIN ST",  "SPRINGFIELD", "IL",           "12345",
        "(555) 555-1212", "CARD HOLDER", "9 BANK RD", "DAYTON",    "OH",          "45400",        "513-555-0100",
        "VA",         "4111 1111",  "12/99",        "FIRST BANK", "DAYTON OH",   "U.P.S. Brown", " 3",
        "A100",       "Brass lamp", "24.95",        "B200",       "Teapot",      "10",           "C300",
        "Rug",        "25",         "  59.95",      "   4.50",    "  64.45"};
    // clang-format on
    EXPECT_EQ(log_lines(dir.read("ORDER2.LOG")), expected);
    // The mode is compared exactly, so a single extra permission bit for group or others fails the
    // test.
    struct stat st {};
    ASSERT_EQ(::stat("ORDER2.LOG", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the log holds card data";

    std::string text = shown();
    const std::string head = "Saving your order information. Please stand-by.......\r\n\r\n";
    auto at = text.find(head);
    ASSERT_NE(at, std::string::npos);
    // The piece compared is 43 dots, two line ends (4 characters) and the first two letters of the
    // thanks. Taking in what follows the dots proves that there are not more than 43.
    EXPECT_EQ(text.substr(at + head.size(), 43 + 6), std::string(34 + 9, '.') + "\r\n\r\nTh");
    EXPECT_NE(text.find("Thank you for waiting. Your order will be processed as soon as possible."), std::string::npos);
    EXPECT_NE(text.find("Your Order Number is: 0116891405"), std::string::npos);
    EXPECT_NE(text.find("Again, Thank you for your order..............."), std::string::npos);
    EXPECT_EQ(D.ORDERNO, "0116891405");
    // CARTNEXT is one more than the number of items: 1 is an empty cart, and the three items here
    // had made it 4.
    EXPECT_EQ(D.CARTNEXT, 1);
    EXPECT_EQ(D.PAYCODE, "VA") << "the order fields stay";

    // The next order goes after it; a reader finds it by the item count.
    set_cart({Teapot});
    // 14:05:33 and 29 minutes make 14:34:33, hence the number 0116891434 below.
    s.clock().advance(29 * 60);
    EXPECT_EQ(run(souk::place_order, press()), Go::Options);
    auto lines = log_lines(dir.read("ORDER2.LOG"));
    // A record has 21 lines up to and including the item count, three for each item and three for
    // the money: 21 + 9 + 3 = 33 for the first order, 21 + 3 + 3 = 27 for the second. The second
    // starts at index 33, so its count is at 33 + 20 = 53 and its first item at 54.
    ASSERT_EQ(lines.size(), 33u + 27u);
    EXPECT_EQ(lines[33], "JOHN SMITH");
    EXPECT_EQ(lines[34], "0116891434");
    EXPECT_EQ(lines[53], " 1");
    EXPECT_EQ(lines[54], "B200");
}

// The record is the order handed to the save, whatever the door holds by then.
TEST_F(Orders, TheSaveWritesTheOrderItIsGiven) {
    // The order is built before the check-out, the name and the cart are changed. If the save read
    // one of those again, the changed text would show up in the record or the totals.
    const souk::Order order = souk::build_order(std::vector<Item>{Lamp, Teapot, Rug}, D, "JOHN SMITH", "0116891405");
    D.PAYCODE = "COD";
    D.CARDNO = "5500 0000";
    D.SHIPNAME = "SOMEONE ELSE";
    D.TOTAL = "  99.99";
    SB.FULLNAME = "ANOTHER CALLER";
    set_cart({Teapot});
    EXPECT_EQ(run(
                  [&] {
                      souk::save_order(order);
                      return Go::Options;
                  },
                  {}),
              Go::Options);
    const auto lines = log_lines(dir.read("ORDER1.LOG"));
    // Index 20 is the item count and the items start at 21, so the third item's number is at 21 +
    // 2 * 3 = 27 and the total is the last line, 32.
    ASSERT_EQ(lines.size(), 33u);
    EXPECT_EQ(lines[0], "JOHN SMITH");
    EXPECT_EQ(lines[2], "ANN BUYER");
    EXPECT_EQ(lines[14], "VA");
    EXPECT_EQ(lines[15], "4111 1111");
    EXPECT_EQ(lines[20], " 3");
    EXPECT_EQ(lines[27], "C300");
    EXPECT_EQ(lines[32], "  64.45");
    for (const char* name : {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"})
        EXPECT_EQ(dir.read(name), field(" 59.95") + field(" 4.5") + field(" 64.45")) << name;
    // The stand-by text, the dots and the thanks therefore come from place_order, not from
    // save_order.
    EXPECT_EQ(shown(), "") << "the save itself shows nothing";
}

// Each case puts a log in place, saves the same order and expects the kept part followed by one
// whole record. Only a tail that starts like a record of the door and breaks off may go; text that
// does not read as records must stay byte for byte.
TEST_F(Orders, ARecordCutShortByACrashIsTakenOffBeforeTheNextOne) {
    EXPECT_EQ(run(souk::place_order, press()), Go::Options);
    // This record is also the expected text of the later saves, which holds because they have the
    // same cart and fall in the same minute, so they get the same order number.
    const std::string r = dir.read("ORDER1.LOG");  // one whole record
    std::string lf;                                // the same with LF line ends
    for (char c : r)
        if (c != '\r') lf += c;
    // The offset just after the tenth CRLF. Cutting there leaves ten whole lines, so the tear
    // shows only by counting the lines of the record, not by a missing line end.
    std::size_t ten_lines = 0;
    for (int i = 0; i < 10; ++i) ten_lines = r.find("\r\n", ten_lines) + 2;
    // Lines of notes, line 21 (where a record has its item count) as given.
    const auto notes_with = [](int lines, const std::string& line21) {
        std::string text;
        for (int i = 1; i <= lines; ++i) text += (i == 21 ? line21 : std::string("a note of the sysop")) + "\r\n";
        return text;
    };
    const std::string notes = notes_with(30, "a note of the sysop");  // no item count where a record has one
    std::string no_items;                                             // a whole record of no items
    // With no items a record is 21 + 3 = 24 lines. It checks that a count of 0 is taken as a count
    // and that the walk goes on to the record after it.
    for (int line = 1; line <= 24; ++line) no_items += (line == 21 ? std::string(" 0") : "EARLIER") + "\r\n";
    // In the case of the count's line without its line end, a note is 19 characters and its CRLF
    // makes 21 bytes. Twenty such lines and the 6 characters of "a note" give 20 * 21 + 6, a text
    // that stops right where a count would be read.
    const struct {
        const char* name;
        std::string before;
        std::string kept;  // what stays in front of the new record
    } cases[] = {
        {"cut inside a line", r + r.substr(0, 100), r},
        {"cut at a line end", r + r.substr(0, ten_lines), r},
        {"last line end missing", r + r.substr(0, r.size() - 2), r},
        {"last LF missing", r + r.substr(0, r.size() - 1), r},
        {"nothing whole", r.substr(0, 50), ""},
        {"whole records", r + r, r + r},
        {"LF line ends are not the door's", lf + lf.substr(0, 40), lf + lf.substr(0, 40)},
        {"not records", notes, notes},
        {"not records, the count's line last and without its line end", notes_with(21, "a note").substr(0, 20 * 21 + 6),
         notes_with(21, "a note").substr(0, 20 * 21 + 6)},
        {"a lone blank is no count", notes_with(35, " "), notes_with(35, " ")},
        {"a count has two digits at most", notes_with(35, " 0001"), notes_with(35, " 0001")},
        {"a count needs its blank in front", notes_with(35, "12"), notes_with(35, "12")},
        {"a count is digits only", notes_with(35, " :"), notes_with(35, " :")},
        {"two bytes of a record", r.substr(0, 2), ""},
        {"records of no items, then one cut short", no_items + r.substr(0, 100), no_items},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("ORDER1.LOG", c.before);
        // A save empties the cart, so it is filled again for each case.
        set_cart({Lamp, Teapot, Rug});
        EXPECT_EQ(run(souk::place_order, press()), Go::Options);
        EXPECT_EQ(dir.read("ORDER1.LOG"), c.kept + r);
    }
}

// Records of a full cart count " 10" items, of nine " 9": the torn one
// after them is still found.
TEST_F(Orders, ATornRecordAfterFullCartsIsFound) {
    // The count is a blank and the digits: " 10" is a character longer than " 9", so both widths
    // are tried. The records have 21 + 30 + 3 = 54 and 21 + 27 + 3 = 51 lines.
    for (std::size_t items : {10u, 9u}) {
        SCOPED_TRACE(items);
        dir.write("ORDER1.LOG", "");
        set_cart(std::vector<Item>(items, Lamp));
        EXPECT_EQ(run(souk::place_order, press()), Go::Options);
        const std::string r = dir.read("ORDER1.LOG");
        ASSERT_EQ(log_lines(r).size(), 21u + 3 * items + 3u);
        std::string two = r;
        two += r;
        // Two whole records and a third that lacks its last 40 bytes. The save must step over both
        // by their counts to find where the torn one begins.
        dir.write("ORDER1.LOG", two + r.substr(0, r.size() - 40));
        set_cart(std::vector<Item>(items, Lamp));
        EXPECT_EQ(run(souk::place_order, press()), Go::Options);
        EXPECT_EQ(dir.read("ORDER1.LOG"), two + r);
    }
}

// A record line holds its field alone: a line end inside a field would
// shift every line after it.
TEST_F(Orders, LineEndsInsideAFieldAreDropped) {
    D.SHIPADDR = "1 MAIN\rST\n";
    D.BILLNAME = "CARD\r\nHOLDER";
    set_cart({{"A100", "Brass\nlamp", "24.95", "2"}});
    EXPECT_EQ(run(souk::place_order, press()), Go::Options);
    auto lines = log_lines(dir.read("ORDER1.LOG"));
    ASSERT_EQ(lines.size(), 21u + 3u + 3u);
    // Nothing takes the place of a dropped CR or LF, so the words on either side run together.
    EXPECT_EQ(lines[3], "1 MAINST");
    EXPECT_EQ(lines[8], "CARDHOLDER");
    // The items start at index 21 with the number, so 22 is the name.
    EXPECT_EQ(lines[22], "Brasslamp");
}

// With no file there yet, the sums start from zero. The text is a blank and the number without
// trailing zeros: 59.90 becomes " 59.9" and 4.50 becomes " 4.5".
TEST_F(Orders, NewTotalsFilesGetThePlainDecimalTexts) {
    D.SUBTOTAL_TEXT = "  59.90";
    D.TOTAL = "  64.40";
    EXPECT_EQ(run(souk::place_order, press()), Go::Options);
    for (const char* name : {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"})
        EXPECT_EQ(dir.read(name), field(" 59.9") + field(" 4.5") + field(" 64.4")) << name;
}

// The first case is 100 + 59.95 = 159.95, 10 + 4.50 = 14.5 and 110 + 64.45 = 174.45. Fields that
// hold no number, or that a short record lacks, count as zero. Exponents and a bare "-.5" are read
// as numbers: -0.5 + 64.45 = 63.95.
TEST_F(Orders, TotalsAreAddedExactly) {
    // The order: 59.95, 4.50 and 64.45.
    // clang-format off
    struct Case {
        const char* name;
        std::string before;
        // A blank and the number must fit in ten characters, so nine are left and decimals are
        // rounded away as needed. 999999.99 + 59.95 = 1000059.94 keeps one decimal, 1000059.9.
        // 1000025 + 59.95 = 1000084.95 rounds to 1000085.0 and loses the zero. 15000004.5 has room
        // for no decimal and goes up to 15000005. 9999999 + 64.45 = 10000063.45 becomes 10000063,
        // rounded once from the exact sum: going by way of 10000063.5 would give 10000064.
        std::string after;
    } cases[] = {
        {"numbers", field(" 100") + field(" 10") + field(" 110"), field(" 159.95") + field(" 14.5") + field(" 174.45")},
        {"no numbers", field("abc") + field("") + std::string(10, '\0'), field(" 59.95") + field(" 4.5") + field(" 64.45")},
        {"short record", " 100", field(" 159.95") + field(" 4.5") + field(" 64.45")},
        {"old single-precision texts", field(" 1000025") + field(" 1.5E+07") + field("-.5"),
         field(" 1000085") + field(" 15000005") + field(" 63.95")},
        {"decimals give way first, rounded", field(" 999999.99") + field(" 99999.994") + field(" 9999999"),
         field(" 1000059.9") + field(" 100004.49") + field(" 10000063")},
        {"a whole part of nine digits fits", field(" 999999939") + field(" 0") + field(" 0"),
         field(" 999999999") + field(" 4.5") + field(" 64.45")},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_totals(c.before);
        set_cart({Lamp, Teapot, Rug});
        EXPECT_EQ(run(souk::place_order, press()), Go::Options);
        for (const char* name : {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"}) EXPECT_EQ(dir.read(name), c.after) << name;
    }
    // Each of these sums fits its field, even if rounded, so nothing is reported.
    EXPECT_FALSE(dir.exists("KESTREL.ERR"));
}

// Node 7's door was killed while it counted its order: DAY.DAT holds it,
// MONTH.DAT and YEAR.DAT not yet. The next save to take the totals finishes
// that count before it counts its own on top.
TEST_F(Orders, TheSaveAfterADoorKilledWhileItCountedFinishesThatCountFirst) {
    // The killed order was 20, 2 and 22, which takes 100, 10 and 110 to 120, 12 and 132. This save
    // then adds its own: 120 + 59.95 = 179.95, 12 + 4.50 = 16.5 and 132 + 64.45 = 196.45. Skipping
    // the old order in a file, or counting it twice in DAY.DAT, would give other sums.
    const std::string before = field(" 100") + field(" 10") + field(" 110");
    const std::string killed = field(" 120") + field(" 12") + field(" 132");
    // Two capital hex digits for each byte, the high half first. The unsigned char keeps the index
    // from going negative for bytes above 127.
    auto hex = [](const std::string& bytes) {
        std::string out;
        for (unsigned char c : bytes) out += "0123456789ABCDEF"[c >> 4], out += "0123456789ABCDEF"[c & 15];
        return out;
    };
    // The note that node 7 left behind: its order number and log, the three amounts, and in hex
    // the 30-byte records the three files should hold once the order is counted. Its last line,
    // COUNTING, marks the count as begun.
    std::string note;
    for (const std::string& line :
         {std::string("SOUK SAVE"), std::string("0116891400"), std::string("ORDER7.LOG"), std::string("0"),
          std::string(" 20"), std::string(" 2"), std::string(" 22"), std::string("LOGGED"), hex(killed), hex(killed),
          hex(killed), std::string("COUNTING")})
        note += line + "\r\n";
    dir.write("DAY.DAT", killed);
    dir.write("MONTH.DAT", before);
    dir.write("YEAR.DAT", before);
    dir.write("SAVE7.PND", note);
    // The name is padded with blanks to 16 characters, the length that is read back below.
    dir.write("TOTALS.LCK", "SAVE7.PND       ");
    for (const char* name : {"SAVE7.PND", "TOTALS.LCK"}) ASSERT_EQ(::chmod(name, 0600), 0);
    SB.NODE = "1";
    EXPECT_EQ(run(souk::place_order, press()), Go::Options);
    for (const char* name : {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"})
        EXPECT_EQ(dir.read(name), field(" 179.95") + field(" 16.5") + field(" 196.45")) << name;
    EXPECT_FALSE(dir.exists("SAVE7.PND"));
    // Where the next save looks for the last counter: this save's own note.
    EXPECT_EQ(dir.read("TOTALS.LCK").substr(0, 16), "SAVE1.PND       ");
    // Only the two files that lacked the order are named as updated; DAY.DAT already held it.
    EXPECT_NE(dir.read("KESTREL.ERR")
                  .find("order 0116891400 in ORDER7.LOG was cut short while the totals counted it: "
                        "now counted in all three (MONTH.DAT, YEAR.DAT updated)"),
              std::string::npos)
        << dir.read("KESTREL.ERR");
}

// 999999999 + 4.50 = 1000000003.5 has ten digits before the point, and with the blank that is
// eleven characters even without decimals. The other two sums of YEAR.DAT would fit, but a record
// is written whole or not at all. DAY.DAT and MONTH.DAT are still updated.
TEST_F(Orders, ASumWhoseWholePartDoesNotFitLeavesItsFileAsItWas) {
    SB.PROGNAME = "The Souk";
    const std::string small = field(" 100") + field(" 10") + field(" 110");
    const std::string huge = field(" 100") + field(" 999999999") + field(" 110");
    dir.write("DAY.DAT", small);
    dir.write("MONTH.DAT", small);
    dir.write("YEAR.DAT", huge);
    EXPECT_EQ(run(souk::place_order, press()), Go::Options);
    EXPECT_EQ(log_lines(dir.read("ORDER1.LOG")).size(), 33u) << "the order is in the log";
    const std::string added = field(" 159.95") + field(" 14.5") + field(" 174.45");
    EXPECT_EQ(dir.read("DAY.DAT"), added);
    EXPECT_EQ(dir.read("MONTH.DAT"), added);
    EXPECT_EQ(dir.read("YEAR.DAT"), huge) << "no field of it is changed";
    // The whole file is compared, so this must be the only entry in it.
    EXPECT_EQ(dir.read("KESTREL.ERR"),
              "The Souk YEAR.DAT not updated: its shipping total 1000000003.5 needs more than 10 characters; "
              "order 0116891405 is in ORDER1.LOG ON 01-16-1989 AT 14:05\r\n");
    EXPECT_NE(shown().find("Your Order Number is: 0116891405"), std::string::npos);
    EXPECT_EQ(D.CARTNEXT, 1);
}

// Ten cents has no exact binary form, so a sum kept in floating point could drift over ten
// thousand additions. The exact result is 1000, written without decimals. The empty shipping
// charge counts as zero.
TEST_F(Orders, TenThousandOrdersOfTenCentsMakeAThousand) {
    D.SUBTOTAL_TEXT = "    .10";
    D.SHIPCHARGE = "";
    D.TOTAL = "    .10";
    for (int i = 0; i < 10000; ++i) {
        set_cart({Teapot});
        (void)!::write(s.caller_fd(), "\r", 1);  // the key for the closing pause
        // -1 means that the block came back by itself instead of ending the program.
        ASSERT_EQ(s.run_block([] { souk::place_order(); }), -1) << i;
        // Takes the output away after each round, so that it does not pile up over ten thousand
        // orders.
        s.take_output();
    }
    for (const char* name : {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"})
        EXPECT_EQ(dir.read(name), field(" 1000") + field(" 0") + field(" 1000")) << name;
}

// Lets a foreign lock go once the saving door has waited this long (looked at
// each time the door is about to sleep), noting what the door had written by
// then; hang_up_fd, when set, hangs the caller up at the same moment.
class ReleaseAfter {
public:
    // The time counts from the making of this object, so make it just before the save. The hook
    // holds a pointer to the object and is added last, when the other members are set; the
    // destructor takes it off again. Declare it after the lock it refers to, so that it goes
    // first.
    ReleaseAfter(double seconds, ForeignLock& lock, Session& s, int hang_up_fd = -1)
        : at_(s.clock().now() + seconds), lock_(lock), clock_(s.clock()), hang_up_fd_(hang_up_fd),
          hook_(kestrel::platform::add_before_wait_hook([this] { check(); })) {}
    ~ReleaseAfter() { kestrel::platform::remove_before_wait_hook(hook_); }

    bool released = false;
    double released_at = -1;
    double saved_at = -1;  // the door's first sleep with the order log written
    bool log_written = false;
    std::string day_seen;

private:
    // Runs before each wait of the door. The first run at or after at_ takes the notes and lets
    // the lock go; later runs only look for the order log, until saved_at is set.
    void check() {
        if (released && saved_at < 0 && ::access("ORDER1.LOG", F_OK) == 0) saved_at = clock_.now();
        if (released || clock_.now() < at_) return;
        released = true;
        released_at = clock_.now();
        log_written = ::access("ORDER1.LOG", F_OK) == 0;
        // DAY.DAT is read while the foreign lock is still held, so day_seen is what the door had
        // written up to then. A missing file gives an empty text.
        std::FILE* f = std::fopen("DAY.DAT", "rb");
        char buf[64] = {};
        std::size_t n = f ? std::fread(buf, 1, sizeof buf, f) : 0;
        if (f) std::fclose(f);
        day_seen.assign(buf, n);
        lock_.release();
        // A shutdown, not a close: the caller's end is gone for the door, but the descriptor stays
        // open for the session that owns it.
        if (hang_up_fd_ >= 0) ::shutdown(hang_up_fd_, SHUT_RDWR);
    }

    double at_;
    ForeignLock& lock_;
    kestrel::platform::ManualClock& clock_;
    int hang_up_fd_;
    int hook_;
};

// DAY.DAT and YEAR.DAT are free and only MONTH.DAT is busy. A save that locked and wrote one file
// after the other would have changed DAY.DAT by the time of the look.
TEST_F(Orders, ALockedTotalsFileIsWaitedForBeforeAnyTotalChanges) {
    const std::string before = field(" 100") + field(" 10") + field(" 110");
    write_totals(before);
    ForeignLock month("MONTH.DAT");
    ReleaseAfter seen(2.0, month, s);
    EXPECT_EQ(run(souk::place_order, press()), Go::Options);
    ASSERT_TRUE(seen.released);
    EXPECT_TRUE(seen.log_written) << "the record is on disk before the wait";
    EXPECT_EQ(seen.day_seen, before) << "DAY.DAT is not updated while MONTH.DAT is busy";
    for (const char* name : {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"})
        EXPECT_EQ(dir.read(name), field(" 159.95") + field(" 14.5") + field(" 174.45")) << name;
    EXPECT_EQ(log_lines(dir.read("ORDER1.LOG")).size(), 33u);
}

TEST_F(Orders, AFreedLockIsTakenByTheNextLook) {
    write_totals(field(" 100") + field(" 10") + field(" 110"));
    ForeignLock year("YEAR.DAT");
    ReleaseAfter release(3.0, year, s);
    EXPECT_EQ(run(souk::place_order, press()), Go::Options);
    ASSERT_TRUE(release.released);
    // saved_at starts at -1, so this also fails when the save was not seen at all.
    ASSERT_GE(release.saved_at, release.released_at);
    // The small addition allows for rounding in the difference of two clock readings.
    EXPECT_LE(release.saved_at - release.released_at, kestrel::channels::LockWaitSlice + 1e-9);
    EXPECT_EQ(log_lines(dir.read("ORDER1.LOG")).size(), 33u);
}

// The lock is held to the end of the test, so the wait runs out and the program ends with a
// failure. The limit is 50 * 0.3 = 15 seconds by the test's clock.
TEST_F(Orders, ALockThatStaysBusyLeavesNothingSaved) {
    const std::string before = field(" 100") + field(" 10") + field(" 110");
    write_totals(before);
    ForeignLock year("YEAR.DAT");
    int status = run_to_end([] { souk::place_order(); }, {});
    EXPECT_EQ(status, kestrel::exit_status::Failure);
    EXPECT_GE(s.elapsed(), 15.0) << "as long as fifty retries 0.3 s apart";
    EXPECT_LT(s.elapsed(), 15.0 + 0.001);
    // The record goes into the log before the wait, so its absence here means that the save took
    // it out again, and the file with it.
    EXPECT_FALSE(dir.exists("ORDER1.LOG"));
    for (const char* name : {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"}) EXPECT_EQ(dir.read(name), before) << name;
    std::string text = shown();
    EXPECT_EQ(text.find("...........\r\n"), std::string::npos) << "no progress dots";
    EXPECT_EQ(text.find("Your Order Number"), std::string::npos);
    EXPECT_EQ(D.CARTNEXT, 4) << "the cart is kept";
}

// A save that ends while it waits for a totals file (the wait runs out, or
// the sysop sends the caller back) takes its record out of the log again.
struct EndedWait {
    const char* name;
    // Whether the log holds an earlier record. With one, the log must go back to that text;
    // without one, the file must be gone.
    bool log_before;
    // True when F8 ends the wait after a second, false when the wait runs out.
    bool sysop_ends;
};

class SaveEndedInTheLockWait : public Orders, public testing::WithParamInterface<EndedWait> {};

TEST_P(SaveEndedInTheLockWait, TakesItsRecordBack) {
    const EndedWait& c = GetParam();
    const std::string totals = field(" 100") + field(" 10") + field(" 110");
    std::string earlier;  // a whole record of no items
    for (int line = 1; line <= 24; ++line) earlier += (line == 21 ? std::string(" 0") : "EARLIER") + "\r\n";
    write_totals(totals);
    if (c.log_before) {
        dir.write("ORDER1.LOG", earlier);
        ASSERT_EQ(::chmod("ORDER1.LOG", 0600), 0);
    }
    ForeignLock day("DAY.DAT");
    bool pressed = false;
    // Presses F8 once, at the first wait after a second has passed, when the save is held up by
    // the lock on DAY.DAT. The flag is set before the key is sent, so later waits do not send it
    // again.
    const int hook = kestrel::platform::add_before_wait_hook([&] {
        if (!c.sysop_ends || pressed || s.elapsed() < 1.0) return;
        pressed = true;
        kestrel::detail::push_local_key(kestrel::platform::extended_key(kestrel::platform::scan::F8));
    });
    const int status = run_to_end([] { souk::place_order(); }, {});
    kestrel::platform::remove_before_wait_hook(hook);
    EXPECT_NE(status, -1);
    // Shows that the key was really sent in the cases that need it; otherwise the save might have
    // ended for another reason.
    EXPECT_EQ(pressed, c.sysop_ends);
    if (c.log_before) {
        EXPECT_EQ(dir.read("ORDER1.LOG"), earlier);
    } else {
        EXPECT_FALSE(dir.exists("ORDER1.LOG"));
    }
    for (const char* name : {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"}) EXPECT_EQ(dir.read(name), totals) << name;
}

INSTANTIATE_TEST_SUITE_P(Table, SaveEndedInTheLockWait,
                         testing::Values(EndedWait{"busy for good after an earlier order", true, false},
                                         EndedWait{"sysop's F8 with no log yet", false, true},
                                         EndedWait{"sysop's F8 after an earlier order", true, true}),
                         testsupport::case_name<EndedWait>);

TEST_F(Orders, AnUnwritableLogLeavesTheTotalsAlone) {
    const std::string before = field(" 100") + field(" 10") + field(" 110");
    write_totals(before);
    // A directory of the log's name cannot be opened for writing, not even by root, whom
    // permission bits would not stop.
    ASSERT_EQ(::mkdir("ORDER1.LOG", 0755), 0);
    EXPECT_EQ(run_to_end([] { souk::place_order(); }, {}), kestrel::exit_status::Failure);
    for (const char* name : {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"}) EXPECT_EQ(dir.read(name), before) << name;
}

TEST_F(Orders, AFailedSaveNamesItsOrderButNoCardDataInTheLog) {
    // This handler is what puts the order number into the failure entry.
    kestrel::set_door_failure_handler(souk::door_failure);
    ASSERT_EQ(::mkdir("ORDER1.LOG", 0755), 0);
    EXPECT_EQ(run_to_end([] { souk::place_order(); }, {}), kestrel::exit_status::Failure);
    const std::string log = dir.read("KESTREL.ERR");
    EXPECT_NE(log.find("order 0116891405 was being saved: error 75 in line"), std::string::npos) << log;
    // The card number begins with 4111, so these digits would show if it got into the entry.
    EXPECT_EQ(log.find("4111"), std::string::npos) << log;
    // The mark of a save under way must be gone after the failure, or a later failure could be put
    // down to this order.
    EXPECT_TRUE(D.SAVING.empty());
}

// The caller is lost 0.3 seconds into the wait for DAY.DAT, at the same moment as the lock comes
// free. The save must still run through to the log and the three totals, and only then may the
// lost caller end the program.
TEST_F(Orders, AHangUpBeforeTheDotsStillSavesTheWholeOrder) {
    write_totals(field(" 100") + field(" 10") + field(" 110"));
    ForeignLock day("DAY.DAT");
    ReleaseAfter release(0.3, day, s, s.caller_fd());
    int status = run_to_end([] { souk::place_order(); }, {});
    EXPECT_NE(status, -1) << "the lost caller ends the program";
    EXPECT_EQ(log_lines(dir.read("ORDER1.LOG")).size(), 33u);
    for (const char* name : {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"})
        EXPECT_EQ(dir.read(name), field(" 159.95") + field(" 14.5") + field(" 174.45")) << name;
}

}  // namespace
