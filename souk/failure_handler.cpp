// The door's own failure handler, in force for all of the door's steps.
#include "transfer.h"

namespace souk {

using namespace kestrel;

namespace {

// Tolerate resumes after the failed step, Retry runs it again, and Never goes straight to the
// fatal report.
enum class Rule { Never, Tolerate, Retry };

struct CodeRow {
    int16_t code;
    Rule rule;
    int16_t armed;  // the ERRMODE that allows the rule
    int16_t limit;  // ERRCOUNT below which it applies
    const char* message;
};

const CodeRow code_table[] = {
    {fail::Overflow, Rule::Never, errmode::Off, 0, "Overflow"},
    {fail::FileNotFound, Rule::Tolerate, errmode::MissingFileExpected, 0, "File not found"},
    {fail::DeviceIO, Rule::Tolerate, fail::DeviceIO, 10, "Comm Port I/O Error"},
    {fail::BadRecordNumber, Rule::Retry, errmode::LocksRetried, 50, "Bad record number"},
    {fail::BadFileName, Rule::Never, errmode::Off, 0, "Bad file name specified"},
    {fail::PermissionDenied, Rule::Retry, errmode::LocksRetried, 50, "Permission denied"},
};

// Returns null for a code without a row; door_failure must test for that before it reads the rule
// or the message.
const CodeRow* row_of(int16_t code) {
    for (const auto& row : code_table)
        if (row.code == code) return &row;
    return nullptr;
}

// To the caller and the local screen while the serial port is open, else to
// the local screen only.
void report(const std::string& text) {
    SB.OUTLINE = text;
    if (SB.MODEMOUT == 1) {
        OUT_PUT();
        return;
    }
    // OUT_PUT follows SB.LOCAL, so it is forced on for this one line and then put back as it was.
    int16_t local = SB.LOCAL;
    SB.LOCAL = 1;
    OUT_PUT();
    SB.LOCAL = local;
    SB.OUTLINE.clear();
}

[[noreturn]] void transfer_aborted() {
    // Channels 5 to 8 are the ones the door's own files use. They are closed before the throw so
    // that the next screen can open them again.
    channels::close_range(5, 8);
    clear_screen();
    blank_line();
    line("Transfer Aborted!", 1);
    blank_line();
    ENTER();
    throw BackToMap{};
}

}  // namespace

Resume door_failure(int16_t code, int16_t location) {
    const CodeRow* row = row_of(code);
    if (row && row->rule != Rule::Never && SB.ERRMODE == row->armed) {
        if (row->code == fail::FileNotFound) {
            OUT_PUT();
            SB.ERRMODE = errmode::MissingFileSeen;
            return Resume::Next;
        }
        if (row->rule == Rule::Tolerate && SB.ERRCOUNT < row->limit) {
            ++SB.ERRCOUNT;
            SB.ERRMODE = errmode::MissingFileSeen;
            return Resume::Next;
        }
        if (row->rule == Rule::Retry && SB.ERRCOUNT < row->limit) {
            ++SB.ERRCOUNT;
            SB.DELAY = 3;
            DELAY_TIME(SB.DELAY);
            return Resume::Retry;
        }
    }
    if (code == fail::IllegalFunctionCall && (location == transfer::LocUpload || location == transfer::LocDownload))
        transfer_aborted();

    // The failure's own line names the step only: the sysop learns which order
    // it was, and nothing of its data.
    if (!D.SAVING.empty())
        log_error("order " + D.SAVING + " was being saved: error" + plain_integer(code) + " in line" +
                  plain_integer(location));
    if (row) SB.OUTLINE = row->message;
    report(SB.OUTLINE);
    report("Please notify SysOp: Pgm failure in Main Module of " + SB.PROGNAME);
    report("Error # " + plain_integer(code) + "in line " + plain_integer(location));
    SB.ERRMODE = code;
    SB.ERRCOUNT = -1;
    channels::close_range(5, 8);
    EXITG();
}

}  // namespace souk
