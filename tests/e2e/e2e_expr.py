"""Expressions in whole runs: a typed assignment's value reaches the output file bit for
bit, and an invalid expression prints its message and stops the script."""
import struct

from e2etool import definition, dialogue, lines

# Records R of one INT field V a line.
R_DEF = definition((2020, "R", -1), (2000, "R"), (20, "V", "EOL", 0, 0, "N"), (2001, "R"))
# Output: records O of raw INT and DOUBLE values and a text ended by the line end.
RAW_DEF = definition((2020, "O", -1), (2000, "O"), (120, "SQ", "NONE", 2, 0, "N"),
                     (111, "RAD", "NONE", 8, 0, "N"), (31, "T", "EOL", 0, 0, "N"), (2001, "O"))


def case(name, script, data, **kw):
    files = {"in.def": R_DEF, "in.dat": data, "out.def": RAW_DEF, "t.scr": lines(*script)}
    c = dict(name=name, files=files, stdin=dialogue([("in.def", "in.dat")], "t.scr", "out.def", "out.dat"),
             swap_left=0)
    c.update(kw)
    return c


BODY = ["  SQ,INT = R,V,0 * R,V,0", "  RAD,DOUBLE = dtor(R,V,0 - 20)", "  T,STR = \"ab\" + \"CD\""]


def record(v):
    # INT times INT keeps 16 bits; dtor divides by the rounded factor 57.2957795131.
    sq = ((v * v + 0x8000) & 0xFFFF) - 0x8000
    return struct.pack("<h", sq) + struct.pack("<d", (v - 20) / 57.2957795131) + b"abCD\r\n"


CASES = [
    case("typed_values_reach_the_output", ["while (nxt_rec(R))", "  O,SGROUP"] + BODY + ["  O,EGROUP", "endwhile"],
         b"200\r\n7\r\n", outputs={"out.dat": record(200) + record(7)}),
    # The second record's expression is invalid: the first record is written whole.
    case("invalid_expression_stops_the_script",
         ["while (nxt_rec(R))", "  if (R,V,0 == 7)", "    SQ,INT = (R,V,0", "  endif", "  O,SGROUP"] +
         BODY + ["  O,EGROUP", "endwhile"],
         b"200\r\n7\r\n", console_contains=[b"Invalid expression2"],
         outputs={"out.dat": record(200)}),
]
