// RUN_BATCH: a door's batch file run on the caller's line.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/failure_sites.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/batch.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/line_relay.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_internal.h"
#include "transfer/transfer_console.h"
#include "transfer/transfer_dir.h"

namespace kestrel {
using detail::supervision_state;

namespace {

// After the program, the line must be quiet this long (at most Settle*Most)
// before the door writes again: the caller's program has its last word.
constexpr double SettleQuiet = 0.5;
constexpr double SettleMost = 3.0;

// The transfer programs a door's batch files name, with the setting that
// names the command to run for each and the command used without it.
struct TransferProgram {
    const char* name;
    const char* setting;
    const char* fallback;  // a program beside the door or on PATH; nullptr: none
};

constexpr TransferProgram transfer_programs[] = {
    {"DSZ", "KESTREL_DSZ", "kestrel-dsz"},
    {"LYNX", "KESTREL_LYNX", nullptr},
};

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

std::vector<std::string> program_for(const std::string& name) {
    std::string key = name;
    UCONV(key);
    for (const auto& p : transfer_programs) {
        if (key != p.name) continue;
        const char* set = std::getenv(p.setting);
        if (set && *set) return words_of(set);
        if (!p.fallback) return {};
        std::string beside = platform::own_directory() + "/" + p.fallback;
        if (platform::is_executable(beside)) return {beside};
        return {p.fallback};
    }
    return {name};
}

// Input waiting on the line belongs to neither the door nor the program.
void drop_line_input() {
    auto& l = detail::line();
    while (l.has_input()) l.read_byte();
}

// Whatever stands under name in the door's directory goes, unless it is a
// directory; false when something is left.
bool clear_name(const std::string& name) {
    const platform::Result<platform::FileInfo> st = platform::link_info(name);
    if (!st.ok()) return true;
    return !st->directory() && platform::remove_file(name).ok();
}

// The batch file as the sysop sees it while it runs: a new file of the
// door's (0600), never read back, removed afterwards.
class BatchRecord {
public:
    BatchRecord(const std::string& name, const std::vector<std::string>& lines) : name_(name) {
        clear_name(name);
        platform::OpenOptions fresh;
        fresh.access = platform::OpenOptions::Access::Write;
        fresh.create = true;
        fresh.exclusive = true;
        fresh.follow_links = false;
        fresh.perms = 0600;
        platform::Result<platform::File> made = platform::open_file(name, fresh);
        if (!made.ok()) raise_failure(fail::IllegalFunctionCall, name + ": " + std::strerror(made.error().number));
        file_ = std::move(*made);
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        platform::Status written = file_.set_mode(0600);
        if (written.ok()) written = file_.write_all(text);
        if (!written.ok()) {
            std::string why = std::strerror(written.error().number);
            remove();
            raise_failure(fail::IllegalFunctionCall, name + ": " + why);
        }
    }
    ~BatchRecord() { remove(); }
    BatchRecord(const BatchRecord&) = delete;
    BatchRecord& operator=(const BatchRecord&) = delete;

private:
    // Only the file it made: another under its name stays.
    void remove() {
        if (!file_.is_open()) return;
        const platform::FileInfo& made = file_.info_when_opened();
        platform::remove_if_same(name_.c_str(), made.device, made.inode);
        file_.close();
    }

    std::string name_;
    platform::File file_;
};

// The program line of the batch, for the console.
std::string command_of(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto words = words_of(*it);
        if (words.empty()) continue;
        std::string verb = words[0];
        UCONV(verb);
        if (verb != "ECHO" && verb != "@ECHO" && verb != "REM" && verb != "IF" && verb != "DEL") return *it;
    }
    return lines.empty() ? std::string() : lines.back();
}

// The clock reading at which the caller's time is up: the time-limit check
// ends the session once less than this is left.
constexpr double TimeUpBelow = 61;

double time_up_at() {
    detail::forget_shown_clock();
    TIME_R();
    return platform::clock().now() + (supervision_state.SECLEFT - TimeUpBelow) + 0.01;
}

// A ceiling the system holds a receiving program to, far above the door's
// own limit, in case the door cannot stop it in time.
long long hard_limit(long long limit) { return limit > 0 ? limit * 16 + (1 << 20) : 0; }

std::string outcome_text(const platform::BatchResult& r, bool signalled, const BatchFiles& files) {
    using platform::RelayEnd;
    std::string counts = " (" + std::to_string(r.from_caller) + " bytes from the caller, " +
                         std::to_string(r.to_caller) + " to the caller)";
    switch (r.end) {
    case RelayEnd::NotStarted: return "Transfer not started: " + r.program + " cannot be run";
    case RelayEnd::CallerGone:
        return signalled ? "Transfer stopped: the door was told to end" : "Transfer stopped: the caller hung up";
    case RelayEnd::TimeUp: return "Transfer stopped: the caller's time is up" + counts;
    case RelayEnd::Stopped:
        return "Transfer stopped: " + files.receive + " passed " + std::to_string(files.receive_limit) + " bytes" +
               counts;
    case RelayEnd::Exited: break;
    }
    if (r.status == 0) return "Transfer ended: completed" + counts;
    std::string text = "Transfer ended: failed, exit status " + std::to_string(r.status);
    if (r.from_caller == 0) text += ", the caller never started";
    return text + counts;
}

// How the batch's programs run: in the transfer directory, on the caller's
// line, until the caller's time is up or the received file passes its limit.
platform::BatchContext batch_context(platform::SerialLine& l, detail::TransferDir& dir,
                                     detail::TransferConsole& console, const BatchFiles& files) {
    platform::BatchContext ctx;
    ctx.dir_fd = dir.fd();
    ctx.program = program_for;
    std::string received_name = files.receive.substr(files.receive.rfind('/') + 1);
    ctx.argument = [&dir, &console, &files, received_name](std::string& word) {
        if (!received_name.empty() && strcasecmp(word.c_str(), received_name.c_str()) == 0) return;
        std::string named = word;
        std::string why = dir.provide(word, files.private_files);
        if (!why.empty()) console.note(named + " is not sent: " + why);
    };
    platform::RelayRun& relay = ctx.relay;
    relay.line = &l;
    relay.deadline = time_up_at();
    relay.caller_gone = [] { return detail::hangup_signalled(); };
    if (files.receive_limit > 0) {
        relay.watch_fd = dir.watch_fd();
        relay.stop = [&dir, &files] { return dir.over(files.receive_limit); };
        relay.spawn.file_limit = hard_limit(files.receive_limit);
    }
    relay.report = [&console](const std::string& report) { console.progress(report); };
    return ctx;
}

// The outcome on the console, then the line left quiet for the door.
void settle_after(platform::SerialLine& l, const platform::BatchResult& result, detail::TransferConsole& console,
                  const BatchFiles& files) {
    console.outcome(outcome_text(result, detail::hangup_signalled(), files),
                    result.end == platform::RelayEnd::Exited && result.status == 0);
    if (result.end == platform::RelayEnd::CallerGone) {
        l.mark_lost();
        CHK_CARR();
    }
    platform::Settled settled = platform::settle(l, SettleQuiet, SettleMost);
    if (settled.line_dead) {
        l.mark_lost();
        CHK_CARR();
    }
    // A caller busy with a transfer was not idle.
    detail::note_caller_activity();
}

// The received file moved out of the transfer directory, if it is fit to keep.
void take_received(detail::TransferDir& dir, detail::TransferConsole& console, const BatchFiles& files, BatchRun& run) {
    std::string why;
    switch (dir.take(files.receive, files.receive_limit, why)) {
    case detail::TransferDir::Taken::Kept: run.received = true; break;
    case detail::TransferDir::Taken::TooLarge:
        run.too_large = true;
        console.note(files.receive + " is larger than " + std::to_string(files.receive_limit) + " bytes");
        break;
    case detail::TransferDir::Taken::Refused: console.note(files.receive + " is not kept: " + why); break;
    case detail::TransferDir::Taken::Missing: console.note(files.receive + " did not arrive"); break;
    }
}

}  // namespace

BatchRun RUN_BATCH(const std::string& batch_file, const std::vector<std::string>& lines, const BatchFiles& files) {
    auto& l = detail::line();
    if (!l.is_open()) raise_failure(fail::IllegalFunctionCall, "no caller line for " + batch_file);
    detail::caller_flush(detail::Site::OutPut, detail::loc::OutPut);
    drop_line_input();

    BatchRecord record(batch_file, lines);
    detail::TransferDir dir;
    // An older received file must not pass for this transfer's.
    if (!files.receive.empty() && !clear_name(files.receive))
        raise_failure(fail::IllegalFunctionCall, files.receive + ": cannot be replaced");
    detail::TransferConsole console(files.label, command_of(lines));

    const platform::BatchContext ctx = batch_context(l, dir, console, files);
    platform::BatchResult result;
    {
        platform::TransferMode mode(l);
        result = platform::run_batch(lines, ctx);
    }
    settle_after(l, result, console, files);

    BatchRun run;
    run.status = result.status;
    run.too_large = result.end == platform::RelayEnd::Stopped;
    if (!files.receive.empty() && !run.too_large) take_received(dir, console, files, run);
    if (result.end == platform::RelayEnd::TimeUp) {
        detail::forget_shown_clock();
        CHK_TIME();
    }
    if (!result.started) raise_failure(fail::IllegalFunctionCall, "cannot start " + result.program);
    return run;
}

}  // namespace kestrel
