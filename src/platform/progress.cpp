#include "platform/progress.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"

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
    uint64_t started = 0, drawn = 0;
    uint64_t input_base = 0;
    unsigned width = 80;

    bool shown = false;    // the line stands on the terminal
    bool own_line = false; // on a line of its own, below the console's last text
    uint64_t console_column = 0;
};

line_state ls;

void put(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t w = ::write(ls.fd, s.data() + done, s.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return; // nowhere to show it: the run goes on without
        done += static_cast<size_t>(w);
    }
}

bool same_terminal(int a, int b) {
    struct stat sa, sb;
    return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
           sa.st_rdev == sb.st_rdev;
}

void erase() {
    if (!ls.shown) return;
    std::string s = "\r\033[K";
    // Back to the end of the console's text, unless that line wrapped on the terminal.
    if (ls.own_line && ls.console_column < ls.width) {
        s += "\033[A";
        if (ls.console_column > 0) s += "\033[" + std::to_string(ls.console_column) + "C";
    }
    put(s);
    ls.shown = false;
}

void draw() {
    char text[96];
    const progress_state& n = progress_now;
    switch (ls.kind) {
    case PROGRESS_READING:
        std::snprintf(text, sizeof text, "reading: %llu records",
                      static_cast<unsigned long long>(n.added_input - ls.input_base));
        break;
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
    }
    std::string s;
    if (!ls.shown) {
        ls.own_line = ls.shared && ls.console_column != 0;
        if (ls.own_line) s += "\n";
    }
    s += "\r";
    s += text;
    s += "\033[K";
    put(s);
    ls.shown = true;
}

} // namespace

progress_phase::progress_phase(progress_kind kind) {
    const bool terminal = ls.forced || isatty(ls.fd);
    ls.active = terminal;
    progress_now.on = terminal;
    if (!terminal) return;
    ls.shared = ls.forced ? ls.forced_shared : same_terminal(1, ls.fd);
    con_flush(); // the console's text first, so that the line comes below it
    ls.kind = kind;
    ls.started = ls.drawn = ls.clock();
    ls.input_base = progress_now.added_input;
    if (kind == PROGRESS_WRITING) {
        progress_now.written = 0;
        progress_now.last_block = 0;
        progress_now.last_index = -1;
    }
    winsize w{};
    ls.width = ioctl(ls.fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 ? w.ws_col : 80;
    progress_now.countdown = STEPS_PER_LOOK;
}

progress_phase::~progress_phase() {
    erase();
    ls.active = false;
    progress_now.on = false;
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
    for (size_t i = n; i-- > 0;)
        if (data[i] == '\n' || data[i] == '\r') {
            ls.console_column = n - i - 1;
            return;
        }
    ls.console_column += n;
}

void progress_use(int fd, bool as_terminal, bool shared_with_console, uint64_t (*clock_ms)()) {
    ls = line_state{};
    progress_now = progress_state{};
    if (fd >= 0) {
        ls.fd = fd;
        ls.forced = as_terminal;
        ls.forced_shared = shared_with_console;
    }
    if (clock_ms) ls.clock = clock_ms;
}
