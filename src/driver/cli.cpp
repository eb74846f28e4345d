// The command line: options into a job, and the job run through the driver's steps.

#include "driver/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/driver.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/message.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "script/script.h"

#ifndef RECTRANS_VERSION
// Used only when the build defines no RECTRANS_VERSION. It has to be a string literal, because
// --version prints it with %s.
#define RECTRANS_VERSION "1.0"
#endif

namespace {

constexpr const char* STDIN_NAME = "standard input";
// Stands in messages for an output given as "-", as STDIN_NAME does for such an input.
constexpr const char* STDOUT_NAME = "standard output";

// The values start at 256, above every character code, so that what getopt_long returns for these
// options cannot be mistaken for a short option's letter, ':' or '?'.
enum long_only { OPT_DUMP_INPUT = 256, OPT_DUMP_OUTPUT, OPT_HELP, OPT_VERSION, OPT_SWAP_DIR };

// An option with a short form gives the same letter here, so take_option has one case for both
// spellings. The row of zeros ends the table for getopt_long.
const option long_options[] = {
    {"def", required_argument, nullptr, 'd'},
    {"input", required_argument, nullptr, 'i'},
    {"script", required_argument, nullptr, 's'},
    {"out-def", required_argument, nullptr, 'D'},
    {"output", required_argument, nullptr, 'o'},
    {"dump-input", no_argument, nullptr, OPT_DUMP_INPUT},
    {"dump-output", no_argument, nullptr, OPT_DUMP_OUTPUT},
    {"swap-dir", required_argument, nullptr, OPT_SWAP_DIR},
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// The option as it was written, for a message: "--name" of a long one (without its
// "=value"), else "-c".
std::string option_text(const char* arg, int letter) {
    if (arg && std::strncmp(arg, "--", 2) == 0) {
        std::string s = arg;
        // "--def=a" is cut at place 5 and gives "--def"; without a '=' find gives npos and substr
        // keeps the whole word.
        return s.substr(0, s.find('='));
    }
    return std::string("-") + static_cast<char>(letter);
}

// Takes the name of a file that the run reads; false (with the error) when it is empty, or
// "-" where standard input cannot be read.
bool take_name(const char* arg, const char* what, bool may_be_stdin, std::string* name,
               std::string* error) {
    // arg must not be null. That holds because the options that come here all require an argument,
    // so getopt_long has set optarg.
    if (!*arg) {
        *error = std::string("an empty name for ") + what;
        return false;
    }
    if (!may_be_stdin && std::strcmp(arg, "-") == 0) {
        *error = std::string("standard input (-) can be an input (-i) only, not ") + what;
        return false;
    }
    *name = arg;
    return true;
}

// Sets the flag at the first call and fails at the next one. The flag stays set even if the name
// that goes with it is then refused.
bool take_once(bool* seen, const char* what, std::string* error) {
    if (*seen) {
        *error = std::string("more than one ") + what;
        return false;
    }
    *seen = true;
    return true;
}

} // namespace

const char* cli_help_text() {
    // The numbers of inputs and storages are written out in this text, as is the 9 in
    // take_option's message; neither follows CLI_MAX_INPUTS by itself, so a change of that limit
    // has to be made in both.
    return "Usage: rectrans -d IN.DEF -i IN.DAT [-d IN.DEF -i IN.DAT ...] [-s SCRIPT]\n"
           "                -D OUT.DEF -o OUT.DAT\n"
           "  or:  rectrans                (the dialogue: every name is asked for)\n"
           "Translate record-structured data files from one layout into another: each input\n"
           "is read through its file definition into storage, the script builds the output\n"
           "storage, and the output definition writes it to the output file.\n"
           "\n"
           "  -d, --def=FILE       the file definition of the inputs that follow it\n"
           "  -i, --input=FILE     an input data file, read through the -d before it; up to\n"
           "                       nine, into storages 0 to 8 in order; - is standard input\n"
           "                       (one input at most)\n"
           "  -s, --script=FILE    the translation script; without it no script runs\n"
           "  -D, --out-def=FILE   the file definition of the output\n"
           "  -o, --output=FILE    the output data file, created or truncated; - is\n"
           "                       standard output\n"
           "      --dump-input     list each input storage after its file has been read\n"
           "      --dump-output    list the output storage before it is written\n"
           "      --swap-dir=DIR   the directory of the swap file (instead of VMSWAP)\n"
           "      --help           show this help and end\n"
           "      --version        show the version and end\n"
           "\n"
           "Warnings and errors go to standard error, with the file and line they concern;\n"
           "storage listings go to standard output, or to standard error when the output\n"
           "is standard output. The output may not be a file that the run reads.\n"
           "\n"
           "Exit status: 0 when everything was done; 1 after an error (a name that cannot\n"
           "be opened, a fatal error of the run, a usage error); 2 when the run completed\n"
           "but did less than asked (the script stopped, an input ended early).\n"
           "\n"
           "Examples:\n"
           "  rectrans -d orders.def -i orders.csv -s run.scr -D report.def -o report.txt\n"
           "  gen | rectrans -d in.def -i - -s t.scr -D out.def -o - | gzip >out.gz\n"
           "The manual (docs/manual.md, man rectrans) tells the rest.\n";
}

namespace {

// What the options have said so far about the job.
struct parse_state {
    cli_job* job;
    // Points into argv and is not a copy; it is null until the first -d has been accepted.
    const char* def = nullptr; // the -d in force
    // Starts true so that the first -d passes the check for an unused definition. It is false only
    // between a -d and the first input after it; further inputs may use the same definition.
    bool def_used = true;      // it was followed by an input
    bool stdin_taken = false, out_def_seen = false, output_seen = false;
};

// Takes one option that names a part of the job; false (with the error) when the job
// cannot be run so.
bool take_option(int c, const char* arg, parse_state* st, std::string* error) {
    cli_job* job = st->job;
    switch (c) {
    case 'd': {
        std::string name;
        // With "-d a -d b -i x" the second -d fails here; otherwise a would be dropped without a
        // word.
        if (!st->def_used) {
            *error = std::string("the definition ") + st->def + " is followed by no input (-i)";
            return false;
        }
        if (!take_name(arg, "a definition (-d)", false, &name, error)) return false;
        st->def = arg;
        st->def_used = false;
        return true;
    }
    case 'i': {
        // The input is built apart and joins the job only after every check, so a refused one
        // leaves job->inputs as it was.
        cli_job::input in;
        if (!take_name(arg, "an input (-i)", true, &in.data, error)) return false;
        if (!st->def) {
            *error = std::string("the input ") + arg + " has no definition (-d) before it";
            return false;
        }
        if (in.data == "-") {
            if (st->stdin_taken) {
                *error = "only one input may be standard input (-)";
                return false;
            }
            st->stdin_taken = true;
        }
        // Tested before the input is added, so the list never grows beyond CLI_MAX_INPUTS.
        if (job->inputs.size() >= CLI_MAX_INPUTS) {
            *error = "more than 9 inputs (-i)";
            return false;
        }
        in.def = st->def;
        st->def_used = true;
        job->inputs.push_back(in);
        return true;
    }
    case 's':
        // The && keeps the first script: a second -s fails in take_once, and take_name neither
        // replaces the name nor the error.
        return take_once(&job->has_script, "script (-s)", error) &&
               take_name(arg, "the script (-s)", false, &job->script, error);
    case 'D':
        return take_once(&st->out_def_seen, "output definition (-D)", error) &&
               take_name(arg, "the output definition (-D)", false, &job->out_def, error);
    case 'o':
        if (!take_once(&st->output_seen, "output (-o)", error)) return false;
        if (!*arg) {
            *error = "an empty name for the output (-o)";
            return false;
        }
        // "-" is stored as it stands; the later steps compare the output with it to choose
        // standard output.
        job->output = arg;
        return true;
    case OPT_DUMP_INPUT: job->dump_input = true; return true;
    case OPT_DUMP_OUTPUT: job->dump_output = true; return true;
    case OPT_SWAP_DIR:
        if (!take_once(&job->has_swap_dir, "swap directory (--swap-dir)", error)) return false;
        // An empty directory is accepted and still counts as given, so swap_dir() then hands on
        // the empty string and not the platform's directory.
        job->swap_dir = arg;
        return true;
    }
    return true;
}

// The line for an option that getopt_long could not read (c is ':' or '?').
std::string unreadable_option(int c, const char* written) {
    const bool long_form = written && std::strncmp(written, "--", 2) == 0;
    // ':' means a missing argument. For a short option the letter comes from optopt, since the
    // word in argv may hold several letters.
    if (c == ':')
        return long_form
                   ? "option '" + option_text(written, 0) + "' needs an argument"
                   : std::string("option -") + static_cast<char>(optopt) + " needs an argument";
    // GNU getopt_long leaves the option's value in optopt when a long option was given an argument
    // it does not take, and 0 when it did not recognise the name: "--help=x" gives the first
    // message, "--nonsense" the second.
    if (long_form)
        return optopt ? "option '" + option_text(written, 0) + "' takes no argument"
                      : "unknown or ambiguous option '" + option_text(written, 0) + "'";
    return std::string("unknown option -") + static_cast<char>(optopt);
}

} // namespace

// Fills the job afresh and sets *error only together with CLI_USAGE_ERROR. An option that cannot
// be read wins over everything after it; then come --help, --version, the first error kept in
// job_error, and last the checks for parts that are absent.
cli_action cli_parse(int argc, char** argv, cli_job* job, std::string* error) {
    *job = cli_job{};
    parse_state st;
    st.job = job;
    // A job that cannot run is told after every option has been read, so that --help
    // among them still shows the help; an option that cannot be read ends the reading.
    std::string job_error;
    bool help = false, version = false;
    optind = 0; // start afresh (GNU getopt)
    opterr = 0; // the messages are the program's own
    for (;;) {
        // The ':' at the front of the option string makes a missing argument come back as ':' and
        // not as '?', which unreadable_option relies on.
        const int c = getopt_long(argc, argv, ":d:i:s:D:o:", long_options, nullptr);
        if (c == -1) break;
        if (c == OPT_HELP) {
            help = true;
        } else if (c == OPT_VERSION) {
            version = true;
        } else if (c == ':' || c == '?') {
            *error =
                unreadable_option(c, optind > 0 && optind <= argc ? argv[optind - 1] : nullptr);
            return CLI_USAGE_ERROR;
        } else if (job_error.empty()) {
            // The result can be ignored: a failure leaves text in job_error, and the test above
            // then keeps later options out of the job, so the first error is the one told.
            take_option(c, optarg, &st, &job_error);
        }
    }
    if (help) return CLI_HELP;
    if (version) return CLI_VERSION;
    if (!job_error.empty()) {
        *error = job_error;
        return CLI_USAGE_ERROR;
    }
    // getopt_long leaves words that are not options from optind on, so this is the first of them.
    if (optind < argc) {
        *error =
            std::string("unexpected argument '") + argv[optind] + "' (inputs are named with -i)";
        return CLI_USAGE_ERROR;
    }
    if (job->inputs.empty()) {
        *error = "no input (-i)";
        return CLI_USAGE_ERROR;
    }
    // take_option finds an unused definition only when another -d follows; this finds the last
    // one, as in "-d a -i x -d b". st.def is set here, because only an accepted -d makes def_used
    // false.
    if (!st.def_used) {
        *error = std::string("the definition ") + st.def + " is followed by no input (-i)";
        return CLI_USAGE_ERROR;
    }
    if (!st.out_def_seen) {
        *error = "no output definition (-D)";
        return CLI_USAGE_ERROR;
    }
    if (!st.output_seen) {
        *error = "no output file (-o)";
        return CLI_USAGE_ERROR;
    }
    return CLI_RUN;
}

namespace {

// Why a name could not be opened for reading or writing; errno as the open left it.
const char* open_failure(const char* path, int err) {
    struct stat st;
    if (::stat(path, &st) == 0) {
        // A directory is named as such whatever err says, since callers also come here after
        // finding one themselves, with errno still 0.
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
            return "not a file, a pipe or a device";
    }
    // An err of 0 means that the failed step left no reason, and is told as a file that does not
    // exist.
    return std::strerror(err ? err : ENOENT);
}

[[noreturn]] void cannot_open(const char* path) {
    // Copied before anything else, because the stat in open_failure may change errno. Callers set
    // errno to 0 before the step that can fail, so that no older error is told.
    const int err = errno;
    fatal("\ncannot open %s: %s", path, open_failure(path, err));
}

// Never gives null: a failure ends the run in cannot_open.
InStream* open_input(const std::string& name, bool text_mode) {
    errno = 0;
    InStream* s = in_open(name.c_str(), text_mode);
    if (!s) cannot_open(name.c_str());
    return s;
}

bool same_file(const struct stat& a, const struct stat& b) {
    // Device and inode together identify a file, so "a", "./a", a hard link and a symbolic link
    // that stat follows all count as the same one.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool holds(const file_set* set, const struct stat& st) {
    for (int i = 0; i < set->n; ++i)
        if (set->ids[i].dev == static_cast<uint64_t>(st.st_dev) &&
            set->ids[i].ino == static_cast<uint64_t>(st.st_ino))
            return true;
    return false;
}

// The output can be written where it is named: an existing file that may be written, or a
// name in a folder that exists. (Whether the folder takes a new file is found when the
// output is opened.)
void check_output_place(const std::string& output) {
    if (output == "-") return;
    const char* path = output.c_str();
    struct stat st;
    errno = 0;
    if (::stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode) || ::access(path, W_OK) != 0) cannot_open(path);
        return;
    }
    // Only ENOENT lets the name pass as a file still to be made; another failure, such as a folder
    // that may not be searched, ends the run.
    if (errno != ENOENT) cannot_open(path);
    const size_t slash = output.rfind('/');
    // The slash is kept so that "/out" gives "/" and not an empty name; "dir/out" gives "dir/" and
    // plain "out" gives ".".
    const std::string folder = slash == std::string::npos ? "." : output.substr(0, slash + 1);
    errno = 0;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // Here stat succeeded but found something other than a directory; without this the message
        // would say that the file does not exist.
        if (errno == 0) errno = ENOTDIR;
        cannot_open(path);
    }
}

// Before anything is opened: every file named for reading can be read, and the output is
// none of them, nor standard input. A long read is not spent on a run that cannot end well.
void check_names(const cli_job& job) {
    struct named {
        const char* role;
        const std::string* name;
    };
    std::vector<named> read;
    for (const cli_job::input& in : job.inputs) {
        read.push_back({"the definition", &in.def});
        // "-" is left out, because access would look for a file of that name.
        if (in.data != "-") read.push_back({"the input", &in.data});
    }
    if (job.has_script) read.push_back({"the script", &job.script});
    read.push_back({"the output definition", &job.out_def});
    for (const named& r : read) {
        struct stat st;
        errno = 0;
        // A directory can pass the access test, so it is looked for separately.
        if (::access(r.name->c_str(), R_OK) != 0 ||
            (::stat(r.name->c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            cannot_open(r.name->c_str());
    }
    check_output_place(job.output);

    struct stat out;
    const bool to_stdout = job.output == "-";
    // An output that does not exist yet, or is a device or a pipe, has no contents to lose and
    // ends the check here. For "-" the file behind descriptor 1 is the one examined.
    if ((to_stdout ? ::fstat(1, &out) : ::stat(job.output.c_str(), &out)) != 0 ||
        !S_ISREG(out.st_mode))
        return;
    const char* out_name = to_stdout ? STDOUT_NAME : job.output.c_str();
    for (const named& r : read) {
        struct stat st;
        if (::stat(r.name->c_str(), &st) == 0 && same_file(st, out))
            fatal("\nthe output %s is the same file as %s %s; it is left as it was", out_name,
                  r.role, r.name->c_str());
    }
    struct stat in;
    // Compared even when no input is "-".
    if (::fstat(0, &in) == 0 && S_ISREG(in.st_mode) && same_file(in, out))
        fatal("\nthe output %s is the same file as standard input; it is left as it was", out_name);
}

// The command line's answers: every name from the options, every answer given.
class command_line_answers : public run_answers {
  public:
    // Keeps a reference, and the names handed out below point into the job's strings, so the job
    // must outlive this object and stay unchanged.
    explicit command_line_answers(const cli_job& job) : job_(job) {}

    const char* swap_dir() override {
        return job_.has_swap_dir ? job_.swap_dir.c_str() : platform_swap_dir();
    }
    named_input input_def(int slot) override {
        // slot is not checked here; it must be below the number of inputs.
        const std::string& name = job_.inputs[slot].def;
        return {open_input(name, true), name.c_str()};
    }
    named_input input_data(int slot) override {
        const std::string& name = job_.inputs[slot].data;
        if (name == "-") return {in_open_fd(0, false), STDIN_NAME};
        return {open_input(name, false), name.c_str()};
    }
    bool dump_input(int) override { return job_.dump_input; }
    bool another_input(int inputs) override {
        // inputs is compared with the size of the list: with two inputs, 1 gives true and 2 gives
        // false.
        return inputs < static_cast<int>(job_.inputs.size());
    }
    void maximum_read() override {}
    void run_script() override {
        if (!job_.has_script) return;
        InStream* in = open_input(job_.script, true);
        // Set once the script is open and before it is translated, so that messages from the
        // translation can name it.
        msg_set_file(job_.script.c_str());
        translate_script(in);
    }
    bool dump_output() override { return job_.dump_output; }
    named_input output_def() override {
        return {open_input(job_.out_def, true), job_.out_def.c_str()};
    }
    OutStream* output(const file_set* keep) override {
        const bool to_stdout = job_.output == "-";
        struct stat st;
        // Tested again although check_names has compared the names, since a name may have come to
        // mean another file by now; keep identifies files by device and inode.
        if ((to_stdout ? ::fstat(1, &st) : ::stat(job_.output.c_str(), &st)) == 0 &&
            S_ISREG(st.st_mode) && holds(keep, st))
            fatal("\nthe output %s is a file that this run reads; it is left as it was",
                  output_name());
        if (to_stdout) return out_open_fd(1);
        errno = 0;
        OutStream* s = out_open(job_.output.c_str(), keep);
        if (!s) {
            // out_open was given keep too, so its failure may concern a file in that set; this
            // second look chooses the message that fits.
            if (::stat(job_.output.c_str(), &st) == 0 && S_ISREG(st.st_mode) && holds(keep, st))
                fatal("\nthe output %s is a file that this run reads; it is left as it was",
                      output_name());
            cannot_open(job_.output.c_str());
        }
        return s;
    }
    const char* output_name() override {
        return job_.output == "-" ? STDOUT_NAME : job_.output.c_str();
    }

  private:
    const cli_job& job_;
};

void put_err(const std::string& s) {
    // Written as plain bytes and not as a format, so a '%' in an argument quoted by the message
    // comes out unchanged.
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}

} // namespace

int run_command_line(int argc, char** argv, const bool closed[3]) {
    cli_job job;
    std::string error;
    switch (cli_parse(argc, argv, &job, &error)) {
    case CLI_USAGE_ERROR:
        put_err("rectrans: " + error + "\nTry 'rectrans --help' for more information.\n");
        return 1;
    // The flush brings a failed write to light here, so help that could not be written ends with
    // status 1.
    case CLI_HELP: std::fputs(cli_help_text(), stdout); return std::fflush(stdout) == 0 ? 0 : 1;
    case CLI_VERSION:
        std::printf("rectrans %s\n", RECTRANS_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case CLI_RUN: break;
    }
    // The second number follows the output: 2 when the data go to standard output, so that
    // listings do not mix with them, and 1 otherwise.
    msg_command_line(2, job.output == "-" ? 2 : 1);
    // Both tests for closed streams come before check_names, which asks fstat about descriptors 0
    // and 1.
    if (job.output == "-" && closed[1]) fatal("\ncannot write standard output: it is closed");
    for (const cli_job::input& in : job.inputs)
        if (in.data == "-" && closed[0]) fatal("\ncannot read standard input: it is closed");
    check_names(job);
    // answers refers to job; both live in this function until run_job has returned.
    command_line_answers answers(job);
    return run_job(answers);
}
