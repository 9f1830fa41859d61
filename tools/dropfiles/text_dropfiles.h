// Writers of the text drop files other BBSes leave for a door: DOOR32.SYS,
// DOOR.SYS and DORINFOx.DEF, from the same description of the caller as the
// PCBoard files.
#pragma once

#include <string>
#include <vector>

#include "dropfiles.h"

namespace dropfiles {

// What these files carry beyond the PCBoard description.
struct TextExtras {
    std::string alias;                      // empty: the full name
    std::string bbs_id = "KESTREL mkdrop";  // DOOR32.SYS line 4: the BBS software
    std::string bbs_name = "KESTREL TEST BBS";
    std::string sysop = "SAM SYSOP";  // first and last name
    int socket = -1;                  // DOOR32.SYS: the caller's telnet socket (comm type 2)
};

std::string door32_sys(const Caller& c, const TextExtras& x);
std::string door_sys(const Caller& c, const TextExtras& x);
std::string dorinfo_def(const Caller& c, const TextExtras& x);
// DORINFO1.DEF for node 1: the node in the name.
std::string dorinfo_name(int node);

// Writes those of DOOR32.SYS, DOOR.SYS and DORINFOn.DEF that which names
// (Door32, DoorSys, DorInfo) into dir; returns their paths.
std::vector<std::string> write_text_files(const Caller& c, const TextExtras& x, const std::string& dir, unsigned which);

}  // namespace dropfiles
