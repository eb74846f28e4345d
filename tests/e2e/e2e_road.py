"""One record on its whole road: read from an input file, doubled by a script, written
through an output definition."""
from e2etool import definition, dialogue, lines, transcript

IN_DEF = definition((2020, "REC", -1), (2000, "REC"), (31, "NAME", ",", 0, 0, "N"),
                    (10, "AMOUNT", "EOL", 0, 0, "N"), (2001, "REC"))
OUT_DEF = definition((2020, "OUT", -1), (2000, "OUT"), (11, "TOTAL", "EOL", 8, 2, "N"),
                     (2001, "OUT"))
SCRIPT = lines("while (nxt_rec(REC))", "OUT,SGROUP", "TOTAL,DOUBLE = REC,AMOUNT,0 * 2",
               "OUT,EGROUP", "endwhile")
ANSWERS = dialogue([("in.def", "in.dat")], "t.scr", "out.def", "out.dat")


def road(name, data, expect, **kw):
    c = dict(name=name,
             files={"in.def": IN_DEF, "in.dat": data, "t.scr": SCRIPT, "out.def": OUT_DEF},
             stdin=ANSWERS, outputs={"out.dat": expect}, swap_left=0)
    c.update(kw)
    return c


CASES = [
    road("worked_example", b"ab,2.5\r\n", b"    5.00\r\n", console=transcript(1)),
    road("worked_example_no_paging", b"ab,2.5\r\n", b"    5.00\r\n", bin="bigmem"),
    # Blank lines between records are passed over; each record gives one line.
    road("several_records", b"first,1.25\r\n\r\nsecond,-40\r\nthird,123456\r\n",
         b"    2.50\r\n  -80.00\r\n246912.00\r\n"),
    # No record in the input: the output file is written empty.
    road("no_record", b"", b""),
]
