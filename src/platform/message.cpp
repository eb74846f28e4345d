#include "platform/message.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "platform/console.h"
#include "platform/write_all.h"

namespace {

constexpr const char* PROGRAM = "rectrans";

// What stands in front of a message's words in the dialogue, and what stands there on
// the command line.
struct marker {
    const char* dialogue;
    const char* command_line;
};
const marker markers[] = {
    {"*** ERROR - ", ""},
    {"*** ERROR: ", ""},
    {"*** WARNING - ", "warning: "},
    {"ERROR - ", ""},
};

// Messages that the dialogue prints without a line break in front of them.
const char* const unbroken[] = {"Invalid expression", "Can't allocate memory"};

struct msg_state {
    std::string file;
    int32_t line = 0;
    InStream* stream = nullptr; // a data file whose lines are counted when needed

    bool on = false;
    int message_fd = 2, listing_fd = 1;
    bool terminal = false; // message_fd is a terminal (where a progress line may stand)
    bool listing = false;
    std::string listed; // listing text not yet written

    bool open = false;   // a message has begun and its line is not yet written
    std::string text;    // its text so far
    std::string context; // its context, taken when it began
};

msg_state ms;

// Set while the pending text changes: a signal's handler then leaves it alone
// (msg_flush_on_signal).
volatile sig_atomic_t changing = 0;

struct changing_now {
    changing_now() { changing = 1; }
    ~changing_now() { changing = 0; }
    changing_now(const changing_now&) = delete;
    changing_now& operator=(const changing_now&) = delete;
};

void put(int fd, const std::string& s) {
    write_all(fd, s.data(), s.size()); // nowhere to tell the rest: the run goes on without
}

std::string context_of(const char* file, int32_t line) {
    if (!file || !*file) return "";
    std::string s = file;
    if (line > 0) s += ":" + std::to_string(line);
    return s + ": ";
}

std::string line_form(const std::string& context, const std::string& text) {
    std::string s = std::string(PROGRAM) + ": " + context;
    const char* t = text.c_str();
    for (const marker& m : markers)
        if (std::strncmp(t, m.dialogue, std::strlen(m.dialogue)) == 0) {
            s += m.command_line;
            t += std::strlen(m.dialogue);
            break;
        }
    s += t;
    s += '\n';
    return s;
}

void end_message() {
    if (!ms.open) return;
    ms.open = false;
    std::string s = line_form(ms.context, ms.text);
    // A progress line on the terminal makes way: the message takes its place, and the
    // progress line comes back below it.
    if (ms.terminal) s.insert(0, "\r\033[K");
    put(ms.message_fd, s);
    ms.text.clear();
}

void flush_listing() {
    put(ms.listing_fd, ms.listed);
    ms.listed.clear();
}

void sink_write(const char* data, size_t n) {
    changing_now guard;
    if (ms.listing) {
        ms.listed.append(data, n);
        if (ms.listed.size() >= 16384) flush_listing();
        return;
    }
    for (const char* u : unbroken)
        if (n >= std::strlen(u) && std::strncmp(data, u, std::strlen(u)) == 0) end_message();
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (c == '\n') {
            end_message();
            continue;
        }
        if (!ms.open) {
            ms.open = true;
            if (ms.stream) {
                const int64_t line = in_line_of_last_read(ms.stream);
                ms.line = line > INT32_MAX ? 0 : static_cast<int32_t>(line);
            }
            ms.context = context_of(ms.file.c_str(), ms.line);
        }
        ms.text += c;
    }
}

void sink_flush() {
    changing_now guard;
    end_message();
    flush_listing();
}

} // namespace

void msg_set_file(const char* name) {
    ms.file = name ? name : "";
    ms.line = 0;
    ms.stream = nullptr;
}

void msg_set_stream(const char* name, InStream* s) {
    msg_set_file(name);
    ms.stream = s;
}

void msg_set_line(int32_t line) {
    ms.line = line;
}

void msg_count_line() {
    ++ms.line;
}

void msg_command_line(int message_fd, int listing_fd) {
    con_flush();
    ms.on = true;
    ms.message_fd = message_fd;
    ms.listing_fd = listing_fd;
    ms.terminal = isatty(message_fd) != 0;
    con_redirect(sink_write, sink_flush);
    con_input_off(true);
}

bool msg_is_command_line() {
    return ms.on;
}

void msg_listing(bool on) {
    if (!ms.on || ms.listing == on) return;
    changing_now guard;
    if (on)
        end_message();
    else
        flush_listing();
    ms.listing = on;
}

std::string msg_line_form(const std::string& text, const char* file, int32_t line) {
    return line_form(context_of(file, line), text);
}

void msg_dialogue() {
    con_flush();
    if (ms.on) {
        con_redirect(nullptr, nullptr);
        con_input_off(false);
    }
    ms = msg_state{};
}

namespace {

void write_on_signal(int fd, const char* s, size_t n) {
    write_all(fd, s, n);
}

void write_on_signal(int fd, const char* s) {
    write_all(fd, s, std::strlen(s));
}

} // namespace

void msg_flush_on_signal() {
    if (!ms.on || changing) return;
    write_on_signal(ms.listing_fd, ms.listed.data(), ms.listed.size());
    if (!ms.open) return;
    // The message's line as end_message writes it, made in pieces without the heap.
    if (ms.terminal) write_on_signal(ms.message_fd, "\r\033[K");
    write_on_signal(ms.message_fd, PROGRAM);
    write_on_signal(ms.message_fd, ": ");
    write_on_signal(ms.message_fd, ms.context.data(), ms.context.size());
    const char* t = ms.text.c_str();
    for (const marker& m : markers)
        if (std::strncmp(t, m.dialogue, std::strlen(m.dialogue)) == 0) {
            write_on_signal(ms.message_fd, m.command_line);
            t += std::strlen(m.dialogue);
            break;
        }
    write_on_signal(ms.message_fd, t);
    write_on_signal(ms.message_fd, "\n");
}
