"""The examples of real file formats, wav, aiff, dbf and bmp, checked against Python's own
reading of the same files.

Each fixture is made here by a short generator (Python's wave and struct modules), and
the copy kept in its example folder must be the same bytes. The program's output for the
fixture must be what this file reads from the fixture with Python, written the way the
example's output definition writes it. The CSV forms of the WAV and AIFF files,
translated back through the same script with the definitions swapped, must give the
WAV and AIFF files byte for byte.

Run as a program (python3 tests/e2e/e2e_formats.py) it writes the fixtures and the
expected outputs into the example folders.
"""
import csv
import io
import os
import random
import struct
import sys
import warnings
import wave

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    try:
        import aifc  # in Python up to 3.12
    except ImportError:
        aifc = None

import e2etool

HERE = os.path.dirname(os.path.abspath(__file__))
CRLF = "\r\n"


def examples_dir():
    return e2etool.CONFIG.get("examples") or os.path.join(HERE, "..", "..", "examples")


# --- WAV: 16-bit stereo PCM, a triangle in the left channel and a smaller one of the
# other sign in the right, then the two extreme samples.

def make_wav():
    frames = []
    for i in range(16):
        t = 4000 * (i if i < 4 else 8 - i if i < 12 else i - 16)
        frames.append((t, -t // 2))
    frames.append((32767, -32768))
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<hh", l, r) for l, r in frames))
    return buf.getvalue()


def wav_as_csv(data):
    """The CSV form: names, the header values, the column names, one line per frame. The
    format and the samples come from the wave module, the chunk fields from the bytes."""
    with wave.open(io.BytesIO(data), "rb") as w:
        channels, width, rate, nframes = (w.getnchannels(), w.getsampwidth(),
                                          w.getframerate(), w.getnframes())
        samples = w.readframes(nframes)
    assert (channels, width) == (2, 2)
    riff, riffsize, form, fmt, fmtsize, fmt_tag = struct.unpack_from("<4sI4s4sIH", data, 0)
    byterate, align = struct.unpack_from("<IH", data, 28)
    tag, datasize = struct.unpack_from("<4sI", data, 36)
    head = [riff.decode(), riffsize, form.decode(), fmt.decode(), fmtsize, fmt_tag,
            channels, rate, byterate, align, 8 * width, tag.decode(), datasize]
    out = ["riff,riffsize,wave,fmt,fmtsize,format,channels,rate,byterate,align,bits,data,"
           "datasize", ",".join(str(v) for v in head), "left,right"]
    for l, r in struct.iter_unpack("<hh", samples):
        out.append("%d,%d" % (l, r))
    return "".join(line + CRLF for line in out).encode()


# --- AIFF: the same 16-bit stereo frames at 8000 Hz, every number big-endian.

AIFF_RATE = 8000


def extended(rate):
    """An integer rate as the 80-bit extended real of the COMM chunk."""
    exp = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + exp, rate << (63 - exp))


def make_aiff():
    frames = []
    for i in range(16):
        t = 4000 * (i if i < 4 else 8 - i if i < 12 else i - 16)
        frames.append((t, -t // 2))
    frames.append((32767, -32768))
    samples = b"".join(struct.pack(">hh", l, r) for l, r in frames)
    comm = struct.pack(">hIh", 2, len(frames), 16) + extended(AIFF_RATE)
    ssnd = struct.pack(">II", 0, 0) + samples
    body = (b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm
            + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd)
    return b"FORM" + struct.pack(">I", len(body)) + body


def aiff_as_csv(data):
    """The CSV form: names, the header values, the column names, one line per frame. The
    chunk fields come from the bytes; the format, the rate and the samples are checked
    against the aifc module where this Python has it."""
    form, formsize, tag = struct.unpack_from(">4sI4s", data, 0)
    comm, commsize, channels, nframes, bits = struct.unpack_from(">4sIhIh", data, 12)
    rexp, m1, m2, m3, m4 = struct.unpack_from(">HHHHH", data, 28)
    mantissa = (m1 << 48) | (m2 << 32) | (m3 << 16) | m4
    rate = mantissa * 2.0 ** (rexp - 16383 - 63)
    ssnd, ssndsize, offset, block = struct.unpack_from(">4sIII", data, 38)
    samples = data[54 + offset:54 + offset + 4 * nframes]
    if aifc:
        with aifc.open(io.BytesIO(data), "rb") as a:
            assert (a.getnchannels(), a.getsampwidth(), a.getnframes()) == (channels, bits // 8,
                                                                              nframes)
            assert a.getframerate() == rate
            assert a.readframes(nframes) == samples
    head = [form.decode(), formsize, tag.decode(), comm.decode(), commsize, channels, nframes,
            bits, "%.0f" % rate, rexp, m1, m2, m3, m4, ssnd.decode(), ssndsize, offset, block]
    out = ["form,formsize,aiff,comm,commsize,channels,frames,bits,rate,rexp,rm1,rm2,rm3,rm4,"
           "ssnd,ssndsize,offset,block", ",".join(str(v) for v in head), "left,right"]
    for l, r in struct.iter_unpack(">hh", samples):
        out.append("%d,%d" % (l, r))
    return "".join(line + CRLF for line in out).encode()


# --- dBase III: five records of five fields of the four usual types, one record deleted.

DBF_FIELDS = [("NAME", "C", 12, 0), ("CITY", "C", 10, 0), ("BORN", "D", 8, 0),
              ("SCORE", "N", 6, 2), ("MEMBER", "L", 1, 0)]
DBF_ROWS = [(" ", "Ada Lovelace", "London", "18151210", "98.50", "T"),
            (" ", "Alan Turing", "Wilmslow", "19120623", "100.00", "T"),
            ("*", "Nobody", "Nowhere", "19000101", "0.00", "F"),
            (" ", "Grace Hopper", "New York", "19061209", "87.25", "F"),
            (" ", "Edsger", "Rotterdam", "19300511", "9.75", "?")]


def make_dbf():
    reclen = 1 + sum(f[2] for f in DBF_FIELDS)
    hdrlen = 32 + 32 * len(DBF_FIELDS) + 1
    out = struct.pack("<BBBBIHH20x", 3, 124, 1, 2, len(DBF_ROWS), hdrlen, reclen)
    for name, typ, length, dec in DBF_FIELDS:
        out += struct.pack("<11sc4xBB14x", name.encode(), typ.encode(), length, dec)
    out += b"\r"
    for row in DBF_ROWS:
        rec = row[0].encode()
        for (_name, typ, length, _dec), v in zip(DBF_FIELDS, row[1:]):
            rec += (v.rjust(length) if typ == "N" else v.ljust(length)).encode()
        out += rec
    return out + b"\x1a"


def dbf_as_csv(data):
    """The column names, then the records not marked deleted, each value as its bytes."""
    nrec, hdrlen, reclen = struct.unpack_from("<IHH", data, 4)
    fields, pos = [], 32
    while data[pos] != 0x0D:
        name, _typ, length, _dec = struct.unpack_from("<11sc4xBB", data, pos)
        fields.append((name.split(b"\0")[0].decode(), length))
        pos += 32
    out = [",".join(name for name, _ in fields)]
    for i in range(nrec):
        rec = data[hdrlen + i * reclen:hdrlen + (i + 1) * reclen]
        if rec[:1] == b"*":
            continue
        values, at = [], 1
        for _name, length in fields:
            values.append(rec[at:at + length].decode("ascii"))
            at += length
        out.append(",".join(values))
    return "".join(line + CRLF for line in out).encode()


# --- BMP: 24 bits a pixel, 5 pixels wide, so that every row has a byte of padding.

BMP_W, BMP_H = 5, 3


def make_bmp():
    stride = (3 * BMP_W + 3) // 4 * 4
    rows = b""
    for row in range(BMP_H):  # bottom-up: the first row in the file is the lowest
        y = BMP_H - 1 - row
        pixels = b"".join(struct.pack("<BBB", 255 - 30 * x - 60 * y, 100 * y + 5, 40 * x + 10)
                          for x in range(BMP_W))
        rows += pixels + b"\0" * (stride - len(pixels))
    info = struct.pack("<IiiHHIIiiII", 40, BMP_W, BMP_H, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(rows), 0, 0, 14 + len(info))
    return head + info + rows


def bmp_as_csv(data):
    """The header's names and values, the column names, one line per pixel in file order."""
    head = struct.unpack_from("<2sIHHIIiiHHIIiiII", data, 0)
    magic, offset, width, height, bits = head[0], head[4], head[6], head[7], head[9]
    assert bits == 24 and height > 0
    out = ["magic,filesize,reserved1,reserved2,offset,infosize,width,height,planes,bits,"
           "compress,imagesize,xppm,yppm,colors,important",
           ",".join([magic.decode()] + [str(v) for v in head[1:]]), "x,y,r,g,b"]
    stride = (3 * width + 3) // 4 * 4
    for row in range(height):
        for x in range(width):
            b, g, r = data[offset + row * stride + 3 * x:offset + row * stride + 3 * x + 3]
            out.append("%d,%d,%d,%d,%d" % (x, height - 1 - row, r, g, b))
    return "".join(line + CRLF for line in out).encode()


# folder, fixture, its generator, the output file, the reading of the fixture
FORMATS = [
    ("wav", "tone.wav", make_wav, "tone.csv", wav_as_csv),
    ("aiff", "tone.aiff", make_aiff, "tone.csv", aiff_as_csv),
    ("dbf", "people.dbf", make_dbf, "people.csv", dbf_as_csv),
    ("bmp", "tiles.bmp", make_bmp, "tiles.csv", bmp_as_csv),
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def folder_files(folder):
    files = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            files[name] = read(path)
    return files


def kept_copies(folder, fixture, data, output, expected):
    """A check that the example folder keeps the fixture and the expected output that
    this file makes."""
    def check(_dir, _console):
        errs = []
        if read(os.path.join(folder, fixture)) != data:
            errs.append("%s is not the fixture the generator makes" % fixture)
        if read(os.path.join(folder, "expected", output)) != expected:
            errs.append("expected/%s is not Python's reading of %s" % (output, fixture))
        return "; ".join(errs) or None
    return check


def all_cases():
    base = examples_dir()
    cases = []
    for name, fixture, make, output, reading in FORMATS:
        folder = os.path.join(base, name)
        if not os.path.isdir(folder):
            continue
        data = make()
        expected = reading(data)
        files = folder_files(folder)
        files[fixture] = data
        cases.append({
            "name": name,
            "files": files,
            "stdin": files["answers.txt"],
            "outputs": {output: expected},
            "exit": 0,
            "swap_left": 0,
            "check": kept_copies(folder, fixture, data, output, expected),
        })
        if name in ("wav", "aiff"):
            back = dict(files)
            back[output] = expected
            cases.append({
                "name": name + "-back",
                "files": back,
                "stdin": files["back.txt"],
                "outputs": {"copy." + name: data},
                "exit": 0,
                "swap_left": 0,
            })
    return cases


# --- RFC 4180 CSV written by Python's csv module, read with the flag "C" and written
# back with it: embedded delimiters, quotes, line ends and empty cells.

CSV_ROWS = [
    ["A100", "Widget, large", "4", ""],
    ["B200", 'The "best" gadget', "", 'say ""'],
    ["C300", "two\r\nlines", "-12", "\n"],
    ["", "", "0", ""],
    ["D400", ",", "2147483647", '"'],
    ["E500", "plain", "7", "last, with comma"],
]


def csv_bytes(rows, lineterminator="\r\n"):
    buf = io.StringIO(newline="")
    csv.writer(buf, lineterminator=lineterminator).writerows(rows)
    return buf.getvalue().encode()


def csv_def(flags, count_type=21):
    """The rows of CSV_ROWS: a code, a text, a count (a number, so that its empty cells
    are absent) and a last text."""
    return e2etool.definition(
        (2020, "ROW", -1), (2000, "ROW"), (31, "CODE", ",", 0, 0, flags),
        (31, "TEXT", ",", 0, 0, flags), (count_type, "COUNT", ",", 0, 0, flags),
        (31, "NOTE", "EOL", 0, 0, flags), (2001, "ROW"))


def csv_cases():
    data = csv_bytes(CSV_ROWS)
    assert list(csv.reader(io.StringIO(data.decode(), newline=""))) == CSV_ROWS
    # What the program read, cell by cell, each followed by a NUL byte: Python's reading,
    # with the cells of an absent count written empty.
    cells = b"".join(c.encode() + b"\0" for row in csv.reader(io.StringIO(data.decode(),
                                                                              newline=""))
                     for c in row)
    copy_counts = e2etool.lines(
        "while (nxt_rec(ROW))", "  OUT,SGROUP", "  CODE,STR = ROW,CODE,0",
        "  TEXT,STR = ROW,TEXT,0", "  COUNT,STR = ROW,COUNT,0", "  NOTE,STR = ROW,NOTE,0",
        "  OUT,EGROUP", "endwhile")
    out_texts = e2etool.definition(
        (2020, "OUT", -1), (2000, "OUT"), (31, "CODE", ",", 0, 0, "C"),
        (31, "TEXT", ",", 0, 0, "C"), (31, "COUNT", ",", 0, 0, "C"),
        (31, "NOTE", "EOL", 0, 0, "C"), (2001, "OUT"))
    null_texts = e2etool.definition(
        (2020, "OUT", -1), (2000, "OUT"), (31, "CODE", "NULL", 0, 0, "N"),
        (31, "TEXT", "NULL", 0, 0, "N"), (31, "COUNT", "NULL", 0, 0, "N"),
        (31, "NOTE", "NULL", 0, 0, "N"), (2001, "OUT"))
    common = {"in.csv": data, "copy.scr": copy_counts}
    # An empty count is absent: the copy of the text columns and a count column of text
    # holds every cell as Python read it; the round trip gives the same bytes.
    cases = [
        {"name": "csv_round_trip_byte_identical",
         "files": dict(common, **{"in.def": csv_def("C", 31), "out.def": out_texts}),
         "stdin": e2etool.dialogue([("in.def", "in.csv")], "copy.scr", "out.def", "out.csv"),
         "outputs": {"out.csv": data}, "exit": 0},
        {"name": "csv_cells_as_python_reads_them",
         "files": dict(common, **{"in.def": csv_def("C", 31), "out.def": null_texts}),
         "stdin": e2etool.dialogue([("in.def", "in.csv")], "copy.scr", "out.def", "out.nul"),
         "outputs": {"out.nul": cells}, "exit": 0},
    ]
    # Counts as numbers: an empty cell is no item, and the output field of the flag "C"
    # writes an empty cell for it without a warning. The script copies the other columns.
    numbers = e2etool.lines(
        "while (nxt_rec(ROW))", "  OUT,SGROUP", "  CODE,STR = ROW,CODE,0",
        "  TEXT,STR = ROW,TEXT,0", "  NOTE,STR = ROW,NOTE,0", "  OUT,EGROUP", "endwhile")
    out_no_count = e2etool.definition(
        (2020, "OUT", -1), (2000, "OUT"), (31, "CODE", ",", 0, 0, "C"),
        (31, "TEXT", ",", 0, 0, "C"), (21, "COUNT", ",", 0, 0, "C"),
        (31, "NOTE", "EOL", 0, 0, "C"), (2001, "OUT"))
    no_counts = csv_bytes([[r[0], r[1], "", r[3]] for r in CSV_ROWS])
    cases.append(
        {"name": "csv_absent_numbers_written_as_empty_cells",
         "files": {"in.csv": data, "in.def": csv_def("C"), "copy.scr": numbers,
                   "out.def": out_no_count},
         "stdin": e2etool.dialogue([("in.def", "in.csv")], "copy.scr", "out.def", "out.csv"),
         "outputs": {"out.csv": no_counts}, "exit": 0,
         "check": lambda _d, console: ("warned: %r" % console) if b"WARNING" in console
         else None})
    # Without "C" the missing field still warns, as it always did.
    cases.append(
        {"name": "absent_field_without_csv_flag_warns",
         "files": {"in.csv": data, "in.def": csv_def("C"), "copy.scr": numbers,
                   "out.def": out_no_count.replace(b"21 COUNT , 0 0 C", b"21 COUNT , 0 0 N")},
         "stdin": e2etool.dialogue([("in.def", "in.csv")], "copy.scr", "out.def", "out.csv"),
         "console_contains": [b"*** WARNING - get_item could not find field COUNT in group OUT"],
         "exit": 0})
    # Many rows of cells drawn at random from the characters that matter to CSV, written
    # by Python's csv module: the round trip gives the same bytes.
    rng = random.Random(4180)
    alphabet = 'ab ,"\r\n;\t'
    rows = [["".join(rng.choice(alphabet) for _ in range(rng.choice((0, 0, 1, 2, 5, 30))))
             for _ in range(4)] for _ in range(300)]
    rows_data = csv_bytes(rows)
    rows_cells = b"".join(c.encode() + b"\0" for row in rows for c in row)
    cases += [
        {"name": "csv_random_cells_round_trip",
         "files": {"in.csv": rows_data, "in.def": csv_def("C", 31), "copy.scr": copy_counts,
                   "out.def": out_texts},
         "stdin": e2etool.dialogue([("in.def", "in.csv")], "copy.scr", "out.def", "out.csv"),
         "outputs": {"out.csv": rows_data}, "exit": 0},
        {"name": "csv_random_cells_as_python_reads_them",
         "files": {"in.csv": rows_data, "in.def": csv_def("C", 31), "copy.scr": copy_counts,
                   "out.def": null_texts},
         "stdin": e2etool.dialogue([("in.def", "in.csv")], "copy.scr", "out.def", "out.nul"),
         "outputs": {"out.nul": rows_cells}, "exit": 0},
    ]
    return cases


CASES = all_cases() + csv_cases()


def write_examples():
    base = examples_dir()
    for name, fixture, make, output, reading in FORMATS:
        data = make()
        os.makedirs(os.path.join(base, name, "expected"), exist_ok=True)
        with open(os.path.join(base, name, fixture), "wb") as f:
            f.write(data)
        with open(os.path.join(base, name, "expected", output), "wb") as f:
            f.write(reading(data))
        print("wrote %s/%s and %s/expected/%s" % (name, fixture, name, output))


if __name__ == "__main__":
    sys.exit(write_examples())
