// The main driver: the order of one whole run, and the console dialogue.
//
// A run goes through the same steps whoever names its files: the inputs one after the
// other (definition, data file, the offer of a dump), the script, the offer of a dump of
// the output storage, the output definition and the output file. The dialogue asks for
// each name and answer at its step; the command line (cli.h) has them from its options.
// Both go through run_job, so that a job does the same in both: the same output bytes,
// the same messages in the same order, the same exit status.
#pragma once

#include "platform/stream.h"

// A file opened for a step, and the name it was opened by (for the messages of its
// reading; it stays valid until the next step).
struct named_input {
    InStream* stream;
    const char* name;
};

// Where a run's names and answers come from. Each step that opens a file gives the file
// opened: a name that cannot be opened is the step's own affair (asked again, or fatal).
class run_answers {
  public:
    virtual ~run_answers() = default;
    // The directory of the swap file (null: the current directory).
    virtual const char* swap_dir() = 0;
    // The definition and the data file of the input that goes to storage slot.
    virtual named_input input_def(int slot) = 0;
    virtual named_input input_data(int slot) = 0;
    // After the input of slot has been read: whether to dump its storage.
    virtual bool dump_input(int slot) = 0;
    // After inputs (1 to 8) have been read: whether another one follows.
    virtual bool another_input(int inputs) = 0;
    // Nine inputs have been read, and no further one is asked for.
    virtual void maximum_read() = 0;
    // Runs the script, if any.
    virtual void run_script() = 0;
    // Whether to dump the output storage.
    virtual bool dump_output() = 0;
    virtual named_input output_def() = 0;
    // The output file, opened for writing; never one of the regular files of keep.
    virtual OutStream* output(const file_set* keep) = 0;
    // The name the output was opened by.
    virtual const char* output_name() = 0;
};

// Runs one whole job from the start of the block store to the end of the output; gives
// the exit status: 0 when everything was done, 2 when the run did less than asked. A fatal
// error ends the process with status 1 from where it occurs, so that run_job does not
// return then.
int run_job(run_answers& answers);

// Opens /dev/null on each of standard input, output and error that is closed, so that no
// file the run opens (the swap file first) takes its number and is then read or written as
// the console. Sets closed[fd] for each of them.
void open_standard_descriptors(bool closed[3]);

// Runs the dialogue from the first prompt to the end of the output; gives the exit status
// as run_job does.
int run_driver();
