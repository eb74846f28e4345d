// The command line: a whole run named by options, as a filter in a pipeline.
//
//   rectrans -d in.def -i in.dat [-d in2.def -i in2.dat ...] [-s t.scr] -D out.def -o out.dat
//
// Each input is read through the definition given before it; "-" as an input is standard
// input and "-" as the output standard output. Nothing reads the console and no prompt is
// printed; messages go to standard error with their file and line (message.h), storage
// listings to standard output (to standard error when standard output is the output). A
// name that cannot be opened is fatal. The run itself is the dialogue's (driver.h).
#pragma once

#include <string>
#include <vector>

constexpr int CLI_MAX_INPUTS = 9;

// One job as the options name it.
struct cli_job {
    struct input {
        std::string def, data;
    };
    std::vector<input> inputs;
    std::string script; // empty: no script runs
    bool has_script = false;
    std::string out_def, output;
    bool dump_input = false, dump_output = false;
    bool has_swap_dir = false;
    std::string swap_dir;
};

// What the options ask for.
enum cli_action { CLI_RUN, CLI_HELP, CLI_VERSION, CLI_USAGE_ERROR };

// Reads the options into job. On a usage error gives CLI_USAGE_ERROR and the one line
// that says what is wrong in error (without the program's name). Opens nothing.
cli_action cli_parse(int argc, char** argv, cli_job* job, std::string* error);

// The text of --help.
const char* cli_help_text();

// Runs the program with these arguments (at least one); gives the exit status. A usage
// error prints its line and "Try 'rectrans --help' ..." to standard error and gives 1
// before any file is opened. closed tells which standard descriptors were closed at the
// start (open_standard_descriptors): "-" cannot name one of those.
int run_command_line(int argc, char** argv, const bool closed[3]);
