"""Every folder of examples/ run as a user would run it, so that the examples never rot.

An example folder holds its definitions, data and script, an answers file (answers.txt,
piped to the program) and expected/: the files the run must write, byte for byte, and
console.txt, the exact console output. The folder is copied into a fresh directory and
the program runs there. (e2e_formats.py checks the wav, dbf and bmp examples against
Python's own reading of their files as well, and e2e_batch.py runs examples/batch.)
"""
import os

import e2etool

HERE = os.path.dirname(os.path.abspath(__file__))


def examples_dir():
    return e2etool.CONFIG.get("examples") or os.path.join(HERE, "..", "..", "examples")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def example_case(folder):
    files, outputs, console = {}, {}, None
    for root, _dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            top = rel.split(os.sep)[0]
            if top == "expected":
                if rel == os.path.join("expected", "console.txt"):
                    console = read(path)
                else:
                    outputs[os.path.relpath(rel, "expected")] = read(path)
            elif rel != "answers.txt":
                files[rel] = read(path)
    case = {
        "name": os.path.basename(folder),
        "files": files,
        "stdin": read(os.path.join(folder, "answers.txt")),
        "outputs": outputs,
        "swap_left": 0,
    }
    if console is not None:
        case["console"] = console
    return case


def all_cases():
    base = examples_dir()
    if not os.path.isdir(base):
        return []
    cases = []
    for name in sorted(os.listdir(base)):
        folder = os.path.join(base, name)
        if os.path.isfile(os.path.join(folder, "answers.txt")):
            cases.append(example_case(folder))
    return cases


CASES = all_cases()
