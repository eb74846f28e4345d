"""The input reader end to end: data files read through their definitions and the input
storage dumped after each, checked line by line against the whole console text."""
import os
import struct
import threading

from e2etool import definition, dialogue, head, transcript


def listing(*items):
    """The dump of a storage of fewer than 370 items given as (type, name, value text)."""
    out = head(0, 0, 90, "") + b"IS BLK"
    for i, (typ, name, text) in enumerate(items, 1):
        out += head(0, i, typ, name) + text
    return out + head(0, len(items) + 1, 91, "END IS") + b"END IS\n"


def start(g):
    return (2000, g, b"START GROUP")


def end(g):
    return (2001, g, b"END GROUP")


def read_case(name, in_def, data, items, **kw):
    """One input read and dumped; no script; an empty output definition."""
    c = dict(name=name,
             files={"in.def": in_def, "in.dat": data, "out.def": b""},
             stdin=dialogue([("in.def", "in.dat")], "", "out.def", "out.dat", dumps=["y"]),
             console=transcript(1, dumps=[listing(*items)]),
             outputs={"out.dat": b""})
    c.update(kw)
    return c


# Fixed-width lines: a 6-character code, a 20-character description, a quantity.
FIXED = definition((2020, "ITEM", -1), (2000, "ITEM"), (31, "CODE", "NONE", 6, 0, "N"),
                   (31, "DESCR", "NONE", 20, 0, "N"), (10, "QTY", "EOL", 8, 2, "N"),
                   (2001, "ITEM"))
FIXED_DATA = (b"A00001" + b"Hex bolt M6, zinc".ljust(20) + b"   12.5\r\n"
              + b"B00002" + b"Washer".ljust(20) + b"-0.25\r\n")

# Comma-separated name and count, followed by that many lines of one number each.
COUNTED = definition((2020, "REC", -1), (2000, "REC"), (31, "NAME", ",", 0, 0, "N"),
                     (2030, "CNT", "VALS"), (20, "CNT", "EOL", 0, 0, "N"), (2000, "VALS"),
                     (21, "V", "EOL", 0, 0, "N"), (2001, "VALS"), (2001, "REC"))
COUNTED_DATA = b"north,3\r\n7\r\n-8\r\n90000\r\nsouth,1\r\n5\n"


def vals(*numbers):
    out = []
    for n in numbers:
        out += [start("VALS"), (21, "V", b"%d" % n), end("VALS")]
    return out


# Binary records: a 2-byte integer, a 4-byte float and a 10-byte string.
BINARY = definition((2020, "R", -1), (2000, "R"), (120, "ID", "NONE", 2, 0, "N"),
                    (110, "PRICE", "NONE", 4, 0, "N"), (131, "LABEL", "NONE", 10, 0, "N"),
                    (2001, "R"))
BINARY_DATA = (struct.pack("<hf", 17, 3.75) + b"spanner\x00\x00\x00"
               + struct.pack("<hf", -300, -0.5) + b"0123456789")

# A header that describes the fields of the data records: a count of described fields,
# then for each its name, the name of its type and its width.
SELF_DESCRIBING = (b"2090 FTYPE 31 TEXT 21 NUMBER 30 LETTER 2091 END\n" + definition(
    (2030, "NF", "HDR"), (20, "NF", "EOL", 0, 0, "N"),
    (2000, "HDR"),
    (2071, "UNKNOWN", "UNKNOWN"), (2060, "NEW", "DATA"), (31, "FNAME", ",", 0, 0, "N"),
    (2070, "UNKNOWN", "UNKNOWN"), (31, "FTYPE", ",", 0, 0, "N"),
    (2073, "UNKNOWN", "UNKNOWN"), (20, "FWIDTH", "EOL", 0, 0, "N"),
    (2001, "HDR"),
    (2020, "DATA", -1), (2000, "DATA"), (2001, "DATA")))
SELF_DATA = (b"3\r\nCODE,TEXT,4\r\nQTY,NUMBER,6\r\nGRADE,LETTER,1\r\n"
             b"AB12    42A" b"CD34  -100B")


def header(name, typ, width):
    return [start("HDR"), (31, "FNAME", name), (31, "FTYPE", typ), (20, "FWIDTH", b"%d" % width),
            end("HDR")]


CASES = [
    read_case("fixed_width_records", FIXED, FIXED_DATA, [
        start("ITEM"), (31, "CODE", b"A00001"), (31, "DESCR", b"Hex bolt M6, zinc   "),
        (10, "QTY", b"12.500000"), end("ITEM"),
        start("ITEM"), (31, "CODE", b"B00002"), (31, "DESCR", b"Washer              "),
        (10, "QTY", b"-0.250000"), end("ITEM")]),
    read_case("counted_lines_after_each_record", COUNTED, COUNTED_DATA,
              [start("REC"), (31, "NAME", b"north"), (20, "CNT", b"3")] + vals(7, -8, 90000)
              + [end("REC"), start("REC"), (31, "NAME", b"south"), (20, "CNT", b"1")] + vals(5)
              + [end("REC")]),
    read_case("binary_records", BINARY, BINARY_DATA, [
        start("R"), (20, "ID", b"17"), (10, "PRICE", b"3.750000"), (131, "LABEL", b"BSTR 10"),
        end("R"),
        start("R"), (20, "ID", b"-300"), (10, "PRICE", b"-0.500000"), (131, "LABEL", b"BSTR 10"),
        end("R")]),
    read_case("self_describing_header", SELF_DESCRIBING, SELF_DATA,
              [(20, "NF", b"3")] + header(b"CODE", b"TEXT", 4) + header(b"QTY", b"NUMBER", 6)
              + header(b"GRADE", b"LETTER", 1)
              + [start("DATA"), (31, "CODE", b"AB12"), (21, "QTY", b"42"), (30, "GRADE", b"A"),
                 end("DATA"),
                 start("DATA"), (31, "CODE", b"CD34"), (21, "QTY", b"-100"), (30, "GRADE", b"B"),
                 end("DATA")]),
    # The same input read by the build that never pages gives the same storage.
    read_case("self_describing_header_bigmem", SELF_DESCRIBING, SELF_DATA,
              [(20, "NF", b"3")] + header(b"CODE", b"TEXT", 4) + header(b"QTY", b"NUMBER", 6)
              + header(b"GRADE", b"LETTER", 1)
              + [start("DATA"), (31, "CODE", b"AB12"), (21, "QTY", b"42"), (30, "GRADE", b"A"),
                 end("DATA"),
                 start("DATA"), (31, "CODE", b"CD34"), (21, "QTY", b"-100"), (30, "GRADE", b"B"),
                 end("DATA")], bin="bigmem"),
    # An empty number field ends the read with a warning naming the field.
    dict(name="empty_number_warns",
         files={"in.def": COUNTED, "in.dat": b"east,\r\n1\r\n", "out.def": b""},
         stdin=dialogue([("in.def", "in.dat")], "", "out.def", "out.dat", dumps=["y"]),
         console_contains=[b"\n*** WARNING - ", b"CNT", b"\n\nInput file read",
                           listing(start("REC"), (31, "NAME", b"east"))]),
    # A text longer than 512 characters ends the run.
    dict(name="str_too_long_is_fatal",
         files={"in.def": definition((31, "T", "EOL", 0, 0, "N")),
                "in.dat": b"y" * 600 + b"\r\n", "out.def": b""},
         stdin=dialogue([("in.def", "in.dat")], "", "out.def", "out.dat"),
         exit=1,
         console_contains=[b"\nString field exceeded max. length. STR=600 MAX=512"],
         swap_left=0),
]


def counted_40000(name, count_field, count_data, value_field, value_data):
    """A COUNTED count of 40000 read from a 32-bit field, then 40000 values and a line T,
    which a script copies to the output: T is read only after all 40000 values."""
    in_def = definition((2030, "N", "V"), count_field, (2000, "V"), value_field, (2001, "V"),
                        (31, "T", "EOL", 0, 0, "N"))
    return dict(name=name,
                files={"in.def": in_def, "in.dat": count_data + value_data * 40000 + b"end\r\n",
                       "t.scr": b"T,STR = ,T,0\n",
                       "out.def": definition((31, "T", "EOL", 0, 0, "N"))},
                stdin=dialogue([("in.def", "in.dat")], "t.scr", "out.def", "out.dat"),
                outputs={"out.dat": b"end\r\n"})


CASES += [
    # A 32-bit count keeps its full value (as a 16-bit number 40000 would be -25536).
    counted_40000("counted_count_from_blong", (121, "N", "NONE", 4, 0, "N"),
                  struct.pack("<i", 40000), (120, "A", "NONE", 1, 0, "N"), b"\x01"),
    counted_40000("counted_count_from_long", (21, "N", "EOL", 0, 0, "N"), b"40000\r\n",
                  (20, "A", "EOL", 0, 0, "N"), b"1\r\n"),
    # UNTIL compares a counted string's bytes as text: END ends the repetition.
    read_case("until_on_counted_string",
              definition((2020, "R", -1), (2000, "R"), (2080, "X", "END"),
                         (131, "B", "NONE", 3, 0, "N"), (20, "V", "EOL", 0, 0, "N"), (2001, "R"),
                         (31, "T", "EOL", 0, 0, "N")),
              b"abc1\r\nEND2\r\n",
              [start("R"), (131, "B", b"BSTR 3"), (20, "V", b"1"), end("R"),
               start("R"), (131, "B", b"BSTR 3"), (31, "T", b"2")]),
]


# ---- CSV fields, big-endian numbers, trimmed text and long skipped fields ----

CSV_DEF = definition((2020, "ROW", -1), (2000, "ROW"), (31, "NAME", ",", 0, 0, "C"),
                     (21, "QTY", ",", 0, 0, "C"), (31, "NOTE", "EOL", 0, 0, "CT"),
                     (2001, "ROW"))


def endless(chunk, first=b""):
    """prepare: the data file in.dat is a named pipe fed with first and then chunk for as
    long as the program reads it, as `yes |` feeds a pipe."""
    def prepare(d):
        path = os.path.join(d, "in.dat")
        os.mkfifo(path)

        def feed():
            try:
                with open(path, "wb") as f:
                    f.write(first)
                    while True:
                        f.write(chunk * 4096)
            except (BrokenPipeError, OSError):
                pass
        t = threading.Thread(target=feed, daemon=True)
        t.start()

        def finish():
            t.join(5)
            if t.is_alive():
                try:
                    os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
                except OSError:
                    pass
        return finish
    return prepare


def too_long_beyond(name, in_def, data_name, **kw):
    c = dict(name=name, files={"in.def": in_def, "out.def": b""},
             stdin=dialogue([("in.def", data_name)], "", "out.def", "out.dat"), exit=1,
             console_contains=[b"\nString field exceeded max. length. STR>1048576 MAX=512"],
             swap_left=0, timeout=20)
    c.update(kw)
    return c


CASES += [
    # An empty number cell is no item; an empty text cell is the empty text; quotes hold
    # delimiters, line ends and doubled quotes; "T" trims the last cell.
    read_case("csv_fields", CSV_DEF,
              b'"Smith, J",3, first \r\n"say ""hi""",,"two\r\nlines"\r\n,7,\r\n',
              [start("ROW"), (31, "NAME", b"Smith, J"), (21, "QTY", b"3"),
               (31, "NOTE", b"first"), end("ROW"),
               start("ROW"), (31, "NAME", b'say "hi"'), (31, "NOTE", b"two\r\nlines"),
               end("ROW"),
               start("ROW"), (31, "NAME", b""), (21, "QTY", b"7"), (31, "NOTE", b""),
               end("ROW")], exit=0),
    # A quote that the data never close ends the run, naming the field and the record.
    dict(name="csv_unclosed_quote_is_fatal",
         files={"in.def": CSV_DEF, "in.dat": b'a,1,x\r\nb,2,"open\r\nc,3,y\r\n', "out.def": b""},
         stdin=dialogue([("in.def", "in.dat")], "", "out.def", "out.dat"), exit=1,
         console_contains=[b"\n*** ERROR - quote not closed before the end of the data: "
                           b"field NOTE of record 2 of ROW"],
         swap_left=0),
    # Big-endian numbers: a network-order header, BLONG of width 2 unsigned.
    read_case("big_endian_numbers",
              definition((120, "A", "NONE", 2, 0, "B"), (121, "B", "NONE", 2, 0, "B"),
                         (121, "C", "NONE", 4, 0, "B"), (111, "D", "NONE", 8, 0, "B")),
              struct.pack(">hHi", -2, 65535, 305419896) + struct.pack(">d", 2.5),
              [(20, "A", b"-2"), (21, "B", b"65535"), (21, "C", b"305419896"),
               (11, "D", b"2.500000")]),
    # A skipped counted string may be as wide as its width allows: a packet's payload.
    read_case("long_skipped_counted_string",
              definition((2020, "P", -1), (2000, "P"), (121, "LEN", "NONE", 2, 0, "B"),
                         (-131, "PAYLOAD", "NONE", 30000, 0, "N"),
                         (31, "TAIL", "NONE", 3, 0, "N"), (2001, "P")),
              struct.pack(">H", 30000) + b"\xab" * 30000 + b"end",
              [start("P"), (21, "LEN", b"30000"), (-131, "PAYLOAD", b"***UNKNOWN FIELD***"),
               (31, "TAIL", b"end"),
               end("P")]),
    # The flags reach a field through SET_FLAGS: a header line gives them.
    read_case("flags_through_set_flags",
              definition((2075, "NAME", "REC"), (31, "FLAGS", "EOL", 0, 0, "N"),
                         (2020, "REC", -1), (2000, "REC"), (31, "NAME", ",", 0, 0, "N"),
                         (21, "N", "EOL", 0, 0, "N"), (2001, "REC")),
              b"CT\r\n\"a,b\" ,1\r\n,2\r\n",
              [(31, "FLAGS", b"CT"), start("REC"), (31, "NAME", b"a,b"), (21, "N", b"1"),
               end("REC"), start("REC"), (31, "NAME", b""), (21, "N", b"2"), end("REC")]),
    # A record of an unknown code is dropped with its message, and the run, having done
    # less than its definition asks, ends with status 2.
    dict(name="unknown_record_code_ends_with_status_2",
         files={"in.def": definition((31, "A", ",", 0, 0, "N"), (99, "JUNK"),
                                     (31, "B", "EOL", 0, 0, "N")),
                "in.dat": b"a,b\r\n", "out.def": b""},
         stdin=dialogue([("in.def", "in.dat")], "", "out.def", "out.dat"), exit=2,
         console_contains=[b"\n*** ERROR - unknown file def. record", b"\n\nInput file read"]),
    # An over-long text on a stream that never ends is counted up to a bound only.
    too_long_beyond("over_long_text_on_dev_zero", definition((31, "T", ",", 0, 0, "N")),
                    "/dev/zero"),
    too_long_beyond("over_long_nul_ended_text_on_an_endless_pipe",
                    definition((31, "T", "NULL", 0, 0, "N")), "in.dat", prepare=endless(b"y\n")),
    too_long_beyond("over_long_csv_text_on_an_endless_pipe",
                    definition((31, "T", "EOL", 0, 0, "C")), "in.dat", prepare=endless(b"y\n", b'"')),
    # A regular file is measured to the end of the text.
    dict(name="over_long_text_on_a_regular_file_is_measured",
         files={"in.def": definition((31, "T", ",", 0, 0, "N")), "in.dat": b"\0" * 2000000,
                "out.def": b""},
         stdin=dialogue([("in.def", "in.dat")], "", "out.def", "out.dat"), exit=1,
         console_contains=[b"\nString field exceeded max. length. STR=2000000 MAX=512"],
         swap_left=0),
]
