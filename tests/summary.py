#!/usr/bin/env python3
"""The counts of a test run, after ctest's own summary: the unit tests and the end-to-end
cases that passed, failed and were skipped, and why each skipped one was left out.

Reads what the tests of a build wrote into BUILD/test-results/ (the GoogleTest programs'
XML, run.py's JSON); `make test` clears that directory before ctest runs.

Use:  summary.py BUILD_DIR
"""
import glob
import json
import os
import sys
import xml.etree.ElementTree as ET


def unit_results(results):
    """(passed, failed, [(test, reason)]) of every GoogleTest program that ran."""
    passed = failed = 0
    skipped = []
    for path in sorted(glob.glob(os.path.join(results, "unit_*.xml"))):
        for case in ET.parse(path).getroot().iter("testcase"):
            name = "%s.%s" % (case.get("classname"), case.get("name"))
            if case.find("failure") is not None:
                failed += 1
            elif case.get("result") == "skipped" or case.find("skipped") is not None:
                s = case.find("skipped")
                message = s.get("message", "") if s is not None else ""
                # "file:line\nreason": the reason is what a reader needs
                reason = message.split("\n", 1)[-1].strip() or "no reason given"
                skipped.append((name, reason))
            elif case.get("status") == "run":
                passed += 1
    return passed, failed, skipped


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    results = os.path.join(sys.argv[1], "test-results")
    up, uf, us = unit_results(results)
    e2e_path = os.path.join(results, "e2e.json")
    e2e = None
    if os.path.exists(e2e_path):
        with open(e2e_path) as f:
            e2e = json.load(f)
    lines = ["", "== test counts"]
    if up or uf or us:
        lines.append("unit tests:        %5d passed, %d failed, %d skipped" % (up, uf, len(us)))
    else:
        lines.append("unit tests:        no results (not built or not run)")
    if e2e:
        lines.append("end-to-end cases:  %5d passed, %d failed, %d skipped" % (
            e2e["passed"], e2e["failed"], len(e2e["skipped"])))
    else:
        lines.append("end-to-end cases:  no results (not run)")
    skips = [("unit", what, why) for what, why in us]
    skips += [("e2e", s["what"], s["why"]) for s in (e2e or {}).get("skipped", [])]
    if skips:
        lines.append("skipped:")
        lines += ["  %-4s %s: %s" % s for s in skips]
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
