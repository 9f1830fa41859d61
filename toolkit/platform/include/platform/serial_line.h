// The caller's line: a serial port with a modem, a pty or a socket handed over
// by the BBS, a port the BBS opened for the door to connect to, or the door's
// own standard input and output; a socket may carry the telnet protocol.
// Output is buffered and written in large writes; every way the line can die
// ends in carrier().
#pragma once

#include <termios.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "charset.h"
#include "error.h"
#include "telnet.h"

namespace kestrel::platform {

// A line's name in the settings: a device path, "stdio", "fd:N" (a descriptor
// the BBS passed) or "tcp:HOST:PORT" (a port to connect to); "telnet:" in
// front of a socket form for a line that carries the telnet protocol.
struct LineName {
    enum class Kind { Device, Stdio, Fd, Tcp };
    Kind kind = Kind::Device;
    bool telnet = false;
    std::string path;  // the device
    int fd = -1;
    std::string host;  // without the brackets of an IPv6 address
    std::string port;
};
// The name read, or nothing when it is none of the forms.
std::optional<LineName> read_line_name(const std::string& text);

struct LineSettings {
    long speed = 0;     // bits per second; 0 leaves the speed alone
    int data_bits = 8;  // 8N1, or 7 for 7E1
    bool hardware_flow = false;
};

class SerialLine {
public:
    // How long a write may make no progress before it is a device time-out.
    static constexpr double WriteTimeout = 1.0;
    // On a terminal line a flush waits in the kernel for room, as a plain
    // program's write does, at most this long before the door serves its
    // other work.
    static constexpr double WriteSlice = 0.02;
    // Most input bytes held in the door; the rest waits in the kernel.
    static constexpr std::size_t MaxBuffered = 64 * 1024;
    // How long a look at the carrier stays good between lines of output.
    static constexpr double CarrierCacheTime = 0.005;
    // Output is flushed once this much is waiting.
    static constexpr std::size_t FlushThreshold = 64 * 1024;
    // How long connecting to the BBS's port may take.
    static constexpr double ConnectTimeout = 5.0;

    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens the line named by line_name (see LineName). Fails Unavailable
    // when it cannot be opened or connected, Settings when the device
    // refuses its settings.
    Status open(const std::string& line_name, const LineSettings& settings);
    bool is_open() const { return in_fd_ >= 0; }
    int input_fd() const { return in_fd_; }
    int output_fd() const { return out_fd_; }
    bool has_modem_lines() const { return modem_lines_; }
    // The telnet layer of a telnet line, else nullptr.
    TelnetCodec* telnet() { return telnet_.get(); }

    // The caller's character set: text written goes out in it, and what the
    // caller types comes back as code page 437. While binary is on (a
    // transfer) bytes pass untouched both ways.
    void set_charset(Charset charset);
    Charset charset() const { return charset_; }
    void set_binary(bool on);
    bool binary() const { return binary_; }

    // False once the caller is gone: DCD low on a modem line; EOF, EIO or a
    // hang-up on anything else. Never blocks.
    bool carrier();
    void mark_lost() { lost_ = true; }
    // The next carrier() looks at the line again, whatever it saw just now.
    void recheck() { checked_at_ = -1e9; }
    // What a wait just saw on the input descriptor (its revents): what came
    // is read, and on a line without modem lines the wait counts as a fresh
    // look at the carrier. Nothing seen asks carrier() to look again.
    void waited(short revents);

    // Input without waiting.
    bool has_input();
    // Input already read from the kernel and not yet taken; never reads.
    bool input_held() const { return held() > 0; }
    int read_byte();  // -1 when nothing is there
    // Drops the caller's input that is already there, held or in the kernel,
    // without waiting for more; a telnet line still answers the commands in it.
    void drop_waiting_input();

    // Output: queued until flush(); wants_flush() once the queue is large.
    // Text goes out in the caller's character set; on a telnet line the
    // bytes are then encoded for it.
    void write(std::string_view bytes);
    // Queues bytes that are already in the line's own form (telnet commands,
    // or what a filter encoded).
    void write_raw(std::string_view bytes);
    bool wants_flush() const { return pending_output() >= FlushThreshold; }
    // Writes everything queued. Fails TimedOut when the line takes nothing
    // for WriteTimeout seconds (the unsent rest stays queued for a retry). A
    // dead line drops the output and marks the carrier lost.
    Status flush();
    std::size_t pending_output() const { return out_.size() - out_sent_; }
    // Writes what the line takes now, without waiting: a write that takes
    // less than it was given ends it. True when nothing is left (or the line
    // died).
    bool write_some();
    // Puts bytes back in front of the input not yet taken, as they came.
    void put_back(std::string_view bytes) { in_.insert(in_taken_, bytes); }
    // Moves up to max bytes of the caller's input onto out, reading the
    // kernel first when nothing is held; the number of bytes moved.
    std::size_t take_input(std::string& out, std::size_t max);
    bool lost() const { return lost_; }

    // Closes the line, keeping DTR raised so that the modem does not hang up;
    // a tty gets its original settings back (without hang-up on close).
    void close_keep_dtr();

private:
    // One write that waits in the kernel for room until the clock reads
    // until, then a turn for the background sources; false when the waiter
    // cannot wait so (the caller then polls for room).
    bool write_waiting(double until);
    void fill();                       // reads what the kernel has, up to MaxBuffered
    void take_revents(short revents);  // a look at the input descriptor
    void drop_output();
    Status apply_settings(const LineSettings& settings);
    Status connect_to(const LineName& name);

    std::size_t held() const { return in_.size() - in_taken_; }
    void drop_input() {
        in_.clear();
        in_taken_ = 0;
    }
    void consume(std::size_t n);
    bool converts() const { return charset_ == Charset::Utf8 && !binary_; }
    void take_data(std::string_view data);  // the caller's bytes, after the telnet layer

    int in_fd_ = -1;
    int out_fd_ = -1;
    bool owns_fd_ = false;
    bool modem_lines_ = false;
    bool is_tty_ = false;
    bool lost_ = false;
    double checked_at_ = -1e9;
    termios saved_{};
    // Input read and not yet taken: in_ from in_taken_ on. Emptied, not
    // freed, once all is taken, so that a key costs no allocation.
    std::string in_;
    std::size_t in_taken_ = 0;
    std::string out_;
    std::size_t out_sent_ = 0;  // the front of out_ already written
    std::unique_ptr<TelnetCodec> telnet_;
    Charset charset_ = Charset::Cp437;
    bool binary_ = false;
    Utf8Encoder encoder_;
    Utf8Decoder decoder_;
    std::string text_;  // a write in UTF-8 on its way to the telnet layer
};

// Speed text of the drop file ("38400", " 2400", "Local") to bits per second;
// 0 when it is not a speed a port can take.
long parse_speed(const std::string& text);

}  // namespace kestrel::platform
