#include "platform/ansi_parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrel::platform {

namespace {

constexpr uint8_t Esc = 27;
constexpr uint8_t ShiftOut = 14;  // ends a music string

// ANSI colour numbers (red = 1, blue = 4) in PC attribute order (blue = 1, red = 4).
constexpr std::array<uint8_t, 8> pc_colour = {0, 4, 2, 6, 1, 5, 3, 7};

// Keeps background, intensity and blink. colour indexes pc_colour, so it must be 0 to 7: code 31
// gives colour 1, PC value 4, and turns 0x07 into 0x04.
uint8_t with_foreground(uint8_t attr, int colour) { return static_cast<uint8_t>((attr & 0xF8) | pc_colour[colour]); }
uint8_t with_background(uint8_t attr, int colour) {
    return static_cast<uint8_t>((attr & 0x8F) | (pc_colour[colour] << 4));
}

// Swaps the foreground and background colours; intensity and blink stay.
uint8_t reversed(uint8_t attr) {
    // For example 0x1E, bright yellow on blue, becomes 0x69: bit 0x08 stays, 6 moves up and 1
    // moves down.
    return static_cast<uint8_t>((attr & 0x88) | ((attr & 0x07) << 4) | ((attr >> 4) & 0x07));
}

// One rule for the codes lo to hi, both included; apply takes the attribute built so far and
// returns the next one.
struct SgrRule {
    int lo, hi;
    uint8_t (*apply)(uint8_t attr, int code);
};

// Code 8 hides text by copying the background into the foreground and dropping intensity, so 0x1F
// becomes 0x11. Codes 39 and 49 restore only the colour; 0 alone resets everything, to 7.
constexpr SgrRule sgr_rules[] = {
    {0, 0, [](uint8_t, int) -> uint8_t { return 7; }},
    {1, 1, [](uint8_t a, int) -> uint8_t { return a | 0x08; }},
    {5, 5, [](uint8_t a, int) -> uint8_t { return a | 0x80; }},
    {7, 7, [](uint8_t a, int) { return reversed(a); }},
    {8, 8, [](uint8_t a, int) -> uint8_t { return static_cast<uint8_t>((a & 0xF0) | ((a >> 4) & 0x07)); }},
    {22, 22, [](uint8_t a, int) -> uint8_t { return a & 0xF7; }},
    {25, 25, [](uint8_t a, int) -> uint8_t { return a & 0x7F; }},
    {30, 37, [](uint8_t a, int code) { return with_foreground(a, code - 30); }},
    {39, 39, [](uint8_t a, int) { return with_foreground(a, 7); }},
    {40, 47, [](uint8_t a, int code) { return with_background(a, code - 40); }},
    {49, 49, [](uint8_t a, int) { return with_background(a, 0); }},
};

// For each SGR code below 50, the index of its rule in sgr_rules, or -1.
constexpr int SgrCodes = 50;
// Unused codes need -1 because 0 is a real index, that of the reset rule. A rule reaching past
// SgrCodes - 1 must raise SgrCodes too.
constexpr std::array<int8_t, SgrCodes> sgr_rule_of = [] {
    std::array<int8_t, SgrCodes> t{};
    t.fill(-1);
    for (std::size_t r = 0; r < std::size(sgr_rules); ++r)
        for (int code = sgr_rules[r].lo; code <= sgr_rules[r].hi; ++code)
            t[static_cast<std::size_t>(code)] = static_cast<int8_t>(r);
    return t;
}();

// Blanks the cells in reading order, both ends included and counted from 1. From (3,10) to (5,20)
// that is row 3 from column 10, all of row 4, and row 5 up to column 20.
void fill(ScreenModel& screen, int from_row, int from_col, int to_row, int to_col) {
    const uint8_t attr = screen.attribute();
    for (int row = from_row; row <= to_row; ++row) {
        const int first = row == from_row ? from_col : 1;
        const int last = row == to_row ? to_col : ScreenModel::Cols;
        for (int col = first; col <= last; ++col) screen.cell_at(row, col) = Cell{' ', attr};
    }
}

}  // namespace

struct AnsiParser::Commands {
    using Run = void (*)(AnsiParser&);
    struct Row {
        uint8_t final_byte;
        Run run;
    };

    // param_count_ may stand at MaxParams + 1, which marks surplus parameters; the array holds
    // only MaxParams.
    static int count(const AnsiParser& p) { return std::min(p.param_count_, MaxParams); }

    static void move(AnsiParser& p, int rows, int cols) {
        ScreenModel& s = p.screen_;
        s.set_cursor(s.cursor_row() + rows, s.cursor_col() + cols);
    }
    // A missing distance and an explicit 0 both move by one.
    static int distance(AnsiParser& p) { return p.param(0, 1, 1, MaxParamValue); }

    static void up(AnsiParser& p) { move(p, -distance(p), 0); }
    static void down(AnsiParser& p) { move(p, distance(p), 0); }
    static void right(AnsiParser& p) { move(p, 0, distance(p)); }
    static void left(AnsiParser& p) { move(p, 0, -distance(p)); }

    // Row comes first. In "ESC [ ;5H" the empty first parameter falls back to 1, giving row 1,
    // column 5.
    static void position(AnsiParser& p) {
        p.screen_.set_cursor(p.param(0, 1, 1, ScreenModel::Rows), p.param(1, 1, 1, ScreenModel::Cols));
    }

    static void erase_display(AnsiParser& p) {
        ScreenModel& s = p.screen_;
        const int row = s.cursor_row(), col = s.cursor_col();
        switch (p.param(0, 0, 0, 2)) {
        case 0: fill(s, row, col, ScreenModel::Rows, ScreenModel::Cols); break;
        case 1: fill(s, 1, 1, row, col); break;
        default: s.clear(s.attribute()); break;
        }
    }

    static void erase_line(AnsiParser& p) {
        ScreenModel& s = p.screen_;
        const int row = s.cursor_row(), col = s.cursor_col();
        switch (p.param(0, 0, 0, 2)) {
        case 0: s.erase_to_end_of_line(); break;
        case 1: fill(s, row, 1, row, col); break;
        default: fill(s, row, 1, row, ScreenModel::Cols); break;
        }
    }

    // Codes work from left to right on a local copy: "1;31" takes 0x07 to 0x0F and then to 0x0C.
    // An empty parameter counts as 0 and resets, and a code without a rule is skipped.
    static void attributes(AnsiParser& p) {
        uint8_t attr = p.screen_.attribute();
        const int n = std::max(count(p), 1);  // "ESC [ m" is a reset
        for (int i = 0; i < n; ++i) {
            const int code = p.param(i, 0, 0, MaxParamValue);
            const int rule = code < SgrCodes ? sgr_rule_of[static_cast<std::size_t>(code)] : -1;
            if (rule >= 0) attr = sgr_rules[rule].apply(attr, code);
        }
        p.screen_.set_attribute(attr);
    }

    static void save(AnsiParser& p) { p.screen_.save_cursor(); }
    static void restore(AnsiParser& p) { p.screen_.restore_cursor(); }

    // csi sets Ground before it dispatches, so the state chosen here survives.
    static void music(AnsiParser& p) {
        p.state_ = State::Music;
        p.music_length_ = 0;
    }

    static constexpr Row table[] = {
        {'A', up},         {'B', down},     {'C', right},         {'D', left},
        {'H', position},   {'f', position}, {'J', erase_display}, {'K', erase_line},
        {'m', attributes}, {'s', save},     {'u', restore},       {'M', music},
    };
};

namespace {

// Bytes the ground state acts on; every other byte is a character to show.
constexpr std::array<bool, 256> ground_controls = [] {
    // Keep this list in step with the cases of ground(): a control missing here would go to the
    // screen as a character in a run.
    std::array<bool, 256> t{};
    for (int b : {0, 7, 8, 9, 10, 12, 13, 27}) t[static_cast<std::size_t>(b)] = true;
    return t;
}();

// The end of the run of plain characters from p. Every control is below 32,
// so sixteen (or eight) bytes at a time are passed over while none of them
// is; in a block that has one, the first byte below 32 is found from the
// block's mask, and a low byte that is shown goes on with the next block.
const uint8_t* plain_run_end(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
    const __m128i highest_control = _mm_set1_epi8(31);
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The unsigned minimum leaves a byte unchanged just when it is at most 31. A signed
        // comparison would also take the bytes from 128 up for low ones.
        const int low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, highest_control), x));
        if (low == 0) {
            p += 16;
            continue;
        }
        p += std::countr_zero(static_cast<unsigned>(low));
        if (ground_controls[*p]) return p;
        ++p;
    }
#endif
    constexpr uint64_t ones = 0x0101010101010101ULL;
    while (end - p >= 8) {
        uint64_t x = 0;
        std::memcpy(&x, p, sizeof x);
        // Subtracting 32 sets the top bit of a low byte, and ~x discards bytes that had it
        // already. A borrow may flag a neighbour as well, but only when a low byte is present, so
        // a zero result is exact. The loop below then finds the precise place.
        if (((x - 32 * ones) & ~x & (ones << 7)) != 0) break;  // a byte below 32
        p += 8;
    }
    while (p < end && !ground_controls[*p]) ++p;
    return p;
}

}  // namespace

[[gnu::always_inline]] inline bool AnsiParser::parameter(uint8_t byte) {
    if (byte >= '0' && byte <= '9') {
        if (param_count_ == 0) param_count_ = 1;
        if (param_count_ <= MaxParams) {
            int& value = params_[param_count_ - 1];
            value = std::min((value < 0 ? 0 : value) * 10 + (byte - '0'), MaxParamValue);
        }
    } else if (byte == ';') {
        if (param_count_ == 0) param_count_ = 1;
        if (param_count_ <= MaxParams) ++param_count_;
    } else {
        return false;
    }
    param_started_ = true;
    return true;
}

// A colour sequence that starts with a reset ("ESC [ 0 ; ... m") sets the
// same attribute whatever came before: the one seen last, as every erase of
// the screen sends again, is not parsed again.
const uint8_t* AnsiParser::reset_colours(const uint8_t* p, const uint8_t* end) {
    const auto left = static_cast<std::size_t>(end - p);
    if (!known_colours_.empty() && left >= known_colours_.size() &&
        std::memcmp(p, known_colours_.data(), known_colours_.size()) == 0) {
        screen_.set_attribute(known_attribute_);
        return p + known_colours_.size();
    }
    const uint8_t* q = p + 2;
    while (q < end && ((*q >= '0' && *q <= '9') || *q == ';')) ++q;
    if (q == end || *q != 'm' || q - p > 64) {
        feed(*p);
        return p + 1;
    }
    for (const uint8_t* b = p; b <= q; ++b) feed(*b);
    known_colours_.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p + 1));
    known_attribute_ = screen_.attribute();
    return q + 1;
}

void AnsiParser::feed(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        if (state_ == State::Ground && !ground_controls[*p]) {
            // A run of plain characters goes to the screen in one piece.
            const auto* run = p;
            p = plain_run_end(p, end);
            screen_.put_run(run, static_cast<std::size_t>(p - run));
            continue;
        }
        if (state_ == State::Ground && *p == Esc && end - p >= 4 && p[1] == '[' && p[2] == '0') {
            p = reset_colours(p, end);
            continue;
        }
        if (state_ == State::Csi) {
            // A sequence's parameters in one pass, then the byte after them.
            while (p < end && parameter(*p)) ++p;
            if (p < end) csi(*p++);
            continue;
        }
        if (state_ == State::Ground && *p == '\r' && end - p >= 2 && p[1] == '\n') {
            screen_.new_line();
            p += 2;
            continue;
        }
        feed(*p++);
    }
}

void AnsiParser::feed(uint8_t byte) {
    switch (state_) {
    case State::Ground: ground(byte); break;
    case State::Escape:
        if (byte == '[') {
            state_ = State::Csi;
            std::fill(std::begin(params_), std::end(params_), -1);
            param_count_ = 0;
            param_started_ = false;
            private_marker_ = false;
        } else {
            state_ = byte == Esc ? State::Escape : State::Ground;
        }
        break;
    case State::Csi: csi(byte); break;
    case State::Music:
        // An unterminated music string must not swallow the rest of the screen.
        if (byte == ShiftOut || ++music_length_ >= MaxMusicLength) {
            state_ = State::Ground;
        } else if (byte == Esc) {
            state_ = State::Escape;
        }
        break;
    }
}

void AnsiParser::ground(uint8_t byte) {
    ScreenModel& s = screen_;
    switch (byte) {
    case 0: break;  // line padding, never shown
    case 7: s.bell(); break;
    case 8: s.backspace(); break;
    case 9: s.tab(); break;
    case 10: s.line_feed(); break;
    case 12: s.clear(s.attribute()); break;
    case 13: s.carriage_return(); break;
    case Esc: state_ = State::Escape; break;
    default: s.put(byte); break;
    }
}

void AnsiParser::csi(uint8_t byte) {
    if (parameter(byte)) return;
    if (byte >= 0x3A && byte <= 0x3F) {
        private_marker_ = true;  // "?25l", "=7h" and the like
    } else if (byte >= 0x20 && byte <= 0x2F) {
        private_marker_ = true;
    } else if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::Ground;
        dispatch(byte);
    } else {
        // A control or 8-bit byte cuts the sequence short and is shown as usual.
        state_ = State::Ground;
        ground(byte);
    }
}

// Acts on a complete sequence; a final byte without a row in the table is dropped.
void AnsiParser::dispatch(uint8_t final_byte) {
    if (private_marker_) {
        // The one private mode worth honouring: cursor show/hide.
        if ((final_byte == 'h' || final_byte == 'l') && param(0, 0, 0, MaxParamValue) == 25) {
            screen_.set_cursor_visible(final_byte == 'h');
        }
        return;
    }
    if (final_byte == 'M' && param_started_) return;  // delete-line elsewhere; not on this console
    for (const Commands::Row& row : Commands::table) {
        if (row.final_byte == final_byte) {
            row.run(*this);
            return;
        }
    }
}

std::string row_with_attributes(const ScreenModel& screen, int row, int last_col) {
    std::string out;
    int attr = -1;
    for (int col = 1; col <= last_col && col <= ScreenModel::Cols; ++col) {
        const Cell& cell = screen.cell(row, col);
        if (cell.attr != attr) {
            attr = cell.attr;
            out += "\x1b[0";
            if (attr & 0x08) out += ";1";
            if (attr & 0x80) out += ";5";
            // pc_colour is its own inverse: it swaps blue and red, cyan and brown.
            out += ";3" + std::to_string(pc_colour[attr & 0x07]) + ";4" +
                   std::to_string(pc_colour[(attr >> 4) & 0x07]) + "m";
        }
        out += static_cast<char>(cell.ch);
    }
    return out;
}

// Clamping applies only to a parameter that was given; fallback is returned as it is.
int AnsiParser::param(int index, int fallback, int lo, int hi) const {
    if (index < 0 || index >= Commands::count(*this) || params_[index] < 0) return fallback;
    return std::clamp(params_[index], lo, hi);
}

}  // namespace kestrel::platform
