// Fifty door processes save an order into the same totals files at the same
// moment: every amount must arrive, and every order log must read back record
// by record. Prints the wall time and the slowest save.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "checkout_fixture.h"
#include "platform/clock.h"
#include "platform/wait.h"

using namespace checkout_test;
using kestrel::SB;

namespace {

constexpr int Processes = 50;
constexpr int Nodes = 10;  // five processes append to each node's log

// Sent from child to parent through a pipe as raw bytes, so it must hold plain values only, no
// strings or pointers. It is also far smaller than what a pipe writes in one piece, so reports
// from several children do not mix.
struct Report {
    int index;
    int status;
    double seconds;
};

std::string caller_name(int i) { return "CALLER " + std::to_string(i); }
// Differs for each process and has a fraction, so a lost or doubled amount shows in the sums.
kestrel::Decimal subtotal_of(int i) { return kestrel::Decimal::whole(i) + testsupport::dec("0.5"); }
const kestrel::Decimal Shipping = testsupport::dec("2.25");

// One door process: a caller on node i % Nodes + 1 saves an order of
// 1 + i % 3 items, on the real clock so that lock waits really wait.
Report save_one(int i) {
    testsupport::Session s;
    kestrel::platform::set_clock(nullptr);
    kestrel::platform::set_waiter(nullptr);
    s.begin_terminal();
    // A lock held by another process reaches the door as a failure; the handler set here decides
    // what happens then.
    kestrel::set_door_failure_handler(retry_locks);
    D = souk::Door{};
    SB.NODE = std::to_string(i % Nodes + 1);
    SB.FULLNAME = caller_name(i);
    const int n = 1 + i % 3;
    for (int k = 0; k < n; ++k)
        D.CART[static_cast<std::size_t>(k)] = {"N" + std::to_string(k), "ITEM " + std::to_string(k), "1", "1"};
    // One past the last filled slot, counted from 1: two items give 3.
    D.CARTNEXT = static_cast<int16_t>(n + 1);
    D.PAYCODE = "MAIL-IN";
    D.SUBTOTAL_TEXT = kestrel::amount_text(subtotal_of(i));
    D.SHIPCHARGE = kestrel::amount_text(Shipping);
    D.TOTAL = kestrel::amount_text(subtotal_of(i) + Shipping);
    (void)!::write(s.caller_fd(), "\r", 1);  // the key for the closing pause
    // The clock starts after the setup, so the time covers the save and its waits for locks alone.
    auto start = std::chrono::steady_clock::now();
    int status = s.run_block([] { souk::place_order(); });
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // A save counts as good when the block returned normally and the cart is empty again, with
    // CARTNEXT back at 1. The result is also the exit status of the child.
    return Report{i, status == -1 && D.CARTNEXT == 1 ? 0 : 1, took.count()};
}

// Splits at CR LF. After the loop, from stands behind the last line end, so any rest without one
// makes the check fail.
std::vector<std::string> lines_of(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (auto at = content.find("\r\n"); at != std::string::npos; at = content.find("\r\n", from)) {
        lines.push_back(content.substr(from, at - from));
        from = at + 2;
    }
    EXPECT_EQ(from, content.size()) << "a log ends with a whole line";
    return lines;
}

TEST(TotalsStress, FiftyProcessesSavingAtOnceLoseNoAmount) {
    testsupport::ScratchDir dir;
    // Nothing is written to the gate. A read on it blocks until all write ends are closed, which
    // is why each child closes its own copy first; the parent's close then releases them together.
    int gate[2], reports[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(reports), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < Processes; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            ::close(reports[0]);
            char c;
            (void)!::read(gate[0], &c, 1);  // all start when the gate closes
            Report r = save_one(i);
            (void)!::write(reports[1], &r, sizeof r);
            ::_exit(r.status);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(reports[1]);
    auto start = std::chrono::steady_clock::now();
    ::close(gate[1]);
    std::vector<Report> done;
    // Reading ends when the last child has closed its end of the pipe, for which the parent had to
    // close its own as well.
    Report r{};
    while (::read(reports[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) done.push_back(r);
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid;
    }
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    ::close(reports[0]);
    ASSERT_EQ(done.size(), static_cast<std::size_t>(Processes));

    double slowest = 0;
    for (const Report& x : done) slowest = std::max(slowest, x.seconds);
    std::printf("[ stress   ] %d saves: wall %.3f s, slowest save %.3f s\n", Processes, wall.count(), slowest);

    // The sums to expect: 0 to 49 make 1225, and fifty halves bring the merchandise to 1250;
    // shipping is 50 times 2.25, or 112.50; the total is 1362.50.
    kestrel::Decimal merchandise, total;
    for (int i = 0; i < Processes; ++i) {
        merchandise += subtotal_of(i);
        total += subtotal_of(i) + Shipping;
    }
    std::string expected;
    for (kestrel::Decimal v : {merchandise, Shipping * Processes, total}) {
        std::string f = kestrel::plain_decimal(v);
        // Each amount fills a field of ten characters, padded with blanks on the right, so a
        // totals file is 30 characters long. The files start out absent, so all three end up the
        // same.
        f.resize(10, ' ');
        expected += f;
    }
    for (const char* name : {"DAY.DAT", "MONTH.DAT", "YEAR.DAT"}) EXPECT_EQ(dir.read(name), expected) << name;

    std::set<int> saved;
    for (int node = 1; node <= Nodes; ++node) {
        SCOPED_TRACE("node " + std::to_string(node));
        auto lines = lines_of(dir.read("ORDER" + std::to_string(node) + ".LOG"));
        std::size_t at = 0;
        // Walks the log record by record. A record has 24 lines and three more for each item, with
        // the item count at offset 20 and the total last: for i = 1 there are 2 items, 30 lines,
        // and the total at offset 29. Records mixed by two processes would put some other line
        // where a name is due.
        while (at < lines.size()) {
            // Must come before the item count is read, since that lies 20 lines further on.
            ASSERT_GE(lines.size() - at, 24u) << "a record at line " << at + 1 << " is cut short";
            const std::string& name = lines[at];
            ASSERT_EQ(name.rfind("CALLER ", 0), 0u) << "line " << at + 1 << " starts no record";
            int i = std::stoi(name.substr(7));
            EXPECT_EQ(i % Nodes + 1, node);
            auto n = static_cast<std::size_t>(kestrel::numeric_value(lines[at + 20]));
            EXPECT_EQ(n, static_cast<std::size_t>(1 + i % 3));
            ASSERT_LE(at + 24 + 3 * n, lines.size());
            EXPECT_EQ(lines[at + 23 + 3 * n], kestrel::amount_text(subtotal_of(i) + Shipping));
            EXPECT_TRUE(saved.insert(i).second) << "saved twice: " << i;
            at += 24 + 3 * n;
        }
    }
    // Together with the check for doubles, this shows that no order is lost from the logs.
    EXPECT_EQ(saved.size(), static_cast<std::size_t>(Processes));
}

}  // namespace
