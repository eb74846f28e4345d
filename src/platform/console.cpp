#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include "platform/chars.h"
#include "platform/fatal.h"
#include "platform/write_all.h"

namespace {

// ---- output ----
// The buffer holds out_len bytes, of which a flush under way has written out_sent. A signal
// that ends the run writes the rest (con_flush_on_signal), so both are atomics that a
// handler may read, and a byte is in the buffer before out_len counts it.
char out_buf[16384];
std::atomic<size_t> out_len{0};
std::atomic<size_t> out_sent{0};
bool capturing = false;
std::string captured;
con_sink_fn sink_write = nullptr;
void (*sink_flush)() = nullptr;
bool input_off = false;

con_watcher watcher{nullptr, nullptr};

void out_raw(const char* data, size_t n) {
    if (watcher.writing) watcher.writing(data, n);
    write_all(1, data, n); // what does not go, with the console gone, is left
}

// ---- input ----
struct Input {
    bool from_string = false;
    std::string text; // when from_string
    size_t text_pos = 0;
    unsigned char buf[4096];
    size_t pos = 0, len = 0;
    bool eof = false;
    int last = '\n'; // last character consumed; a line end at the start
    // A carriage return ended the line that discarding dropped; a line feed directly after
    // it belongs to that line end and is passed over by the next read. Looking for it at
    // once could wait for input that a writer sends only after the next prompt.
    bool lf_pending = false;
};

Input in;

// The terminal's modes while a key is read raw; a signal that ends the run then puts them
// back (con_restore_terminal_on_signal).
termios saved_modes{};
volatile sig_atomic_t modes_changed = 0;

// After a read from a terminal that echoes what is typed: the echo moved the cursor, as
// what shares the terminal must know.
void note_echo(const unsigned char* data, size_t n) {
    termios t{};
    if (!isatty(0) || tcgetattr(0, &t) != 0 || !(t.c_lflag & ECHO)) return;
    if (watcher.echoed) watcher.echoed(reinterpret_cast<const char*>(data), n);
}

bool is_terminal() {
    return !in.from_string && !input_off && isatty(0);
}

// Next character without consuming it; -1 at the end of input.
int peek_char() {
    if (input_off) return -1;
    if (in.from_string)
        return in.text_pos < in.text.size() ? (unsigned char)in.text[in.text_pos] : -1;
    if (in.pos < in.len) return in.buf[in.pos];
    if (in.eof) return -1;
    con_flush();
    for (;;) {
        ssize_t r = ::read(0, in.buf, sizeof in.buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            in.eof = true;
            return -1;
        }
        in.pos = 0;
        in.len = static_cast<size_t>(r);
        note_echo(in.buf, in.len);
        return in.buf[0];
    }
}

int get_char() {
    int c = peek_char();
    if (c < 0) return c;
    if (in.from_string)
        ++in.text_pos;
    else
        ++in.pos;
    in.last = c;
    return c;
}

// Passes over the line feed of a CR LF whose carriage return ended a dropped line.
void settle_line_end() {
    if (!in.lf_pending) return;
    in.lf_pending = false;
    if (peek_char() == '\n') get_char();
}

[[noreturn]] void end_of_input() {
    fatal("\n*** ERROR - end of console input");
}

// One key from a terminal: raw, without echo.
int terminal_key() {
    con_flush();
    termios old{};
    if (tcgetattr(0, &old) != 0) return get_char();
    termios raw = old;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    saved_modes = old;
    modes_changed = 1;
    tcsetattr(0, TCSANOW, &raw);
    unsigned char c = 0;
    ssize_t r;
    do
        r = ::read(0, &c, 1);
    while (r < 0 && errno == EINTR);
    tcsetattr(0, TCSANOW, &old);
    modes_changed = 0;
    if (r <= 0) return -1;
    in.last = c;
    return c;
}

} // namespace

void con_write(const char* data, size_t n) {
    if (capturing) {
        captured.append(data, n);
        return;
    }
    if (sink_write) {
        sink_write(data, n);
        return;
    }
    size_t len = out_len.load(std::memory_order_relaxed);
    if (n > sizeof out_buf - len) {
        con_flush();
        len = 0;
        if (n > sizeof out_buf) {
            out_raw(data, n);
            return;
        }
    }
    std::memcpy(out_buf + len, data, n);
    out_len.store(len + n, std::memory_order_release);
}

void con_print(const char* s) {
    con_write(s, std::strlen(s));
}

void con_vprintf(const char* fmt, va_list ap) {
    char small[512];
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        con_write(small, static_cast<size_t>(n));
    } else {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), fmt, ap2);
        con_write(big.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
}

void con_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    con_vprintf(fmt, ap);
    va_end(ap);
}

void con_flush() {
    const size_t len = out_len.load(std::memory_order_relaxed);
    if (len) {
        if (watcher.writing) watcher.writing(out_buf, len);
        for (size_t done = 0; done < len;) {
            ssize_t w = ::write(1, out_buf + done, len - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break; // the console is gone; nothing sensible is left to do
            done += static_cast<size_t>(w);
            out_sent.store(done, std::memory_order_release);
        }
        out_len.store(0, std::memory_order_release);
        out_sent.store(0, std::memory_order_release);
    }
    if (sink_flush) sink_flush();
}

void con_flush_on_signal() {
    const size_t len = out_len.load(std::memory_order_acquire);
    const size_t done = out_sent.load(std::memory_order_acquire);
    if (done < len) write_all(1, out_buf + done, len - done);
}

void con_restore_terminal_on_signal() {
    if (modes_changed) tcsetattr(0, TCSANOW, &saved_modes);
}

void con_read_word(char* buf, int maxlen) {
    settle_line_end();
    int c;
    while ((c = peek_char()) >= 0 && char_is_space(static_cast<char>(c)))
        get_char();
    if (c < 0) end_of_input();
    int n = 0;
    while (n < maxlen && (c = peek_char()) >= 0 && !char_is_space(static_cast<char>(c)))
        buf[n++] = static_cast<char>(get_char());
    buf[n] = '\0';
}

int con_read_line(char* buf, int maxlen) {
    settle_line_end();
    int c = peek_char();
    if (c < 0) end_of_input();
    int n = 0;
    while (n < maxlen && (c = peek_char()) >= 0 && c != '\r' && c != '\n')
        buf[n++] = static_cast<char>(get_char());
    buf[n] = '\0';
    return n;
}

int con_read_key() {
    settle_line_end();
    if (is_terminal()) {
        int c = terminal_key();
        if (c < 0) end_of_input();
        return c;
    }
    int c;
    do
        c = get_char();
    while (c == '\r' || c == '\n');
    if (c < 0) end_of_input();
    return c;
}

void con_wait_any_key() {
    con_flush();
    if (input_off) return;
    settle_line_end();
    if (is_terminal()) {
        terminal_key();
        return;
    }
    int c;
    do
        c = get_char();
    while (c == '\r' || c == '\n');
}

void con_discard_typeahead() {
    con_flush();
    if (input_off) return;
    if (is_terminal()) {
        in.pos = in.len = 0;
        tcflush(0, TCIFLUSH);
        return;
    }
    // A line ends with a line feed, a carriage return, or both.
    if (in.last != '\n' && in.last != '\r') {
        int c;
        while ((c = get_char()) >= 0 && c != '\n' && c != '\r') {
        }
    }
    in.lf_pending = in.last == '\r';
}

void con_watch(con_watcher w) {
    watcher = w;
}

void con_redirect(con_sink_fn write, void (*flush)()) {
    con_flush();
    sink_write = write;
    sink_flush = flush;
}

void con_input_off(bool off) {
    input_off = off;
}

void con_set_input(const std::string& text) {
    in = Input{};
    in.from_string = true;
    in.text = text;
}

void con_use_stdin() {
    in = Input{};
}

void con_capture(bool on) {
    con_flush();
    capturing = on;
}

std::string con_take_output() {
    std::string s;
    s.swap(captured);
    return s;
}
