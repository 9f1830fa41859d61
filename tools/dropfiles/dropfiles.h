// Writers of the files a PCBoard system leaves for a door: PCBOARD.SYS,
// PCBOARD.DAT and USERS, built from one description of the caller. Used by
// kestrel-mkdrop, the tests and the demo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dropfiles {

struct Caller {
    // PCBOARD.SYS
    std::string full_name = "JOHN DOE";
    std::string first_name;  // empty: the first word of full_name
    std::string password = "SECRET";
    int record = 2;  // the caller's USERS record
    int node = 1;
    int minutes_left = 60;
    bool local = false;
    std::string speed = "38400";  // connect speed; also the port speed unless port_speed is set
    std::string port_speed;
    char graphics = 'Y';  // 'Y', 'N' or '7'
    char com_port = '1';  // '0', '1' or '2'
    bool error_corrected = false;
    std::string event_time = "00:00";
    bool event_active = false;
    bool event_slide = false;
    bool display = true;
    bool page_bell = false;
    bool alarm = false;
    char sysop_next = ' ';
    std::optional<int16_t> credit;  // none: two blanks
    int conference = 0;
    std::string logon_time = "12:00";
    std::string extra;  // bytes past the 128 of PCBOARD.SYS

    // PCBOARD.DAT
    std::string version = "PCBoard Version 14.5";
    std::string users_path;  // item 29, where USERS is written; empty: beside PCBOARD.SYS
    bool network = false;
    int local_color = 0;  // item 77
    int local_fore = 37;  // item 110, an ANSI foreground code

    // USERS
    int security = 10;
    int times_on = 1;
    int uploads = 0;
    int downloads = 0;
    std::string city = "ANYTOWN";
    std::string business_phone = "555-555-0100";
    std::string home_phone = "555-555-0199";
    std::string last_on = "940101";      // YYMMDD
    std::string last_scan = "940101";    // YYMMDD
    std::string expiry;                  // YYMMDD; empty: six blanks
    std::vector<int> conferences = {0};  // registered conferences, 0-39
    std::string comment1;
    std::string comment2;
    bool blank_users = false;  // every record blank, for BBSes that keep no USERS file
};

// The file contents.
std::string pcboard_sys(const Caller& c);
std::string pcboard_dat(const Caller& c, const std::string& users_path);
std::string users_file(const Caller& c);
// A USERS record with blank texts and zero numbers.
std::string blank_user_record();

struct Written {
    std::string pcboard_sys;
    std::string pcboard_dat;
    std::string users;
};

// Which files write_files writes (AllFiles: the three PCBoard ones);
// write_text_files writes the other three.
enum FileSet : unsigned { Sys = 1, Dat = 2, Users = 4, AllFiles = 7, Door32 = 8, DoorSys = 16, DorInfo = 32 };

// Writes the files into dir (those in which); returns the paths of all three.
// Throws std::runtime_error when a file cannot be written.
Written write_files(const Caller& c, const std::string& dir, unsigned which = AllFiles);

// Writes content to path whole; throws std::runtime_error when it cannot.
void write_file(const std::string& path, const std::string& content);
// dir/name, or name alone for an empty dir.
std::string join(const std::string& dir, const std::string& name);

}  // namespace dropfiles
