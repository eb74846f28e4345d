"""examples/batch: a folder of order files translated by batch.sh, with GNU parallel.

The case directory holds the example's definitions, script and batch.sh, and an in/
folder of generated order files. The program first runs once by hand, through the
dialogue, on one of them; then the check runs batch.sh over all of them (each run named by
its options), 8 runs at a time in the one directory, and
compares every report with the one worked out here, the summary and the exit status of
batch.sh, and that no swap file is left. Skipped, with a message, where parallel is
missing.
"""
import os
import shutil
import subprocess

import e2etool

HERE = os.path.dirname(os.path.abspath(__file__))
JOBS = "8"


def batch_dir():
    base = e2etool.CONFIG.get("examples") or os.path.join(HERE, "..", "..", "examples")
    return os.path.join(base, "batch")


def example_files():
    """The files of the example itself: definitions, script, batch.sh (not its in/)."""
    files = {}
    folder = batch_dir()
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not name.startswith("."):
            with open(path, "rb") as f:
                files[name] = f.read()
    return files


def orders(n):
    """Order lines of day n: code, description, quantity, price."""
    words = ["Widget", "Gadget", "Sprocket", "Flange", "Bracket", "Hinge", "Spring"]
    return [("%s%d" % ("ABCDEFG"[(n + i) % 7], 100 * (i + 1) + n), words[(n * 3 + i) % 7],
             (n * 7 + i * 5) % 40 + 1, "%d.%02d" % ((n + i) % 13, (n * 11 + i * 17) % 100))
            for i in range(1 + n % 5)]


def csv_of(lines):
    return "".join("%s,%s,%s,%s\r\n" % line for line in lines).encode()


def report_of(lines):
    """What the csvfix translation writes: a line per order, then the totals line. A line
    whose price is empty ends the input there: that line is written without its amount,
    and the script stops before the totals."""
    out, items, total = "", 0, 0.0
    for code, descr, qty, price in lines:
        if price == "":
            return (out + "%-6s%-12s%5d" % (code, descr, qty)).encode()
        amount = qty * float(price)
        out += "%-6s%-12s%5d%10.2f\r\n" % (code, descr, qty, amount)
        items += qty
        total += amount
    return (out + "%-6s%-12s%5d%10.2f\r\n" % ("TOTAL", "", items, total)).encode()


def answers(name):
    return e2etool.dialogue([("orders.def", "in/%s.csv" % name)], "run.scr", "report.def",
                            "%s.txt" % name)


def run_batch(d, env_extra=None):
    env = {k: v for k, v in os.environ.items() if k != "VMSWAP"}
    env["RECTRANS"] = e2etool.CONFIG["bin"]
    env.update(env_extra or {})
    try:
        p = subprocess.run(["sh", "batch.sh", JOBS], cwd=d, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
    except subprocess.TimeoutExpired:
        return None
    return p


def batch_check(days, summary, status, swap_free=True, env_extra=None):
    """A check that runs batch.sh over in/ and compares what it leaves."""
    def check(d, _console):
        p = run_batch(d, env_extra)
        if p is None:
            return "batch.sh timed out"
        errs = []
        if p.returncode != status:
            errs.append("batch.sh exit status %d, expected %d" % (p.returncode, status))
        if p.stdout != summary:
            errs.append("batch.sh printed %r, expected %r" % (p.stdout[:2000], summary))
        for name, lines in days.items():
            if lines is None:
                continue
            path = os.path.join(d, "out", name + ".txt")
            got = open(path, "rb").read() if os.path.exists(path) else None
            if got != report_of(lines):
                errs.append("out/%s.txt: got %r, expected %r" % (name, got, report_of(lines)))
        log = open(os.path.join(d, "jobs.log"), "rb").read().splitlines()
        if len(log) != len(days) + 1:
            errs.append("jobs.log has %d jobs, expected %d" % (len(log) - 1, len(days)))
        if swap_free:
            left = [f for f in os.listdir(d) if e2etool.SWAP.match(f)]
            if left:
                errs.append("swap files left: %s" % left)
        return "; ".join(errs) or None
    return check


def all_cases():
    if not os.path.isdir(batch_dir()):
        return []
    if shutil.which("parallel") is None:
        e2etool.skip("e2e_batch (all its cases)",
                     "GNU parallel is not installed (apt-get install parallel)")
        return []
    cases = []

    # 32 days, one of which has an order without its price: that run stops early.
    days = {"day%02d" % n: orders(n) for n in range(1, 33)}
    code, descr, qty, _price = days["day13"][1]
    days["day13"][1] = (code, descr, qty, "")
    files = example_files()
    for name, lines in days.items():
        files["in/%s.csv" % name] = csv_of(lines)
    summary = (b"32 runs: 31 complete, 1 stopped early, 0 failed\n"
               b"stopped early (status 2): in/day13.csv:2: "
               b"warning: empty number field PRICE ends the input file\n")
    cases.append({
        "name": "32 files, 8 at a time",
        "files": files,
        # the same translation by hand first, on one of the files
        "stdin": answers("day01"),
        "outputs": {"day01.txt": report_of(days["day01"])},
        "swap_left": 0,
        "check": batch_check(days, summary, 2),
    })

    # A run that fails: a description longer than a text field may be. Its swap file
    # goes to a directory of its own, since a fatal error may leave it behind.
    days = {"good": orders(1), "long": [("Z999", "x" * 600, 1, "1.00")], "also": orders(2)}
    files = example_files()
    for name, lines in days.items():
        files["in/%s.csv" % name] = csv_of(lines)
    days["long"] = None
    summary = (b"3 runs: 2 complete, 0 stopped early, 1 failed\n"
               b"failed (status 1): in/long.csv:1: String field exceeded max. length. "
               b"STR=600 MAX=512\n")
    cases.append({
        "name": "a run that fails",
        "files": files,
        "dirs": ["swap"],
        "stdin": answers("good"),
        "outputs": {"good.txt": report_of(days["good"])},
        "check": batch_check(days, summary, 1, swap_free=False, env_extra={"VMSWAP": "swap"}),
    })

    # Every run complete: exit status 0 and a summary of one line.
    days = {"a": orders(3), "b": orders(4)}
    files = example_files()
    for name, lines in days.items():
        files["in/%s.csv" % name] = csv_of(lines)
    cases.append({
        "name": "every run complete",
        "files": files,
        "stdin": answers("a"),
        "outputs": {"a.txt": report_of(days["a"])},
        "swap_left": 0,
        "check": batch_check(days, b"2 runs: 2 complete, 0 stopped early, 0 failed\n", 0),
    })

    # Totals beyond 32767, the most that an INT holds: each quantity, its sum and the sum
    # of the amounts come out whole. Each totals line is written out here as well, since
    # report_of works it out the way the translation should.
    days = {
        "pallets": [("A100", "Pallet", 20000, "1.50"), ("B200", "Crate", 20000, "0.75")],
        "one_line": [("C300", "Bolt", 40000, "0.01")],
        "beyond_64k": [("D400", "Nail", 30000, "2.00")] * 3,
        "many_lines": [("E%03d" % i, "Washer", 100, "1.25") for i in range(400)],
        "small": orders(5),
    }
    totals = {
        "pallets": b"TOTAL             40000  45000.00\r\n",
        "one_line": b"TOTAL             40000    400.00\r\n",
        "beyond_64k": b"TOTAL             90000 180000.00\r\n",
        "many_lines": b"TOTAL             40000  50000.00\r\n",
    }
    files = example_files()
    for name, lines in days.items():
        files["in/%s.csv" % name] = csv_of(lines)
    reports = batch_check(days, b"5 runs: 5 complete, 0 stopped early, 0 failed\n", 0)

    def check_totals(d, console):
        errs = [reports(d, console)]
        for name, line in totals.items():
            path = os.path.join(d, "out", name + ".txt")
            got = open(path, "rb").read() if os.path.exists(path) else b""
            if not got.endswith(line):
                errs.append("out/%s.txt ends %r, expected %r" % (name, got[-40:], line))
        return "; ".join(e for e in errs if e) or None
    cases.append({
        "name": "totals beyond 32767",
        "files": files,
        "stdin": answers("pallets"),
        "outputs": {"pallets.txt": report_of(days["pallets"])},
        "swap_left": 0,
        "check": check_totals,
    })
    return cases


CASES = all_cases()
