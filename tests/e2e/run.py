#!/usr/bin/env python3
"""End-to-end tests: the built program in fresh temporary directories.

Each case file in tests/e2e/ (e2e_*.py) defines CASES, a list of dicts built with the
helpers of e2etool.py. Prints one line per failure, then each case or file left out with
its reason (e2etool.skip), then the counts; exits 1 when any case failed. With --summary
the counts and the reasons also go to a file, which `make test` shows after ctest.
"""
import argparse
import glob
import json
import runpy
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2etool  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--bigmem", default=None)
    ap.add_argument("--examples", default=None)
    ap.add_argument("-k", default=None)
    ap.add_argument("--wrap", default=None,
                    help="command put in front of the program, e.g. a memory checker")
    ap.add_argument("--limits", default=None,
                    help="program that prints the build's capacities (default: the default build's)")
    ap.add_argument("--summary", default=None,
                    help="file that receives the counts and the reasons for skips (JSON)")
    a = ap.parse_args()
    e2etool.CONFIG.update(bin=os.path.abspath(a.bin),
                          bigmem=os.path.abspath(a.bigmem) if a.bigmem else None,
                          examples=a.examples,
                          wrap=a.wrap.split() if a.wrap else [],
                          limits=e2etool.read_limits(a.limits))
    failed = passed = 0
    for path in sorted(glob.glob(os.path.join(HERE, "e2e_*.py"))):
        e2etool.CONFIG["loading"] = os.path.basename(path)[:-3]
        for case in runpy.run_path(path).get("CASES", []):
            name = "%s::%s" % (e2etool.CONFIG["loading"], case["name"])
            if a.k and a.k not in name:
                continue
            if case.get("skip"):
                e2etool.skip(name, case["skip"])
                continue
            errs = e2etool.run_case(case)
            if errs:
                failed += 1
                print("FAIL %s\n  %s" % (name, "\n  ".join(errs)))
            else:
                passed += 1
    skipped = e2etool.SKIPPED
    if a.k:
        skipped = [(what, why) for what, why in skipped if a.k in what]
    for what, why in skipped:
        print("skipped %s: %s" % (what, why))
    print("%d passed, %d failed, %d skipped" % (passed, failed, len(skipped)))
    if a.summary:
        os.makedirs(os.path.dirname(os.path.abspath(a.summary)), exist_ok=True)
        with open(a.summary, "w") as f:
            json.dump({"passed": passed, "failed": failed,
                       "skipped": [{"what": what, "why": why} for what, why in skipped]}, f,
                      indent=1)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
