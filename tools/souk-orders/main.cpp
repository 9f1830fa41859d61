// souk-orders: the sysop's key pair for sealing The Souk's card numbers, and
// the order logs read back with them unsealed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "card_seal.h"

namespace {

using namespace souk::card_seal;

constexpr char version[] = "souk-orders (KESTREL " KESTREL_VERSION ")\n";

constexpr char usage[] = "souk-orders (KESTREL " KESTREL_VERSION
                         "): seals The Souk's card numbers and reads sealed order logs.\n"
                         "\n"
                         "Usage: souk-orders keygen --secret FILE DOORDIR\n"
                         "       souk-orders read --secret FILE [--csv] LOG...\n"
                         "\n"
                         "keygen makes a key pair: the public key goes to DOORDIR/ORDERS.PUB, and from\n"
                         "then on the door seals the card number of every new order with it; the\n"
                         "secret key goes to FILE (mode 0600; an existing FILE or ORDERS.PUB is left\n"
                         "alone and nothing is made). Keep FILE off the BBS machine.\n"
                         "\n"
                         "read writes the orders of each ORDER<node>.LOG to standard output with their\n"
                         "card numbers unsealed, as a log kept in clear would hold them (CR LF line\n"
                         "ends, the log's own bytes). An order that does not unseal is named on\n"
                         "standard error and left out; the status is then 1.\n"
                         "\n"
                         "  --secret FILE  the secret key file\n"
                         "  --csv          one line per order, with a first line naming the columns\n"
                         "  --help         show this help\n"
                         "  --version      show the program's and the toolkit's version\n";

// The item count is the last of these lines, at index 20. A record is then 21 + 3 * items + 3
// lines long, so an order of two items takes 30.
constexpr int HeadLines = 21;  // lines before the items; then 3 per item and 3 amounts
// Zero-based positions within one record, matching card_number and order in head_columns.
constexpr std::size_t CardLine = 15;
constexpr std::size_t OrderLine = 1;

// The order must follow the log's lines: csv_line copies the first 21 fields by position, so
// moving a name here would mislabel a column without changing the data below it.
const char* const head_columns[HeadLines] = {
    "name",       "order",       "ship_name",    "ship_address", "ship_city",  "ship_state",  "ship_zip",
    "ship_phone", "bill_name",   "bill_address", "bill_city",    "bill_state", "bill_zip",    "bill_phone",
    "payment",    "card_number", "card_expiry",  "bank",         "bank_city",  "ship_method", "items",
};

// Returns 1 so that a caller can report and give the exit status in one statement.
int complain(const std::string& text) {
    std::fprintf(stderr, "souk-orders: %s\n", text.c_str());
    return 1;
}

// Creates the file or fails; O_EXCL refuses any path that is already there. On false, why holds
// the path and the system's reason, and no partial file is meant to stay behind.
bool write_new(const std::string& path, const std::string& text, mode_t mode, std::string& why) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    // The umask can narrow the mode given to open: under 077, 0644 would become 0600. fchmod sets
    // the exact mode. A short write counts as a failure, since half a key is of no use.
    bool ok = fchmod(fd, mode) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fsync(fd) == 0;
    // Taken before close and unlink, either of which may change errno.
    if (!ok) why = path + ": " + std::strerror(errno);
    ::close(fd);
    // O_EXCL made sure this call created the file, so an older one is not removed here.
    if (!ok) ::unlink(path.c_str());
    return ok;
}

int keygen(const std::string& secret, const std::string& door_dir) {
    const std::string pub = door_dir + "/" + PublicKeyFile;
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link with a missing target also counts as
    // existing. Both paths are tested before a pair is made, and write_new refuses again if one
    // appears in between.
    if (::lstat(pub.c_str(), &st) == 0) return complain(pub + " exists: remove it first to make a new pair");
    if (::lstat(secret.c_str(), &st) == 0) return complain(secret + " exists: it is left as it is");
    const KeyPair pair = new_key_pair();
    std::string why;
    // The secret key goes to disk first, so the door is not handed a public key whose secret half
    // could not be saved. If the public key then fails, the secret file is removed again and
    // keygen can be rerun.
    if (!write_new(secret, key_text(pair.secret_key), 0600, why)) return complain(why);
    if (!write_new(pub, key_text(pair.public_key), 0644, why)) {
        ::unlink(secret.c_str());
        return complain(why);
    }
    return 0;
}

bool read_file(const std::string& path, std::string& text) {
    // Binary mode keeps the bytes as they are; lines_of depends on finding each CR LF.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

// The log's lines without their CR LF; false when it does not end in one.
bool lines_of(const std::string& text, std::vector<std::string>& lines) {
    std::size_t from = 0;
    for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 2;
    }
    // Text after the last CR LF is not added to lines. "a\r\nb" yields the one line "a" and false,
    // as from is 3 and the size 4; an empty text yields no lines and true.
    return from == text.size();
}

// The item count of line 21 (" 3"); -1 when it is none.
int item_count(const std::string& line) {
    if (line.size() < 2 || line[0] != ' ' || line.find_first_not_of("0123456789", 1) != std::string::npos) return -1;
    // At most three digits pass, so " 999" is taken and " 1000" gives -1. This also keeps stoi
    // within the range of int.
    return line.size() > 4 ? -1 : std::stoi(line.substr(1));
}

// Quotes a field only when it holds a comma, a quote or a line end, and doubles inner quotes: 3"
// disk becomes "3"" disk".
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csv_header() {
    std::string line;
    for (const char* name : head_columns) line += std::string(name) + ",";
    return line + "item_list,subtotal,shipping,total\r\n";
}

// Expects a whole record as cut by read_log, at least 24 lines; with fewer than three, the
// subtraction for end would wrap around.
std::string csv_line(const std::vector<std::string>& r) {
    std::string line;
    for (int i = 0; i < HeadLines; ++i) line += csv_field(r[static_cast<std::size_t>(i)]) + ",";
    std::string items;
    // The three amounts start here. With two items the record has 30 lines, end is 27, and the
    // loop takes items at 21 and 24.
    const std::size_t end = r.size() - 3;
    for (std::size_t i = HeadLines; i < end; i += 3) {
        if (!items.empty()) items += "; ";
        items += r[i] + " | " + r[i + 1] + " | " + r[i + 2];
    }
    line += csv_field(items);
    for (std::size_t i = end; i < r.size(); ++i) line += "," + csv_field(r[i]);
    return line + "\r\n";
}

// Writes the records of one log; false when one of them could not be given.
bool read_log(const std::string& path, const KeyPair& keys, bool csv) {
    std::string text;
    // complain returns 1, so the comparison turns the report into false.
    if (!read_file(path, text)) return complain(path + ": " + std::strerror(errno)) == 0;
    std::vector<std::string> lines;
    bool ok = lines_of(text, lines);
    if (!ok) complain(path + ": the last line has no CR LF: the last order is not whole");
    std::size_t at = 0;
    while (at < lines.size()) {
        // The bounds test comes first, so the count line is read only if it exists; too few lines
        // left gives -1, like a malformed count.
        const int n = at + HeadLines <= lines.size() ? item_count(lines[at + HeadLines - 1]) : -1;
        const std::size_t size = HeadLines + 3 * static_cast<std::size_t>(n < 0 ? 0 : n) + 3;
        if (n < 0 || at + size > lines.size()) {
            // Records have no separator, only the item count tells where the next one starts, so
            // reading cannot resume after a bad one. Orders before it have already been written.
            complain(path + ": line " + std::to_string(at + 1) + " begins no whole order; the rest is not read");
            return false;
        }
        std::vector<std::string> record(lines.begin() + static_cast<long>(at),
                                        lines.begin() + static_cast<long>(at + size));
        // Moves on before the card is unsealed, so that the continue below skips just this order
        // instead of looping on it.
        at += size;
        // A card number that is not sealed passes through unchanged, so one log may hold both
        // kinds.
        if (is_sealed(record[CardLine])) {
            auto card = unsealed(record[CardLine], keys);
            if (!card) {
                complain(path + ": order " + record[OrderLine] + ": its card number does not unseal with this key");
                ok = false;
                continue;
            }
            record[CardLine] = *card;
        }
        std::string out;
        if (csv) {
            out = csv_line(record);
        } else {
            for (const auto& l : record) out += l + "\r\n";
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    return ok;
}

int read_logs(const std::string& secret, const std::vector<std::string>& logs, bool csv) {
    std::string text;
    if (!read_file(secret, text)) return complain(secret + ": " + std::strerror(errno));
    auto key = key_of(text);
    if (!key) return complain(secret + ": holds no secret key (a line of base64 of 32 bytes)");
    // The file holds only the secret key; the public half is derived from it to complete the pair.
    const KeyPair keys{public_of(*key), *key};
    if (csv) std::fputs(csv_header().c_str(), stdout);
    bool ok = true;
    // read_log stands left of && so that a failure in one log does not keep the later ones from
    // being read.
    for (const auto& log : logs) ok = read_log(log, keys, csv) && ok;
    // Output is buffered, so a failed write may show only at this flush; it too makes the status
    // 1.
    return std::fflush(stdout) == 0 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args) {
        // Recognised anywhere among the arguments, before anything else is checked. The comparison
        // gives 0 when the text was written and 1 when not.
        if (a == "--help" || a == "-h") return std::fputs(usage, stdout) < 0;
        if (a == "--version") return std::fputs(version, stdout) < 0;
    }
    if (args.empty()) return complain("no command: keygen or read (see --help)");
    const std::string command = args[0];
    std::string secret;
    bool csv = false;
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--secret") {
            if (i + 1 >= args.size()) return complain("--secret needs a file");
            // Takes the next argument whatever it looks like, even with a leading dash. If the
            // option is repeated, the last file counts.
            secret = args[++i];
        } else if (args[i] == "--csv" && command == "read") {
            csv = true;
        } else if (!args[i].empty() && args[i][0] == '-') {
            // --csv given to keygen ends up here too, as the branch above accepts it only for
            // read.
            return complain("unknown option " + args[i] + " (see --help)");
        } else {
            rest.push_back(args[i]);
        }
    }
    if (secret.empty()) return complain(command + " needs --secret FILE");
    // Comes before either command, since both go on to use keys.
    if (!ready()) return complain("libsodium cannot be started");
    if (command == "keygen") {
        if (rest.size() != 1) return complain("keygen needs one DOORDIR");
        return keygen(secret, rest[0]);
    }
    if (command == "read") {
        if (rest.empty()) return complain("read needs at least one LOG");
        return read_logs(secret, rest, csv);
    }
    return complain("unknown command " + command + " (see --help)");
}
