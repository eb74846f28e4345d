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
    # Enter alone at the prompt, or a file that is not there: no script, an empty output.
    case("no_script_name", None, script_name="", outputs={"out.dat": b""},
         console=transcript(1)),
    case("script_not_found", None, script_name="gone.scr", outputs={"out.dat": b""},
         console=transcript(1)),
    # Exactly 600 command lines load; blank lines do not count.
    case("six_hundred_lines", ["// line"] * 595 + [""] * 50 + COPY_V[:1] + ["   "] + COPY_V[1:],
         outputs={"out.dat": b"   5\r\n   3\r\n   9\r\n"}),
    case("six_hundred_and_one_lines", ["// line"] * 601, exit=1, swap_left=0,
         console_contains=[b"\nEnter translation filename:\n"
                           b"\n*** ERROR - translate: maximum # of command lines exceeded"],
         missing=["out.dat"]),
]
