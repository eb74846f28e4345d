"""The output writer end to end: a script fills the output storage, the output definition
chooses what is written and how."""
from e2etool import definition, dialogue, lines

# The input file only has to be read; the scripts build the output from literals.
IN_DEF = definition((31, "X", "EOL", 0, 0, "N"))
IN_DAT = b"x\r\n"


def group(name, *body):
    return ["%s,SGROUP" % name] + list(body) + ["%s,EGROUP" % name]


def case(name, script, out_def, **kw):
    c = dict(name=name,
             files={"in.def": IN_DEF, "in.dat": IN_DAT, "t.scr": lines(*script),
                    "out.def": definition(*out_def)},
             stdin=dialogue([("in.def", "in.dat")], "t.scr", "out.def", "out.dat"))
    c.update(kw)
    return c


# Four parts, each a name and a quantity, then a total after them.
PARTS = (group("P", 'PN,STR = "bolt"', "QTY,INT = 12")
         + group("P", 'PN,STR = "nut"', "QTY,INT = -3")
         + group("P", 'PN,STR = "washer"', "QTY,INT = 0")
         + group("P", 'PN,STR = "pin"', "QTY,INT = 700")
         + ["TOTAL,LONG = 709"])
PART_FIELDS = [(2000, "P"), (31, "PN", "|", 5, 0, "N"), (20, "QTY", "EOL", 4, 0, "N"),
               (2001, "P")]

CASES = [
    # Without limit: every stored part, and nothing after the last one.
    case("repeat_unlimited_every_instance", PARTS,
         [(2020, "P", -1)] + PART_FIELDS + [(21, "TOTAL", "EOL", 0, 0, "N")],
         outputs={"out.dat": b"bolt |  12\r\nnut  |  -3\r\nwasher|   0\r\npin  | 700\r\n"}),
    # A word that is no number repeats without limit too.
    case("repeat_word_count_is_unlimited", PARTS,
         [(2020, "P", "ALL")] + PART_FIELDS + [(21, "TOTAL", "EOL", 0, 0, "N")],
         outputs={"out.dat": b"bolt |  12\r\nnut  |  -3\r\nwasher|   0\r\npin  | 700\r\n"}),
    # Two instances, then the field after the group, found going on from there.
    case("repeat_2_then_after_group", PARTS,
         [(2020, "P", 2)] + PART_FIELDS + [(21, "TOTAL", "NONE", 6, 0, "0")],
         outputs={"out.dat": b"bolt |  12\r\nnut  |  -3\r\n000709"}),
    # The stored count (2) governs, not the number of stored instances (3).
    case("counted_from_stored_count",
         ["N,INT = 2"] + group("V", "A,INT = 5") + group("V", "A,INT = 6")
         + group("V", "A,INT = 7") + ['E,STR = "end"'],
         [(2030, "N", "V"), (20, "N", ":", 0, 0, "N"), (2000, "V"), (20, "A", ",", 0, 0, "N"),
          (2001, "V"), (31, "E", "EOL", 0, 0, "N")],
         outputs={"out.dat": b"2:5,6,end\r\n"}),
    # The group G is written only for a stored kind of 2, compared as the stored INT.
    case("if_equal_against_last_value",
         group("R", "K,INT = 1", 'W,STR = "a"') + group("R", "K,INT = 2", 'W,STR = "b"')
         + group("R", "K,INT = 3", 'W,STR = "c"'),
         [(2020, "R", -1), (2000, "R"), (20, "K", ",", 0, 0, "N"), (2040, "G", 2), (2000, "G"),
          (31, "W", ",", 0, 0, "N"), (2001, "G"), (20, "K", "EOL", 0, 0, "N"), (2001, "R")],
         outputs={"out.dat": b"1,1\r\n2,b,2\r\n3,3\r\n"}),
    # Written last field first.
    case("fields_in_another_order",
         group("R", "A,INT = 1", "B,DOUBLE = 2.25", 'C,STR = "three"')
         + group("R", "A,INT = 4", "B,DOUBLE = -5", 'C,STR = "six"'),
         [(2020, "R", -1), (2000, "R"), (31, "C", ";", 0, 0, "N"), (11, "B", ";", 0, 1, "N"),
          (20, "A", "EOL", 0, 0, "N"), (2001, "R")],
         outputs={"out.dat": b"three;2.2;1\r\nsix;-5.0;4\r\n"}),
    # An INT record meets a stored LONG: both messages, exit 1; what was written stays.
    case("int_record_meets_long",
         ["A,INT = 1", "CNT,LONG = 100000"],
         [(20, "A", ",", 0, 0, "N"), (20, "CNT", "EOL", 0, 0, "N")],
         exit=1,
         console_contains=[b"\n*** ERROR - file def type doesn't match IS type 20 21",
                           b"\nField CNT"],
         outputs={"out.dat": b"1,"}),
    # A BINT of width 1 writes the low byte only.
    case("bint_width_1_low_byte",
         ["V,INT = 321", "W,INT = -2"],
         [(120, "V", "EOL", 1, 0, "N"), (120, "W", "NONE", 0, 0, "N")],
         outputs={"out.dat": b"\x41\xfe\xff"}),
    # A BSTR record writes a stored STR as its bytes: no NUL, no width, no delimiter.
    case("bstr_from_stored_str",
         ['S,STR = "hello"', "K,INT = 8"],
         [(131, "S", "EOL", 2, 0, "N"), (20, "K", "EOL", 0, 0, "N")],
         outputs={"out.dat": b"hello8\r\n"}),
    # A field missing from one instance keeps its columns empty.
    case("missing_field_written_empty",
         group("R", "A,INT = 1", "B,INT = 2") + group("R", "A,INT = 3"),
         [(2020, "R", -1), (2000, "R"), (20, "A", ",", 2, 0, "N"), (20, "B", "EOL", 3, 0, "N"),
          (2001, "R")],
         console_contains=[b"\n*** WARNING - get_item could not find field B in group R"],
         outputs={"out.dat": b" 1,  2\r\n 3,   \r\n"}),
]

# A record in which no field of its group is found, after a lookup before the group (a
# header field, a COUNTED count) left the cursor before the group's first record: every
# record is written once, in storage order.
HEADER_THEN_RECORDS = ["H,INT = 5"] + group("R", "B,INT = 1") + group("R", "A,INT = 2")
GROUP_A_B = [(2000, "R"), (20, "A", ",", 0, 0, "N"), (20, "B", "EOL", 0, 0, "N"), (2001, "R")]
GROUP_A = [(2000, "R"), (20, "A", ",", 0, 0, "N"), (2001, "R")]
for count in (-1, 2):
    CASES += [
        case("header_then_record_without_group_field_repeat_%d" % count,
             HEADER_THEN_RECORDS + group("R", "A,INT = 3") + ["T,INT = 9"],
             [(20, "H", ";", 0, 0, "N"), (2020, "R", count)] + GROUP_A
             + [(20, "T", "EOL", 0, 0, "N")],
             outputs={"out.dat": b"5;,2,3," if count == -1 else b"5;,2,9\r\n"}),
        case("header_then_records_of_fields_a_b_repeat_%d" % count, HEADER_THEN_RECORDS,
             [(20, "H", ";", 0, 0, "N"), (2020, "R", count)] + GROUP_A_B,
             outputs={"out.dat": b"5;,1\r\n2,\r\n"}),
    ]
CASES += [
    case("counted_first_record_empty",
         ["N,INT = 2"] + group("R") + group("R", "V,INT = 2") + ['E,STR = "end"'],
         [(2030, "N", "R"), (20, "N", ":", 0, 0, "N"), (2000, "R"), (20, "V", ",", 0, 0, "N"),
          (2001, "R"), (31, "E", "EOL", 0, 0, "N")],
         outputs={"out.dat": b"2:,2,end\r\n"}),
]

# A field that writes nothing is a write of nothing: the output goes on after it.
CASES += [
    case("empty_text_writes_nothing_and_goes_on", ['S,STR = ""', "K,INT = 5"],
         [(31, "S", "NONE", 0, 0, "N"), (20, "K", "EOL", 0, 0, "N")],
         outputs={"out.dat": b"5\r\n"}),
    case("bstr_missing_from_record_goes_on",
         group("R", "A,INT = 1") + group("R", 'B,BSTR = "xy"', "A,INT = 2"),
         [(2020, "R", -1), (2000, "R"), (131, "B", "NONE", 0, 0, "N"), (20, "A", ",", 0, 0, "N"),
          (2001, "R")],
         console_contains=[b"\n*** WARNING - get_item could not find field B in group R"],
         outputs={"out.dat": b"1,xy2,"}),
]

# After a BSTR field the steps that wait for a value see its bytes as text.
CASES += [
    case("bstr_value_sets_delimiter", ['B,BSTR = ";"', 'F,STR = "x"', 'G,STR = "y"'],
         [(2072, "F", "UNKNOWN"), (131, "B", "NONE", 0, 0, "N"), (31, "F", "NONE", 0, 0, "N"),
          (31, "G", "EOL", 0, 0, "N")],
         outputs={"out.dat": b";x;y\r\n"}),
    case("bstr_value_ends_repetition",
         group("R", 'B,BSTR = "a"', "V,INT = 1") + group("R", 'B,BSTR = "END"', "V,INT = 2")
         + group("R", 'B,BSTR = "z"', "V,INT = 3") + ["T,INT = 9"],
         [(2020, "R", -1), (2000, "R"), (2080, "X", "END"), (131, "B", "NONE", 0, 0, "N"),
          (20, "V", ",", 0, 0, "N"), (2001, "R"), (20, "T", "EOL", 0, 0, "N")],
         outputs={"out.dat": b"a1,END9\r\n"}),
]

# A field of the group found at the cursor, where a lookup before the group left it: the
# pass has written it, and the next pass is the group's first record. No record is passed
# over, and the record that would have been is checked like any other.
HEADER_H = ["H,INT = 5"] + group("R", "H,INT = 1") + group("R", "H,INT = 2")
GROUP_H = [(2000, "R"), (20, "H", ",", 0, 0, "N"), (2001, "R")]
CASES += [
    case("header_named_like_group_field", HEADER_H,
         [(20, "H", ",", 0, 0, "N"), (2020, "R", -1)] + GROUP_H,
         outputs={"out.dat": b"5,5,1,2,"}),
    case("header_named_like_group_field_twice_then_trailer", HEADER_H + ["T,INT = 9"],
         [(20, "H", ",", 0, 0, "N"), (2020, "R", 2)] + GROUP_H + [(20, "T", "EOL", 0, 0, "N")],
         outputs={"out.dat": b"5,5,1,9\r\n"}),
    case("header_named_like_group_field_type_checked",
         ["H,INT = 5"] + group("R", "H,LONG = 1") + group("R", "H,INT = 2"),
         [(20, "H", ",", 0, 0, "N"), (2020, "R", -1)] + GROUP_H,
         exit=1,
         console_contains=[b"\n*** ERROR - file def type doesn't match IS type 20 21",
                           b"\nField H"],
         outputs={"out.dat": b"5,5,"}),
    # A header found inside record 1, which has none of the group's fields: the first pass
    # stands for record 1, written empty, and the second writes record 2.
    case("header_inside_record_without_group_field",
         group("R", "H,INT = 1") + group("R", "A,INT = 3") + group("R", "A,INT = 4")
         + ["T,INT = 9"],
         [(20, "H", ";", 0, 0, "N"), (2020, "R", 2)] + GROUP_A + [(20, "T", "EOL", 0, 0, "N")],
         console_contains=[b"\n*** WARNING - get_item could not find field A in group R"],
         outputs={"out.dat": b"1;,3,9\r\n"}),
]
