// The command line's options: what each names, and the usage errors, one line each.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/cli.h"

namespace {

// Feeds literal argument lists to cli_parse and checks the action, the job and the error text that
// come back. Every test goes through parse(), which turns the list into an argc/argv pair and
// returns the three results together, so a test keeps no state for the next one. Accepted command
// lines are checked field by field in the job. Usage errors are compared as whole strings, so
// rewording a message in the parser means changing its row here too.
struct parsed {
    cli_action action;
    cli_job job;
    std::string error;
};

parsed parse(std::vector<std::string> args) {
    // The program name takes index 0, as in main. It has to go in before the pointers are
    // collected, because inserting moves the strings and would leave earlier pointers stale.
    args.insert(args.begin(), "rectrans");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // argv ends in a null pointer that argc does not count: {"--help"} gives argc 2 and three
    // pointers.
    argv.push_back(nullptr);
    parsed p;
    // The pointers lead into args, which is destroyed on return, so whatever the tests read from
    // the job must not point into argv.
    p.action = cli_parse(static_cast<int>(args.size()), argv.data(), &p.job, &p.error);
    return p;
}

TEST(Options, EachInputIsReadThroughTheDefinitionBeforeIt) {
    // A definition stays in force until the next one: a.def serves both 1.dat and "-", then b.def
    // takes over for 3.dat. Short options, "--name=value" and "--name value" are mixed on purpose.
    parsed p = parse({"-d", "a.def", "-i", "1.dat", "-i", "-", "--def=b.def", "--input", "3.dat",
                      "-s", "t.scr", "-D", "o.def", "--output=-", "--dump-input", "--dump-output",
                      "--swap-dir", "/tmp"});
    ASSERT_EQ(p.action, CLI_RUN) << p.error;
    // An ASSERT, since the lines below index inputs up to 2 and must not run on a shorter list.
    ASSERT_EQ(p.job.inputs.size(), 3u);
    EXPECT_EQ(p.job.inputs[0].def, "a.def");
    EXPECT_EQ(p.job.inputs[0].data, "1.dat");
    EXPECT_EQ(p.job.inputs[1].def, "a.def");
    EXPECT_EQ(p.job.inputs[1].data, "-");
    EXPECT_EQ(p.job.inputs[2].def, "b.def");
    EXPECT_EQ(p.job.inputs[2].data, "3.dat");
    EXPECT_TRUE(p.job.has_script);
    EXPECT_EQ(p.job.script, "t.scr");
    EXPECT_EQ(p.job.out_def, "o.def");
    EXPECT_EQ(p.job.output, "-");
    EXPECT_TRUE(p.job.dump_input && p.job.dump_output);
    EXPECT_TRUE(p.job.has_swap_dir);
    EXPECT_EQ(p.job.swap_dir, "/tmp");
}

TEST(Options, WithoutScriptOrDumpsOrSwapDirectory) {
    parsed p = parse({"-d", "a.def", "-i", "1.dat", "-D", "o.def", "-o", "o.dat"});
    ASSERT_EQ(p.action, CLI_RUN) << p.error;
    EXPECT_FALSE(p.job.has_script);
    EXPECT_FALSE(p.job.dump_input || p.job.dump_output || p.job.has_swap_dir);
}

TEST(Options, NineInputsAndNoMore) {
    std::vector<std::string> args = {"-d", "a.def"};
    for (int i = 0; i < 9; ++i)
        args.insert(args.end(), {"-i", "x" + std::to_string(i)});
    args.insert(args.end(), {"-D", "o.def", "-o", "o.dat"});
    EXPECT_EQ(parse(args).action, CLI_RUN);
    // Position 2 is just behind "-d a.def", so the tenth input has a definition and the count is
    // the only thing wrong.
    args.insert(args.begin() + 2, {"-i", "one-more"});
    parsed p = parse(args);
    EXPECT_EQ(p.action, CLI_USAGE_ERROR);
    EXPECT_EQ(p.error, "more than 9 inputs (-i)");
}

TEST(Options, HelpAndVersionWhateverElseIsGiven) {
    EXPECT_EQ(parse({"--help"}).action, CLI_HELP);
    // Without --help this line would be a usage error, as x has no definition before it.
    EXPECT_EQ(parse({"-i", "x", "--help"}).action, CLI_HELP) << "a job it cannot run";
    EXPECT_EQ(parse({"--version"}).action, CLI_VERSION);
    // An option that cannot be read comes first.
    EXPECT_EQ(parse({"-x", "--help"}).action, CLI_USAGE_ERROR);
}

TEST(Options, UsageErrorsSayWhatIsWrong) {
    struct row {
        std::vector<std::string> args;
        std::string error;
    };
    // O: the output's options, which complete the rows that are not about them.
#define O "-D", "o.def", "-o", "o.dat"
    // O expands to four separate strings, so a row with its own -D or -o plus O names that option
    // twice. Some rows have more than one fault and so fix which is reported first: "-q" with O
    // also lacks an input, yet the unknown option wins.
    const row rows[] = {
        {{O}, "no input (-i)"},
        {{"-i", "x.dat", "-d", "a.def", O}, "the input x.dat has no definition (-d) before it"},
        {{"-d", "a.def", "-i", "x", "-d", "b.def", O},
         "the definition b.def is followed by no input (-i)"},
        {{"-d", "a.def", "-d", "b.def", "-i", "x", O},
         "the definition a.def is followed by no input (-i)"},
        {{"-d", "a.def", "-i", "x", "-o", "o"}, "no output definition (-D)"},
        {{"-d", "a.def", "-i", "x", "-D", "o.def"}, "no output file (-o)"},
        {{"-d", "a.def", "-i", "-", "-i", "-", O}, "only one input may be standard input (-)"},
        {{"-d", "-", "-i", "x", O},
         "standard input (-) can be an input (-i) only, not a definition (-d)"},
        {{"-d", "a", "-i", "x", "-s", "-", O},
         "standard input (-) can be an input (-i) only, not the script (-s)"},
        {{"-d", "a", "-i", "x", "-s", "a", "-s", "b", O}, "more than one script (-s)"},
        {{"-d", "a", "-i", "x", "-D", "a", O}, "more than one output definition (-D)"},
        {{"-d", "a", "-i", "x", "-o", "a", O}, "more than one output (-o)"},
        {{"-d", "a", "-i", "x", "--swap-dir=a", "--swap-dir=b", O},
         "more than one swap directory (--swap-dir)"},
        {{"-d", "a", "-i", "", O}, "an empty name for an input (-i)"},
        {{"-d", "", "-i", "x", O}, "an empty name for a definition (-d)"},
        {{"-d", "a", "-i", "x", "-D", "o.def", "-o", ""}, "an empty name for the output (-o)"},
        {{"-q", O}, "unknown option -q"},
        {{"--nope", O}, "unknown or ambiguous option '--nope'"},
        {{"--out=x", O}, "unknown or ambiguous option '--out'"}, // --output or --out-def
        {{O, "-d"}, "option -d needs an argument"},
        {{O, "--input"}, "option '--input' needs an argument"},
        {{"--dump-input=yes", O}, "option '--dump-input' takes no argument"},
        {{"-d", "a", "-i", "x", "extra", O},
         "unexpected argument 'extra' (inputs are named with -i)"},
        {{"-d", "a", "-i", "x", O, "--", "-s"},
         "unexpected argument '-s' (inputs are named with -i)"},
    };
#undef O
    for (const row& r : rows) {
        parsed p = parse(r.args);
        // EXPECT lets the remaining rows run after a failure, and the expected message identifies
        // the row.
        EXPECT_EQ(p.action, CLI_USAGE_ERROR) << r.error;
        EXPECT_EQ(p.error, r.error);
    }
}

TEST(Options, AbbreviatedLongOptionsAndTheDoubleDash) {
    // "--out-" and "--outp" are the shortest forms that tell --out-def from --output. The closing
    // "--" has nothing after it, so no unexpected argument results.
    parsed p =
        parse({"--de", "a.def", "--in", "x", "--scr", "t", "--out-", "o.def", "--outp", "o", "--"});
    ASSERT_EQ(p.action, CLI_RUN) << p.error;
    EXPECT_EQ(p.job.inputs[0].def, "a.def");
    EXPECT_EQ(p.job.out_def, "o.def");
    EXPECT_EQ(p.job.output, "o");
    // A name that begins with a dash is the argument of its option.
    p = parse({"-d", "-a.def", "-i", "-x", "-D", "o.def", "-o", "-o"});
    ASSERT_EQ(p.action, CLI_RUN) << p.error;
    EXPECT_EQ(p.job.inputs[0].def, "-a.def");
    // The second "-o" is taken as the file name; read as an option, it would not end up in output.
    EXPECT_EQ(p.job.output, "-o");
}

TEST(Options, HelpTextNamesEveryOption) {
    // The search is for exact text, including the comma and space between the short and long form.
    // A new option is covered only once it is added to this list.
    const std::string help = cli_help_text();
    for (const char* o :
         {"-d, --def", "-i, --input", "-s, --script", "-D, --out-def", "-o, --output",
          "--dump-input", "--dump-output", "--swap-dir", "--help", "--version"})
        EXPECT_NE(help.find(o), std::string::npos) << o;
}

} // namespace
