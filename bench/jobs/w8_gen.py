#!/usr/bin/env python3
"""Data of the wide-record sort (w8), and the bytes its translation must give.

Lines "key,number,text" and LF: keys from a small set, numbers of 16 bits, and a text of
400 letters. The text follows from the key and the number, so that records that sort
equal are equal lines and the sorted file is one and the same whatever order the sort
leaves them in. Both files are written as they are made.

Use:  w8_gen.py N DATA EXPECT
"""
import random
import sys

LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
TEXT_LEN = 400


def keys():
    rnd = random.Random(1108)
    return ["".join(rnd.choice(LETTERS) for _ in range(rnd.randint(2, 8))) for _ in range(300)]


def records(n):
    rnd = random.Random(1118)
    ks = keys()
    for _ in range(n):
        yield rnd.randrange(len(ks)), rnd.randint(-32768, 32767)


def text_of(k, v, base=(LETTERS * (TEXT_LEN // len(LETTERS) + 2))):
    start = (k * 7 + v) % len(LETTERS)
    return base[start:start + TEXT_LEN]


def line(ks, k, v):
    return b"%s,%d,%s\n" % (ks[k].encode(), v, text_of(k, v).encode())


def write(n, data_path, expect_path):
    ks = keys()
    recs = []
    with open(data_path, "wb") as d:
        chunk = []
        for k, v in records(n):
            recs.append((k, v))
            chunk.append(line(ks, k, v))
            if len(chunk) == 100000:
                d.write(b"".join(chunk))
                chunk = []
        d.write(b"".join(chunk))
    # Keys by byte value (a prefix first), then numbers.
    enc = [k.encode() for k in ks]
    recs.sort(key=lambda r: (enc[r[0]], r[1]))
    with open(expect_path, "wb") as e:
        for i in range(0, len(recs), 100000):
            e.write(b"".join(line(ks, k, v) for k, v in recs[i:i + 100000]))


if __name__ == "__main__":
    write(int(sys.argv[1]), sys.argv[2], sys.argv[3])
