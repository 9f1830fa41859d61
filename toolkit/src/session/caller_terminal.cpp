// The caller's terminal, found out before the first screen: its character
// set (the setting, BBSDEV.DRP, or the terminal's own answer) and its
// window's size (telnet size reports, BBSDEV.DRP or the terminal's answer).
#include <algorithm>
#include <string>
#include <vector>

#include "core/failure_sites.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/cursor_report.h"
#include "platform/wait.h"
#include "session/door_options.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "terminal/terminal_internal.h"

namespace kestrel {
namespace detail {

namespace {

// How long start-up waits in all for the answers to its questions.
constexpr double AnswerTime = 1.0;

// Where the cursor is, then after one UTF-8 character (a with circumflex:
// one column on a UTF-8 terminal, two on one of single bytes), then in the
// far corner (the window's size); then the cursor goes back and what was
// drawn is erased, with no answer needed.
const std::string ProbeQuestions =
    "\x1b[s\x1b[6n"
    "\xC3\xA2\x1b[6n"
    "\x1b[999;999H\x1b[6n"
    "\x1b[u\x1b[K";
constexpr std::size_t ProbeAnswers = 3;

enum class Choice { Auto, Cp437, Utf8 };

struct ChoiceRow {
    const char* name;
    Choice choice;
};

constexpr ChoiceRow choice_table[] = {{"auto", Choice::Auto}, {"cp437", Choice::Cp437}, {"utf8", Choice::Utf8}};

// How the charset was set: the command line's --charset or KESTREL_CHARSET.
std::string choice_source() { return option_value("charset").empty() ? "KESTREL_CHARSET" : "--charset"; }

// --charset, else KESTREL_CHARSET, else auto.
Choice charset_choice() {
    std::string text = setting("KESTREL_CHARSET");
    TRUN(text);
    if (text.empty()) return Choice::Auto;
    LCONV(text);
    for (const ChoiceRow& row : choice_table)
        if (text == row.name) return row.choice;
    if (auto named = platform::read_charset(text))
        return *named == platform::Charset::Utf8 ? Choice::Utf8 : Choice::Cp437;
    startup_stop({choice_source() + " " + text + ": not a character set (cp437, utf8 or auto). See DOCS"});
}

struct Answers {
    std::vector<platform::CursorPosition> reports;
    std::string keys;  // what the caller typed meanwhile
};

// Sends the questions and waits, asleep, until every answer is in or the
// time is up; the answers are taken out of the caller's bytes.
Answers ask(const std::string& questions, std::size_t answers_wanted) {
    auto& l = line();
    Answers got;
    platform::CursorReports scanner;
    platform::TelnetCodec* telnet = l.telnet();
    auto settled = [&] { return got.reports.size() >= answers_wanted && (!telnet || telnet->size_settled()); };
    if (!questions.empty()) l.write(questions);
    const double deadline = platform::clock().now() + AnswerTime;
    std::string chunk;
    for (;;) {
        chunk.clear();
        l.take_input(chunk, platform::SerialLine::MaxBuffered);
        scanner.feed(chunk, got.keys, got.reports);
        if (settled() || l.lost() || platform::clock().now() >= deadline) break;
        if (l.pending_output() > 0 && !l.flush().ok()) break;
        if (l.input_held()) continue;
        std::vector<pollfd> fds{pollfd{l.input_fd(), POLLIN, 0}};
        platform::wait_for(fds, deadline);
        l.waited(fds[0].revents);
    }
    // The start of an answer cut off by the time goes with the keys, where
    // the input's escape filter takes it and its rest.
    got.keys += scanner.pending();
    return got;
}

platform::Charset from_answers(const Answers& got, std::string& how) {
    if (got.reports.size() < 2) {
        how = "no answer from the terminal";
        return platform::Charset::Cp437;
    }
    const auto& before = got.reports[0];
    const auto& after = got.reports[1];
    const bool one_column = after.row == before.row && after.column == before.column + 1;
    how = "the terminal's answer";
    return one_column ? platform::Charset::Utf8 : platform::Charset::Cp437;
}

}  // namespace

void ask_caller_terminal() {
    const Choice choice = charset_choice();
    if (SB.LOCAL == 1 || !line().is_open()) return;
    platform::Charset charset = platform::Charset::Cp437;
    std::string how;
    bool probe = false;
    switch (choice) {
    case Choice::Cp437:
    case Choice::Utf8:
        charset = choice == Choice::Utf8 ? platform::Charset::Utf8 : platform::Charset::Cp437;
        how = choice_source();
        break;
    case Choice::Auto:
        if (session_state.DROPCHARSETSET) {
            charset = session_state.DROPCHARSET;
            how = "BBSDEV.DRP";
        } else if (SB.ANSI == 1) {
            probe = true;
        } else {
            how = "a caller without ANSI";
        }
        break;
    }
    Answers got = ask(probe ? ProbeQuestions : "", probe ? ProbeAnswers : 0);
    if (probe) {
        charset = from_answers(got, how);
        if (got.reports.size() >= ProbeAnswers) {
            set_caller_window(got.reports[2].column, got.reports[2].row);
        }
    }
    set_caller_charset(charset);
    session_state.CHARSETFROM = how;
    if (got.keys.empty()) return;
    // Keys typed meanwhile came before the line knew its character set.
    if (charset == platform::Charset::Utf8) {
        platform::Utf8Decoder decoder;
        std::string keys;
        decoder.decode(got.keys, keys);
        got.keys.swap(keys);
    }
    line().put_back(got.keys);
}

}  // namespace detail

void QCALLERTERM(int16_t& columns, int16_t& rows, std::string& charset) {
    const detail::CallerSize size = detail::caller_size();
    columns = size.columns;
    rows = size.rows;
    charset = platform::charset_name(detail::terminal_state.CHARSET);
}

void QUSERKEY(std::string& key) { key = detail::session_state.USERKEY; }

}  // namespace kestrel
