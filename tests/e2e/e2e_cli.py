"""The command line: each option, standard input and output, named pipes, usage errors
(nothing opened or truncated), names that cannot be opened, long paths, outputs that are
files the run reads; and every example and a table of jobs run both ways, through the
dialogue and through the options, with the same output bytes, exit status, listings and
messages (their context taken off)."""
import os
import re
import shutil
import subprocess
import tempfile
import threading

import e2etool
from e2etool import PROMPT_DAT, PROMPT_DEF, PROMPT_ODEF, PROMPT_OUT, definition, dialogue, lines

HERE = os.path.dirname(os.path.abspath(__file__))
TRY = b"Try 'rectrans --help' for more information.\n"

# Records R of a text NAME and an INT V; the output writes them as NAME;V.
IN_DEF = definition((2020, "R", -1), (2000, "R"), (31, "NAME", ",", 0, 0, "N"),
                    (20, "V", "EOL", 0, 0, "N"), (2001, "R"))
OUT_DEF = definition((2020, "O", -1), (2000, "O"), (31, "NAME", ";", 0, 0, "N"),
                     (20, "V", "EOL", 0, 0, "N"), (2001, "O"))
COPY = lines("while (nxt_rec(R))", "O,SGROUP", "NAME,STR = R,NAME,0", "V,INT = R,V,0",
             "O,EGROUP", "endwhile")
IN_DAT = b"a,1\r\nb,2\r\nc,3\r\n"
OUT_DAT = b"a;1\r\nb;2\r\nc;3\r\n"
BASE = {"in.def": IN_DEF, "in.dat": IN_DAT, "t.scr": COPY, "out.def": OUT_DEF}
JOB = ["-d", "in.def", "-i", "in.dat", "-s", "t.scr", "-D", "out.def", "-o", "out.dat"]


def cli(name, args, files=None, **kw):
    case = {"name": name, "files": dict(BASE if files is None else files), "args": args,
            "exit": 0, "swap_left": 0}
    case["stderr"] = b""
    case.update(kw)
    for key in ("stderr", "console"):
        if key in case and case[key] is None:
            del case[key]
    return case


def usage(name, args, message, files=None):
    """A usage error: its line and the hint, status 1, and nothing opened or truncated:
    the output file keeps its bytes and a named pipe among the inputs is never opened
    (opening it would wait for a writer that never comes)."""
    files = dict(BASE if files is None else files, **{"out.dat": b"keep"})

    def prepare(d):
        os.mkfifo(os.path.join(d, "fifo"))
    return cli(name, args, files, exit=1, stderr=b"rectrans: " + message + b"\n" + TRY,
               console=b"", outputs={"out.dat": b"keep"}, prepare=prepare, timeout=10)


def feed_fifos(table):
    """prepare: a named pipe for each name of table, and a writer that feeds it the bytes
    once the program opens it, as a shell's process substitution does."""
    def prepare(d):
        threads = []
        for name, data in table.items():
            path = os.path.join(d, name)
            os.mkfifo(path)

            def write(path=path, data=data):
                try:
                    with open(path, "wb") as f:
                        f.write(data)
                except BrokenPipeError:
                    pass
            t = threading.Thread(target=write, daemon=True)
            t.start()
            threads.append((t, path))

        def finish():
            for t, path in threads:
                t.join(2)
                if t.is_alive():  # never opened: let the writer go
                    try:
                        os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
                    except OSError:
                        pass
        return finish
    return prepare


def drain_fifo(name, got):
    """prepare: a named pipe that the program writes into; its bytes end up in got."""
    def prepare(d):
        path = os.path.join(d, name)
        os.mkfifo(path)

        def read():
            with open(path, "rb") as f:
                got.append(f.read())
        t = threading.Thread(target=read, daemon=True)
        t.start()
        return lambda: t.join(5)
    return prepare


def run_with_stdin_file(d, args, stdin_name):
    with open(os.path.join(d, stdin_name), "rb") as f:
        return subprocess.run([e2etool.CONFIG["bin"]] + args, stdin=f, cwd=d,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


# ---- the options, one by one ----

DUMP_OUT = (e2etool.head(0, 0, 90, "") + b"IS BLK" + e2etool.head(0, 1, 2000, "O")
            + b"START GROUP")
TWO_DAT = b"x,10\r\ny,20\r\n"
PIPED = []

OPTION_CASES = [
    cli("short_options", JOB, outputs={"out.dat": OUT_DAT}, console=b""),
    cli("long_options", ["--def=in.def", "--input", "in.dat", "--script=t.scr", "--out-def",
                         "out.def", "--output=out.dat"], outputs={"out.dat": OUT_DAT},
        console=b""),
    # An existing output is truncated, as the dialogue does.
    cli("existing_output_truncated", JOB, dict(BASE, **{"out.dat": b"x" * 500}),
        outputs={"out.dat": OUT_DAT}),
    # Standard input as the input and standard output as the output.
    cli("dash_in_and_out", ["-d", "in.def", "-i", "-", "-s", "t.scr", "-D", "out.def", "-o", "-"],
        stdin=IN_DAT, console=OUT_DAT),
    # Two inputs through one definition, then a third through its own: storages 0, 1, 2.
    cli("each_input_through_the_def_before_it",
        ["-d", "in.def", "-i", "in.dat", "-i", "two.dat", "-d", "v.def", "-i", "v.dat",
         "-s", "s.scr", "-D", "out.def", "-o", "out.dat"],
        dict(BASE, **{"two.dat": TWO_DAT, "v.dat": b"7\r\n",
                      "v.def": definition((2020, "R", -1), (2000, "R"),
                                          (20, "V", "EOL", 0, 0, "N"), (2001, "R")),
                      "s.scr": lines("swap_input(1)", "nxt_rec(R)", "O,SGROUP",
                                     "NAME,STR = R,NAME,0", "swap_input(2)", "nxt_rec(R)",
                                     "V,INT = R,V,0", "O,EGROUP")}),
        outputs={"out.dat": b"x;7\r\n"}),
    # Without -s no script runs: the output storage holds its end item only.
    cli("no_script", ["-d", "in.def", "-i", "in.dat", "-D", "out.def", "-o", "out.dat"],
        outputs={"out.dat": b""}),
    # The listings go to standard output ...
    cli("dump_output_to_stdout", JOB + ["--dump-output"], outputs={"out.dat": OUT_DAT},
        console_contains=[DUMP_OUT, b"END IS\n"]),
    cli("dump_input_to_stdout", JOB + ["--dump-input"], outputs={"out.dat": OUT_DAT},
        console_contains=[e2etool.head(0, 2, 31, "NAME") + b"a", b"END IS\n"]),
    # ... and to standard error when standard output is the output.
    cli("dump_to_stderr_when_output_is_stdout",
        ["-d", "in.def", "-i", "in.dat", "-s", "t.scr", "-D", "out.def", "-o", "-",
         "--dump-output"], console=OUT_DAT, stderr=None, stderr_contains=[DUMP_OUT]),
    # Named pipes in and out, as process substitution gives them.
    cli("fifo_in", ["-d", "in.def", "-i", "pipe", "-s", "t.scr", "-D", "out.def", "-o", "out.dat"],
        prepare=feed_fifos({"pipe": IN_DAT}), outputs={"out.dat": OUT_DAT}),
    cli("fifo_out", ["-d", "in.def", "-i", "in.dat", "-s", "t.scr", "-D", "out.def", "-o", "pipe"],
        prepare=drain_fifo("pipe", PIPED),
        check=lambda d, out, err: None if PIPED == [OUT_DAT] else "pipe got %r" % PIPED),
    # Paths of any length, the script's included.
    cli("long_paths",
        ["-d", "a_directory_of_a_long_name/and_one_more_below_it/in.def",
         "-i", "a_directory_of_a_long_name/and_one_more_below_it/in.dat",
         "-s", "a_directory_of_a_long_name/and_one_more_below_it/translate.scr",
         "-D", "a_directory_of_a_long_name/and_one_more_below_it/out.def",
         "-o", "a_directory_of_a_long_name/and_one_more_below_it/the_output_file.dat"],
        {"a_directory_of_a_long_name/and_one_more_below_it/" + k: v
         for k, v in dict(BASE, **{"translate.scr": COPY}).items()},
        outputs={"a_directory_of_a_long_name/and_one_more_below_it/the_output_file.dat": OUT_DAT}),
    # The swap file goes where --swap-dir says, whatever VMSWAP says.
    cli("swap_dir_overrides_vmswap", JOB + ["--swap-dir", "swap"], dirs=["swap"],
        env={"VMSWAP": "{dir}/no/such/dir"}, outputs={"out.dat": OUT_DAT}),
    cli("swap_dir_that_cannot_hold_it", JOB + ["--swap-dir", "no/such/dir"], exit=1,
        stderr=b"rectrans: cannot open swap file\n"),
    cli("help", ["--help"], console=None, console_contains=[b"Usage: rectrans -d IN.DEF"],
        files={}),
    cli("help_wins_over_the_rest", ["-d", "x", "--help"], console_contains=[b"Usage: "],
        files={}),
    cli("version", ["--version"], console=b"rectrans 1.0\n", files={}),
]

# ---- usage errors: nothing is opened or truncated ----

USAGE_CASES = [
    usage("usage_no_input", ["-D", "out.def", "-o", "out.dat"], b"no input (-i)"),
    usage("usage_input_without_def", ["-i", "fifo", "-d", "in.def", "-D", "out.def", "-o",
                                      "out.dat"],
          b"the input fifo has no definition (-d) before it"),
    usage("usage_def_followed_by_no_input",
          ["-d", "in.def", "-i", "fifo", "-d", "other.def", "-D", "out.def", "-o", "out.dat"],
          b"the definition other.def is followed by no input (-i)"),
    usage("usage_no_out_def", ["-d", "in.def", "-i", "fifo", "-o", "out.dat"],
          b"no output definition (-D)"),
    usage("usage_no_output", ["-d", "in.def", "-i", "fifo", "-D", "out.def"],
          b"no output file (-o)"),
    usage("usage_ten_inputs", ["-d", "in.def"] + ["-i", "fifo"] * 10 + ["-D", "out.def", "-o", "out.dat"],
          b"more than 9 inputs (-i)"),
    usage("usage_two_stdin_inputs", ["-d", "in.def", "-i", "-", "-i", "-", "-D", "out.def",
                                     "-o", "out.dat"],
          b"only one input may be standard input (-)"),
    usage("usage_def_from_stdin", ["-d", "-", "-i", "fifo", "-D", "out.def", "-o", "out.dat"],
          b"standard input (-) can be an input (-i) only, not a definition (-d)"),
    usage("usage_two_scripts", JOB + ["-s", "t.scr"], b"more than one script (-s)"),
    usage("usage_two_outputs", JOB + ["-o", "x"], b"more than one output (-o)"),
    usage("usage_empty_name", ["-d", "in.def", "-i", "", "-D", "out.def", "-o", "out.dat"],
          b"an empty name for an input (-i)"),
    usage("usage_unknown_option", JOB + ["-x"], b"unknown option -x"),
    usage("usage_unknown_long_option", JOB + ["--dump"], b"unknown or ambiguous option '--dump'"),
    usage("usage_missing_argument", JOB + ["-s"], b"option -s needs an argument"),
    usage("usage_missing_long_argument", JOB + ["--swap-dir"],
          b"option '--swap-dir' needs an argument"),
    usage("usage_argument_to_a_flag", JOB + ["--dump-input=yes"],
          b"option '--dump-input' takes no argument"),
    usage("usage_operand", JOB + ["fifo"],
          b"unexpected argument 'fifo' (inputs are named with -i)"),
    usage("usage_operand_after_double_dash", JOB + ["--", "-i"],
          b"unexpected argument '-i' (inputs are named with -i)"),
]

# ---- names that cannot be opened, outputs that are files the run reads ----


def missing(name, args, message):
    return cli(name, args, dict(BASE, **{"out.dat": b"keep"}), exit=1,
               stderr=b"rectrans: " + message + b"\n", outputs={"out.dat": b"keep"})


def refused(name, args, message, files=None):
    files = dict(BASE if files is None else files)
    return cli(name, args, files, exit=1, stderr=b"rectrans: " + message + b"\n",
               outputs={k: v for k, v in files.items()})


def swap_refused(d, out, err):
    """/proc/self/fd/3 is the swap file, in both modes: it is refused as the output."""
    p = subprocess.run([e2etool.CONFIG["bin"]], input=dialogue([("in.def", "in.dat")], "t.scr",
                                                               "out.def", "/proc/self/fd/3"),
                       cwd=d, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    want = PROMPT_OUT + e2etool.NOT_OPENED + PROMPT_OUT + b"\n*** ERROR - end of console input"
    if p.returncode != 1 or not p.stdout.endswith(want):
        return "dialogue: status %d, console %r" % (p.returncode, p.stdout[-300:])
    return None


def stdin_refused(d, out, err):
    """Standard input, a regular file, is never the output: not the answers file of the
    dialogue, nor the input of the command line."""
    answers = dialogue([("in.def", "in.dat")], "t.scr", "out.def", "ans.txt")
    with open(os.path.join(d, "ans.txt"), "wb") as f:
        f.write(answers)
    p = run_with_stdin_file(d, [], "ans.txt")
    errs = []
    if p.returncode != 1 or not p.stdout.endswith(PROMPT_OUT + e2etool.NOT_OPENED + PROMPT_OUT
                                                  + b"\n*** ERROR - end of console input"):
        errs.append("dialogue: status %d, console %r" % (p.returncode, p.stdout[-300:]))
    if open(os.path.join(d, "ans.txt"), "rb").read() != answers:
        errs.append("the answers file was written")
    p = run_with_stdin_file(d, ["-d", "in.def", "-i", "-", "-s", "t.scr", "-D", "out.def",
                                "-o", "in.dat"], "in.dat")
    if p.returncode != 1 or p.stderr != (b"rectrans: the output in.dat is the same file as "
                                         b"standard input; it is left as it was\n"):
        errs.append("command line: status %d, stderr %r" % (p.returncode, p.stderr))
    if open(os.path.join(d, "in.dat"), "rb").read() != IN_DAT:
        errs.append("the input was written")
    return "; ".join(errs) or None


def closed_standard_descriptors(d, out, err):
    """A closed standard descriptor is not "-", and no file the run opens takes its number:
    with standard output closed the swap file would otherwise be written as the console."""
    def run(redirect, args):
        return subprocess.run(["sh", "-c", 'exec "$0" "$@" ' + redirect, e2etool.CONFIG["bin"]] + args,
                              cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    errs = []
    p = run(">&-", JOB[:-1] + ["-"])
    if p.returncode != 1 or p.stderr != b"rectrans: cannot write standard output: it is closed\n":
        errs.append("-o - with standard output closed: %d %r" % (p.returncode, p.stderr))
    p = run("<&-", ["-d", "in.def", "-i", "-"] + JOB[4:])
    if p.returncode != 1 or p.stderr != b"rectrans: cannot read standard input: it is closed\n":
        errs.append("-i - with standard input closed: %d %r" % (p.returncode, p.stderr))
    # Standard output appended to the input: refused too, before anything is read.
    p = run(">>in.dat", JOB[:-1] + ["-"])
    if p.returncode != 1 or p.stderr != (b"rectrans: the output standard output is the same "
                                         b"file as the input in.dat; it is left as it was\n"):
        errs.append("-o - appended to the input: %d %r" % (p.returncode, p.stderr))
    if open(os.path.join(d, "in.dat"), "rb").read() != IN_DAT:
        errs.append("the input was written through standard output")
    p = run(">&- 2>&-", JOB[:-1] + ["closed.dat"] + ["--dump-output"])
    if p.returncode != 0 or open(os.path.join(d, "closed.dat"), "rb").read() != OUT_DAT:
        errs.append("a run with standard output and error closed: %d" % p.returncode)
    return "; ".join(errs) or None


def link_input(d):
    os.link(os.path.join(d, "in.dat"), os.path.join(d, "hard.dat"))


OPEN_CASES = [
    missing("missing_input", ["-d", "in.def", "-i", "nosuch.csv", "-s", "t.scr", "-D", "out.def",
                              "-o", "out.dat"],
            b"cannot open nosuch.csv: No such file or directory"),
    missing("missing_def", ["-d", "no.def", "-i", "in.dat", "-s", "t.scr", "-D", "out.def",
                            "-o", "out.dat"], b"cannot open no.def: No such file or directory"),
    # A missing script is fatal too, and found before the output is touched.
    missing("missing_script", ["-d", "in.def", "-i", "in.dat", "-s", "no.scr", "-D", "out.def",
                               "-o", "out.dat"], b"cannot open no.scr: No such file or directory"),
    missing("missing_out_def", ["-d", "in.def", "-i", "in.dat", "-s", "t.scr", "-D", "no.def",
                                "-o", "out.dat"], b"cannot open no.def: No such file or directory"),
    cli("input_is_a_directory", ["-d", "in.def", "-i", "adir", "-D", "out.def", "-o", "out.dat"],
        dirs=["adir"], exit=1, stderr=b"rectrans: cannot open adir: Is a directory\n",
        missing=["out.dat"]),
    cli("output_in_no_directory", JOB[:-1] + ["no/such/out.dat"], exit=1,
        stderr=b"rectrans: cannot open no/such/out.dat: No such file or directory\n"),
    refused("output_is_the_input", JOB[:-1] + ["in.dat"],
            b"the output in.dat is the same file as the input in.dat; it is left as it was"),
    refused("output_is_a_definition", JOB[:-1] + ["in.def"],
            b"the output in.def is the same file as the definition in.def; it is left as it was"),
    refused("output_is_the_script", JOB[:-1] + ["t.scr"],
            b"the output t.scr is the same file as the script t.scr; it is left as it was"),
    refused("output_is_the_out_def", JOB[:-1] + ["out.def"],
            b"the output out.def is the same file as the output definition out.def; "
            b"it is left as it was"),
    cli("output_is_a_link_to_the_input", JOB[:-1] + ["hard.dat"], prepare=link_input, exit=1,
        stderr=b"rectrans: the output hard.dat is the same file as the input in.dat; "
               b"it is left as it was\n", outputs={"in.dat": IN_DAT}),
    cli("output_is_the_swap_file", JOB[:-1] + ["/proc/self/fd/3"], exit=1,
        stderr=b"rectrans: the output /proc/self/fd/3 is a file that this run reads; "
               b"it is left as it was\n", check=swap_refused),
    cli("output_is_standard_input", JOB, check=stdin_refused, stderr=None, exit=0),
    cli("closed_standard_descriptors", JOB, check=closed_standard_descriptors),
]

# ---- messages: the file and line they concern ----

BAD_DEF = definition((2020, "R", -1), (2000, "R"), (77, "WHAT"), (31, "NAME", ",", 0, 0, "N"),
                     (20, "V", "EOL", 0, 0, "N"), (2001, "R"))
STOPS = lines("// a comment", "while (nxt_rec(R))", "", "O,SGROUP", "NAME,STRING = R,NAME,0",
              "O,EGROUP", "endwhile")
MESSAGE_CASES = [
    cli("unknown_def_record_at_its_line", JOB, dict(BASE, **{"in.def": BAD_DEF}),
        stderr=b"rectrans: in.def:3: unknown file def. record\n",
        # the dialogue's status for the same message
        exit=e2etool.default_exit(b"\n*** ERROR - unknown file def. record"),
        outputs={"out.dat": OUT_DAT}),
    cli("script_stop_at_its_file_line", JOB, dict(BASE, **{"t.scr": STOPS}), exit=2,
        stderr=b"rectrans: t.scr:5: warning: translate: unknown type keyword; script stopped "
               b"at line 4: NAME,STRING = R,NAME,0\n", outputs={"out.dat": b""}),
    cli("input_ends_early_named", JOB, dict(BASE, **{"in.dat": b"a,1\r\nb,\r\nc,3\r\n"}), exit=2,
        stderr=b"rectrans: in.dat:2: warning: empty number field V ends the input file\n"
               b"rectrans: t.scr:4: warning: translate: expression could not be evaluated; "
               b"script stopped at line 4: V,INT = R,V,0\n"),
    cli("stdin_input_named", ["-d", "in.def", "-i", "-", "-s", "t.scr", "-D", "out.def", "-o", "-"],
        stdin=b"a,1\r\nb,\r\n", exit=2, console=None, stderr=None,
        stderr_contains=[b"rectrans: standard input: warning: empty number field V ends the "
                         b"input file\n"]),  # a pipe: no line
    # Standard input that is a regular file has its lines, and a binary file has none.
    cli("stdin_file_input_named_with_its_line", ["--version"], check=lambda d, out, err: (
        lambda p: None if p.returncode == 2 and p.stderr.startswith(
            b"rectrans: standard input:3: warning: empty number field V") else repr(p.stderr))(
        run_with_stdin_file(d, ["-d", "in.def", "-i", "-", "-s", "t.scr", "-D", "out.def", "-o",
                                "out.dat"], "e.dat")),
        files=dict(BASE, **{"e.dat": b"a,1\r\nb,2\r\nc,\r\n"}), console=None),
    cli("binary_input_has_no_lines", JOB, dict(BASE, **{"in.dat": b"a\0\n,1\r\nb,\r\n"}), exit=2,
        stderr=None, stderr_contains=[b"rectrans: in.dat: warning: empty number field V"]),
    cli("fatal_error_named", JOB, dict(BASE, **{"in.dat": b"x" * 600 + b",1\r\n"}), exit=1,
        stderr=None, stderr_contains=[b"rectrans: in.dat:1: String field exceeded max. length. "
                                      b"STR=600 MAX="]),
]

# ---- both ways: the same job through the dialogue and through the options ----

PROMPTS = [PROMPT_DEF, PROMPT_DAT, e2etool.INPUT_READ, e2etool.DUMP_Q, e2etool.ANOTHER,
           e2etool.MAXIMUM, e2etool.PROMPT_SCRIPT, e2etool.DUMP_Q_OUT, PROMPT_ODEF, PROMPT_OUT]
PROMPT_RE = re.compile(b"(" + b"|".join(re.escape(p) for p in sorted(PROMPTS, key=len,
                                                                     reverse=True)) + b")")
MARKERS = [(b"*** ERROR - ", b""), (b"*** ERROR: ", b""), (b"*** WARNING - ", b"warning: "),
           (b"ERROR - ", b"")]
UNBROKEN = re.compile(b"(?=Invalid expression|Can't allocate memory)")


def message_core(text):
    for dialogue_marker, cli_marker in MARKERS:
        if text.startswith(dialogue_marker):
            return cli_marker + text[len(dialogue_marker):]
    return text


def dialogue_parts(console):
    """The console of a dialogue taken apart: its storage listings, and its messages, one
    a line in the command line's words."""
    parts = PROMPT_RE.split(console)
    listings, text = b"", []
    for i in range(0, len(parts), 2):
        after = parts[i - 1] if i else b""
        if after in (e2etool.DUMP_Q, e2etool.DUMP_Q_OUT):
            listings += parts[i]
        else:
            text.append(parts[i])
    messages = []
    for line in UNBROKEN.sub(b"\n", b"\n".join(text)).split(b"\n"):
        if line:
            messages.append(message_core(line))
    return listings, messages


def command_line_messages(err, names):
    context = re.compile(b"^rectrans: (?:(?:" + b"|".join(re.escape(n.encode()) for n in names)
                         + b")(?::[0-9]+)?: )?")
    out = []
    for line in err.split(b"\n"):
        if line:
            m = context.match(line)
            if not m:
                return None, line
            out.append(line[m.end():])
    return out, None


def answers_to_args(answers):
    """The options of the job that an answers file gives the dialogue."""
    words = answers.decode().split("\n")
    args, names, dumps, i, n = [], [], set(), 0, 0
    while True:
        args += ["-d", words[i], "-i", words[i + 1]]
        names += [words[i], words[i + 1]]
        dumps.add(words[i + 2])
        i += 3
        n += 1
        if n == 9:
            break
        i += 1
        if words[i - 1] != "y":
            break
    script, dump_out, out_def, output = words[i:i + 4]
    if script:
        args += ["-s", script]
    args += ["-D", out_def, "-o", output]
    names += [script, out_def, output]
    assert len(dumps) == 1, "the options dump every input or none"
    if dumps == {"y"}:
        args.append("--dump-input")
    if dump_out == "y":
        args.append("--dump-output")
    return args, [w for w in names if w]


def both_ways(name, files, answers, exit=None):
    """The job of answers through the dialogue (the case itself), then through its options
    in a fresh copy of the files: the same files afterwards, status, listings and
    messages."""
    args, names = answers_to_args(answers)
    names = names + ["standard input", "standard output"]

    def check(d, console):
        d2 = tempfile.mkdtemp(prefix="rt-e2e-cli-")
        try:
            for rel, data in files.items():
                p = os.path.join(d2, rel)
                os.makedirs(os.path.dirname(p), exist_ok=True)
                with open(p, "wb") as f:
                    f.write(data)
            env = {k: v for k, v in os.environ.items() if k != "VMSWAP"}
            p = subprocess.run(e2etool.CONFIG.get("wrap", []) + [e2etool.CONFIG["bin"]] + args,
                               cwd=d2, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60)
            errs = []
            want = exit if exit is not None else e2etool.default_exit(console)
            if p.returncode != want:
                errs.append("command line: status %d, dialogue %d" % (p.returncode, want))
            for root, _dirs, fnames in os.walk(d):
                for fn in fnames:
                    rel = os.path.relpath(os.path.join(root, fn), d)
                    other = os.path.join(d2, rel)
                    if not os.path.exists(other):
                        errs.append("%s: written by the dialogue only" % rel)
                    elif open(other, "rb").read() != open(os.path.join(d, rel), "rb").read():
                        errs.append("%s differs" % rel)
            for root, _dirs, fnames in os.walk(d2):
                for fn in fnames:
                    rel = os.path.relpath(os.path.join(root, fn), d2)
                    if not os.path.exists(os.path.join(d, rel)):
                        errs.append("%s: written by the command line only" % rel)
            listings, messages = dialogue_parts(console)
            if p.stdout != listings:
                errs.append("listings: command line %r, dialogue %r" % (p.stdout[:500], listings[:500]))
            got, bad = command_line_messages(p.stderr, names)
            if bad is not None:
                errs.append("a message without the command line's form: %r" % bad)
            elif got != messages:
                errs.append("messages: command line %r, dialogue %r" % (got, messages))
            return "; ".join(errs) or None
        finally:
            shutil.rmtree(d2, ignore_errors=True)
    case = {"name": "both_ways_" + name, "files": files, "stdin": answers, "check": check}
    if exit is not None:
        case["exit"] = exit
    return case


def job(name, pairs, script, out_def="out.def", files=None, dumps=None, dump_out="n", exit=None,
        **more):
    f = dict(BASE if files is None else files, **more)
    return both_ways(name, f, dialogue(pairs, script, out_def, "out.dat", dumps=dumps,
                                       dump_out=dump_out), exit)


SORT = lines("sort(0,1,R,V)", "while (nxt_rec(R))", "O,SGROUP", "NAME,STR = R,NAME,0",
             "V,INT = R,V,0", "O,EGROUP", "endwhile")
MISSING_FIELD = lines("while (nxt_rec(R))", "O,SGROUP", "NAME,STR = R,NAME,0",
                      "V,INT = R,NOPE,0 + 1", "O,EGROUP", "endwhile")
BAD_EXPR = lines("while (nxt_rec(R))", "O,SGROUP", "NAME,STR = R,NAME,0", "V,INT = 1 +* 2",
                 "O,EGROUP", "endwhile")
MISMATCH = definition((2020, "O", -1), (2000, "O"), (20, "NAME", ";", 0, 0, "N"),
                      (20, "V", "EOL", 0, 0, "N"), (2001, "O"))
ONE = [("in.def", "in.dat")]

JOB_CASES = [
    job("copy", ONE, "t.scr"),
    job("dumps", ONE, "t.scr", dumps=["y"], dump_out="y"),
    job("no_script", ONE, ""),
    job("script_stops", ONE, "t.scr", **{"t.scr": STOPS}),
    job("input_ends_early", ONE, "t.scr", **{"in.dat": b"a,1\r\nb,\r\nc,3\r\n"}),
    job("unknown_def_record", ONE, "t.scr", **{"in.def": BAD_DEF}),
    job("missing_field_warnings", ONE, "m.scr", **{"m.scr": MISSING_FIELD}),
    job("invalid_expression", ONE, "x.scr", **{"x.scr": BAD_EXPR}),
    job("sorted", ONE, "s.scr", **{"s.scr": SORT, "in.dat": b"c,3\r\na,1\r\nb,2\r\n"}),
    job("output_type_mismatch_is_fatal", ONE, "t.scr", "bad.def", exit=1, **{"bad.def": MISMATCH}),
    job("string_too_long_is_fatal", ONE, "t.scr", exit=1, **{"in.dat": b"y" * 600 + b",1\r\n"}),
    job("nine_inputs", ONE * 9, "t.scr"),
    job("two_inputs_swapped", [("in.def", "in.dat"), ("in.def", "two.dat")], "w.scr",
        **{"two.dat": TWO_DAT, "w.scr": lines("swap_input(1)") + COPY}),
]


def example_cases():
    """Every example that has an answers file, both ways."""
    base = e2etool.CONFIG.get("examples") or os.path.join(HERE, "..", "..", "examples")
    cases = []
    if not os.path.isdir(base):
        return cases
    for name in sorted(os.listdir(base)):
        folder = os.path.join(base, name)
        for answers_name in ("answers.txt", "back.txt"):
            path = os.path.join(folder, answers_name)
            if not os.path.isfile(path):
                continue
            files = {}
            for root, _dirs, fnames in os.walk(folder):
                for fn in fnames:
                    p = os.path.join(root, fn)
                    rel = os.path.relpath(p, folder)
                    if rel.split(os.sep)[0] != "expected" and rel not in ("answers.txt", "back.txt"):
                        files[rel] = open(p, "rb").read()
            if answers_name == "back.txt":  # the way back reads what the way there wrote
                for fn in os.listdir(os.path.join(folder, "expected")):
                    if fn != "console.txt":
                        files[fn] = open(os.path.join(folder, "expected", fn), "rb").read()
            answers = open(path, "rb").read().replace(b"\r\n", b"\n")
            cases.append(both_ways("example_%s_%s" % (name, answers_name[:-4]), files, answers))
    return cases


# ---- examples/split: one big file in pieces, with GNU parallel ----


def split_cases():
    """split.sh over a file made here: several pieces at once, the same bytes as one run
    over the whole file, and the report lines that the translation must give. The file and
    the pieces are sized to the build's store: one run holds the whole file."""
    folder = os.path.join(e2etool.CONFIG.get("examples") or os.path.join(HERE, "..", "..", "examples"),
                          "split")
    if not os.path.isdir(folder):
        return []
    if shutil.which("parallel") is None:
        e2etool.skip("split example (its cases)",
                     "GNU parallel is not installed (apt-get install parallel)")
        return []
    files = {n: open(os.path.join(folder, n), "rb").read() for n in os.listdir(folder)
             if os.path.isfile(os.path.join(folder, n)) and not n.startswith(".")}
    large = not e2etool.limits().get("classic", 0)  # the default build's store
    n, block = (400000, "2M") if large else (12000, "48K")
    words = ["Widget", "Gadget", "Sprocket", "Flange", "Bracket", "Hinge", "Spring"]
    rows = [("%s%d" % ("ABCDEFG"[i % 7], 100000 + i), words[i * 3 % 7], 1 + i * 7 % 40,
             "%d.%02d" % (i % 13, i * 17 % 100)) for i in range(1, n + 1)]
    files["orders.csv"] = "".join("%s,%s,%d,%s\r\n" % r for r in rows).encode()
    want = "".join("%-8s%-12s%6d%9.2f%11.2f\r\n" % (c, d, q, float(p), q * float(p))
                   for c, d, q, p in rows).encode()

    def check(d, _out, _err):
        env = dict(os.environ, RECTRANS=e2etool.CONFIG["bin"], BLOCK=block)
        env.pop("VMSWAP", None)
        p = subprocess.run(["sh", "split.sh", "orders.csv"], cwd=d, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=600)
        errs = []
        if p.returncode != 0 or b"the same bytes in pieces and in one run" not in p.stdout:
            errs.append("split.sh: status %d: %r" % (p.returncode, p.stdout[-1000:]))
        got = open(os.path.join(d, "out", "split.txt"), "rb").read() if os.path.exists(
            os.path.join(d, "out", "split.txt")) else None
        if got != want:
            errs.append("out/split.txt is not the report of orders.csv")
        if len(files["orders.csv"]) < 3 * int(block[:-1]) * (1 << (20 if block[-1] == "M" else 10)):
            errs.append("the file makes fewer than three pieces")
        return "; ".join(errs) or None
    return [cli("split_example_pieces_and_one_run", ["--version"], files, console=None,
                check=check, timeout=600)]


CASES = OPTION_CASES + USAGE_CASES + OPEN_CASES + MESSAGE_CASES + JOB_CASES + example_cases() + split_cases()
