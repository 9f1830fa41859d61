/*
 * Shows one transfer on the local console while SB.DISPLAY is 1. The constructor, note() and
 * outcome() write whole lines through line(), which puts SB.FORE back afterwards; progress()
 * rewrites the cursor's row instead. Reports are remembered even when they are not drawn, so
 * outcome() can still print one.
 */
#include "transfer/transfer_console.h"

#include "core/state.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"

namespace kestrel::detail {

namespace {

// Reports come many times a second; the row is written at most this often.
constexpr double ProgressInterval = 0.2;
constexpr std::size_t Width = 79;

// The unsigned cast keeps bytes from 128 up, which a signed char would make negative and drop.
std::string printable(const std::string& text) {
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 32 && c != 127 && out.size() < Width) out += c;
    return out;
}

}  // namespace

TransferConsole::TransferConsole(const std::string& label, const std::string& command) {
    line(label.empty() ? command : label + ": " + command, 6);
}

void TransferConsole::line(const std::string& text, int16_t fore) {
    if (SB.DISPLAY != 1) return;
    int16_t saved_fore = SB.FORE;
    detail::invalidate_colours();
    put_console_text(printable(text), pending_presentation(fore), LineEnd::CrLf);
    // The caller never saw these colours: the next line sends its own.
    detail::invalidate_colours();
    SB.FORE = saved_fore;
}

void TransferConsole::note(const std::string& text) { line(text, 3); }

void TransferConsole::progress(const std::string& report) {
    latest_ = printable(report);
    if (latest_.find_first_of("0123456789") != std::string::npos) figures_ = latest_;
    double now = platform::clock().now();
    // After a write at 10.0, a report at 10.1 is held back and a differing one at 10.25 is drawn.
    if (SB.DISPLAY != 1 || latest_ == shown_ || now - shown_at_ < ProgressInterval) return;
    shown_ = latest_;
    shown_at_ = now;
    GETCURSOR();
    // Padding to Width wipes the tail of a longer earlier report; the subtraction cannot wrap
    // because printable() stops at Width.
    status_write(terminal_state.CURROW, 1, shown_ + std::string(Width - shown_.size(), ' '), "\x1b[0;37;40m");
}

void TransferConsole::outcome(const std::string& text, bool good) {
    // A closing "Done" does not displace an earlier "512 bytes".
    const std::string& last = figures_.empty() ? latest_ : figures_;
    if (!last.empty()) line(last, 7);
    line(text, good ? 2 : 1);
}

}  // namespace kestrel::detail
