#include "platform/progress.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/stream.h"
#include "platform/write_all.h"

progress_state progress_now;

namespace {

constexpr uint64_t FIRST_AFTER_MS = 500; // a phase shorter than this shows nothing
constexpr uint64_t EVERY_MS = 200;       // how often the line is brought up to date
constexpr int STEPS_PER_LOOK = 4096;     // counts between two looks at the clock

uint64_t real_clock_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

struct line_state {
    int fd = 2;
    bool forced = false; // a test's fd, taken for a terminal
    bool forced_shared = false;
    uint64_t (*clock)() = real_clock_ms;

    bool active = false; // a phase runs and shows its line on a terminal
    bool shared = false; // standard output is the same terminal
    progress_kind kind = PROGRESS_READING;
    const InStream* input = nullptr;
    uint64_t started = 0, drawn = 0;
    uint64_t input_base = 0;
    unsigned width = 80;

    bool shown = false;    // the line stands on the terminal
    bool own_line = false; // on a line of its own, below the console's last text
    uint64_t console_column = 0;
};

line_state ls;

// The phases that a phase begun inside them stands in for, outermost first.
struct outer_phase {
    bool active;
    progress_kind kind;
    const InStream* input;
    uint64_t started, input_base;
};
constexpr int MAX_NESTED = 4;
outer_phase outer[MAX_NESTED];
int nested = 0;

// What erases the line that stands on the terminal, made when it is drawn; its length is
// 0 while no line stands. A signal handler may write it.
char erase_text[48];
volatile sig_atomic_t erase_len = 0;

// The console tells the line of its text and of the echo of answers typed at it, from the
// start of the program on, so that the line knows the console's column before it is first
// drawn.
[[maybe_unused]] const bool watching =
    (con_watch({progress_console_write, progress_console_echo}), true);

void put(const std::string& s) {
    write_all(ls.fd, s.data(), s.size()); // nowhere to show the rest: the run goes on without
}

bool same_terminal(int a, int b) {
    struct stat sa, sb;
    return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
           sa.st_rdev == sb.st_rdev;
}

// Makes erase_text for the line about to be drawn.
void prepare_erase() {
    std::string s = "\r\033[K";
    // Back to the end of the console's text, unless that line wrapped on the terminal.
    if (ls.own_line && ls.console_column < ls.width) {
        s += "\033[A";
        if (ls.console_column > 0) s += "\033[" + std::to_string(ls.console_column) + "C";
    }
    erase_len = 0;
    std::memcpy(erase_text, s.data(), s.size()); // at most 4 + 3 + 3 + 5 + 1 bytes
    std::atomic_signal_fence(std::memory_order_release);
    erase_len = static_cast<sig_atomic_t>(s.size());
}

void erase() {
    if (!ls.shown) return;
    const size_t n = static_cast<size_t>(erase_len);
    erase_len = 0;
    put(std::string(erase_text, n));
    ls.shown = false;
}

// Moves the console's column over bytes that reach the terminal.
void advance_column(const char* data, size_t n) {
    for (size_t i = n; i-- > 0;)
        if (data[i] == '\n' || data[i] == '\r') {
            ls.console_column = n - i - 1;
            return;
        }
    ls.console_column += n;
}

// A size in the largest decimal unit in which the file's size is at least 10.
struct unit {
    uint64_t divisor;
    const char* name;
};
unit unit_for(uint64_t size) {
    static const char* const names[] = {"bytes", "kB", "MB", "GB", "TB"};
    uint64_t d = 1;
    int u = 0;
    while (u < 4 && size / (d * 1000) >= 10) {
        d *= 1000;
        ++u;
    }
    return unit{d, names[u]};
}

void reading_text(char* text, size_t cap) {
    const unsigned long long records = progress_now.added_input - ls.input_base;
    uint64_t size = 0;
    if (!ls.input) {
        std::snprintf(text, cap, "reading: %llu records", records);
    } else if (in_size(ls.input, &size) && size > 0) {
        const unit u = unit_for(size);
        std::snprintf(text, cap, "reading %s: %llu of %llu %s", in_name(ls.input),
                      static_cast<unsigned long long>(in_consumed(ls.input) / u.divisor),
                      static_cast<unsigned long long>(size / u.divisor), u.name);
    } else {
        std::snprintf(text, cap, "reading %s: %llu records", in_name(ls.input), records);
    }
}

void draw() {
    char text[160];
    const progress_state& n = progress_now;
    switch (ls.kind) {
    case PROGRESS_READING: reading_text(text, sizeof text); break;
    case PROGRESS_TRANSLATING:
        std::snprintf(text, sizeof text, "translating: %llu records",
                      static_cast<unsigned long long>(n.added_output));
        break;
    case PROGRESS_WRITING:
        std::snprintf(text, sizeof text, "writing: %llu of %llu records",
                      static_cast<unsigned long long>(n.written < n.added_output ? n.written
                                                                                 : n.added_output),
                      static_cast<unsigned long long>(n.added_output));
        break;
    case PROGRESS_SORTING:
        if (n.rebuilt == 0)
            std::snprintf(text, sizeof text, "sorting: %llu records",
                          static_cast<unsigned long long>(n.sort_records));
        else
            std::snprintf(text, sizeof text, "sorting: rebuilding %llu of %llu records",
                          static_cast<unsigned long long>(n.rebuilt),
                          static_cast<unsigned long long>(n.sort_records));
        break;
    }
    // Never wider than the terminal: a wrapped line could not be erased.
    if (ls.width > 1 && std::strlen(text) > ls.width - 1) text[ls.width - 1] = '\0';
    std::string s;
    if (!ls.shown) {
        ls.own_line = ls.shared && ls.console_column != 0;
        if (ls.own_line) s += "\n";
        prepare_erase();
    }
    s += "\r";
    s += text;
    s += "\033[K";
    put(s);
    ls.shown = true;
}

} // namespace

progress_phase::progress_phase(progress_kind kind, const InStream* input) {
    // The console's text first: so that the line comes below it, and so that nothing of it
    // waits in the buffer while the phase runs.
    con_flush();
    if (nested < MAX_NESTED)
        outer[nested] = outer_phase{ls.active, ls.kind, ls.input, ls.started, ls.input_base};
    ++nested;
    const bool terminal = ls.forced || isatty(ls.fd);
    ls.active = terminal;
    progress_now.on = terminal;
    if (!terminal) return;
    ls.shared = ls.forced ? ls.forced_shared : same_terminal(1, ls.fd);
    ls.kind = kind;
    ls.input = input;
    ls.started = ls.drawn = ls.clock();
    ls.input_base = progress_now.added_input;
    if (kind == PROGRESS_WRITING) progress_now.written = 0;
    if (kind == PROGRESS_SORTING) progress_now.sort_records = progress_now.rebuilt = 0;
    winsize w{};
    ls.width = ioctl(ls.fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 ? w.ws_col : 80;
    progress_now.countdown = STEPS_PER_LOOK;
}

progress_phase::~progress_phase() {
    erase();
    ls.active = false;
    if (nested > 0 && --nested < MAX_NESTED) {
        const outer_phase& o = outer[nested];
        ls.active = o.active;
        ls.kind = o.kind;
        ls.input = o.input;
        ls.started = o.started;
        ls.input_base = o.input_base;
    }
    progress_now.on = ls.active;
}

void progress_poll() {
    progress_now.countdown = STEPS_PER_LOOK;
    if (!ls.active) return;
    const uint64_t now = ls.clock();
    if (!ls.shown && now - ls.started < FIRST_AFTER_MS) return;
    if (ls.shown && now - ls.drawn < EVERY_MS) return;
    ls.drawn = now;
    draw();
}

void progress_console_write(const char* data, size_t n) {
    if (ls.shared) erase();
    advance_column(data, n);
}

void progress_console_echo(const char* data, size_t n) {
    advance_column(data, n);
}

void progress_erase_at_end() {
    const sig_atomic_t n = erase_len;
    std::atomic_signal_fence(std::memory_order_acquire);
    if (n > 0 && ::write(ls.fd, erase_text, static_cast<size_t>(n)) < 0) {
        // the run ends anyway
    }
}

void progress_use(int fd, bool as_terminal, bool shared_with_console, uint64_t (*clock_ms)()) {
    ls = line_state{};
    progress_now = progress_state{};
    nested = 0;
    erase_len = 0;
    if (fd >= 0) {
        ls.fd = fd;
        ls.forced = as_terminal;
        ls.forced_shared = shared_with_console;
    }
    if (clock_ms) ls.clock = clock_ms;
}
