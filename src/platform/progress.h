// Progress of the long phases of a run, for a person watching.
//
// While an input file is read, the script runs, a sort orders and rebuilds a storage, or
// the output file is written, a line on standard error tells how far it has come:
//   reading in.dat: 41 of 106 MB          (a regular file: bytes of its size)
//   reading fifo: 1200000 records         (a pipe or device, whose size is not known)
//   translating: 800000 records
//   sorting: 1000000 records              (the records being put in order)
//   sorting: rebuilding 350000 of 1000000 records
//   writing: 350000 of 1200000 records
// Sizes are in decimal units (1 MB = 1,000,000 bytes), the largest in which the file's
// size is at least 10. The line appears only when standard error is a terminal and the
// phase has run for half a second, is brought up to date a few times a second, and is
// erased when the phase ends. A console that is piped or redirected sees nothing of it,
// so batch runs and their console bytes stay as they are. A sort is a phase within the
// script's: its line stands in for the script's while it lasts.
//
// The line shares the terminal with the console. Before console text reaches the
// terminal the line is erased, and where the line stood on a line of its own below the
// console's text, the cursor goes back to where that text ended; so the console looks as
// if the line had never been there. The answers typed at the console count as its text:
// their echo moves the cursor as well. (The console's column is counted in bytes; a
// console line wider than the terminal leaves the line's place as an empty line.) The
// line is cut to the terminal's width, so that it never wraps.
//
// A record is a group record: the items from a group start to its end. Internal storage
// counts them as they are appended, the writer as it reaches them in the output storage.
#pragma once

#include <cstddef>
#include <cstdint>

struct InStream;

enum progress_kind { PROGRESS_READING, PROGRESS_TRANSLATING, PROGRESS_WRITING, PROGRESS_SORTING };

// Shows the progress of one phase while it lives. A phase begun while another lives (a sort
// in the script's run) shows instead of it, and the outer one comes back when it ends.
// Console text printed before the phase is written out when it begins, so that it is not
// held back in the buffer for the length of the phase.
class progress_phase {
  public:
    // input: for reading, the stream read (its name, and how far into its file).
    explicit progress_phase(progress_kind kind, const InStream* input = nullptr);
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
    uint64_t sort_records = 0, rebuilt = 0;
};
extern progress_state progress_now;

void progress_poll();

// A group start appended to a storage: to the output storage or to another.
inline void progress_record_added(bool output) {
    if (!progress_now.on) return;
    ++(output ? progress_now.added_output : progress_now.added_input);
    if (--progress_now.countdown <= 0) progress_poll();
}

// The writer has reached the next record of the output storage.
inline void progress_output_record() {
    if (!progress_now.on) return;
    ++progress_now.written;
    if (--progress_now.countdown <= 0) progress_poll();
}

// The input stream has read more of its file.
inline void progress_input_fetched() {
    if (progress_now.on) progress_poll();
}

// A sort has counted one more record of its group.
inline void progress_sort_counted() {
    if (!progress_now.on) return;
    ++progress_now.sort_records;
    if (--progress_now.countdown <= 0) progress_poll();
}

// A sort has taken one step of ordering its records.
inline void progress_sort_step() {
    if (!progress_now.on) return;
    if (--progress_now.countdown <= 0) progress_poll();
}

// The rebuild of a sorted storage has taken the next record of the sorted order.
inline void progress_sort_rebuilt() {
    if (!progress_now.on) return;
    ++progress_now.rebuilt;
    if (--progress_now.countdown <= 0) progress_poll();
}

// The console is about to write n bytes to standard output: the line makes way.
void progress_console_write(const char* data, size_t n);

// The terminal has echoed n bytes typed at the console (an answer and its line end): the
// cursor has moved as if the console had written them.
void progress_console_echo(const char* data, size_t n);

// When the run ends at once (a fatal error, a signal): erases the line if it stands on the
// terminal. Safe in a signal handler (it only writes).
void progress_erase_at_end();

// For tests: the line goes to fd, with a clock of the test's in milliseconds. With
// as_terminal fd counts as a terminal (the console's own one when shared_with_console is
// set, else another); without, it is asked as standard error is. fd -1 goes back to
// standard error and the real clock. The counts start again from zero.
void progress_use(int fd, bool as_terminal, bool shared_with_console, uint64_t (*clock_ms)());
