#!/usr/bin/env python3
"""Data of the script-heavy job (w7), and the bytes its translation must give.

Fixed-width lines as a dBase table holds its records: a deletion flag (a blank, or "*"
for a deleted record), three text fields padded with blanks to their widths (a name of
20 characters, a city of 16, a note of 24, which may be all blanks or fill its width) and
a quantity of 6 digits at most, right-justified; then LF. The translation leaves the
deleted records out and writes "name,city,note,quantity" and LF, each text without the
blanks after it. Both files are written as they are made.

Use:  w7_gen.py N DATA EXPECT
"""
import random
import sys

WIDTHS = (20, 16, 24)
FIRST = ("Anna", "Bo", "Carl", "Dagny", "Einar", "Frida", "Gustav", "Hanna", "Ivar", "Jon",
         "Karin", "Lars", "Maja", "Nils", "Olga", "Per", "Rut", "Sven", "Tove", "Ulf")
LAST = ("Berg", "Dahl", "Ek", "Falk", "Holm", "Lind", "Lundqvist", "Nord", "Sandberg",
        "Strand", "Wallin", "Oxenstierna-Bielke")
CITIES = ("Oslo", "Lund", "Uppsala", "Trondheim", "Goteborg", "Kobenhavn", "Aarhus",
          "Helsingborg", "Stavanger", "Vasteras", "Jonkoping", "Kristiansand")
WORDS = ("paid", "open", "late", "by", "post", "call", "first", "order", "back", "again",
         "note", "see", "file")


def text(rnd, width):
    """A text of at most width characters: words with single blanks between them."""
    kind = rnd.random()
    if kind < 0.2:
        return ""
    words = []
    while True:
        w = rnd.choice(WORDS)
        if len(" ".join(words + [w])) > width:
            break
        words.append(w)
        if rnd.random() < 0.35:
            break
    return " ".join(words)


def record(rnd):
    name = rnd.choice(FIRST) + " " + rnd.choice(LAST)
    if rnd.random() < 0.05:
        name += " " + rnd.choice(LAST)
    name = name[:WIDTHS[0]].rstrip()
    city = rnd.choice(CITIES)
    note = text(rnd, WIDTHS[2])
    deleted = rnd.random() < 0.02
    return deleted, (name, city, note), rnd.randint(0, 999999)


def write(n, data_path, expect_path):
    rnd = random.Random(1107)
    with open(data_path, "wb") as d, open(expect_path, "wb") as e:
        lines, outs = [], []
        for i in range(n):
            deleted, texts, qty = record(rnd)
            lines.append("%s%s%6d\n" % ("*" if deleted else " ", "".join(
                t.ljust(w) for t, w in zip(texts, WIDTHS)), qty))
            if not deleted:
                outs.append("%s,%s,%s,%d\n" % (texts + (qty,)))
            if len(lines) == 100000:
                d.write("".join(lines).encode())
                e.write("".join(outs).encode())
                lines, outs = [], []
        d.write("".join(lines).encode())
        e.write("".join(outs).encode())


if __name__ == "__main__":
    write(int(sys.argv[1]), sys.argv[2], sys.argv[3])
