"""Faults from outside: files that cannot be opened, an output file that is one of the
run's own files, a swap directory that cannot be used, swap and output writes that fail,
reads that fail, memory that runs out, console input that ends at each prompt, and
signals that end the run. Each gets its message and exit status, nothing already written
is damaged, and a terminal is left as it was."""
import os
import pty
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import threading
import time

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


# ---- reads that fail ----

# Reading /proc/self/mem from its start fails at once with EIO (nothing is mapped at
# address 0), as a failing disk does: the run ends naming the file instead of taking the
# error for an empty file.
FAILING = b"/proc/self/mem"
READ_FAILED = b"\n*** ERROR - unable to read file /proc/self/mem"


def read_fails(what, pairs, script, out_def, stops_after, out=OLD):
    return dict(name="read_error_in_%s_is_fatal" % what, files=dict(COPY, **{"in.dat": records(3)}),
                stdin=dialogue(pairs, script, out_def, "out.dat"), exit=1,
                console_contains=[stops_after + READ_FAILED], outputs={"out.dat": out},
                check=lambda d, c: None if c.endswith(READ_FAILED) else "more after the message",
                swap_left=0)


READ_ERRORS = [
    read_fails("data_file", [("in.def", FAILING.decode())], "t.scr", "out.def", PROMPT_DAT),
    read_fails("definition", [(FAILING.decode(), "in.dat")], "t.scr", "out.def", PROMPT_DAT),
    read_fails("script", [("in.def", "in.dat")], FAILING.decode(), "out.def", PROMPT_SCRIPT),
    # (The output file is opened, and truncated, before its definition is read.)
    read_fails("output_definition", [("in.def", "in.dat")], "t.scr", FAILING.decode(),
               PROMPT_OUT, out=b""),
]


# ---- memory that runs out ----

def sanitized_or_wrapped():
    """A limit of the address space stops a memory checker or a sanitized build at once."""
    if e2etool.CONFIG.get("wrap"):
        return True
    with open(e2etool.CONFIG["bin"], "rb") as f:
        return b"__asan_init" in f.read()


def run_with_address_space(d, limit, stdin, args=()):
    def pre():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    p = subprocess.run([e2etool.CONFIG["bin"], *args], input=stdin, cwd=d,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=pre,
                       timeout=60)
    return p.returncode, p.stdout


COPY_ARGS = ["-d", "in.def", "-i", "in.dat", "-s", "t.scr", "-D", "out.def", "-o", "out.dat"]


OUT_OF_MEMORY = b"Can't allocate memory for"


def heap_runs_out(d, console):
    """Just above the least address space in which the run starts (its memory area fits),
    the buffers and tables of the heap run out at some point of the dialogue. Wherever that
    is, the run must end with a message of the program and status 1 (a shortage of memory
    as "Can't allocate memory for ..."), or complete, and never abort by a signal: in the
    dialogue and on the command line, whose messages take memory of their own."""
    if sanitized_or_wrapped():
        return None
    low, high = 1 << 20, 64 << 30
    rc, out = run_with_address_space(d, high, COPY_RUN)
    if rc != 0:
        return "the run fails even with 64 GiB of address space: %d %r" % (rc, out[-200:])
    while high - low > 4096:  # the least limit at which the first prompt is shown
        mid = (low + high) // 2
        rc, out = run_with_address_space(d, mid, COPY_RUN)
        if PROMPT_DEF in out:
            high = mid
        else:
            low = mid
    short = 0
    for args, stdin, said in (((), COPY_RUN, b"*** ERROR - "), (COPY_ARGS, b"", b"rectrans: ")):
        for limit in range(high, high + (1 << 20), 16 << 10):
            rc, out = run_with_address_space(d, limit, stdin, args)
            where = "limit %d%s" % (limit, " on the command line" if args else "")
            if rc < 0:
                return "%s: ended by signal %d: %r" % (where, -rc, out[-200:])
            if rc == 0:
                continue
            if rc != 1:
                return "%s: exit %d: %r" % (where, rc, out[-200:])
            if OUT_OF_MEMORY in out:
                short += 1
            elif said not in out:
                return "%s: exit 1 without a message: %r" % (where, out[-200:])
    return None if short else "no limit made the heap run out"


# ---- signals ----

# A script that warns, then loops for ever: the run is ended by a signal while the warning
# waits in the console's buffer (a batch run's console is written only before it reads an
# answer, or when the buffer is full).
WARN_THEN_LOOP = lines("x = REC,MISSING,0", "while (1)", "endwhile")


def killed_in_a_long_phase(sig):
    return dict(name="warning_shown_when_%s_ends_a_batch_run" % sig.name,
                files=dict(COPY, **{"in.dat": records(3), "loop.scr": WARN_THEN_LOOP}),
                stdin=dialogue([("in.def", "in.dat")], "loop.scr", "out.def", "out.dat"),
                console_contains=[PROMPT_SCRIPT,
                                  b"\n*** WARNING - get_item could not find field MISSING"
                                  b" in group REC"],
                outputs={"out.dat": OLD}, swap_left=0,
                kill={"after": PROMPT_SCRIPT, "signal": sig,
                      "live": lambda pid: time.sleep(3 if e2etool.CONFIG.get("wrap") else 0.3)})


class Terminal:
    """The program on a pseudo-terminal (standard input, output and error), as a person
    at a terminal runs it. Answers are typed when their prompt has appeared."""

    def __init__(self, d, sig=None, bin="bin"):
        self.master, self.slave = pty.openpty()
        restore = [sig] if sig else []

        def pre():
            for s in restore:
                signal.signal(s, signal.SIG_DFL)
        self.p = subprocess.Popen([e2etool.CONFIG[bin]], stdin=self.slave, stdout=self.slave,
                                  stderr=self.slave, cwd=d, preexec_fn=pre,
                                  start_new_session=True)
        self.screen = b""
        self.seen = 0

    def pump(self, wait):
        ready, _, _ = select.select([self.master], [], [], wait)
        if ready:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # the program has ended: the terminal is hung up
                chunk = b""
            self.screen += chunk
            return bool(chunk)
        return False

    def wait_for(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            i = self.screen.find(text, self.seen)
            if i >= 0:
                self.seen = i + len(text)
                return
            if time.monotonic() > deadline or self.p.poll() is not None and not self.pump(0):
                raise AssertionError("no %r on the terminal: %r" % (text, self.screen[-300:]))
            self.pump(0.05)

    def echoing(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def wait_echo(self, on, timeout=20):
        deadline = time.monotonic() + timeout
        while self.echoing() != on:
            if time.monotonic() > deadline:
                raise AssertionError("echo never turned %s" % ("on" if on else "off"))
            self.pump(0.01)

    def type_line(self, prompt, text):
        self.wait_for(prompt)
        self.wait_echo(True)
        os.write(self.master, text + b"\n")

    def press(self, prompt, key):
        self.wait_for(prompt)
        self.wait_echo(False)  # read raw: the key is not echoed
        os.write(self.master, key)

    def finish(self, timeout=30):
        deadline = time.monotonic() + timeout
        while self.p.poll() is None and time.monotonic() < deadline:
            self.pump(0.05)
        while self.pump(0):
            pass
        if self.p.poll() is None:
            self.p.kill()
        rc = self.p.wait()
        return rc

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def terminal_modes_after(sig):
    """A signal at a one-key prompt, where the terminal is raw and silent: the terminal
    gets back its echo and its line editing, and the signal still ends the run."""
    def check(d, console):
        t = Terminal(d, sig)
        try:
            t.type_line(PROMPT_DEF, b"in.def")
            t.type_line(PROMPT_DAT, b"in.dat")
            t.wait_for(DUMP_Q)
            t.wait_echo(False)
            t.p.send_signal(sig)
            rc = t.finish()
            lflag = termios.tcgetattr(t.slave)[3]
        except AssertionError as e:
            t.p.kill()
            t.finish()
            return str(e)
        finally:
            t.close()
        if rc != -sig:
            return "exit status %d, expected %d" % (rc, -sig)
        if not (lflag & termios.ECHO and lflag & termios.ICANON):
            return "the terminal was left without echo or line editing (lflag %#x)" % lflag
        return None
    return dict(name="terminal_modes_restored_after_%s_at_a_key_prompt" % sig.name,
                files=dict(COPY, **{"in.dat": records(3)}), stdin=COPY_RUN, check=check)


def cursor_column(screen):
    """Where a terminal's cursor stands after these bytes: printable bytes, CR, LF, and the
    escape sequences of the progress line (cursor up, forward, erase to the end)."""
    col = 0
    i = 0
    while i < len(screen):
        c = screen[i]
        if c == 0x1b and screen[i + 1:i + 2] == b"[":
            j = i + 2
            while j < len(screen) and not 0x40 <= screen[j] <= 0x7e:
                j += 1
            arg = screen[i + 2:j]
            final = screen[j:j + 1]
            if final == b"C":
                col += int(arg or b"1")
            elif final == b"D":
                col = max(0, col - int(arg or b"1"))
            i = j + 1
            continue
        if c in (0x0d, 0x0a):
            col = 0
        elif c == 0x08:
            col = max(0, col - 1)
        elif c >= 0x20:
            col += 1
        i += 1
    return col


def prompt_after_progress(d, console):
    """A whole run typed at a terminal whose output file is a pipe read slowly, so that the
    progress line shows while it is written, below the typed name's echo. When the run
    ends, the line is gone and the cursor stands at the start of a line, where the shell's
    next prompt begins."""
    fifo = os.path.join(d, "slow.out")
    os.mkfifo(fifo)
    got = []

    def slow_reader():
        with open(fifo, "rb") as f:
            got.append(f.read(4096))
            time.sleep(1.2)
            got.append(f.read())
    reader = threading.Thread(target=slow_reader, daemon=True)
    reader.start()
    t = Terminal(d, bin="bigmem")
    try:
        t.type_line(PROMPT_DEF, b"in.def")
        t.type_line(PROMPT_DAT, b"in.dat")
        t.press(DUMP_Q, b"n")
        t.press(ANOTHER, b"n")
        t.type_line(b"Enter translation filename:", b"t.scr")
        t.press(b"Dump Internal Storage?", b"n")
        t.type_line(PROMPT_ODEF, b"out.def")
        t.type_line(PROMPT_OUT, b"slow.out")
        rc = t.finish()
    except AssertionError as e:
        t.p.kill()
        t.finish()
        try:  # a reader still waiting for the program to open the pipe is let go
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
        return str(e)
    finally:
        t.close()
        reader.join(timeout=30)
    if rc != 0:
        return "exit status %d: %r" % (rc, t.screen[-300:])
    if b"".join(got) != output_of(BIG):
        return "the output differs"
    if b"writing: " not in t.screen:
        return "the progress line never showed: %r" % t.screen[-300:]
    tail = t.screen[t.screen.rfind(b"slow.out"):]
    if cursor_column(t.screen) != 0:
        return "the cursor is left in column %d: %r" % (cursor_column(t.screen), tail)
    return None


BIG = 20000  # about 300 KB of output: more than the pipe and the stream buffer hold

SIGNALS = [killed_in_a_long_phase(s) for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)] + [
    terminal_modes_after(s) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
] + [
    dict(name="cursor_at_line_start_after_progress_below_an_echoed_answer",
         files=dict(COPY, **{"in.dat": records(BIG)}), stdin=COPY_RUN, bin="bigmem",
         check=prompt_after_progress),
    dict(name="heap_that_runs_out_ends_as_a_shortage_of_memory", files=dict(COPY, **{"in.dat": records(3)}),
         stdin=COPY_RUN, check=heap_runs_out),
]

CASES = [ends_at(k) for k in range(len(PROMPTS))] + READ_ERRORS + SIGNALS + [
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
