// Case-insensitive look-ups of names in a directory, from listings kept per
// process while the directory is unchanged.
#pragma once

#include <string>

namespace kestrel::dos_names {

// The real name of the first entry of dir (in directory order) that matches
// name in any case, or empty when none does or dir cannot be read. dir ""
// is the working directory.
//
// A listing is kept for a few directories. Where inotify is to be had, a
// watch set before the read keeps it up to date name by name, so that a
// directory many nodes create files in is not read again for each change.
// Without a watch it is used again only while a stat of the directory shows
// the same device, inode, mtime and ctime as when it was read, and a listing
// read within a file system tick of the directory's last change is not kept,
// since a later change could carry the same stamps.
std::string find_in_any_case(const std::string& dir, const std::string& name);

// Whether listings may be kept up to date by watches (on by default); off,
// every listing is checked by its stamps, as where inotify is not to be had.
void watch_directories(bool on);

}  // namespace kestrel::dos_names
