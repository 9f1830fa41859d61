#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/failure_sites.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"
#include "util/channel_lines.h"

namespace kestrel {
using detail::terminal_state;

namespace {

constexpr int16_t StatusAttribute = 112;
constexpr std::size_t BatchBytes = 65536;
const std::string EraseScreen = "\x1b[2J";

// "WELCOME" -> "WELCOMEG", "MENU.ANS" -> "MENUG.ANS"; the directory part of a
// path is left alone. A name starting with "." has no variant.
std::string graphics_variant(const std::string& name) {
    auto slash = name.rfind('/');
    std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    auto dot = name.find('.', base);
    if (dot == base) return {};
    if (dot == std::string::npos) return name + "G";
    return name.substr(0, dot) + "G" + name.substr(dot);
}

// True when text has a byte below 32, as ESC and form feed are: the plain
// lines of a file have none and need no closer look. With SSE2 sixteen bytes
// at a time, the last sixteen overlapping the ones before.
bool has_low_byte(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t n = text.size();
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i highest = _mm_set1_epi8(31);
        auto low_in = [&](std::size_t at) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, highest), x)) != 0;
        };
        for (std::size_t i = 0; i + 16 < n; i += 16)
            if (low_in(i)) return true;
        return low_in(n - 16);
    }
#endif
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] < 32) return true;
    return false;
}

class Display {
public:
    explicit Display(std::string path) : path_(std::move(path)) {}

    void run() {
        SB.ERRMODE = errmode::Off;
        SB.OUTLINE.clear();
        detail::tk_step(detail::Site::Other, detail::loc::ReadTxt,
                        [&] { channels::open_input(channels::WorkChannel, path_, true); });
        bool have = next();
        while (have) {
            if (!has_low_byte(pending()) && joins_batch()) {
                // The usual line: its text is in the batch already.
                join_pending();
            } else {
                // Its own string, kept from line to line, so that a file
                // that erases the screen every page allocates nothing for it.
                std::string& line = line_;
                line.assign(batch_, tail_);
                batch_.resize(tail_);
                auto cls = line.find(EraseScreen);
                if (cls != std::string::npos) {
                    send_batch();
                    counter_ = 0;
                    line.erase(0, cls + EraseScreen.size());
                    CLR_SCRN();
                }
                // A form feed starts a new page: the text before it ends this
                // page, the text after it opens the next one after the pause.
                auto ff = line.find('\f');
                if (ff != std::string::npos) {
                    std::string after = line.substr(ff + 1);
                    line.erase(ff);
                    put(line);
                    ++counter_;
                    send_batch();
                    if (!after.empty()) {
                        if (!pause()) break;
                        batch_ = after;
                        continue;
                    }
                    have = next();
                    if (have && !pause()) break;
                    continue;
                }
                put(line);
            }
            ++counter_;
            take_plain_lines();
            have = next();
            if (have && counter_ >= detail::page_lines()) {
                send_batch();
                if (!pause()) break;
            }
        }
        batch_.resize(tail_);  // a line read ahead of a pause the caller ended the file at
        send_batch();
        channels::close(channels::WorkChannel);
        if (!have) finish();
    }

private:
    // The batch holds plain lines, each with its CR LF, and from tail_ the
    // line read last, not yet placed.
    std::string_view pending() const { return std::string_view(batch_).substr(tail_); }

    // A line that needs nothing of OUT.PUT but its text waits in the batch
    // and goes out with the plain lines after it. Nothing but sending the
    // batch changes what plain_line_ready() looks at, so it is asked once for
    // each batch.
    bool joins_batch() {
        if (!joins_batch_) joins_batch_ = detail::plain_line_ready();
        return joins_batch_;
    }

    // The pending line joins the batch, which first goes out when full.
    void join_pending() {
        if (tail_ >= BatchBytes) send_batch();
        if (batch_.size() - tail_ >= 80) shape_.wide = true;
        ++shape_.count;
        batch_ += "\r\n";
        tail_ = batch_.size();
    }

    // After a line that joined the batch, the plain lines that follow it in
    // the file are taken onto the batch as they are, many at once, up to the
    // page's end.
    void take_plain_lines() {
        if (!joins_batch_) return;
        for (;;) {
            const int page = detail::page_lines();
            if (counter_ >= page) return;
            if (tail_ >= BatchBytes) {
                send_batch();
                if (!joins_batch()) return;
            }
            const std::size_t n = channels::append_plain_lines(channels::WorkChannel, batch_,
                                                               static_cast<std::size_t>(page - counter_),
                                                               BatchBytes - tail_, shape_.wide);
            if (n == 0) return;
            counter_ += static_cast<int>(n);
            shape_.count += static_cast<int>(n);
            tail_ = batch_.size();
        }
    }

    void put(std::string& line) {
        if (joins_batch()) {
            if (has_low_byte(line)) shape_.controls = true;
            batch_ += line;
            join_pending();
            return;
        }
        send_batch();
        detail::put_owned_text(line, detail::pending_presentation(), detail::LineEnd::CrLf);
        watch_status_line();
    }

    // The lines before the pending one go out; the pending one stays.
    void send_batch() {
        joins_batch_ = false;
        if (tail_ == 0) return;
        detail::put_plain_lines(std::string_view(batch_).substr(0, tail_), shape_);
        shape_ = {};
        batch_.erase(0, tail_);
        tail_ = 0;
        watch_status_line();
    }

    // File content that reaches the status lines is noticed, so that they
    // are drawn again before the pause.
    void watch_status_line() {
        if (SB.DISPLAY == 1 && attribute_ == StatusAttribute) QGETATTR(25, 79, attribute_);
    }

    // The file's next line, read onto the end of the batch as its pending line.
    bool next() {
        bool more = false;
        const bool ok = detail::tk_step(detail::Site::Other, detail::loc::ReadTxt, [&] {
            batch_.resize(tail_);
            more = channels::append_line(channels::WorkChannel, batch_);
        });
        if (ok && more) return true;
        batch_.resize(tail_);
        return false;
    }

    void finish() {
        terminal_state.FILESHOW = 0;
        OUT_PUT();
        repair_status_lines();
    }

    // True when the caller wants more.
    bool pause() {
        OUT_PUT();
        counter_ = 0;
        terminal_state.FILESHOW = 0;
        repair_status_lines();
        SB.CENTER = 1;
        MORE();
        if (SB.ANSWER == "E") return false;
        terminal_state.FILESHOW = 1;
        CLR_SCRN();
        attribute_ = StatusAttribute;
        return true;
    }

    void repair_status_lines() {
        if (SB.DISPLAY != 1 || attribute_ == StatusAttribute) return;
        GETCURSOR();
        detail::show_status_lines();
        RESTORECURSOR();
        SB.ROW = 23;
        SB.COL = 1;
    }

    std::string path_;
    std::string batch_;
    std::string line_;  // a line taken out of the batch
    std::size_t tail_ = 0;
    bool joins_batch_ = false;  // plain_line_ready() said yes since the batch was last sent
    detail::LinesShape shape_;  // of the batch's lines
    int counter_ = 0;
    int16_t attribute_ = StatusAttribute;
};

}  // namespace

void READ_TXT(std::string& name) { READ_TXT(static_cast<const std::string&>(name)); }

void READ_TXT(const std::string& name) {
    terminal_state.FILESHOW = 1;
    std::string chosen;
    if (SB.ANSI == 1) {
        std::string variant = graphics_variant(name);
        if (!variant.empty() && channels::exists(variant)) chosen = variant;
    }
    if (chosen.empty() && channels::exists(name)) chosen = name;
    if (chosen.empty()) {
        SB.ERRMODE = errmode::Off;
        OUT_PUT();
        detail::put_text(name + " is missing from disk!", detail::pending_presentation(1), detail::LineEnd::CrLf);
        detail::put_text("Please notify the Sysop!", detail::pending_presentation(), detail::LineEnd::CrLf);
        terminal_state.FILESHOW = 0;
        ENTER();
        return;
    }
    channels::close(channels::WorkChannel);
    Display(chosen).run();
    terminal_state.FILESHOW = 0;
}

}  // namespace kestrel
