#!/usr/bin/env python3
"""Benchmarks: rectrans beside its peers on the jobs they share.

  w1  CSV to fixed width, 20,000 lines: rectrans, rectrans_bigmem, mawk, gawk and the
      hand-written floor (bench/floor_csv.cpp).
  w2  binary to semicolon-separated text, 20,000 records: rectrans through its default
      512 KiB arena (it pages) beside rectrans_bigmem (nothing pages).
  w3  sort of 10,000 records by two fields: rectrans and rectrans_bigmem beside GNU sort
      on the same data in text form.
  w4  scaling of w1 from 1,000 records to the largest file whose storages and output the
      store's 1000 pages hold: time per record at each size.
  w5  the default build: a three-column CSV (id,name,amount) to fixed width at 10
      thousand, 100 thousand, 1 million and 10 million records (250 MB), beside mawk, gawk
      and Miller doing the same job, and the classic build where it can go; wall time,
      peak resident memory and the swap file's size.
  w6  the default build: the w3 sort of 1 million records by two fields, beside GNU sort
      with its default threads and with --parallel=1.
  w7  the default build, a script that does the work of each record: a million fixed-width
      records as a dBase table holds them (bench/jobs/w7_gen.py) to CSV, the deleted ones
      left out and each text field trimmed of its blanks one character at a time by a
      script loop (bench/jobs/w7.scr), beside gawk doing the same with sub()
      (bench/jobs/w7.awk).
  w0  start-up and a small job: examples/csvfix in the default build and in the classic
      one; wall time and peak resident memory of each, --runs rounds.
  w8  the default build: a sort of wide records (a key, a number and 400 characters) at
      0.8 and 1.6 million records, by key and number (bench/jobs/w8_gen.py); twice the
      records should take at most three times as long.
  w9  the default build: a 16-bit stereo WAV file of 120 s at 44.1 kHz (Python's wave
      module, bench/jobs/w9_gen.py) to CSV with the definitions and script of
      examples/wav, beside Python's struct module (bench/jobs/wav_struct.py), which reads
      the frames a MiB at a time, and once more frame by frame.

--callgrind w1,w5,... counts the instructions of each peer of those jobs with valgrind's
callgrind at two small sizes, and gives the instructions a record between them (the
fixed cost of a run left out) beside the times.

w1 to w4 take their programs from --build (`make bench` gives the classic build, whose
store pages within 512 KiB), or from --bin, --bigmem and --floor. w5 to w9 run each peer
--big-runs times per size (1 by default; the table gives the median; --runs does not
apply): they take minutes, and their files gigabytes of disk in the work directory
(--work). Peers that are not installed are listed and skipped.

Before anything is timed every peer is run once and its output compared byte for byte with
the bytes the job must give (bench/gen.py); a peer that differs is reported and left out.
The peers of a workload then run in turn, the order rotating from round to round, for
--runs rounds; the table gives the median and the least wall time of each, and the ratio
of each pair.

Use:  run.py --build BUILD_DIR [--runs 11] [--only w1,w2] [--max N] [--markdown]
      run.py --default BIN [--classic BIN] --only w5,w6,w7,w8,w9,w0 [--sizes 10000,100000]
             [--big-runs 3] [--callgrind w5,w7] [--work DIR]
"""
import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "jobs"))
import w7_gen  # noqa: E402
import w8_gen  # noqa: E402
import w9_gen  # noqa: E402

JOBS = os.path.join(HERE, "jobs")
EXAMPLES = os.path.join(os.path.dirname(HERE), "examples")
SWAP = re.compile(r"^vm.{6}$")


def dialogue(in_def, data, script, out_def, out):
    """Console answers: one input pair, no dumps, no second file, the script, the output."""
    return ("\n".join([in_def, data, "n", "n", script, "n", out_def, out]) + "\n").encode()


class Peer:
    def __init__(self, name, argv, out, stdin=None, stdout_to_out=False):
        self.name, self.argv, self.out = name, argv, out
        self.stdin, self.stdout_to_out = stdin, stdout_to_out
        self.times = []
        self.failed = None

    def run(self, work, env):
        """One run; gives (wall seconds, exit status, console tail)."""
        outpath = os.path.join(work, self.out)
        if os.path.exists(outpath):
            os.remove(outpath)
        sink = open(outpath, "wb") if self.stdout_to_out else subprocess.PIPE
        try:
            t0 = time.perf_counter()
            p = subprocess.run(self.argv, cwd=work, env=env, input=self.stdin, stdout=sink,
                               stderr=subprocess.STDOUT)
            t = time.perf_counter() - t0
        finally:
            if self.stdout_to_out:
                sink.close()
        tail = p.stdout[-300:] if p.stdout else b""
        return t, p.returncode, tail


def rectrans_peer(name, binary, job, data, out):
    return Peer(name, [binary], out,
                stdin=dialogue(job + "_in.def", data, job + ".scr", job + "_out.def", out))


def check(peer, work, env, expect):
    t, rc, tail = peer.run(work, env)
    got = open(os.path.join(work, peer.out), "rb").read() if os.path.exists(
        os.path.join(work, peer.out)) else b""
    if rc != 0:
        # A run that ends in a fatal error leaves its swap file by design; clear it away
        # so that it is not counted against the runs that follow.
        for f in os.listdir(work):
            if SWAP.match(f):
                os.remove(os.path.join(work, f))
        last = tail.strip().split(b"\n")[-1].decode("latin-1")
        return "exit status %d: %s" % (rc, last)
    if got != expect:
        gl, el = got.split(b"\n"), expect.split(b"\n")
        for i, (g, e) in enumerate(zip(gl, el)):
            if g != e:
                return "output differs at line %d: %r, expected %r" % (i + 1, g[:60], e[:60])
        return "output has %d lines, expected %d" % (len(gl), len(el))
    swaps = [f for f in os.listdir(work) if SWAP.match(f)]
    if swaps:
        return "swap file left behind: %s" % swaps
    return None


def measure(peers, work, env, runs):
    live = [p for p in peers if not p.failed]
    for r in range(runs):
        k = r % len(live) if live else 0
        for p in live[k:] + live[:k]:
            t, rc, tail = p.run(work, env)
            if rc != 0 and not p.failed:
                p.failed = "exit status %d in round %d: %r" % (rc, r + 1, tail[-160:])
            p.times.append(t)


def med(p):
    return statistics.median(p.times) if p.times and not p.failed else None


def setup(work, kind, n, data_name):
    gen_data, gen_expect = gen.KINDS[kind]
    with open(os.path.join(work, data_name), "wb") as f:
        f.write(gen_data(n))
    return gen_expect(n)


def tool(name):
    return shutil.which(name)


# ---------------------------------------------------------------------------------------

def workload_w1(a, work, env, rows, n=20000):
    expect = setup(work, "w1", n, "w1.csv")
    awk = "{printf \"%-10s%8.2f\\r\\n\", $1, $2*2}"
    peers = [rectrans_peer("rectrans", a.bin, "w1", "w1.csv", "w1.out"),
             rectrans_peer("rectrans_bigmem", a.bigmem, "w1", "w1.csv", "w1b.out")]
    for awkname in ("mawk", "gawk"):
        path = tool(awkname)
        if path:
            peers.append(Peer(awkname, [path, "-F,", awk, "w1.csv"], awkname + ".out",
                              stdout_to_out=True))
        else:
            rows.append(("w1", awkname, None, None, "not installed"))
    peers.append(Peer("floor_csv", [a.floor, "w1.csv", "floor.out"], "floor.out"))
    run_workload("w1", peers, expect, a, work, env, rows)
    return peers


def workload_w2(a, work, env, rows, n=20000):
    expect = setup(work, "w2", n, "w2.bin")
    peers = [rectrans_peer("rectrans (pages)", a.bin, "w2", "w2.bin", "w2.out"),
             rectrans_peer("rectrans_bigmem", a.bigmem, "w2", "w2.bin", "w2b.out")]
    run_workload("w2", peers, expect, a, work, env, rows)
    return peers


def workload_w3(a, work, env, rows, n=10000):
    expect = setup(work, "w3", n, "w3.txt")
    peers = [rectrans_peer("rectrans", a.bin, "w3", "w3.txt", "w3.out"),
             rectrans_peer("rectrans_bigmem", a.bigmem, "w3", "w3.txt", "w3b.out")]
    sort = tool("sort")
    if sort:
        peers.append(Peer("GNU sort", [sort, "-t,", "-k1,1", "-k2,2n", "w3.txt"], "sort.out",
                          stdout_to_out=True))
    run_workload("w3", peers, expect, a, work, env, rows)
    return peers


def run_workload(wl, peers, expect, a, work, env, rows):
    for p in peers:
        p.failed = check(p, work, env, expect)
    measure(peers, work, env, a.runs)
    for p in peers:
        m = med(p)
        rows.append((wl, p.name, m, min(p.times) if m else None, p.failed or ""))


def fits(a, work, env, n):
    """Whether the w1 file of n records goes through the paging build."""
    expect = setup(work, "w1", n, "w4.csv")
    p = rectrans_peer("probe", a.bin, "w1", "w4.csv", "w4.out")
    return check(p, work, env, expect)


def largest_w1(a, work, env):
    """The largest n whose w1 run succeeds, by doubling and then halving the step."""
    lo, hi, why = 20000, None, None
    if fits(a, work, env, lo):
        return None, "20000 records do not fit"
    n = lo
    while hi is None:
        n *= 2
        err = fits(a, work, env, n)
        if err:
            hi, why = n, err
        else:
            lo = n
            if n > 2000000:
                return lo, "no limit met below %d records" % n
    while hi - lo > 1:
        mid = (lo + hi) // 2
        err = fits(a, work, env, mid)
        if err:
            hi, why = mid, err
        else:
            lo = mid
    return lo, "%d records fail: %s" % (hi, why)


def workload_w4(a, work, env, rows, scaling):
    if a.max:
        top, why = a.max, "given"
    else:
        top, why = largest_w1(a, work, env)
    if top is None:
        rows.append(("w4", "largest", None, None, why))
        return
    scaling.append(("limit", top, why))
    sizes = [s for s in (0, 1000, 2000, 5000, 10000, 20000) if s < top] + [top]
    peers = []
    for s in sizes:
        expect = setup(work, "w1", s, "w4_%d.csv" % s)
        p = rectrans_peer("%d" % s, a.bin, "w1", "w4_%d.csv" % s, "w4_%d.out" % s)
        p.failed = check(p, work, env, expect)
        p.size = s
        peers.append(p)
    measure(peers, work, env, a.runs)
    base = med(peers[0])
    for p in peers:
        m = med(p)
        scaling.append((p.size, m, p.failed))
    return base


# ---- w5 and w6: one run of each peer, with its memory and swap file ----------------------

def swap_file_size(pid):
    """Size of the process's swap file, which has no name: found among its open files."""
    fd_dir = "/proc/%d/fd" % pid
    try:
        for fd in os.listdir(fd_dir):
            try:
                if re.search(r"/vm.{6} \(deleted\)$", os.readlink(os.path.join(fd_dir, fd))):
                    return os.stat(os.path.join(fd_dir, fd)).st_size
            except OSError:
                continue
    except OSError:
        pass
    return 0


def peak_resident(pid):
    """The process's peak resident memory so far, in KiB (its own, not that of the process
    it was started from, which the resource usage of a child would include)."""
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def run_once(argv, work, env, stdin=None, stdout_path=None):
    """One run: (wall seconds, exit status, peak resident KiB, largest swap file bytes),
    the last two looked at every 20 ms."""
    # The console goes to a file, so that a run that fails can say why.
    sink = open(os.path.join(work, stdout_path or "console.txt"), "wb")
    src = subprocess.PIPE if stdin is not None else subprocess.DEVNULL
    # GNU time, where there is one, gives the peak of a run too short to be looked at.
    gnu_time = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
    rss_file = os.path.join(work, "rss.txt")
    if gnu_time:
        argv = [gnu_time, "-f", "%M", "-o", rss_file] + argv
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, cwd=work, env=env, stdin=src, stdout=sink,
                         stderr=subprocess.STDOUT if stdout_path is None else subprocess.DEVNULL)
    if stdin is not None:
        p.stdin.write(stdin)
        p.stdin.close()
    seen = {"rss": 0, "swap": 0}
    done = threading.Event()

    def program():  # the peer itself, below GNU time when that runs it
        if not gnu_time:
            return p.pid
        try:
            kids = open("/proc/%d/task/%d/children" % (p.pid, p.pid)).read().split()
            return int(kids[0]) if kids else p.pid
        except (OSError, ValueError):
            return p.pid

    def look():  # beside the wait, so that the wall time is the run's own
        while not done.wait(0.02):
            pid = program()
            seen["rss"] = max(seen["rss"], peak_resident(pid))
            seen["swap"] = max(seen["swap"], swap_file_size(pid))

    watcher = threading.Thread(target=look)
    watcher.start()
    p.wait()
    wall = time.perf_counter() - t0
    done.set()
    watcher.join()
    rss, swap = seen["rss"], seen["swap"]
    sink.close()
    if gnu_time:
        try:
            rss = max(rss, int(open(rss_file).read().split()[-1]))
        except (OSError, ValueError, IndexError):
            pass
    return wall, p.returncode, rss, swap


def same_file(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


W5_AWK = "{printf \"%8d%-10s%10.2f\\r\\n\", $1, $2, $3}"
W5_MLR = ('$* = {"x": fmtnum($1, "%8d") . $2 . substr0("          ", strlen($2), 9)'
          ' . fmtnum($3, "%10.2f")}')


def last_console_line(work):
    """The last line of text of the console of the run before, for a note."""
    try:
        text = open(os.path.join(work, "console.txt"), "rb").read()
    except OSError:
        return ""
    lines = [x.strip() for x in text.decode("latin-1").split("\n") if x.strip()]
    return lines[-1] if lines else ""


def big_peers_w5(a, data, out_of):
    """(name, argv, stdin, stdout file, output file) of each peer of w5."""
    peers = []
    # (the output's name must fit the 30 characters of the prompt)
    for name, tag, binary in (("rectrans", "rt", a.default),
                              ("rectrans classic", "rtc", a.classic)):
        if binary:
            out = out_of(tag)
            peers.append((name, [binary], dialogue("w5_in.def", data, "w5.scr", "w5_out.def",
                                                   out), None, out))
    for name, argv in (("mawk", ["mawk", "-F,", W5_AWK, data]),
                       ("gawk", ["gawk", "-F,", W5_AWK, data]),
                       ("mlr", ["mlr", "--inidx", "--ifs", ",", "--onidx", "--ors", "crlf",
                                "put", W5_MLR, data])):
        path = tool(argv[0])
        peers.append((name, [path] + argv[1:] if path else None, None, out_of(name),
                      out_of(name)))
    return peers


W7_GAWK = ["-f", "w7.awk"]
WAV_RATE = 44100


def prepare(a, work, wl, n):
    """Writes the data of job wl at size n (records; for w9 seconds of sound) and the bytes
    the job must give; gives the peers, each (name, argv, stdin, stdout file, output
    file), the name of the file of those bytes, the number of records and the files to
    remove afterwards."""
    def out_of(peer):  # (the output's name must fit the 30 characters of the prompt)
        return "%s_%d.%s.out" % (wl, n, peer.replace(" ", "").replace("=", ""))

    def rt(binary, job, data, inp=None, scr=None, outp=None):
        out = out_of("rt")
        return ("rectrans", [binary], dialogue(inp or job + "_in.def", data, scr or job + ".scr",
                                               outp or job + "_out.def", out), None, out)

    def peer(name, argv):
        path = tool(argv[0])
        return (name, [path] + argv[1:] if path else None, None, out_of(name), out_of(name))

    data, expect = "%s_%d.in" % (wl, n), "%s_%d.expect" % (wl, n)
    dpath, epath = os.path.join(work, data), os.path.join(work, expect)
    records = n
    if wl == "w1":
        with open(epath, "wb") as f:
            f.write(setup(work, "w1", n, data))
        awk = "{printf \"%-10s%8.2f\\r\\n\", $1, $2*2}"
        peers = [rt(a.bin, "w1", data), peer("mawk", ["mawk", "-F,", awk, data]),
                 peer("gawk", ["gawk", "-F,", awk, data])]
    elif wl == "w5":
        gen.write_w5(n, dpath, epath)
        peers = big_peers_w5(a, data, out_of)
    elif wl == "w6":
        with open(epath, "wb") as f:
            f.write(setup(work, "w3", n, data))
        peers = [rt(a.default, "w3", data),
                 peer("GNU sort", ["sort", "-t,", "-k1,1", "-k2,2n", data]),
                 peer("GNU sort --parallel=1",
                      ["sort", "--parallel=1", "-t,", "-k1,1", "-k2,2n", data])]
    elif wl == "w7":
        w7_gen.write(n, dpath, epath)
        peers = [rt(a.default, "w7", data), peer("gawk", ["gawk"] + W7_GAWK + [data])]
    elif wl == "w8":
        w8_gen.write(n, dpath, epath)
        peers = [rt(a.default, "w8", data)]
    elif wl == "w9":
        w9_gen.write(n, dpath)
        records = n * WAV_RATE
        subprocess.run([sys.executable, os.path.join(JOBS, "wav_struct.py"), data, expect],
                       cwd=work, check=True)
        for f in ("run.scr", "wav.def", "csv.def"):  # examples/wav as it stands
            shutil.copy(os.path.join(EXAMPLES, "wav", f), os.path.join(work, "w9_" + f))
        py = [sys.executable, os.path.join(JOBS, "wav_struct.py")]
        peers = [rt(a.default, "w9", data, "w9_wav.def", "w9_run.scr", "w9_csv.def"),
                 ("Python struct", py + [data, out_of("py")], None, None, out_of("py")),
                 ("Python struct, frame by frame", py + ["--frames", data, out_of("pyf")],
                  None, None, out_of("pyf"))]
    return peers, expect, records, [data, expect]


BIG_SIZES = {"w5": "sizes", "w6": "sort_size", "w7": "script_size", "w8": "wide_sizes",
             "w9": "wav_seconds"}


def workload_big(a, work, env, big_rows):
    only = a.only.split(",")
    for wl in ("w5", "w6", "w7", "w8", "w9"):
        if wl not in only:
            continue
        for n in [int(x) for x in str(getattr(a, BIG_SIZES[wl])).split(",")]:
            print("running %s at %d ..." % (wl, n), file=sys.stderr, flush=True)
            peers, expect, records, files = prepare(a, work, wl, n)
            for name, argv, stdin, stdout, out in peers:
                big_rows.append(big_run(wl, records, name, argv, stdin, stdout, out, expect,
                                        work, env, a.big_runs))
            for f in os.listdir(work):
                if f.startswith("%s_%d." % (wl, n)):
                    os.remove(os.path.join(work, f))


def big_run(wl, n, name, argv, stdin, stdout, out, expect, work, env, runs=1):
    """runs runs of one peer, the median wall time, the most memory and swap file, each
    run's output compared with the bytes the job must give."""
    if argv is None:
        return (wl, n, name, None, None, None, "not installed")
    walls, rss, swap, note = [], 0, 0, ""
    for _ in range(runs):
        wall, rc, r, s = run_once(argv, work, env, stdin, stdout)
        walls.append(wall)
        rss, swap = max(rss, r), max(swap, s)
        if rc != 0:
            note = "exit status %d" % rc
            last = last_console_line(work) if stdout is None else ""
            if last:
                note += ": " + last
            for f in os.listdir(work):  # a fatal error may leave its swap file by design
                if SWAP.match(f):
                    os.remove(os.path.join(work, f))
        elif not same_file(os.path.join(work, out), os.path.join(work, expect)):
            note = "output differs"
        elif any(SWAP.match(f) for f in os.listdir(work)):
            note = "swap file left behind"
        if os.path.exists(os.path.join(work, out)):
            os.remove(os.path.join(work, out))
        if note:
            break
    return (wl, n, name, statistics.median(walls), rss, swap, note)


# ---- instructions a record, by callgrind at two small sizes ------------------------------

CALLGRIND_SIZES = {"w1": (2000, 20000), "w5": (10000, 100000), "w6": (10000, 100000),
                   "w7": (2000, 20000), "w8": (10000, 100000), "w9": (1, 5)}
COLLECTED = re.compile(rb"Collected : (\d+)")


def callgrind(a, work, env, instr):
    """Instructions a record of each peer of each job asked for, as the difference of
    the counts of two runs at two sizes over the difference of their records, so that
    the fixed cost of a run drops out. Peers in other languages' runtimes that valgrind
    does not run well (Miller) and the classic build are left out."""
    log = os.path.join(work, "callgrind.log")
    for wl in [w for w in a.callgrind.split(",") if w in CALLGRIND_SIZES]:
        counts = {}
        for n in CALLGRIND_SIZES[wl]:
            print("callgrind %s at %d ..." % (wl, n), file=sys.stderr, flush=True)
            peers, expect, records, files = prepare(a, work, wl, n)
            for name, argv, stdin, stdout, out in peers:
                if argv is None or name in ("mlr", "rectrans classic"):
                    continue
                vg = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                      "--log-file=" + log] + argv
                wall, rc, r, s = run_once(vg, work, env, stdin, stdout)
                got = COLLECTED.findall(open(log, "rb").read()) if os.path.exists(log) else []
                ok = rc == 0 and got and same_file(os.path.join(work, out),
                                                   os.path.join(work, expect))
                counts.setdefault(name, []).append((records, int(got[-1]) if ok else None))
                if os.path.exists(os.path.join(work, out)):
                    os.remove(os.path.join(work, out))
            for f in os.listdir(work):
                if f.startswith("%s_%d." % (wl, n)):
                    os.remove(os.path.join(work, f))
        for name, pts in counts.items():
            if len(pts) == 2 and pts[0][1] is not None and pts[1][1] is not None:
                instr[(wl, name)] = (pts[1][1] - pts[0][1]) / (pts[1][0] - pts[0][0])


def fmt_instr(instr, wl, name):
    x = instr.get((wl, name))
    return "{:,.0f}".format(x) if x is not None else ""


def report_big(big_rows, arena_mib, instr):
    lines = ["| Job | Records | Peer | Wall s | us/record | Instructions/record | Peak RSS MiB |"
             " Swap file MiB | Note |", "|---|---:|---|---:|---:|---:|---:|---:|---|"]
    for wl, n, name, wall, rss, swap, note in big_rows:
        if wall is None:
            lines.append("| %s | %d | %s | | | | | | %s |" % (wl, n, name, note))
            continue
        lines.append("| %s | {:,} | %s | %.2f | %.2f | %s | %.0f | %.0f | %s |".format(n) % (
            wl, name, wall, wall / n * 1e6, fmt_instr(instr, wl, name), rss / 1024,
            swap / 1048576, note))
    by = {(wl, n, name): (wall, rss) for wl, n, name, wall, rss, swap, note in big_rows
          if wall is not None and not note}
    lines += ["", "| Check | Value | Target | Met |", "|---|---:|---:|---|"]

    def check(what, value, target, fmt="%.2f"):
        if value is None:
            return
        lines.append("| %s | %s | %s | %s |" % (what, fmt % value, fmt % target,
                                                "yes" if value <= target else "no"))

    def per(n, name="rectrans", wl="w5"):
        t = by.get((wl, n, name))
        return t[0] / n if t else None

    def ratio(wl, n, peer, target):
        r, o = by.get((wl, n, "rectrans")), by.get((wl, n, peer))
        if r and o:
            check("%s %s: rectrans / %s" % (wl, "{:,}".format(n), peer), r[0] / o[0], target)

    if per(10000000) and per(100000):
        check("w5 time per record, 10 M / 100 k", per(10000000) / per(100000), 1.3)
    for peer, target in (("mawk", 1.0), ("gawk", 0.6)):
        ratio("w5", 1000000, peer, target)
    m = by.get(("w5", 1000000, "rectrans"))
    if m:
        check("w5 1 M: peak RSS MiB", m[1] / 1024, arena_mib + 64, "%.0f")
    for wl, peer, target in (("w6", "GNU sort", 3.0), ("w6", "GNU sort --parallel=1", 1.5),
                             ("w7", "gawk", 1.5), ("w9", "Python struct", 1.2)):
        for n in sorted({k[1] for k in by if k[0] == wl}):
            ratio(wl, n, peer, target)
    w8 = sorted((n, t[0]) for (wl, n, name), t in by.items() if wl == "w8")
    if len(w8) >= 2 and w8[-1][0] == 2 * w8[0][0]:
        check("w8 %s / %s records: time" % ("{:,}".format(w8[-1][0]), "{:,}".format(w8[0][0])),
              w8[-1][1] / w8[0][1], 3.0)
    return "\n".join(lines)


# ---- w0: start-up and a small job in both profiles ------------------------------------

def workload_w0(a, work, env, small_rows):
    """examples/csvfix through its answers file, in the default and the classic build: each
    run's output and console compared with the example's expected ones, then --runs rounds
    in turn, each a run timed on its own and a run under GNU time for the peak memory."""
    src = os.path.join(EXAMPLES, "csvfix")
    d = os.path.join(work, "w0")
    shutil.copytree(src, d, ignore=shutil.ignore_patterns("expected"))
    answers = open(os.path.join(src, "answers.txt"), "rb").read()
    want_out = open(os.path.join(src, "expected", "report.txt"), "rb").read()
    want_console = open(os.path.join(src, "expected", "console.txt"), "rb").read()
    out = os.path.join(d, "report.txt")
    peers = [("rectrans", a.default)] + ([("rectrans classic", a.classic)] if a.classic else [])
    gnu_time = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
    failed, walls, rss = {}, {}, {}
    for name, binary in peers:
        walls[name], rss[name] = [], []
        if os.path.exists(out):
            os.remove(out)
        p = subprocess.run([binary], cwd=d, env=env, input=answers, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        got = open(out, "rb").read() if os.path.exists(out) else None
        if p.returncode != 0:
            failed[name] = "exit status %d" % p.returncode
        elif got != want_out:
            failed[name] = "output differs from examples/csvfix/expected/report.txt"
        elif p.stdout != want_console:
            failed[name] = "console differs from examples/csvfix/expected/console.txt"
    live = [(n, b) for n, b in peers if n not in failed]
    rss_file = os.path.join(work, "w0_rss.txt")
    for r in range(a.runs):
        k = r % len(live) if live else 0
        for name, binary in live[k:] + live[:k]:
            t0 = time.perf_counter()
            subprocess.run([binary], cwd=d, env=env, input=answers, stdout=subprocess.DEVNULL,
                           stderr=subprocess.STDOUT)
            walls[name].append(time.perf_counter() - t0)
            if gnu_time:
                subprocess.run([gnu_time, "-f", "%M", "-o", rss_file, binary], cwd=d, env=env,
                               input=answers, stdout=subprocess.DEVNULL,
                               stderr=subprocess.STDOUT)
                try:
                    rss[name].append(int(open(rss_file).read().split()[-1]))
                except (OSError, ValueError, IndexError):
                    pass
    for name, _ in peers:
        w = walls[name]
        m = rss[name]
        small_rows.append(("w0", name, statistics.median(w) if w else None,
                           min(w) if w else None,
                           statistics.median(m) if m else None, max(m) if m else None,
                           failed.get(name, "" if gnu_time or not w else "no GNU time: no memory")))


def report_small(small_rows, runs):
    lines = ["| Job | Peer | Median ms | Least ms | Peak RSS KiB, median | Peak RSS KiB, most"
             " | Note |", "|---|---|---:|---:|---:|---:|---|"]
    for wl, name, m, lo, rm, rx, note in small_rows:
        cells = ["%.2f" % (m * 1000) if m is not None else "",
                 "%.2f" % (lo * 1000) if lo is not None else "",
                 "%.0f" % rm if rm is not None else "", "%d" % rx if rx is not None else ""]
        lines.append("| %s | %s | %s | %s |" % (wl, name, " | ".join(cells), note))
    by = {name: (m, rm) for wl, name, m, lo, rm, rx, note in small_rows if not note}
    if "rectrans" in by and "rectrans classic" in by:
        (dm, dr), (cm, cr) = by["rectrans"], by["rectrans classic"]
        lines += ["", "| Check | Value | Target | Met |", "|---|---:|---:|---|",
                  "| w0 wall time, default / classic | %.2f | 1.05 | %s |"
                  % (dm / cm, "yes" if dm / cm <= 1.05 else "no")]
        if dr and cr:
            lines.append("| w0 peak memory, default / classic | %.2f | 1.05 | %s |"
                         % (dr / cr, "yes" if dr / cr <= 1.05 else "no"))
    lines.append("")
    lines.append("w0: medians of %d runs per peer, peers alternating" % runs)
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------

PAIRS = [  # workload, numerator, denominator, target ratio (or None)
    ("w1", "rectrans", "mawk", 1.0),
    ("w1", "rectrans", "gawk", None),
    ("w1", "rectrans", "floor_csv", 3.0),
    ("w1", "rectrans_bigmem", "mawk", None),
    ("w1", "mawk", "floor_csv", None),
    ("w2", "rectrans (pages)", "rectrans_bigmem", 2.0),
    ("w3", "rectrans", "GNU sort", None),
    ("w3", "rectrans_bigmem", "GNU sort", None),
    ("w3", "rectrans", "rectrans_bigmem", None),
]


def fmt_ms(x):
    return "%9.1f" % (x * 1000) if x is not None else "        -"


def report(rows, scaling, runs, markdown, instr):
    lines = []
    if markdown:
        lines += ["| Workload | Peer | Median ms | Least ms | Instructions/record | Note |",
                  "|---|---|---:|---:|---:|---|"]
        for wl, name, m, lo, note in rows:
            lines.append("| %s | %s | %s | %s | %s | %s |" % (
                wl, name, fmt_ms(m).strip(), fmt_ms(lo).strip(), fmt_instr(instr, wl, name),
                note))
    else:
        lines.append("%-4s %-18s %9s %9s %9s  %s" % ("job", "peer", "median ms", "least ms",
                                                     "instr/rec", "note"))
        for wl, name, m, lo, note in rows:
            lines.append("%-4s %-18s %s %s %9s  %s" % (wl, name, fmt_ms(m), fmt_ms(lo),
                                                       fmt_instr(instr, wl, name), note))
    by = {(wl, name): m for wl, name, m, lo, note in rows}
    lines.append("")
    if markdown:
        lines += ["| Workload | Pair | Ratio | Target | Met |", "|---|---|---:|---:|---|"]
    else:
        lines.append("ratios (median / median)")
    for wl, a, b, target in PAIRS:
        x, y = by.get((wl, a)), by.get((wl, b))
        if x is None or y is None:
            continue
        r = x / y
        met = "" if target is None else ("yes" if r <= target else "no")
        tg = "" if target is None else "<= %.1f" % target
        if markdown:
            lines.append("| %s | %s / %s | %.2f | %s | %s |" % (wl, a, b, r, tg, met))
        else:
            lines.append("%-4s %-38s %6.2f  %s %s" % (wl, a + " / " + b, r, tg, met))
    if scaling:
        limit = [s for s in scaling if s[0] == "limit"]
        pts = [s for s in scaling if s[0] != "limit"]
        base = pts[0][1] if pts and pts[0][0] == 0 else None
        lines.append("")
        if limit:
            lines.append("w4 largest w1 file: %d records (%s)" % (limit[0][1], limit[0][2]))
            lines.append("")
        hdr = ("records", "median ms", "us/record", "net us/rec", "records/s", "vs 1,000", "net vs 1,000")
        if markdown:
            lines += ["| " + " | ".join(hdr) + " |", "|" + "---:|" * len(hdr)]
        else:
            lines.append("%8s %10s %10s %10s %10s %9s %12s" % hdr)
        ref = ref_net = None
        for size, m, failed in pts:
            if failed or m is None:
                lines.append("%8d failed: %s" % (size, failed))
                continue
            if size == 0:
                cells = ("0", "%.1f" % (m * 1000), "", "", "", "", "(start and end of a run)")
            else:
                per = m / size
                net = (m - base) / size if base is not None else None
                if size == 1000:
                    ref, ref_net = per, net
                rps = size / m
                cells = ("%d" % size, "%.1f" % (m * 1000), "%.2f" % (per * 1e6),
                         "%.2f" % (net * 1e6) if net is not None else "",
                         "%.0f" % rps, "%.2f" % (per / ref) if ref else "",
                         "%.2f" % (net / ref_net) if ref_net else "")
            if markdown:
                lines.append("| " + " | ".join(cells) + " |")
            else:
                lines.append("%8s %10s %10s %10s %10s %9s %12s" % cells)
        lines.append("")
        lines.append("net: less the run of 0 records (process start, dialogue, block store open"
                     " and close); linear growth means a net ratio near 1.0 (target <= 1.5)")
    lines.append("")
    lines.append("medians of %d runs per peer, peers alternating" % runs)
    return "\n".join(lines)


def machine():
    cpu = ""
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return "%s, %s, %d CPUs seen, Python %s, %s" % (
        platform.node(), cpu or platform.processor(), os.cpu_count() or 0,
        platform.python_version(), time.strftime("%Y-%m-%d %H:%M"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build", help="build directory with the programs")
    ap.add_argument("--bin", default=None)
    ap.add_argument("--bigmem", default=None)
    ap.add_argument("--floor", default=None)
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--only", default="w1,w2,w3,w4")
    ap.add_argument("--max", type=int, default=None, help="largest w1 size, found if not given")
    ap.add_argument("--markdown", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    ap.add_argument("--default", default=None,
                    help="the default build's rectrans (w5 to w8; default: BUILD/rectrans)")
    ap.add_argument("--classic", default=None, help="the classic build's rectrans (w5, w0)")
    ap.add_argument("--sizes", default="10000,100000,1000000,10000000", help="w5 sizes")
    ap.add_argument("--sort-size", type=int, default=1000000, help="w6 size")
    ap.add_argument("--wide-sizes", default="800000,1600000", help="w8 sizes")
    ap.add_argument("--script-size", default="1000000", help="w7 size")
    ap.add_argument("--wav-seconds", default="120", help="w9: seconds of sound")
    ap.add_argument("--big-runs", type=int, default=1,
                    help="runs of each peer of w5 to w9 (the median is given)")
    ap.add_argument("--callgrind", default="",
                    help="jobs whose instructions a record callgrind counts (w1,w5,...,w9)")
    ap.add_argument("--work", default=None, help="directory for the work directory")
    ap.add_argument("--arena-mib", type=int, default=640, help="the default build's arena")
    a = ap.parse_args()
    a.default = os.path.abspath(a.default or os.path.join(a.build, "rectrans"))
    a.classic = os.path.abspath(a.classic) if a.classic else None
    a.bin = os.path.abspath(a.bin or os.path.join(a.build, "rectrans"))
    a.bigmem = os.path.abspath(a.bigmem or os.path.join(a.build, "rectrans_bigmem"))
    a.floor = os.path.abspath(a.floor or os.path.join(a.build, "bench", "floor_csv"))
    if a.runs < 10:
        print("note: fewer than 10 runs per peer; the medians are rough", file=sys.stderr)
    work = tempfile.mkdtemp(prefix="rt-bench-", dir=a.work)
    for f in os.listdir(JOBS):
        shutil.copy(os.path.join(JOBS, f), work)
    env = dict(os.environ, VMSWAP=work, LC_ALL="C")
    rows, scaling, big_rows, small_rows, instr = [], [], [], [], {}
    only = a.only.split(",")
    try:
        print("machine: " + machine(), flush=True)
        for wl, fn in (("w1", workload_w1), ("w2", workload_w2), ("w3", workload_w3)):
            if wl in only:
                print("running %s ..." % wl, file=sys.stderr, flush=True)
                fn(a, work, env, rows)
        if "w4" in only:
            print("running w4 ...", file=sys.stderr, flush=True)
            workload_w4(a, work, env, rows, scaling)
        if any(w in only for w in BIG_SIZES):
            workload_big(a, work, env, big_rows)
        if a.callgrind:
            callgrind(a, work, env, instr)
        if "w0" in only:
            print("running w0 ...", file=sys.stderr, flush=True)
            workload_w0(a, work, env, small_rows)
        if rows or scaling:
            print(report(rows, scaling, a.runs, a.markdown, instr))
        if big_rows:
            print(report_big(big_rows, a.arena_mib, instr))
        if small_rows:
            print(("\n" if rows or scaling or big_rows else "") + report_small(small_rows, a.runs))
    finally:
        if a.keep:
            print("work directory: " + work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
    bad = [r for r in rows if r[4] and r[4] != "not installed"]
    bad += [r for r in big_rows if r[6] and r[6] != "not installed"
            and not r[2].endswith("classic")]  # the classic store ends early by design
    bad += [r for r in small_rows if r[6]]
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
