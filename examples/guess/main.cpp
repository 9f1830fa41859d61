// Guess: a small number-guessing game door built on the KESTREL toolkit.
//
// It is meant to be read by door authors. Everything a door needs is in
// kestrel/kestrel.h: the session block SB, through which the door and the
// toolkit exchange every value, and the toolkit's procedures, which take no
// arguments and work on SB.
//
// The shape of every KESTREL door:
//   1. main() hands a function to run_door(); every way out of the door
//      (EXITG, a lost carrier, the time limit, a failure) ends up back in
//      run_door(), which returns the exit status.
//   2. The door sets its identity (PROGB, PROGNAME, PROGVER, NODELOCK) and
//      calls INITIALIZE, which reads the four toolkit lines of the
//      configuration file, the BBS drop files, and opens the caller's line.
//   3. The configuration file is still open on channel 1: the door reads its
//      own lines (line 5 on) and closes it.
//   4. The door talks to the caller: put the text in SB.OUTLINE and call
//      OUT_PUT (with a line end) or OUT_NCR (without); put a question in
//      SB.OUTLINE and call IN_PUT, the answer comes back in SB.ANSWER.
//   5. The door ends with EXITG, which says goodbye and hands the caller back
//      to the BBS. It never returns.
#include <cstdlib>
#include <string>

#include "kestrel/kestrel.h"

using namespace kestrel;

namespace {

// Location numbers of the door's own steps. When a step fails, its number is
// shown to the caller and written to the error log KESTREL.ERR, so that the
// sysop can tell which step it was.
constexpr int16_t LocConfig = 100;

// The game's settings, from lines 5 and 6 of the configuration file.
struct Settings {
    int highest = 100;  // the secret number is 1 to highest
    int tries = 7;      // guesses allowed per game
};

// Lines the door itself adds to the configuration file are optional here: a
// missing line keeps its default, and a value out of range is brought into
// range, since a sysop's typing mistake should not break the door.
int setting(const std::string& line, int fallback, int low, int high) {
    double v = numeric_value(line);
    if (v == 0) return fallback;
    if (v < low) return low;
    if (v > high) return high;
    return static_cast<int>(v);
}

Settings read_settings() {
    Settings s;
    std::string lines[2];
    for (auto& l : lines) {
        // door_step runs one statement under the door's failure handler; a
        // failing read (a disk error, say) is reported with LocConfig.
        door_step(LocConfig, [&] {
            if (!channels::at_end(channels::ConfigChannel)) l = channels::read_line(channels::ConfigChannel);
        });
    }
    // Close channel 1 once the door's lines are read: HIGH_SCORE and other
    // toolkit procedures use it too.
    channels::close(channels::ConfigChannel);
    s.highest = setting(lines[0], s.highest, 10, 10000);
    s.tries = setting(lines[1], s.tries, 1, 20);
    return s;
}

// One line to the caller and the local screen. Colours (SB.FORE) and the
// other presentation fields apply to one line only: after each OUT_PUT they
// are back to bright yellow on black.
void say(const std::string& text, int16_t colour = 3) {
    SB.FORE = colour;
    SB.OUTLINE = text;
    OUT_PUT();
}

void welcome(const Settings& s) {
    // BBS files keep names in capitals; CAPS turns SB.ANSWER into "Jane".
    SB.ANSWER = SB.FIRSTNAME;
    CAPS();
    const std::string first = SB.ANSWER;
    CLR_SCRN();
    say("");
    SB.CENTER = 1;  // centre this one line
    say("Welcome to " + SB.PROGNAME + " " + SB.PROGVER + ", " + first + "!", 5);
    say("");
    say("I am thinking of a number from 1 to " + std::to_string(s.highest) + ".", 6);
    say("You have " + std::to_string(s.tries) + " guesses. The sooner you find it, the more points you get.", 6);
}

// A guess must be a whole number in range. IN_PUT hands back whatever the
// caller typed, so a door checks every answer before it trusts it.
bool parse_guess(std::string answer, int highest, int& guess) {
    TRUN(answer);
    if (answer.empty() || answer.size() > 5) return false;
    for (char c : answer)
        if (c < '0' || c > '9') return false;
    guess = std::atoi(answer.c_str());
    return guess >= 1 && guess <= highest;
}

// Plays one game; returns its score, 0 when the caller did not find the
// number or quit.
double play(const Settings& s) {
    const int secret = 1 + std::rand() % s.highest;  // INITIALIZE seeds rand()
    for (int used = 1; used <= s.tries;) {
        say("");
        // COLOR_CHK sends SB.OUTLINE with the keys inside brackets
        // highlighted, without a line end; IN_PUT then waits for the answer.
        SB.FORE = 2;
        SB.OUTLINE = "Guess " + std::to_string(used) + " of " + std::to_string(s.tries) + " (1-" +
                     std::to_string(s.highest) + ", Q to quit)? ";
        COLOR_CHK();
        IN_PUT();  // SB.ANSWER comes back in upper case (SB.CASEMODE 1)
        if (SB.ANSWER == "Q") return 0;
        int guess = 0;
        if (!parse_guess(SB.ANSWER, s.highest, guess)) {
            say("Please type a number from 1 to " + std::to_string(s.highest) + ".", 1);
            continue;  // a bad answer costs no guess
        }
        if (guess == secret) {
            double score = 10.0 * (s.tries - used + 1);
            SB.BEEP = 1;  // a bell with the next line
            say("You got it in " + std::to_string(used) + (used == 1 ? " guess!" : " guesses!"), 5);
            return score;
        }
        say(guess < secret ? "Too low!" : "Too high!", 7);
        ++used;
    }
    say("");
    say("Out of guesses! The number was " + std::to_string(secret) + ".", 1);
    return 0;
}

bool play_again() {
    say("");
    SB.FORE = 2;
    SB.OUTLINE = "Play again (Y/N)? ";
    COLOR_CHK();
    GET_KEYECHO();  // one key, echoed; SB.ANSWER holds it in upper case
    say("");
    return SB.ANSWER == "Y";
}

void guess_door() {
    // Identity first: INITIALIZE needs PROGB (up to 8 characters; it is the
    // base name of the door's files, here GUESS.BUL for the high scores).
    // NODELOCK 1 lets the door run on several nodes at once.
    SB.PROGB = "GUESS";
    SB.PROGNAME = "Guess";
    SB.PROGVER = "1.0";
    SB.NODELOCK = 1;
    INITIALIZE();

    Settings settings = read_settings();
    do {
        welcome(settings);
        // HIGH_SCORE does the rest: it tells the caller the score, enters it
        // into GUESS.BUL when it is good enough, keeps the sysop's bulletin
        // up to date and offers the list. A score of 0 only offers the list.
        SB.SCORE = play(settings);
        HIGH_SCORE();
    } while (play_again());

    EXITG();  // goodbye, and back to the BBS; never returns
}

}  // namespace

// What `guess-door --help` says about the door, after its name and version.
constexpr char About[] =
    "A number-guessing game door with a high-score bulletin.\n"
    "Configuration lines 5-6 (optional): the highest number (10-10000), tries (1-20).\n";

int main(int argc, char** argv) { return run_door(argc, argv, guess_door, About); }
