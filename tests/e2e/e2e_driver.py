"""The run's dialogue: prompts in their order, names that cannot be opened, the key rules,
the nine input slots, dumps that leave the storages as they were, named pipes and devices
for every file, and answers with any line end."""
import os
import threading

from e2etool import (ANOTHER, DUMP_Q, DUMP_Q_OUT, INPUT_READ, MAXIMUM, NOT_OPENED, PROMPT_DAT,
                     PROMPT_DEF, PROMPT_ODEF, PROMPT_OUT, PROMPT_SCRIPT, definition, dialogue,
                     head, lines, transcript)

EMPTY = {"e.def": b"", "e.dat": b""}
EMPTY_RUN = dialogue([("e.def", "e.dat")], "", "e.def", "out.dat")
# The dump of a storage that holds nothing but its end item.
EMPTY_DUMP = head(0, 0, 90, "") + b"IS BLK" + head(0, 1, 91, "END IS") + b"END IS\n"


def answers(*words):
    return ("\n".join(words) + "\n").encode()


# Records R of one INT field V a line; the output writes V four places wide.
R_DEF = definition((2020, "R", -1), (2000, "R"), (20, "V", "EOL", 0, 0, "N"), (2001, "R"))
V_DEF = definition((2020, "O", -1), (2000, "O"), (20, "V", "EOL", 4, 0, "N"), (2001, "O"))
COPY_V = lines("while (nxt_rec(R))", "O,SGROUP", "V,INT = R,V,0", "O,EGROUP", "endwhile")
# 124 records of three items: the last record starts at position 370 of the first block and
# ends in the second.
RECORDS = list(range(1, 125))
R_DAT = b"".join(b"%d\r\n" % v for v in RECORDS)


def boundary_dump():
    out = b""
    # Record 124: its SGROUP at 370, V and EGROUP at positions 1 and 2 of block 1.
    out += head(0, 368, 20, "V") + b"123" + head(0, 369, 2001, "R") + b"END GROUP"
    out += head(0, 370, 2000, "R") + b"START GROUP"
    out += head(0, 371, 90, "") + b"IS BLK" + head(1, 0, 90, "") + b"IS BLK"
    out += head(1, 1, 20, "V") + b"124" + head(1, 2, 2001, "R") + b"END GROUP"
    out += head(1, 3, 91, "END IS") + b"END IS\n"
    return out


# Records enough to fill the pipe many times over.
BIG = [i % 1000 for i in range(12000)]
BIG_DAT = b"".join(b"%d\r\n" % v for v in BIG)
BIG_OUT = b"".join(b"%4d\r\n" % v for v in BIG)
PIPED_OUT = []  # what the program wrote into the output pipe


def pipes(feed=None, drain=None):
    """prepare: named pipes in the case directory. Each pipe of feed ({name: bytes}) gets a
    writer that waits for the program to open the pipe and writes the bytes, as a shell's
    process substitution does; each pipe of drain ({name: list}) a reader that appends what
    the program writes to the list."""
    def write(path, data):
        try:
            with open(path, "wb") as f:
                f.write(data)
        except BrokenPipeError:
            pass

    def read(path, got):
        with open(path, "rb") as f:
            got.append(f.read())

    def prepare(d):
        helpers = []
        for kind, table, fn in [(os.O_RDONLY, feed or {}, write), (os.O_WRONLY, drain or {}, read)]:
            for name, arg in table.items():
                path = os.path.join(d, name)
                os.mkfifo(path)
                t = threading.Thread(target=fn, args=(path, arg), daemon=True)
                t.start()
                helpers.append((t, path, kind))

        def finish():
            for t, path, kind in helpers:
                for _ in range(20):
                    t.join(0.5)
                    if not t.is_alive():
                        break
                    # The program never opened this pipe: open its other end for a moment
                    # so that the helper stops waiting.
                    try:
                        os.close(os.open(path, kind | os.O_NONBLOCK))
                    except OSError:
                        pass
        return finish
    return prepare


CASES = [
    # Empty definitions and no script: the whole dialogue and an empty output file.
    dict(name="empty_run_exact_dialogue", files=dict(EMPTY), stdin=EMPTY_RUN,
         console=transcript(1), outputs={"out.dat": b""}, swap_left=0),
    dict(name="existing_output_file_is_truncated",
         files=dict(EMPTY, **{"out.dat": b"older and longer contents"}), stdin=EMPTY_RUN,
         outputs={"out.dat": b""}, swap_left=0),
    # Each name that cannot be opened repeats its own question only; a directory is not a
    # file that can be opened, for reading or for writing.
    dict(name="names_that_cannot_be_opened_ask_again", files=dict(EMPTY), dirs=["adir"],
         stdin=answers("nope.def", "adir", "e.def", "nope.dat", "adir", "e.dat", "n", "n", "",
                       "n", "missing.def", "e.def", "adir", "no/such/dir", "out.dat"),
         console=PROMPT_DEF + NOT_OPENED + PROMPT_DEF + NOT_OPENED + PROMPT_DEF + PROMPT_DAT
         + NOT_OPENED + PROMPT_DAT + NOT_OPENED + PROMPT_DAT + INPUT_READ + DUMP_Q + ANOTHER
         + PROMPT_SCRIPT + DUMP_Q_OUT + PROMPT_ODEF + NOT_OPENED + PROMPT_ODEF + PROMPT_OUT
         + NOT_OPENED + PROMPT_OUT + NOT_OPENED + PROMPT_OUT,
         outputs={"out.dat": b""}, swap_left=0),
    # A name is cut after 30 characters; the rest of the word answers the next prompt.
    dict(name="long_name_cut_after_30_characters",
         files=dict(EMPTY, **{"D" * 30: b""}),
         stdin=answers("e.def", "e.dat", "n", "n", "", "n", "D" * 30 + "out.dat"),
         console=transcript(1), outputs={"out.dat": b""}, swap_left=0),
    # Nine inputs fill slots 0 to 8; the ninth is not followed by "Read another file?".
    dict(name="nine_inputs_then_maximum", files=dict(EMPTY),
         stdin=dialogue([("e.def", "e.dat")] * 9, "", "e.def", "out.dat"),
         console=transcript(9), outputs={"out.dat": b""}, swap_left=0),
    # Only a lower-case y reads another pair: Y ends the input phase.
    dict(name="capital_Y_ends_the_inputs", files=dict(EMPTY),
         stdin=answers("e.def", "e.dat", "n", "Y", "", "n", "e.def", "out.dat"),
         console=transcript(1), outputs={"out.dat": b""}),
    # At the dump questions every key but y and n is ignored, and nothing is printed again.
    dict(name="dump_questions_ignore_other_keys", files=dict(EMPTY),
         stdin=answers("e.def", "e.dat", "xYNq y", "n", "", "Nz y", "e.def", "out.dat"),
         console=transcript(1, dumps=[EMPTY_DUMP], out_dump=EMPTY_DUMP),
         outputs={"out.dat": b""}),
    # A dump of a storage that crosses a block boundary; the script then sees every record,
    # and the output storage's dump shows what it built.
    dict(name="dump_across_item_blocks_leaves_storage_rewound",
         files={"r.def": R_DEF, "r.dat": R_DAT, "t.scr": COPY_V, "v.def": V_DEF},
         stdin=dialogue([("r.def", "r.dat")], "t.scr", "v.def", "out.dat", dumps=["y"],
                        dump_out="y"),
         console_contains=[DUMP_Q + head(0, 0, 90, "") + b"IS BLK"
                           + head(0, 1, 2000, "R") + b"START GROUP"
                           + head(0, 2, 20, "V") + b"1", boundary_dump() + ANOTHER,
                           DUMP_Q_OUT + head(0, 0, 90, "") + b"IS BLK",
                           head(1, 2, 2001, "O") + b"END GROUP"
                           + head(1, 3, 91, "END IS") + b"END IS\n" + PROMPT_ODEF],
         outputs={"out.dat": b"".join(b"%4d\r\n" % v for v in RECORDS)}, swap_left=0),
    # Without the dumps: the same output.
    dict(name="dump_answered_n_gives_the_same_output",
         files={"r.def": R_DEF, "r.dat": R_DAT, "t.scr": COPY_V, "v.def": V_DEF},
         stdin=dialogue([("r.def", "r.dat")], "t.scr", "v.def", "out.dat"),
         outputs={"out.dat": b"".join(b"%4d\r\n" % v for v in RECORDS)}, swap_left=0),
    # Named pipes and devices for every file of the run: read once, forward, as they come.
    dict(name="every_file_a_named_pipe", files={},
         prepare=pipes(feed={"r.def": R_DEF, "r.dat": BIG_DAT, "t.scr": COPY_V, "v.def": V_DEF},
                       drain={"out.dat": PIPED_OUT}),
         stdin=dialogue([("r.def", "r.dat")], "t.scr", "v.def", "out.dat"),
         console=transcript(1), swap_left=0,
         check=lambda d, c: None if b"".join(PIPED_OUT) == BIG_OUT else
         "the pipe got %r..." % b"".join(PIPED_OUT)[:200]),
    dict(name="dev_null_as_data_and_output_file", files={"r.def": R_DEF, "v.def": V_DEF},
         stdin=dialogue([("r.def", "/dev/null")], "", "v.def", "/dev/null"),
         console=transcript(1), swap_left=0),
    # /dev/stdin while the answers also come from standard input: the console took them
    # first, the data file is what is left (nothing), and the run goes on.
    dict(name="dev_stdin_as_data_file", files={"r.def": R_DEF, "v.def": V_DEF},
         stdin=dialogue([("r.def", "/dev/stdin")], "", "v.def", "out.dat"),
         console=transcript(1), outputs={"out.dat": b""}, swap_left=0),
] + [
    # The same dialogue with each kind of line end in the answers: the rest of the line
    # after "Read another file?" is dropped up to its line end, whichever it is.
    dict(name="answers_with_%s_line_ends" % tag,
         files={"r.def": R_DEF, "r.dat": R_DAT, "t.scr": COPY_V, "v.def": V_DEF},
         stdin=dialogue([("r.def", "r.dat")], "t.scr", "v.def", "out.dat").replace(b"\n", end),
         console=transcript(1), outputs={"out.dat": b"".join(b"%4d\r\n" % v for v in RECORDS)})
    for tag, end in [("lf", b"\n"), ("cr_lf", b"\r\n"), ("cr", b"\r")]
]
