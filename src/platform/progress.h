// Progress of the long phases of a run, for a person watching.
//
// While an input file is read, the script runs or the output file is written, a line on
// standard error tells how many records are done (and of how many, where that is known):
//   reading: 1200000 records
//   translating: 800000 records
//   writing: 350000 of 1200000 records
// It appears only when standard error is a terminal and the phase has run for half a
// second, is brought up to date a few times a second, and is erased when the phase ends.
// A console that is piped or redirected sees nothing of it, so batch runs and their
// console bytes stay as they are.
//
// The line shares the terminal with the console. Before console text reaches the
// terminal the line is erased, and where the line stood on a line of its own below the
// console's text, the cursor goes back to where that text ended; so the console looks as
// if the line had never been there. (The console's column is counted in bytes; a console
// line wider than the terminal leaves the line's place as an empty line.)
//
// A record is a group record: the items from a group start to its end. Internal storage
// counts them as they are appended and as the output storage is walked.
#pragma once

#include <cstddef>
#include <cstdint>

enum progress_kind { PROGRESS_READING, PROGRESS_TRANSLATING, PROGRESS_WRITING };

// Shows the progress of one phase while it lives (one at a time).
class progress_phase {
  public:
    explicit progress_phase(progress_kind kind);
    ~progress_phase();
    progress_phase(const progress_phase&) = delete;
    progress_phase& operator=(const progress_phase&) = delete;
};

// The counts, and the step at which the clock is next looked at. Only while a phase is
// shown on a terminal does counting cost more than a test of `on`.
struct progress_state {
    bool on = false;
    int countdown = 0;
    uint64_t added_input = 0, added_output = 0, written = 0;
    uint32_t last_block = 0;
    int last_index = -1;
};
extern progress_state progress_now;

void progress_poll();

// A group start appended to a storage: to the output storage or to another.
inline void progress_record_added(bool output) {
    if (!progress_now.on) return;
    ++(output ? progress_now.added_output : progress_now.added_input);
    if (--progress_now.countdown <= 0) progress_poll();
}

// The walk of the output storage has reached the group start at this block and index
// (reached again when the writer looks twice).
inline void progress_output_record_at(uint32_t block, int index) {
    if (!progress_now.on) return;
    if (block == progress_now.last_block && index == progress_now.last_index) return;
    progress_now.last_block = block;
    progress_now.last_index = index;
    ++progress_now.written;
    if (--progress_now.countdown <= 0) progress_poll();
}

// The console is about to write n bytes to standard output: the line makes way.
void progress_console_write(const char* data, size_t n);

// For tests: the line goes to fd, with a clock of the test's in milliseconds. With
// as_terminal fd counts as a terminal (the console's own one when shared_with_console is
// set, else another); without, it is asked as standard error is. fd -1 goes back to
// standard error and the real clock. The counts start again from zero.
void progress_use(int fd, bool as_terminal, bool shared_with_console, uint64_t (*clock_ms)());
