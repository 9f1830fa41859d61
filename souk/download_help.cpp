// Catalogue download and the command help.
#include "transfer.h"

namespace souk {

using namespace kestrel;
using namespace transfer;

namespace {

// The letter does three jobs: it is shown before the bracket, matched against the answer, and
// added to the help file's name.
struct HelpEntry {
    const char* letter;
    const char* rest;
};

const HelpEntry help_menu[] = {
    {"B", "ackward"}, {"C", "ashier"}, {"D", "ownload"}, {"E", "scalator"}, {"F", "orward "},
    {"H", "elp "},    {"L", "eft "},   {"R", "ight "},   {"U", "pload "},
};

// OFF passes although the menu does not list it. An empty answer matches no entry, so pressing
// Enter alone leaves the help.
bool has_help(const std::string& answer) {
    if (answer == "OFF") return true;
    for (const auto& entry : help_menu)
        if (answer == entry.letter) return true;
    return false;
}

}  // namespace

Go catalogue_download() {
    clear_screen();
    SB.CENTER = 1;
    highlighted_line("Download Catalog & Order Form");
    blank_line();
    highlighted_line("Select the protocol you wish to use to download the Catalog and order");
    highlighted_line("form. The Catalog & Order Form are contained in CAT.ZIP that was ZIP'ed");
    highlighted_line("with the latest version of PKZIP.");
    blank_line();
    int chosen = choose_protocol("Selection (1-8, 0-exit): ");
    if (chosen == 0) return Go::Map;

    blank_line();
    // Choice 0 has already returned, so the index cannot go below zero; choice 3 picks
    // protocols[2].
    const Protocol& protocol = protocols[static_cast<std::size_t>(chosen - 1)];
    highlighted_line("Start you download now.............");
    // The node text in the batch name keeps nodes from sharing one file. An IllegalFunctionCall
    // reported under LocDownload makes door_failure throw BackToMap, which skips the completion
    // text below.
    run_batch(LocDownload, "SEND" + node_text() + ".BAT", {"ECHO OFF", protocol.send},
              {std::string(protocol.name) + " download", {}, 0, {}});

    clear_screen();
    blank_line();
    highlighted_line("Transfer completed.");
    blank_line();
    highlighted_line("You will find CAT.ZIP on your capture subDir. Use PKZIP to un-Zip the");
    highlighted_line("the file.");
    blank_line();
    ENTER();
    return Go::Map;
}

// Keeps asking until the answer is no listed command, then returns to whichever screen called it,
// the first question or the map.
void command_help() {
    for (;;) {
        clear_screen();
        highlighted_line("      Help - Menu Command Information:");
        blank_line();
        for (const auto& entry : help_menu) {
            piece(std::string("      ") + entry.letter, 2);
            piece(")", 7);
            line(entry.rest, 3);
        }
        blank_line();
        highlighted_piece("      Which Command do you need Help with");
        SB.FORE = 1;
        SB.OUTLINE = " => ";
        IN_PUT();
        std::string answer = SB.ANSWER;
        TRUN(answer);
        UCONV(answer);
        if (!has_help(answer)) return;
        clear_screen();
        // Only answers that has_help accepted get here, so the name comes from a fixed set: "c" is
        // upper-cased to C and reads HELPC.
        std::string file = "HELP" + answer;
        READ_TXT(file);
        blank_line();
        ENTER();
    }
}

}  // namespace souk
