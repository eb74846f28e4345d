"""Faults from outside: files that cannot be opened, an output file that is one of the
run's own files, a swap directory that cannot be used, swap and output writes that fail,
and console input that ends at each prompt. Each gets its message and exit status, and
nothing already written is damaged."""
import os
import shutil
import subprocess
import tempfile

import e2etool
from e2etool import (ANOTHER, DUMP_Q, INPUT_READ, NOT_OPENED, PROMPT_DAT, PROMPT_DEF,
                     PROMPT_ODEF, PROMPT_OUT, PROMPT_SCRIPT, DUMP_Q_OUT, definition, dialogue,
                     lines, transcript)

END_OF_INPUT = b"\n*** ERROR - end of console input"
NO_SWAP = b"\nERROR - cannot open swap file"
OLD = b"contents from an earlier run\r\n"
EMPTY = {"e.def": b"", "e.dat": b"", "out.dat": OLD}


def answers(*words):
    return ("\n".join(words) + "\n").encode()


# The answers of a whole run and the console up to and including each prompt. Cutting
# the input after the answers of the first k prompts makes the run end at prompt k+1.
PROMPTS = [  # (console printed up to the prompt, the answer to it)
    (PROMPT_DEF, "e.def"),
    (PROMPT_DAT, "e.dat"),
    (INPUT_READ + DUMP_Q, "n"),
    (ANOTHER, "n"),
    (PROMPT_SCRIPT, ""),
    (DUMP_Q_OUT, "n"),
    (PROMPT_ODEF, "e.def"),
    (PROMPT_OUT, None),
]


def ends_at(k):
    console = b"".join(p for p, _ in PROMPTS[: k + 1])
    stdin = "".join(a + "\n" for _, a in PROMPTS[:k]).encode()
    return dict(name="console_input_ends_at_prompt_%d" % (k + 1), files=dict(EMPTY),
                stdin=stdin, exit=1, console=console + END_OF_INPUT,
                outputs={"out.dat": OLD, "e.def": b""}, swap_left=0)


# Big enough to page: records of a name and a number, copied by the script.
IN_DEF = definition((2020, "REC", -1), (2000, "REC"), (31, "NAME", ",", 0, 0, "N"),
                    (20, "V", "EOL", 0, 0, "N"), (2001, "REC"))
OUT_DEF = definition((2020, "OUT", -1), (2000, "OUT"), (31, "NAME", ";", 0, 0, "N"),
                     (20, "V", "EOL", 0, 0, "N"), (2001, "OUT"))
SCRIPT = lines("while (nxt_rec(REC))", "OUT,SGROUP", "NAME,STR = REC,NAME,0",
               "V,INT = REC,V,0", "OUT,EGROUP", "endwhile")


def records(n):
    return b"".join(b"name%d,%d\r\n" % (i, i % 30000) for i in range(n))


def output_of(n):
    return b"".join(b"name%d;%d\r\n" % (i, i % 30000) for i in range(n))


COPY = {"in.def": IN_DEF, "t.scr": SCRIPT, "out.def": OUT_DEF, "out.dat": OLD}
COPY_RUN = dialogue([("in.def", "in.dat")], "t.scr", "out.def", "out.dat")


# ---- runs without root's rights ----

NOBODY = 65534


def unprivileged(files, stdin, prepare, env=None):
    """Runs the program as an ordinary user in a directory of its own. prepare(dir) sets
    modes after the files are written. Gives (exit status, console, dir) or None when
    the tests cannot change user (then the check passes over the case)."""
    d = tempfile.mkdtemp(prefix="rt-e2e-user-")
    os.chmod(d, 0o777)
    for rel, data in files.items():
        with open(os.path.join(d, rel), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(d, rel), 0o666)
    prepare(d)
    run_env = {k: v for k, v in os.environ.items() if k != "VMSWAP"}
    for k, v in (env or {}).items():
        run_env[k] = v.replace("{dir}", d)
    cmd = [e2etool.CONFIG["bin"]]
    if os.geteuid() == 0:
        become = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
        # The ordinary user must be able to become itself, reach the program and the
        # directory; where it cannot (a build under a private home), the case is passed over.
        probe = become + ["sh", "-c", 'test -x "$0" && cd "$1"', cmd[0], d]
        try:
            usable = subprocess.run(probe, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode == 0
        except OSError:
            usable = False
        if not usable:
            shutil.rmtree(d, ignore_errors=True)
            return None
        cmd = become + cmd
    p = subprocess.run(cmd, input=stdin, cwd=d, env=run_env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=60)
    return p.returncode, p.stdout, d


def readonly_output_file(d, console):
    def prepare(u):
        os.chmod(os.path.join(u, "out.dat"), 0o444)
    r = unprivileged(dict(EMPTY), EMPTY_RUN, prepare)
    if r is None:
        return None
    rc, out, u = r
    try:
        if rc != 1:
            return "exit status %d, expected 1: %r" % (rc, out[-200:])
        want = PROMPT_OUT + NOT_OPENED + PROMPT_OUT + END_OF_INPUT
        if not out.endswith(want):
            return "console ends %r" % out[-200:]
        if open(os.path.join(u, "out.dat"), "rb").read() != OLD:
            return "the read-only file was changed"
    finally:
        shutil.rmtree(u, ignore_errors=True)
    return None


def unwritable_swap_directory(d, console):
    def prepare(u):
        os.mkdir(os.path.join(u, "ro"))
        os.chmod(os.path.join(u, "ro"), 0o555)
    r = unprivileged(dict(EMPTY), EMPTY_RUN, prepare, env={"VMSWAP": "{dir}/ro"})
    if r is None:
        return None
    rc, out, u = r
    try:
        if rc != 1 or out != NO_SWAP:
            return "exit %d, console %r" % (rc, out[:200])
        if os.listdir(os.path.join(u, "ro")):
            return "something was created in the read-only directory"
    finally:
        shutil.rmtree(u, ignore_errors=True)
    return None


def unreadable_definition(d, console):
    def prepare(u):
        os.chmod(os.path.join(u, "e.def"), 0o000)
    r = unprivileged(dict(EMPTY), answers("e.def"), prepare)
    if r is None:
        return None
    rc, out, u = r
    shutil.rmtree(u, ignore_errors=True)
    if rc != 1 or out != PROMPT_DEF + NOT_OPENED + PROMPT_DEF + END_OF_INPUT:
        return "exit %d, console %r" % (rc, out[:300])
    return None


EMPTY_RUN = dialogue([("e.def", "e.dat")], "", "e.def", "out.dat")


# ---- an output file that is a file the run reads ----

SMALL = {"in.def": IN_DEF, "in.dat": records(3), "t.scr": SCRIPT, "out.def": OUT_DEF}


def links(d):
    os.symlink("in.dat", os.path.join(d, "soft"))
    os.link(os.path.join(d, "out.def"), os.path.join(d, "hard"))


def output_named(name):
    """The output named after a file the run has read: refused before it is touched, and
    the next name is taken."""
    return dict(name="output_named_as_%s_refused" % name.replace(".", "_"), files=dict(SMALL),
                prepare=links,
                stdin=dialogue([("in.def", "in.dat")], "t.scr", "out.def", name + "\nout.dat"),
                console=transcript(1, tail=NOT_OPENED + PROMPT_OUT),
                outputs=dict(SMALL, **{"out.dat": output_of(3)}), swap_left=0)


CASES = [ends_at(k) for k in range(len(PROMPTS))] + [
    # The output definition, an input definition, an input data file, the script, and a
    # symbolic and a hard link to files read.
    output_named(n) for n in ["out.def", "in.def", "in.dat", "t.scr", "soft", "hard"]
] + [
    # The output file's name is a directory: asked again; the input then ends.
    dict(name="output_file_is_a_directory", files=dict(EMPTY), dirs=["outdir"],
         stdin=answers("e.def", "e.dat", "n", "n", "", "n", "e.def", "outdir"), exit=1,
         console_contains=[PROMPT_OUT + NOT_OPENED + PROMPT_OUT + END_OF_INPUT],
         outputs={"out.dat": OLD}, swap_left=0,
         check=lambda d, c: None if os.path.isdir(os.path.join(d, "outdir")) else "outdir gone"),
    # The input data file's name is a directory: asked again, the definition is not.
    dict(name="input_file_is_a_directory", files=dict(EMPTY), dirs=["indir"],
         stdin=answers("e.def", "indir"), exit=1,
         console=PROMPT_DEF + PROMPT_DAT + NOT_OPENED + PROMPT_DAT + END_OF_INPUT, swap_left=0),
    dict(name="definition_is_a_directory", files=dict(EMPTY), dirs=["defdir"],
         stdin=answers("defdir"), exit=1,
         console=PROMPT_DEF + NOT_OPENED + PROMPT_DEF + END_OF_INPUT, swap_left=0),
    # The swap directory does not exist, or is a file: nothing is asked at all.
    dict(name="swap_directory_missing", files=dict(EMPTY), stdin=EMPTY_RUN,
         env={"VMSWAP": "{dir}/nowhere"}, exit=1, console=NO_SWAP, outputs={"out.dat": OLD}),
    dict(name="swap_directory_is_a_file", files=dict(EMPTY, plain=b"x"), stdin=EMPTY_RUN,
         env={"VMSWAP": "{dir}/plain"}, exit=1, console=NO_SWAP, outputs={"plain": b"x"}),
    dict(name="swap_path_too_long", files=dict(EMPTY), stdin=EMPTY_RUN,
         env={"VMSWAP": "{dir}/" + "p" * 130}, exit=1,
         console=b"\nMaximum path length exceeded"),
    # A file-size limit cuts a swap write short while the input is read: the run ends,
    # no swap file is left, and the old output file is untouched (it was not opened yet).
    # (Only in a build whose arena the input overflows; the unit tests show it in any.)
    *([dict(name="swap_write_beyond_file_size_limit",
            files=dict(COPY, **{"in.dat": records(30000)}), stdin=COPY_RUN,
            limits={"fsize": 20 * 8192 + 100}, exit=1,
            console_contains=[PROMPT_DAT, b"\n*** ERROR - unable to write page file"],
            outputs={"out.dat": OLD}, swap_left=0)]
      if e2etool.limits()["arena_pages"] < 200 else []),
    # The same limit on a run that pages nowhere near it, but whose output is larger: the
    # output write fails and is reported, with what was written before it whole.
    dict(name="output_write_beyond_file_size_limit",
         files=dict(COPY, **{"in.dat": records(5000)}), stdin=COPY_RUN, bin="bigmem",
         limits={"fsize": 20000}, exit=1,
         console_contains=[PROMPT_OUT, b"\n*** ERROR - unable to write output file"],
         check=lambda d, c: None if output_of(5000).startswith(
             open(os.path.join(d, "out.dat"), "rb").read()) else "output is not a prefix"),
    # Without root's rights: a read-only output file, an unwritable swap directory, an
    # unreadable definition.
    dict(name="permissions", files=dict(EMPTY), stdin=EMPTY_RUN,
         check=lambda d, c: readonly_output_file(d, c) or unwritable_swap_directory(d, c)
         or unreadable_definition(d, c)),
]
