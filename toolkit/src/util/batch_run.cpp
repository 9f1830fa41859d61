// RUN_BATCH: a door's batch file run on the caller's line.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "exit/failures.h"
#include "io.h"
#include "kestrel/kestrel.h"
#include "platform/batch.h"
#include "platform/line_relay.h"
#include "terminal/terminal_internal.h"

namespace kestrel {

namespace {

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
        if (::access(beside.c_str(), X_OK) == 0) return {beside};
        return {p.fallback};
    }
    return {name};
}

// Input waiting on the line belongs to neither the door nor the program.
void drop_line_input() {
    auto& l = detail::line();
    while (l.has_input()) l.read_byte();
}

}  // namespace

int RUN_BATCH(const std::string& batch_file) {
    std::vector<std::string> lines;
    channels::close(channels::WorkChannel);
    channels::open_input(channels::WorkChannel, batch_file);
    try {
        while (!channels::at_end(channels::WorkChannel)) lines.push_back(channels::read_line(channels::WorkChannel));
    } catch (const Failure&) {
        channels::close(channels::WorkChannel);
        throw;
    }
    channels::close(channels::WorkChannel);

    auto& l = detail::line();
    if (!l.is_open()) raise_failure(fail::IllegalFunctionCall, "no caller line for " + batch_file);
    detail::caller_flush(detail::Site::OutPut, detail::loc::OutPut);
    drop_line_input();

    platform::BatchContext ctx;
    ctx.in_fd = l.input_fd();
    ctx.out_fd = l.output_fd();
    // A telnet line reaches the programs through the door's telnet layer.
    std::optional<platform::LineRelay> relay;
    if (l.telnet()) {
        relay.emplace(l);
        ctx.relay = &*relay;
        ctx.in_fd = ctx.out_fd = relay->program_fd();
    }
    ctx.program = program_for;
    ctx.resolve = channels::resolve;
    platform::BatchResult result = platform::run_batch(lines, ctx);
    relay.reset();
    detail::caller_flush(detail::Site::OutPut, detail::loc::OutPut);
    drop_line_input();
    if (!result.started) raise_failure(fail::IllegalFunctionCall, "cannot start " + result.program);
    return result.status;
}

}  // namespace kestrel
