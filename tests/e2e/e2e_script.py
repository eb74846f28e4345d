"""Translation scripts in whole runs: what a script builds reaches the output file, a
script that stops keeps what it built, and the run goes on without a script."""
from e2etool import definition, dialogue, lines, transcript

# Records R of one INT field V a line.
R_DEF = definition((2020, "R", -1), (2000, "R"), (20, "V", "EOL", 0, 0, "N"), (2001, "R"))
R_DAT = b"5\r\n3\r\n9\r\n"
# Records P of a name and a price.
P_DEF = definition((2020, "P", -1), (2000, "P"), (31, "NAME", ",", 0, 0, "N"),
                   (11, "PRICE", "EOL", 0, 0, "N"), (2001, "P"))
P_DAT = b"tea,1.5\r\nrice,2.25\r\n"
# Output: records O of an INT field V, four places wide, one a line.
V_DEF = definition((2020, "O", -1), (2000, "O"), (20, "V", "EOL", 4, 0, "N"), (2001, "O"))
# Output: records O of a name, a number and a price.
NVP_DEF = definition((2020, "O", -1), (2000, "O"), (31, "N", ",", 0, 0, "N"),
                     (20, "V", ",", 0, 0, "N"), (11, "PRICE", "EOL", 0, 2, "N"), (2001, "O"))

COPY_V = ["while (nxt_rec(R))", "  O,SGROUP", "  V,INT = R,V,0", "  O,EGROUP", "endwhile"]


def case(name, script, out_def=V_DEF, inputs=((R_DEF, R_DAT),), script_name="t.scr", **kw):
    files = {"out.def": out_def}
    if script is not None:
        files["t.scr"] = script if isinstance(script, bytes) else lines(*script)
    pairs = []
    for i, (d, f) in enumerate(inputs):
        files["in%d.def" % i] = d
        files["in%d.dat" % i] = f
        pairs.append(("in%d.def" % i, "in%d.dat" % i))
    c = dict(name=name, files=files, stdin=dialogue(pairs, script_name, "out.def", "out.dat"),
             swap_left=0)
    c.update(kw)
    return c


WARNING = (b"\n*** WARNING - translate: unknown type keyword; script stopped at line 3: "
           b"    V,INTEGER = R,V,0")

CASES = [
    case("copy_every_record", COPY_V, outputs={"out.dat": b"   5\r\n   3\r\n   9\r\n"},
         console=transcript(1)),
    # Only the records that pass the test, and each of them as often as the for loop says.
    case("if_and_for_choose_records",
         ["// records above 4, twice each; the others once as 0", "while (nxt_rec(R))",
          "  IF (R,V,0 > 4)", "    for k = 1,2,1", "      O,SGROUP", "      V,INT = R,V,0",
          "      O,EGROUP", "    next", "  else", "    O,SGROUP", "    V,INT = 0",
          "    O,EGROUP", "  endif", "endwhile"],
         outputs={"out.dat": b"   5\r\n   5\r\n   0\r\n   9\r\n   9\r\n"}),
    # Fields of two input files side by side, with a running count in a script variable.
    case("swap_input_joins_two_inputs",
         ["n = 0", "while (nxt_rec(P))", "  n = n + 1", "  O,SGROUP", "  N,STR = P,NAME,0",
          "  PRICE,DOUBLE = P,PRICE,0 * n", "  swap_input(1)", "  nxt_rec(R)",
          "  V,INT = R,V,0", "  swap_input(0)", "  O,EGROUP", "endwhile"],
         out_def=NVP_DEF, inputs=((P_DEF, P_DAT), (R_DEF, R_DAT)),
         outputs={"out.dat": b"tea,5,1.50\r\nrice,3,4.50\r\n"}),
    # A script written with carriage returns and line feeds, keywords in capitals.
    case("script_with_crlf_lines",
         b"WHILE (NXT_REC(R))\r\nO,SGROUP\r\nV,INT = R,V,0 + 1\r\nO,EGROUP\r\nENDWHILE\r\n",
         outputs={"out.dat": b"   6\r\n   4\r\n  10\r\n"}),
    # The second record stops the script; the first one is written, and the run ends well.
    case("stopped_script_keeps_what_it_built",
         ["while (nxt_rec(R))", "  if (R,V,0 == 3)", "    V,INTEGER = R,V,0", "  endif",
          "  O,SGROUP", "  V,INT = R,V,0", "  O,EGROUP", "endwhile"],
         outputs={"out.dat": b"   5\r\n"}, console=transcript(1, script_out=WARNING)),
    # Enter alone at the prompt: no script, an empty output, and nothing was left undone.
    case("no_script_name", None, script_name="", outputs={"out.dat": b""},
         console=transcript(1), exit=0),
    # A file that is not there is named in a warning; the run goes on without a script and
    # ends with status 2, since the script asked for did not run.
    case("script_not_found", None, script_name="gone.scr", outputs={"out.dat": b""},
         console=transcript(1, script_out=b"\n*** WARNING - translate: cannot open gone.scr;"
                                          b" no script runs"), exit=2),
    # Exactly 600 command lines load; blank lines do not count.
    case("six_hundred_lines", ["// line"] * 595 + [""] * 50 + COPY_V[:1] + ["   "] + COPY_V[1:],
         outputs={"out.dat": b"   5\r\n   3\r\n   9\r\n"}),
    case("six_hundred_and_one_lines", ["// line"] * 601, exit=1, swap_left=0,
         console_contains=[b"\nEnter translation filename:\n"
                           b"\n*** ERROR - translate: maximum # of command lines exceeded"],
         missing=["out.dat"]),
]


def stop(reason, n, text):
    return b"\n*** WARNING - translate: %s; script stopped at line %d: %s" % (reason, n, text)


# Copies V, but a record whose V is 3 gives 0; the else line carries words of its own.
def else_case(name, else_line):
    return case(name, ["while (nxt_rec(R))", "  O,SGROUP", "  if (R,V,0 == 3)", "    V,INT = 0",
                       else_line, "    V,INT = R,V,0", "  endif", "  O,EGROUP", "endwhile"],
                outputs={"out.dat": b"   5\r\n   0\r\n   9\r\n"}, console=transcript(1), exit=0)


# Each pass of the loop writes the pass number.
def for_case(name, values, **kw):
    return case(name, ["k = 0", "for n = " + values, "  k = k + 1", "  O,SGROUP", "  V,INT = k",
                       "  O,EGROUP", "next"], **kw)


NEVER_ENDS = b"for loop that never ends"

CASES += [
    # An else without "(" is a plain else, whatever follows the word.
    else_case("else_with_a_comment_is_plain", "  else // otherwise the value itself"),
    else_case("else_with_words_is_plain", "  ELSE   last case"),
    # "else if" without its brackets is a condition gone wrong: the script stops there.
    case("else_if_without_brackets_stops",
         COPY_V[:4] + ["  if (R,V,0 == 3)", "    x = 0", "  else if R,V,0 > 3", "    x = 1",
                       "  endif", "endwhile"],
         outputs={"out.dat": b"   5\r\n"}, exit=2,
         console=transcript(1, script_out=stop(b'else-if line without "("', 7,
                                               b"  else if R,V,0 > 3"))),
    # The body of a for loop always runs once; only a loop that could never end is refused.
    for_case("for_step_zero_past_last_runs_once", "3,1,0", outputs={"out.dat": b"   1\r\n"},
             console=transcript(1), exit=0),
    for_case("for_counting_down_past_last_runs_once", "5,1,-1", outputs={"out.dat": b"   1\r\n"},
             console=transcript(1), exit=0),
    for_case("for_step_zero_never_ends_stops", "1,5,0", outputs={"out.dat": b""}, exit=2,
             console=transcript(1, script_out=stop(NEVER_ENDS, 2, b"for n = 1,5,0"))),
    for_case("for_counting_down_never_ends_stops", "1,5,-1", outputs={"out.dat": b""}, exit=2,
             console=transcript(1, script_out=stop(NEVER_ENDS, 2, b"for n = 1,5,-1"))),
    # Every early stop ends the run with status 2, the output written all the same: a typed
    # assignment or a variable assignment whose expression fails, a condition that fails.
    case("failed_typed_assignment_gives_status_2",
         COPY_V + ["O,SGROUP", 'V,INT = "x" * 2', "O,EGROUP"],
         outputs={"out.dat": b"   5\r\n   3\r\n   9\r\n"}, exit=2,
         console_contains=[stop(b"expression could not be evaluated", 7, b'V,INT = "x" * 2')]),
    case("failed_variable_assignment_gives_status_2",
         ["n = 1", "n = n +", "O,SGROUP", "V,INT = n", "O,EGROUP"],
         outputs={"out.dat": b""}, exit=2,
         console_contains=[stop(b"expression could not be evaluated", 2, b"n = n +")]),
    case("failed_condition_gives_status_2",
         ["O,SGROUP", "V,INT = 1", "O,EGROUP", "if (1 +)", "endif"],
         outputs={"out.dat": b"   1\r\n"}, exit=2,
         console_contains=[stop(b"condition could not be evaluated", 4, b"if (1 +)")]),
    # The lookup's warning for a field missing from its record is no shortfall: the field
    # reads as 0 and the run ends with status 0.
    case("missing_field_warning_gives_status_0",
         ["while (nxt_rec(R))", "  O,SGROUP", "  V,INT = R,W,0 + R,V,0", "  O,EGROUP", "endwhile"],
         outputs={"out.dat": b"   5\r\n   3\r\n   9\r\n"}, exit=0,
         console_contains=[b"\n*** WARNING - get_item could not find field W in group R"]),
]
