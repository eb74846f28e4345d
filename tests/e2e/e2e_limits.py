"""Every fixed limit of the program met in a whole run: at the limit the run goes on as
usual, one past it the run gives its message (a warning, or a fatal error with exit status
1) and never crashes, and what was written before stays whole.

Limits of the dialogue, definitions, fields, scripts, expressions, the store and the sort.
The unit tests hold the same limits closer to the code; these cases show them through the
program as a user meets them."""
from e2etool import (DUMP_Q_OUT, PROMPT_DAT, PROMPT_ODEF, PROMPT_OUT, PROMPT_SCRIPT,
                     definition, dialogue, head, limits, lines, skip, transcript,
                     within_budget)

# The store's and the sort's capacities are those of the build under test; a case whose
# store would be too large for a test run is left out (and listed), and the unit tests hold
# that edge instead.
LIMITS = limits()

OLD = b"contents from an earlier run\r\n"

# Records R of one INT field V a line.
R_DEF = definition((2020, "R", -1), (2000, "R"), (20, "V", "EOL", 0, 0, "N"), (2001, "R"))
R_DAT = b"5\r\n3\r\n"
# Records R of one text T a line.
T_DEF = definition((2020, "R", -1), (2000, "R"), (31, "T", "EOL", 0, 0, "N"), (2001, "R"))
# Output: records O of an INT V four places wide, or of a text T, one a line.
V_OUT = definition((2020, "O", -1), (2000, "O"), (20, "V", "EOL", 4, 0, "N"), (2001, "O"))
T_OUT = definition((2020, "O", -1), (2000, "O"), (31, "T", "EOL", 0, 0, "N"), (2001, "O"))


def warning(reason, line, text):
    return b"\n*** WARNING - translate: %s; script stopped at line %d: %s" % (
        reason.encode(), line, text.encode())


def run(name, script=None, in_def=R_DEF, data=R_DAT, out_def=V_OUT, dumps=None,
        dump_out="n", **kw):
    """One input, a script (a list of lines, or None for no script) and the output."""
    files = {"in.def": in_def, "in.dat": data, "out.def": out_def, "out.dat": OLD}
    if script is not None:
        files["t.scr"] = lines(*script)
    c = dict(name=name, files=files,
             stdin=dialogue([("in.def", "in.dat")], "t.scr" if script is not None else "",
                            "out.def", "out.dat", dumps=dumps, dump_out=dump_out),
             swap_left=0)
    c.update(kw)
    return c


def fatal(name, message, untouched=True, **kw):
    """A run that ends with message and exit status 1; by default before the output file
    is opened, so the output of the earlier run is still there."""
    c = run(name, exit=1, swap_left=0, console_contains=[message], **kw)
    if untouched:
        c["outputs"] = {"out.dat": OLD}
    return c


def record(*body):
    return ["O,SGROUP"] + list(body) + ["O,EGROUP"]


# ---- the dialogue ----

# The script name is read up to 14 characters; what follows on the line is passed over by
# the keys of the next question.
SCRIPT_14 = "t234567890.scr"

# ---- definitions ----


def nested(depth, width=0):
    """Groups G0 to G(depth-1), each inside the one before and repeated once, around one
    INT field V: every level holds one entry of the group stack while V is walked."""
    recs = []
    for i in range(depth):
        recs += [(2020, "G%d" % i, 1), (2000, "G%d" % i)]
    recs.append((20, "V", "EOL", width, 0, "N"))
    recs += [(2001, "G%d" % i) for i in reversed(range(depth))]
    return definition(*recs)


# A script that copies V of the innermost group into groups nested as deep.
def nested_copy(depth):
    inner = "G%d" % (depth - 1)
    return (["while (nxt_rec(%s))" % inner] + ["G%d,SGROUP" % i for i in range(depth)]
            + ["V,INT = %s,V,0 + 1" % inner]
            + ["G%d,EGROUP" % i for i in reversed(range(depth))] + ["endwhile"])


# An FTYPE block of 21 entries: the table takes 20, the 21st pair and the late end pair
# are read as records with codes of no record.
FTYPE_21 = (b"2090 FTYPE " + b" ".join(b"%d T%d" % (i + 1, i) for i in range(20))
            + b" 5 LATE 2091 END\n" + R_DEF)
UNKNOWN = b"\n*** ERROR - unknown file def. record"

# ---- fields and texts ----

TEXT_510 = b"x" * 510
COPY_T = ["while (nxt_rec(R))"] + record("T,STR = R,T,0") + ["endwhile"]
# A text of 510 characters built in a script variable (expressions hold 78 characters).
BUILD_510 = ['s = "abcdefghij"', "s = s + s + s + s + s",
             "t = s + s + s + s + s + s + s + s + s + s", 'u = t + "abcdefghij"']
TEXT_BUILT = b"abcdefghij" * 51

# ---- expressions ----

E78 = "1" + " " * 75 + "+2"  # 78 characters


def unary(depth):
    # Each "-(" holds two entries of the operator stack, which also holds its bottom "(" and
    # the operand waiting for the next token: 19 levels fill its 40 entries.
    return "-(" * depth + "5" + ")" * depth


def invalid(name, line):
    """A record written, then a line whose expression is invalid: the script stops there
    and the record before it is the whole output."""
    return run(name, record("V,INT = 1") + record(line),
               console_contains=[b"Invalid expression2"
                                 + warning("expression could not be evaluated", 5, line)],
               outputs={"out.dat": b"   1\r\n"})


def ones(n):
    # n operands and n-1 operators: 2n-1 tokens of the polish form.
    return "+".join(["1"] * n)


# ---- the store ----

# Records of one INT field: three items each, 370 items to an item block and one block to
# a page. With the page of the definition records and the first block of the output
# storage, the records and the end item that fill all other pages: 123086 records for
# 1000 pages. One record more needs another block of the input, and the output storage's
# end item then asks for a page after the last.
PAGES = LIMITS["pages"]
FULL_PAGES = (370 * (PAGES - 2) - 1) // 3


def sevens(n):
    return b"7\r\n" * n


# Every definition record is a block of its own, and loaded definitions are never given
# back. The input definition reads V and skips over k field records to the end of its
# group; with the input's item block, the output storage's item block and the three records
# of the output definition, k = 7991 makes exactly 8000 blocks.
BLOCKS = LIMITS["block_pointers"]
FULL_BLOCKS = BLOCKS - 9
SKIP_OUT = definition((2000, "R"), (20, "V", "EOL", 4, 0, "N"), (2001, "R"))
SKIP_COPY = ["while (nxt_rec(R))"] + ["R,SGROUP", "V,INT = R,V,0", "R,EGROUP", "endwhile"]


def skipping(k):
    return definition((2000, "R"), (20, "V", "EOL", 0, 0, "N"), (2081, "X", "R"),
                      *[(31, "J%d" % i, "EOL", 0, 0, "N") for i in range(k)], (2001, "R"))


def store_cases():
    cases = []
    if within_budget("store_of_%d_pages" % PAGES, PAGES * 8192):
        # The last page is used; the one after it ends the run, during the input or after
        # the script.
        cases += [
            run("store_of_%d_pages" % PAGES, data=sevens(FULL_PAGES), outputs={"out.dat": b""},
                timeout=120),
            fatal("page_%d_for_the_output_storage" % (PAGES + 1),
                  PROMPT_SCRIPT + b"\n*** ERROR - out of page headers",
                  data=sevens(FULL_PAGES + 1), timeout=120),
            fatal("page_%d_while_reading_the_input" % (PAGES + 1),
                  PROMPT_DAT + b"\n*** ERROR - out of page headers",
                  data=sevens(FULL_PAGES + 2000), timeout=120)]
    # A definition record takes some 60 bytes of the store.
    if within_budget("store_of_%d_blocks" % BLOCKS, BLOCKS * 60):
        # All blocks at one time; the one after the last is a record of the output definition.
        cases += [
            run("store_of_%d_blocks" % BLOCKS, SKIP_COPY, in_def=skipping(FULL_BLOCKS),
                data=b"42\r\n", out_def=SKIP_OUT, outputs={"out.dat": b"  42\r\n"}),
            run("block_%d_while_loading_the_output_definition" % (BLOCKS + 1), SKIP_COPY,
                in_def=skipping(FULL_BLOCKS + 1), data=b"42\r\n", out_def=SKIP_OUT, exit=1,
                swap_left=0,
                console_contains=[PROMPT_OUT + b"\n*** ERROR - out of block pointers\n"],
                outputs={"out.dat": b""})]
    if PAGES > 33000 and within_budget("store_beyond_32768_pages", 33000 * 8192):
        # Page numbers beyond 16 bits: the records of 33,000 pages read and walked.
        n = 370 * 33000 // 3
        cases.append(run("store_beyond_32768_pages",
                         ["n = 0", "while (nxt_rec(R))", "n = n + R,V,0", "endwhile"]
                         + record("N,LONG = n"), data=sevens(n),
                         out_def=definition((2020, "O", -1), (2000, "O"),
                                            (21, "N", "EOL", 0, 0, "N"), (2001, "O")),
                         outputs={"out.dat": b"%d\r\n" % (7 * n)}, timeout=300))
    return cases


# ---- the sort ----

FRUIT_DEF = definition((2020, "R", -1), (2000, "R"), (31, "NAME", ",", 0, 0, "N"),
                       (20, "AMT", "EOL", 0, 0, "N"), (2001, "R"))
NA_OUT = definition((2020, "O", -1), (2000, "O"), (31, "N", ",", 0, 0, "N"),
                    (20, "A", "EOL", 0, 0, "N"), (2001, "O"))
COPY_NA = ["while (nxt_rec(R))"] + record("N,STR = R,NAME,0", "A,INT = R,AMT,0") + ["endwhile"]
FRUIT = b"pear,3\r\napple,7\r\nfig,3\r\nkiwi,10\r\n"

SORTABLE = LIMITS["sort_records"]


def sort_cases():
    cases = []
    # As many records as may be sorted: the sorted chain is built beside the old one before
    # that is given back, so records of three items must fit the store twice (they do not
    # in 1000 pages). A sort of millions of records is left to the benchmarks.
    chain_pages = (3 * SORTABLE + 1 + 369) // 370
    if SORTABLE > 1000000:
        skip("sort_of_%d_records" % SORTABLE,
             "a sort of millions of records takes minutes and gigabytes of store "
             "(docs/performance.md measures one)")
    elif within_budget("sort_of_%d_records" % SORTABLE, 2 * chain_pages * 8192):
        if 2 * chain_pages + (SORTABLE + 1) // 1364 + 3 > PAGES:
            cases.append(fatal("sort_of_%d_records_needs_more_pages" % SORTABLE,
                               b"\n*** ERROR - out of page headers", script=["sort(0,1,R,V)"],
                               data=sevens(SORTABLE), timeout=120))
        else:
            cases.append(run("sort_of_%d_records" % SORTABLE, ["sort(0,1,R,V)"],
                             data=sevens(SORTABLE), outputs={"out.dat": b""}, timeout=120))
    # One record more than may be sorted.
    if within_budget("sort_of_%d_records" % (SORTABLE + 1), 3 * 22 * (SORTABLE + 1)):
        cases.append(fatal("sort_of_%d_records" % (SORTABLE + 1),
                           b"\n*** ERROR - more than %d records to sort" % SORTABLE,
                           script=["sort(0,1,R,V)"], data=sevens(SORTABLE + 1), timeout=300))
    if SORTABLE > 65535:
        # Beyond the 16-bit count of the default build: 70,000 records in order of V.
        vals = [(i * 7919) % 30000 for i in range(70000)]
        cases.append(run("sort_beyond_65535_records",
                         ["sort(0,1,R,V)", "while (nxt_rec(R))"] + record("V,INT = R,V,0")
                         + ["endwhile"],
                         data=b"".join(b"%d\r\n" % v for v in vals),
                         outputs={"out.dat": b"".join(b"%4d\r\n" % v for v in sorted(vals))},
                         timeout=120))
    return cases

CASES = [
    # ---- the dialogue ----
    # A script name of 14 characters; a longer answer is cut there and its rest is ignored
    # as keys at the dump question.
    dict(name="script_name_of_14_characters_runs_the_script",
         files={"in.def": R_DEF, "in.dat": R_DAT, "out.def": V_OUT, SCRIPT_14: lines(
             "while (nxt_rec(R))", *record("V,INT = R,V,0"), "endwhile")},
         stdin=dialogue([("in.def", "in.dat")], SCRIPT_14 + "qq", "out.def", "out.dat"),
         console=transcript(1), outputs={"out.dat": b"   5\r\n   3\r\n"}, swap_left=0),

    # ---- definitions ----
    # A word of 11 characters: its first 10 are the field name, the last one is read as the
    # next token, here the delimiter.
    run("definition_word_cut_after_10_characters",
        in_def=definition((2020, "R", -1), (2000, "R"), (31, "NAMEFIELD1,", 0, 0, "N"),
                          (20, "V", "EOL", 0, 0, "N"), (2001, "R")),
        data=b"ab,7\r\n", dumps=["y"],
        console_contains=[head(0, 2, 31, "NAMEFIELD1") + b"ab" + head(0, 3, 20, "V") + b"7"]),
    # 21 control records waiting at once fit, in the input and in the output definition.
    run("group_stack_of_21_entries", nested_copy(21), in_def=nested(21), data=b"42\r\n",
        out_def=nested(21, width=4), dumps=["y"],
        console_contains=[head(0, 21, 2000, "G20") + b"START GROUP" + head(0, 22, 20, "V") + b"42"],
        outputs={"out.dat": b"  43\r\n"}),
    fatal("group_stack_overflow_in_the_input", b"\n*** ERROR - stack overflow",
          in_def=nested(22), data=b"42\r\n"),
    # The output file is opened (and emptied) before its definition is walked.
    run("group_stack_overflow_in_the_output", nested_copy(21), in_def=nested(21),
        data=b"42\r\n", out_def=nested(22, width=4), exit=1, swap_left=0,
        console_contains=[PROMPT_OUT + b"\n*** ERROR - stack overflow"], outputs={"out.dat": b""}),
    # 20 type names fill the table; the rest of the block is read as records of no known
    # code, and the definition after it still works.
    run("ftype_table_of_20_entries", COPY_T[:1] + record("V,INT = R,V,0") + ["endwhile"],
        in_def=FTYPE_21, console_contains=[UNKNOWN, UNKNOWN, b"\n\nInput file read"],
        outputs={"out.dat": b"   5\r\n   3\r\n"}),

    # ---- fields ----
    # A text of 510 characters is read, looked up and written whole; one of 512 is read
    # (the most the reader takes) but the lookup, which delivers 510, refuses it.
    run("text_field_of_510_characters_copied", COPY_T, in_def=T_DEF, data=TEXT_510 + b"\r\n",
        out_def=T_OUT, outputs={"out.dat": TEXT_510 + b"\r\n"}),
    fatal("text_field_of_512_characters_read_but_not_looked_up",
          PROMPT_SCRIPT + b"\n*** ERROR: get_item string length exceeded 512",
          script=COPY_T, in_def=T_DEF, data=TEXT_510 + b"\r\n" + TEXT_510 + b"yy\r\n",
          out_def=T_OUT),
    fatal("text_field_of_513_characters", b"\nString field exceeded max. length. STR=513 MAX=512",
          in_def=T_DEF, data=b"x" * 513 + b"\r\n"),
    fatal("number_field_of_513_characters",
          b"\nString field exceeded max. length. STR=513 MAX=512",
          data=b"5\r\n" + b"1" * 513 + b"\r\n"),
    run("bstr_field_of_510_bytes",
        in_def=definition((2000, "R"), (131, "B", "NONE", 510, 0, "N"), (2001, "R")),
        data=b"b" * 510, console_contains=[PROMPT_DAT + b"\n\nInput file read"]),
    fatal("bstr_field_of_511_bytes", b"\nString field exceeded max. length. STR=513 MAX=512",
          in_def=definition((2000, "R"), (131, "B", "NONE", 511, 0, "N"), (2001, "R")),
          data=b"b" * 511),

    # ---- texts a script builds ----
    # 510 characters are written; 511 are stored (a stored text may have 1000) but the
    # writer's lookup refuses them: the records before are in the output file whole.
    run("built_text_of_510_characters_written", BUILD_510 + record("T,STR = u"),
        out_def=T_OUT, outputs={"out.dat": TEXT_BUILT + b"\r\n"}),
    run("built_text_of_511_characters_stops_the_output",
        BUILD_510 + record('T,STR = "first"') + record("T,STR = u") + record('T,STR = u + "z"')
        + record('T,STR = "last"'),
        out_def=T_OUT, exit=1, swap_left=0,
        console_contains=[PROMPT_OUT + b"\n*** ERROR: get_item string length exceeded 512"],
        outputs={"out.dat": b"first\r\n" + TEXT_BUILT + b"\r\n"}),
    # The dump fetches texts through the same lookup.
    run("built_text_of_560_characters_cannot_be_dumped",
        BUILD_510 + record('T,STR = u + s'), out_def=T_OUT, dump_out="y", exit=1, swap_left=0,
        console_contains=[DUMP_Q_OUT + head(0, 0, 90, "") + b"IS BLK" + head(0, 1, 2000, "O")
                          + b"START GROUP" + head(0, 2, 31, "T")
                          + b"\n*** ERROR: get_item string length exceeded 512"],
        outputs={"out.dat": OLD}),
    fatal("built_text_of_1020_characters_cannot_be_stored", b"\n*** ERROR: string exceeded 1000",
          script=BUILD_510 + record("T,STR = u") + record("T,STR = u + u"), out_def=T_OUT),

    # ---- script lines, names and variables ----
    # A line of 85 characters is read whole: its expression has 78 characters, the most an
    # expression may have; one character more is invalid and stops the script.
    run("expression_of_78_characters_on_a_long_line",
        ["// " + "long comment " * 20] + record("V,INT =" + E78),
        outputs={"out.dat": b"   3\r\n"}),
    invalid("expression_of_79_characters_is_invalid", "V,INT =" + E78 + " "),
    # Item names of 11 characters are stored whole; 12 stop the script.
    run("item_name_of_11_characters", record("ELEVEN_CHAR,INT = 1", "TWELVE_CHARS,INT = 2"),
        dump_out="y",
        console_contains=[warning("name longer than 11 characters", 3, "TWELVE_CHARS,INT = 2"),
                          DUMP_Q_OUT + head(0, 0, 90, "") + b"IS BLK" + head(0, 1, 2000, "O")
                          + b"START GROUP" + head(0, 2, 20, "ELEVEN_CHAR") + b"1"
                          + head(0, 3, 91, "END IS") + b"END IS\n" + PROMPT_ODEF]),
    # 20 script variables, then a 21st.
    run("twenty_script_variables_and_a_twenty_first",
        ["v%d = %d" % (i, i) for i in range(1, 21)] + record("V,INT = v1 + v20")
        + ["v21 = 21"] + record("V,INT = 0"),
        console_contains=[warning("more than 20 script variables", 24, "v21 = 21")],
        outputs={"out.dat": b"  21\r\n"}),

    # ---- expressions ----
    # Tokens of 39 characters; 40 are invalid. An unknown name reads as 0.
    run("token_of_39_characters", record("V,INT = " + "z" * 39 + " + 4"),
        outputs={"out.dat": b"   4\r\n"}),
    invalid("token_of_40_characters_is_invalid", "V,INT = " + "z" * 40 + " + 4"),
    # 39 tokens in the polish form; 41 are invalid.
    run("polish_form_of_39_tokens", record("V,INT = " + ones(20)),
        outputs={"out.dat": b"  20\r\n"}),
    invalid("polish_form_of_41_tokens_is_invalid", "V,INT = " + ones(21)),
    # 40 entries of the operator stack; more are invalid, well inside the text's 78.
    run("operator_stack_of_40_entries", record("V,INT = " + unary(19)),
        outputs={"out.dat": b"  -5\r\n"}),
    invalid("operator_stack_overflow_is_invalid", "V,INT = " + unary(20)),
    # A field name of 19 characters in a reference is looked up (a record lacks it: the
    # lookup warns and the value is 0); one of 20 fails the reference.
    run("reference_names_of_19_and_20_characters",
        ["while (nxt_rec(R))"] + record("V,INT = R,%s,0 + R,V,0" % ("F" * 19))
        + record("V,INT = R,%s,0" % ("F" * 20)) + ["endwhile"],
        console_contains=[b"\n*** WARNING - get_item could not find field %s in group R"
                          % (b"F" * 19),
                          warning("expression could not be evaluated", 6,
                                  "V,INT = R,%s,0" % ("F" * 20))],
        outputs={"out.dat": b"   5\r\n"}),

    # ---- blocks and loops ----
    # Nine for loops nested fill the block stack and the loop records; a tenth open block
    # stops the script.
    run("nine_nested_for_loops",
        ["for a%d = 1,%d,1" % (i, 2 if i == 0 else 1) for i in range(9)] + record("V,INT = 9")
        + ["next"] * 9,
        outputs={"out.dat": b"   9\r\n   9\r\n"}),
    run("tenth_open_block_stops_the_script",
        record("V,INT = 1") + ["for a%d = 1,1,1" % i for i in range(9)] + ["if (1)"]
        + record("V,INT = 10") + ["endif"] + ["next"] * 9,
        console_contains=[warning("more than 9 open blocks", 13, "if (1)")],
        outputs={"out.dat": b"   1\r\n"}),
    # A loop name of 39 characters; 40 stop the script.
    run("loop_names_of_39_and_40_characters",
        ["for %s = 1,2,1" % ("k" * 39)] + record("V,INT = 39") + ["next"]
        + ["for %s = 1,2,1" % ("k" * 40)] + record("V,INT = 40") + ["next"],
        console_contains=[warning("loop name longer than 39 characters", 6,
                                  "for %s = 1,2,1" % ("k" * 40))],
        outputs={"out.dat": b"  39\r\n  39\r\n"}),

    # ---- the store ----
    *store_cases(),

    # ---- the sort ----
    run("sort_by_five_fields", ["sort(0,1,R,AMT,NAME,AMT,NAME,AMT)"] + COPY_NA,
        in_def=FRUIT_DEF, data=FRUIT, out_def=NA_OUT,
        outputs={"out.dat": b"fig,3\r\npear,3\r\napple,7\r\nkiwi,10\r\n"}),
    fatal("sort_by_six_fields", b"\n*** ERROR - maximum number of sort fields exceeded",
          script=["sort(0,1,R,AMT,NAME,AMT,NAME,AMT,NAME)"] + COPY_NA, in_def=FRUIT_DEF,
          data=FRUIT, out_def=NA_OUT),
    *sort_cases(),
]
