"""Storages larger than memory: an input of several hundred pages is read, translated and
written through the default 512 KiB arena, and must give the same bytes as the build whose
arena never pages (in a build whose arena holds it all, both runs keep it in memory). The swap file has no name while the run uses it: nothing is left of it
after the run, whether it ends normally, by a fatal error or by a signal."""
import os
import re
import signal

import e2etool
from e2etool import definition, dialogue, lines, transcript

IN_DEF = definition((2020, "REC", -1), (2000, "REC"), (31, "NAME", ",", 0, 0, "N"),
                    (20, "V", "EOL", 0, 0, "N"), (2001, "REC"))
OUT_DEF = definition((2020, "OUT", -1), (2000, "OUT"), (31, "NAME", ";", 0, 0, "N"),
                     (21, "TOTAL", "EOL", 0, 0, "N"), (2001, "OUT"))
SCRIPT = lines("while (nxt_rec(REC))", "OUT,SGROUP", "NAME,STR = REC,NAME,0",
               "TOTAL,LONG = REC,V,0 * 3 - 7", "OUT,EGROUP", "endwhile")
ANSWERS = dialogue([("in.def", "in.dat")], "t.scr", "out.def", "out.dat")

# 25,000 records of four items each fill about 270 item blocks (one page each) and 35
# pages of strings in the input storage, and as many again in the output storage: some
# 600 pages against the 50 or so that the default arena holds.
RECORDS = 25000


def name(i):
    return "n%d_%s" % (i, "abcdefghij"[: i % 11])


def value(i):
    return (i * 7919) % 20000 - 10000


DATA = b"".join(b"%s,%d\r\n" % (name(i).encode(), value(i)) for i in range(RECORDS))
EXPECT = b"".join(b"%s;%d\r\n" % (name(i).encode(), value(i) * 3 - 7) for i in range(RECORDS))
FILES = {"in.def": IN_DEF, "in.dat": DATA, "t.scr": SCRIPT, "out.def": OUT_DEF}

def big(name_, **kw):
    c = dict(name=name_, files=dict(FILES), stdin=ANSWERS, outputs={"out.dat": EXPECT},
             swap_left=0, timeout=240)
    c.update(kw)
    return c


# Whether this build's arena is small beside the storages of these runs, so that they page.
PAGES_OUT = e2etool.limits()["arena_pages"] < 300


def swap_holds_pages(pid):
    """The running program has its swap file open, without a name, holding whole pages
    (when this build pages these runs at all)."""
    fd_dir = "/proc/%d/fd" % pid
    held = []
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if re.search(r"/vm.{6} \(deleted\)$", target):
            held.append(os.stat(os.path.join(fd_dir, fd)).st_size)
    if len(held) != 1:
        return "expected one open swap file without a name, found %d" % len(held)
    if (PAGES_OUT and held[0] < 100 * 8192) or held[0] % 8192:
        return "swap file of %d bytes: expected whole pages, at least 100" % held[0]
    return None


def same_output_without_paging(d, console):
    """Runs the build that never pages on the same files and compares the output files
    byte for byte with this run's."""
    import shutil
    import subprocess
    import tempfile
    import e2etool
    mine = open(os.path.join(d, "out.dat"), "rb").read()
    twin = tempfile.mkdtemp(prefix="rt-e2e-twin-")
    try:
        for rel, data in FILES.items():
            with open(os.path.join(twin, rel), "wb") as f:
                f.write(data)
        env = {k: v for k, v in os.environ.items() if k != "VMSWAP"}
        p = subprocess.run([e2etool.CONFIG["bigmem"]], input=ANSWERS, cwd=twin, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
        if p.returncode != 0:
            return "the build without paging exited with %d" % p.returncode
        if p.stdout != console:
            return "the consoles differ"
        theirs = open(os.path.join(twin, "out.dat"), "rb").read()
        if theirs != mine:
            return "output differs from the run without paging (%d and %d bytes)" % (
                len(mine), len(theirs))
    finally:
        shutil.rmtree(twin, ignore_errors=True)
    return None


# TOTAL is stored as a LONG: an INT field record for it ends the run at the first record.
BAD_OUT_DEF = definition((2020, "OUT", -1), (2000, "OUT"), (31, "NAME", ";", 0, 0, "N"),
                         (20, "TOTAL", "EOL", 0, 0, "N"), (2001, "OUT"))

CASES = [
    big("several_hundred_pages_through_default_arena", console=transcript(1),
        check=same_output_without_paging),
    big("several_hundred_pages_without_paging", bin="bigmem"),
    # The run fails after the storages are built, with hundreds of pages in the swap file:
    # nothing of it is left.
    big("no_swap_file_after_fatal_error", files=dict(FILES, **{"out.def": BAD_OUT_DEF}),
        exit=1, outputs={}, swap_left=0,
        console_contains=[b"\n*** ERROR - file def type doesn't match IS type 20 21"]),
    # VMSWAP names another directory: the pages go there and the file is gone at the end.
    big("paging_into_vmswap_directory", dirs=["swap"], env={"VMSWAP": "{dir}/swap"},
        swap_dir="swap"),
] + [
    # A run ended by a signal while it waits at the dump question, its input read and
    # hundreds of pages in the swap file, leaves no swap file either.
    big("no_swap_file_after_%s" % sig.name, stdin=ANSWERS[: ANSWERS.index(b"in.dat\n") + 7],
        outputs={}, missing=["out.dat"],
        kill={"after": b"\nDump Internal Storage? ", "signal": sig, "live": swap_holds_pages})
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGPIPE)
]
