"""Helpers for the end-to-end cases.

A case is a dict:
  name      unique within its file
  files     {path: bytes} written into a fresh temporary directory
  stdin     bytes piped to the program (see dialogue())
  args      command-line arguments ("{dir}" in one is the case directory); standard error
            is then kept apart from standard output: console is standard output, and
            stderr / stderr_contains check standard error the same way
  env       extra environment; "{dir}" in a value is the case directory
  exit      expected exit status (default: 2 when the console shows a warning that the
            script stopped or an input ended early, otherwise 0)
  console   exact expected console output (bytes), or
  console_contains  [bytes] that must appear, in this order
  outputs   {path: bytes} files that must exist with exactly these bytes
  missing   [path] files that must not exist
  swap_left number of swap files (vm + 6 characters) left in the case directory
  bin       "bigmem" to run the build whose arena never pages
  limits    {"fsize": bytes} resource limits for the program
  skip      a reason: the case is not run, and is counted and listed as skipped
  check     function(dir, console) -> error text or None
  prepare   function(dir) run after the files are written and before the program starts
            (links, named pipes and their feeders); it may give a function that is called
            when the program has ended, to stop what it started
  kill      {"after": bytes, "signal": number, "live": function(pid) -> error or None}:
            stdin is fed and left open, so the program waits for more; once the console
            shows `after`, live() looks at the running process and the signal is sent. The
            expected exit status is then the signal's (-signal).
"""
import os
import re
import resource
import select
import shutil
import subprocess
import tempfile
import time

CONFIG = {}

# The capacities of the default build; a build of other capacities says so through the
# program given to run.py --limits (tests/support/print_limits.cpp).
DEFAULT_LIMITS = {"classic": 0, "pages": 1048576, "page_table_entries": 1048576,
                  "block_pointers": 4194304, "sort_records": 16777215,
                  "arena_paragraphs": 41943040, "arena_pages": 68608, "bigmem_pages": 248832}

# Cases, or whole files of cases, that this run leaves out, each with its reason: a tool
# that is not installed, or a limit of this build beyond what a test run may cost. run.py
# lists and counts them beside the cases that passed and failed.
SKIPPED = []


def skip(what, why):
    """Notes that `what` (a case, or a file's cases) is left out, and why; a name is taken
    as one of the case file that run.py is loading."""
    loading = CONFIG.get("loading")
    if loading and not what.startswith(loading):
        what = "%s::%s" % (loading, what)
    SKIPPED.append((what, why))


def read_limits(program):
    if not program:
        return dict(DEFAULT_LIMITS)
    out = subprocess.run([program], stdout=subprocess.PIPE, check=True).stdout.decode()
    return {k: int(v) for k, v in (line.split() for line in out.splitlines() if line)}


def limits():
    """The capacities of the build under test."""
    return CONFIG.get("limits") or DEFAULT_LIMITS


def within_budget(case_name, store_bytes, budget=400 << 20):
    """Whether a case whose store holds about store_bytes may run; notes it when not."""
    if store_bytes <= budget:
        return True
    skip(case_name, "needs about %d MiB of store, more than a test run may take (%d MiB)"
         % (store_bytes >> 20, budget >> 20))
    return False

PROMPT_DEF = b"\nEnter input file definition name: "
PROMPT_DAT = b"\nEnter input file name: "
INPUT_READ = b"\n\nInput file read"
DUMP_Q = b"\nDump Internal Storage? "
ANOTHER = b"\nRead another file? "
MAXIMUM = b"\nMaximum number of input files read"
PROMPT_SCRIPT = b"\nEnter translation filename:\n"
DUMP_Q_OUT = b"\nDump Internal Storage?"
PROMPT_ODEF = b"\nEnter output file definition name: "
PROMPT_OUT = b"\nEnter output file name: "
NOT_OPENED = b"\nCould not open file"


def dialogue(pairs, script_name, out_def, out_file, dumps=None, dump_out="n"):
    """Console answers for a run: each (definition, data) pair, its dump answer, the
    answer to 'Read another file?', the script name, the output dump answer and the
    output names."""
    words = []
    for i, (d, f) in enumerate(pairs):
        words += [d, f, dumps[i] if dumps else "n"]
        if i < 8:
            words.append("y" if i + 1 < len(pairs) else "n")
    words += [script_name, dump_out, out_def, out_file]
    return ("\n".join(words) + "\n").encode()


def transcript(n_inputs, dumps=None, script_out=b"", out_dump=b"", tail=b""):
    """Exact console text of a run whose names all open at the first try."""
    out = b""
    for i in range(n_inputs):
        out += PROMPT_DEF + PROMPT_DAT + INPUT_READ + DUMP_Q + (dumps[i] if dumps else b"")
        out += ANOTHER if i < 8 else MAXIMUM
    return out + PROMPT_SCRIPT + script_out + DUMP_Q_OUT + out_dump + PROMPT_ODEF + PROMPT_OUT + tail


def definition(*records):
    """Definition text from records given as token tuples, one record a line."""
    return ("\n".join(" ".join(str(t) for t in r) for r in records) + "\n").encode()


def lines(*text):
    return ("\n".join(text) + "\n").encode()


def head(block, index, typ, name):
    return b"\nblock %5d index %5d type %5d name %10s  " % (block, index, typ, name.encode())


def default_exit(console):
    """A run that completes with less done than asked ends with status 2."""
    short = (b"*** WARNING - translate:", b"*** WARNING - empty number field",
             b"*** ERROR - unknown file def. record")
    return 2 if any(w in console for w in short) else 0


SWAP = re.compile(r"^vm.{6}$")


def run_killed(cmd, case, d, env, timeout):
    """Runs the program until its console shows case["kill"]["after"], then sends the
    signal. Gives the finished process, its console and an error text or None."""
    k = case["kill"]
    import signal

    def default_action():  # a signal ignored by whoever started the tests is not by the program
        signal.signal(k["signal"], signal.SIG_DFL)

    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, cwd=d, env=env, preexec_fn=default_action)
    out = b""
    err = None
    try:
        p.stdin.write(case.get("stdin", b""))
        p.stdin.flush()
        deadline = time.monotonic() + timeout
        while k["after"] not in out:
            left = deadline - time.monotonic()
            if left <= 0:
                err = "timed out waiting for %r" % k["after"]
                break
            ready, _, _ = select.select([p.stdout], [], [], left)
            if ready:
                chunk = os.read(p.stdout.fileno(), 65536)
                if not chunk:
                    err = "the program ended before %r: %r" % (k["after"], out[-500:])
                    break
                out += chunk
        if err is None and k.get("live"):
            err = k["live"](p.pid)
        p.send_signal(k["signal"])
        p.stdin.close()
        out += p.stdout.read()
        p.wait(timeout=timeout)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    return p, out, err


def run_case(case):
    d = tempfile.mkdtemp(prefix="rt-e2e-")
    try:
        for rel, data in case.get("files", {}).items():
            p = os.path.join(d, rel)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data)
        for sub in case.get("dirs", []):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k != "VMSWAP"}
        for k, v in case.get("env", {}).items():
            env[k] = v.replace("{dir}", d)
        binary = CONFIG["bigmem"] if case.get("bin") == "bigmem" else CONFIG["bin"]
        limits = case.get("limits", {})

        def pre():
            if "fsize" in limits:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limits["fsize"], limits["fsize"]))

        timeout = case.get("timeout", 60) * (10 if CONFIG.get("wrap") else 1)
        finish = case["prepare"](d) if case.get("prepare") else None
        errs = []
        try:
            if "kill" in case:
                p, out, err = run_killed(CONFIG.get("wrap", []) + [binary], case, d, env, timeout)
                if err:
                    return [err]
            else:
                try:
                    args = [a.replace("{dir}", d) for a in case.get("args", [])]
                    p = subprocess.run(CONFIG.get("wrap", []) + [binary] + args,
                                       input=case.get("stdin", b""), cwd=d, env=env,
                                       stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE if "args" in case else subprocess.STDOUT,
                                       timeout=timeout, preexec_fn=pre)
                except subprocess.TimeoutExpired:
                    return ["timed out"]
                out = p.stdout
        finally:
            if finish:
                finish()
        want_exit = (-case["kill"]["signal"] if "kill" in case
                     else case.get("exit", default_exit(out)))
        if p.returncode != want_exit:
            errs.append("exit status %d, expected %d" % (p.returncode, want_exit))
        if "console" in case and out != case["console"]:
            errs.append("console differs:\n    got      %r\n    expected %r" % (out[:3000], case["console"][:3000]))
        err = getattr(p, "stderr", None) or b""
        if "stderr" in case and err != case["stderr"]:
            errs.append("stderr differs:\n    got      %r\n    expected %r" % (err[:3000], case["stderr"][:3000]))
        pos = 0
        for s in case.get("stderr_contains", []):
            i = err.find(s, pos)
            if i < 0:
                errs.append("stderr lacks %r (after byte %d): %r" % (s, pos, err[:3000]))
                break
            pos = i + len(s)
        pos = 0
        for s in case.get("console_contains", []):
            i = out.find(s, pos)
            if i < 0:
                errs.append("console lacks %r (after byte %d): %r" % (s, pos, out[:3000]))
                break
            pos = i + len(s)
        for rel, want in case.get("outputs", {}).items():
            path = os.path.join(d, rel)
            if not os.path.exists(path):
                errs.append("%s was not written" % rel)
                continue
            got = open(path, "rb").read()
            if got != want:
                errs.append("%s differs:\n    got      %r\n    expected %r" % (rel, got[:2000], want[:2000]))
        for rel in case.get("missing", []):
            if os.path.exists(os.path.join(d, rel)):
                errs.append("%s exists" % rel)
        if "swap_left" in case:
            sd = os.path.join(d, case.get("swap_dir", "."))
            n = len([f for f in os.listdir(sd) if SWAP.match(f)]) if os.path.isdir(sd) else 0
            if n != case["swap_left"]:
                errs.append("%d swap files left, expected %d" % (n, case["swap_left"]))
        if case.get("check"):
            msg = case["check"](d, out) if "args" not in case else case["check"](d, out, err)
            if msg:
                errs.append(msg)
        return errs
    finally:
        shutil.rmtree(d, ignore_errors=True)
