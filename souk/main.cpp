// The Souk: identity, start-up, greeting, the floors and the map.
#include <cmath>
#include <cstdio>

#include "books.h"
#include "door.h"
#include "souk.h"

namespace souk {

using namespace kestrel;

Door D;

namespace {

// Location numbers of this file's steps.
constexpr int16_t LocConfig = 1010;
constexpr int16_t LocFloorOpen = 1100;
constexpr int16_t LocFloorRead = 1110;

const std::string RowTemplate = "  |                               |  ";
// The gap between the inner bars is columns 18 to 20, counted from 1. An X at index 18 of a row
// therefore stands in its middle.
const std::string RowSeparator = "  |-------------|   |-------------|  ";
const std::string RowTop = "  ---------------------------------  ";
const std::string RowEntrance = "  --------------|   |--------------  ";

// Writes text over row from column col (1-based); the row never grows.
void overwrite(std::string& row, std::size_t col, const std::string& text) {
    for (std::size_t i = 0; i < text.size() && col - 1 + i < row.size(); ++i) row[col - 1 + i] = text[i];
}

// Map row j (1-20) for the caller's section.
std::string map_row(int j) {
    if (j == 1) return RowTop;
    if (j == 19) return RowEntrance;
    if (j == 20) return std::string(37, ' ');
    if (j % 3 == 1) return RowSeparator;  // rows 4, 7, 10, 13, 16
    // Rows 2-3 hold section 6 (stores 11 and 12), rows 17-18 section 1.
    int section = 6 - (j - 2) / 3;
    int label_line = (j - 2) % 3;  // 0 or 1
    std::string row = RowTemplate;
    if (label_line == 1 && section == D.SECTION) row[18] = 'X';
    // Stores are numbered from 1 with the odd ones on the left, as in enter_store(): section 4 has
    // 7 and 8. Because STORENAME counts from 0, left - 1 is the left store and left the right one.
    int left = 2 * section - 1;
    overwrite(row, 5, D.STORENAME[static_cast<std::size_t>(left - 1)][static_cast<std::size_t>(label_line)]);
    overwrite(row, 23, D.STORENAME[static_cast<std::size_t>(left)][static_cast<std::size_t>(label_line)]);
    return row;
}

void command_key(const char* letter, const char* rest) {
    piece(letter, 2);
    piece(")", 7);
    piece(rest, 3);
}

void draw_map() {
    clear_screen();
    for (int j = 1; j <= 20; ++j) {
        piece(map_row(j), 6);
        highlighted_line(D.FLOORTEXT[static_cast<std::size_t>(j - 1)]);
    }
    blank_line();
    command_key("B", "ackward, ");
    command_key("C", "ashier, ");
    command_key("D", "ownload, ");
    command_key("E", "scalator");
    blank_line();
    command_key("F", "orward, ");
    command_key("H", "elp, ");
    command_key("L", "eft, ");
    command_key("R", "ight, ");
    command_key("U", "pload ");
    SB.FORE = 1;
    // The prompt is only stored here; the IN_PUT() that map_loop() calls next takes it from
    // OUTLINE, so nothing may write there in between.
    SB.OUTLINE = "=> ";
}

// The number of sections a move goes: 1 for the bare letter, else the number
// written after it, rounded.
int16_t move_count(const std::string& answer) {
    if (answer.size() == 1) return 1;
    double n = round_half_even(numeric_value(answer.substr(1)));
    // The limits keep the cast to int16_t in range. They cost nothing, since move() stops at
    // sections 1 and 6 anyway. A negative count reverses the direction: F-2 goes back two
    // sections.
    if (n > 100) n = 100;
    if (n < -100) n = -100;
    return static_cast<int16_t>(n);
}

void move(int16_t delta) {
    int v = D.SECTION + delta;
    // From section 5, a move of 3 gives 8 and stops at 6.
    D.SECTION = static_cast<int16_t>(v < 1 ? 1 : v > 6 ? 6 : v);
}

Go enter_store(bool left) {
    int r = 2 * D.SECTION - (left ? 1 : 0);
    // Each floor has 12 stores, numbered on from the floor below. On floor 2, the right-hand store
    // of section 3 has r = 6 and number 12 + 6 = 18, so its base name is S18.
    D.STORE = static_cast<int16_t>(12 * (D.FLOOR - 1) + r);
    // Character r of the status string belongs to store r of this floor, and C closes it. A string
    // too short to reach r leaves the store open.
    if (D.STORESTATUS.size() >= static_cast<std::size_t>(r) && D.STORESTATUS[static_cast<std::size_t>(r - 1)] == 'C') {
        clear_screen();
        blank_line();
        highlighted_line("Sorry, that store is under renovation and is closed!");
        blank_line();
        ENTER();
        return Go::Map;
    }
    D.STOREBASE = "S" + std::to_string(D.STORE);
    return Go::Store;
}

std::string time_of_day_text() {
    GETTIME();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", SB.HOURS, SB.MINUTES, SB.SECONDS);
    return buf;
}

void greeting() {
    clear_screen();
    piece("Logged on ", 6);
    SB.BRIGHT = 1;
    line(time_of_day_text(), 3);
    blank_line();
    SB.CENTER = 1;
    highlighted_line("<*<*   " + D.OWNER + " Souk   *>*>");
    blank_line();
    line("Hello, " + SB.FIRSTNAME, 6);
    blank_line();
    std::string welcome = "WELCOME";
    READ_TXT(welcome);
}

// The first question; returns where shopping starts or leaves.
Go first_question() {
    for (;;) {
        SB.OUTLINE = "Are you ready to go shopping (Yes/No/Help)? ";
        COLOR_CHK();
        IN_PUT();
        std::string answer = SB.ANSWER;
        // An empty answer asks for help; filling it in also makes sure that answer[0] below is a
        // real character.
        if (answer.empty()) answer = "H";
        UCONV(answer);
        if (answer == "OFF") answer = "N";
        char c = answer[0];
        if (c == 'H') {
            command_help();
            continue;
        }
        if (c == 'N') return Go::Leave;
        // Answers that start with neither H nor N count as yes. The floor must be loaded before
        // the map is drawn for the first time.
        D.SECTION = 1;
        load_floor();
        return Go::Map;
    }
}

// The loop has no exit of its own: a session ends inside a screen, as leaving_procedure() does
// with EXITG(). A BackToMap thrown by an aborted transfer unwinds to the catch here and becomes
// Go::Map, so the session carries on.
void run_screens(Go next) {
    for (;;) {
        try {
            switch (next) {
            case Go::Map: next = map_loop(); break;
            case Go::Store: next = store_browse(); break;
            case Go::Cashier: next = cashier_entry(); break;
            case Go::Options: next = options_screen(); break;
            case Go::Leave: next = leaving_procedure(); break;
            case Go::Upload: next = offline_upload(); break;
            case Go::Download: next = catalogue_download(); break;
            }
        } catch (const BackToMap&) {
            next = Go::Map;
        }
    }
}

}  // namespace

void clear_screen() { CLR_SCRN(); }

void line(const std::string& text, int16_t fore) {
    SB.FORE = fore;
    SB.OUTLINE = text;
    OUT_PUT();
}

void piece(const std::string& text, int16_t fore) {
    SB.FORE = fore;
    SB.OUTLINE = text;
    OUT_NCR();
}

void highlighted_line(const std::string& text) {
    SB.OUTLINE = text;
    COLOR_CHK();
    OUT_PUT();
}

void highlighted_piece(const std::string& text) {
    SB.OUTLINE = text;
    COLOR_CHK();
}

void blank_line() {
    SB.OUTLINE.clear();
    OUT_PUT();
}

std::string ask(const std::string& prompt, bool highlight, bool trim) {
    if (highlight) {
        highlighted_piece(prompt);
    } else {
        // Set even for an empty prompt, so that no older text is left in OUTLINE for IN_PUT().
        SB.OUTLINE = prompt;
    }
    IN_PUT();
    // The conversions work on SB.ANSWER itself, so code that reads it afterwards sees the changed
    // answer too.
    UCONV(SB.ANSWER);
    if (trim) TRUN(SB.ANSWER);
    return SB.ANSWER;
}

// The file is read strictly in order: the status string, two labels for each of the 12 stores,
// then up to 20 lines of text that stand beside the map rows.
void load_floor() {
    for (auto& store : D.STORENAME) store = {"", ""};
    // Reset first, because a file with fewer than 20 text lines would otherwise leave the previous
    // floor's text beside the map.
    for (auto& text : D.FLOORTEXT) text = " ";
    door_step(LocFloorOpen, [] { channels::open_input(DoorChannel, D.FLOORFILE, true); });
    door_step(LocFloorRead, [] { D.STORESTATUS = channels::read_item(DoorChannel); });
    for (auto& store : D.STORENAME) {
        for (auto& label : store) door_step(LocFloorRead, [&] { label = channels::read_item(DoorChannel); });
    }
    for (auto& text : D.FLOORTEXT) {
        // The order of the tests matters: the end of the file is asked about only when the channel
        // is open.
        if (!channels::is_open(DoorChannel) || channels::at_end(DoorChannel)) break;
        door_step(LocFloorRead, [&] { text = channels::read_line(DoorChannel); });
    }
    channels::close(DoorChannel);
}

Go map_loop() {
    for (;;) {
        draw_map();
        IN_PUT();
        std::string answer = SB.ANSWER;
        UCONV(answer);
        TRUN(answer);
        if (answer.empty()) continue;
        if (answer == "OFF") return Go::Leave;
        // B and F go by their first letter because a count may follow, as in B3. The commands
        // below must match the whole answer.
        if (answer[0] == 'B') {
            move(static_cast<int16_t>(-move_count(answer)));
            continue;
        }
        if (answer[0] == 'F') {
            move(move_count(answer));
            continue;
        }
        if (answer == "C") return Go::Cashier;
        if (answer == "D") return Go::Download;
        if (answer == "E") {
            Go next = escalator();
            // Go::Map means staying in this loop, which redraws the map at once, for a new floor
            // or after a closed store. Only other destinations go back to run_screens().
            if (next != Go::Map) return next;
            continue;
        }
        if (answer == "H") {
            command_help();
            continue;
        }
        if (answer == "L" || answer == "R") {
            Go next = enter_store(answer == "L");
            if (next != Go::Map) return next;
            continue;
        }
        if (answer == "U") return Go::Upload;
    }
}

Go escalator() {
    clear_screen();
    std::string direct = "DIRECT";
    READ_TXT(direct);
    SB.FORE = 6;
    SB.OUTLINE = "Which Floor Do You Want (1-" + D.FLOORS + ")? ";
    IN_PUT();
    std::string answer = SB.ANSWER;
    if (answer.empty()) return Go::Map;
    UCONV(answer);
    TRUN(answer);
    if (answer == "OFF") return Go::Leave;
    if (answer == "C") return Go::Cashier;
    double v = numeric_value(answer);
    double floors = numeric_value(D.FLOORS);
    // A fraction or a floor outside 1 to FLOORS goes back to the map with the current floor
    // unchanged.
    if (v != round_down(v) || v < 1 || v > floors) return Go::Map;
    D.FLOOR = static_cast<int16_t>(v);
    // The name has to be set before load_floor(), which opens whatever FLOORFILE says: floor 3
    // reads F3.
    D.FLOORFILE = "F" + std::to_string(D.FLOOR);
    D.SECTION = 1;
    load_floor();
    return Go::Map;
}

void door_session() {
    D = Door{};
    // Comes after the reset of D, which would otherwise wipe the ORDERKEY it stores.
    load_order_key();
    INITIALIZE();
    door_step(LocConfig, [] { D.FLOORS = channels::read_line(channels::ConfigChannel); });
    door_step(LocConfig, [] { D.OWNER = channels::read_line(channels::ConfigChannel); });
    door_step(LocConfig, [] { D.STREET = channels::read_line(channels::ConfigChannel); });
    door_step(LocConfig, [] { D.CITYLINE = channels::read_line(channels::ConfigChannel); });
    channels::close(channels::ConfigChannel);
    // Saves that a kill or a power loss cut short, on any node.
    repair_books();
    TRUN(D.OWNER);
    D.FLOOR = 1;
    D.FLOORFILE = "F1";
    D.CARTNEXT = 1;
    greeting();
    run_screens(first_question());
}

constexpr char About[] =
    "An on-line shopping door: the caller walks the floors of a building, shops in\n"
    "its stores and orders at the cashier; each order goes to ORDER<node>.LOG.\n"
    "Configuration lines 5-8: number of floors, owner, payee street, payee city.\n"
    "KESTREL_DSZ and KESTREL_LYNX name the transfer programs (default kestrel-dsz).\n"
    "With ORDERS.PUB in its directory (souk-orders keygen) card numbers are sealed.\n";

int door_main(int argc, char** argv) {
    // Installed before run_door(), so that the first steps of the session are already covered by
    // door_failure().
    set_door_failure_handler(door_failure);
    const auto session = [] {
        SB.PROGNAME = "The Souk";
        SB.PROGB = "THE-SOUK.";
        SB.PROGVER = "3.05";
        SB.NODELOCK = 1;
        door_session();
    };
    return run_door(argc, argv, session, About);
}

}  // namespace souk
