// The private directory a transfer's programs run in. Nothing a program
// writes reaches the door's directory but the one file the door asked to
// receive, and that as a fresh file of the door's own (0600, created with
// O_EXCL), whatever mode the sender gave it. Files the programs send are
// checked copies, so that a name swapped for a link afterwards changes
// nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/dir.h"
#include "platform/dir_watch.h"
#include "platform/file.h"

namespace kestrel::detail {

class TransferDir {
public:
    // A fresh directory (0700) in the door's directory, or in TMPDIR when the
    // door's is not writable. Throws Failure 5 when neither can be made.
    TransferDir();
    ~TransferDir();  // removes it with everything in it
    TransferDir(const TransferDir&) = delete;
    TransferDir& operator=(const TransferDir&) = delete;

    int fd() const { return dir_.fd(); }

    // A program argument that names a file of the door's directory (in any
    // case): when it may be sent, a copy goes into this directory and word
    // becomes its real name. Returns why it may not be sent, or empty.
    std::string provide(std::string& word, const std::vector<std::string>& private_files);

    // A descriptor that is readable when files in here changed; -1 when the
    // system cannot watch. Watching starts with the first call.
    int watch_fd();
    // Takes the changes the watch saw; true when a file in here holds more
    // than limit bytes.
    bool over(long long limit);

    enum class Taken { Kept, Missing, TooLarge, Refused };
    // Moves the received file name into the door's directory as a new file
    // of the door's (0600), in place of anything of that name.
    Taken take(const std::string& name, long long limit, std::string& why);

private:
    long long largest(const platform::Dir& dir, int depth);

    std::string parent_;  // where it was made
    std::string name_;
    platform::Dir dir_;
    platform::DirWatch watch_;
};

// Removes the transfer directories in the door's directory that a door
// killed during a transfer left behind (the user's own, held by no one).
void sweep_abandoned_transfer_dirs();

// The files start-up read or will write for the BBS (session's), which no
// transfer may touch beside the toolkit's own.
void set_session_files(std::vector<std::string> (*files)());

// Why the open file st may not be sent to a caller, or empty when it may:
// it must be a regular file that more than its owner may read and none of
// the door's private files (the patterns, and the toolkit's own files).
std::string why_not_sent(const platform::FileInfo& st, const std::vector<std::string>& private_files);

}  // namespace kestrel::detail
