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

Before anything is timed every peer is run once and its output compared byte for byte with
the bytes the job must give (bench/gen.py); a peer that differs is reported and left out.
The peers of a workload then run in turn, the order rotating from round to round, for
--runs rounds; the table gives the median and the least wall time of each, and the ratio
of each pair.

Use:  run.py --build BUILD_DIR [--runs 11] [--only w1,w2] [--max N] [--markdown]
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
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen  # noqa: E402

JOBS = os.path.join(HERE, "jobs")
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


def report(rows, scaling, runs, markdown):
    lines = []
    if markdown:
        lines += ["| Workload | Peer | Median ms | Least ms | Note |", "|---|---|---:|---:|---|"]
        for wl, name, m, lo, note in rows:
            lines.append("| %s | %s | %s | %s | %s |" % (wl, name, fmt_ms(m).strip(),
                                                       fmt_ms(lo).strip(), note))
    else:
        lines.append("%-4s %-18s %9s %9s  %s" % ("job", "peer", "median ms", "least ms", "note"))
        for wl, name, m, lo, note in rows:
            lines.append("%-4s %-18s %s %s  %s" % (wl, name, fmt_ms(m), fmt_ms(lo), note))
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
    a = ap.parse_args()
    a.bin = os.path.abspath(a.bin or os.path.join(a.build, "rectrans"))
    a.bigmem = os.path.abspath(a.bigmem or os.path.join(a.build, "rectrans_bigmem"))
    a.floor = os.path.abspath(a.floor or os.path.join(a.build, "bench", "floor_csv"))
    if a.runs < 10:
        print("note: fewer than 10 runs per peer; the medians are rough", file=sys.stderr)
    work = tempfile.mkdtemp(prefix="rt-bench-")
    for f in os.listdir(JOBS):
        shutil.copy(os.path.join(JOBS, f), work)
    env = dict(os.environ, VMSWAP=work, LC_ALL="C")
    rows, scaling = [], []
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
        print(report(rows, scaling, a.runs, a.markdown))
    finally:
        if a.keep:
            print("work directory: " + work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
    bad = [r for r in rows if r[4] and r[4] != "not installed"]
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
