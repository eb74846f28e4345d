#!/usr/bin/env python3
"""Data of the benchmark workloads, and the bytes each translation must give.

Every generator is deterministic and draws its records one after another from its own
seeded sequence, so that the file of n records is the first n records of any larger one
(the scaling workload relies on that).

  w1  CSV text, "name,amount" and CR LF per line; names of 1 to 10 letters, amounts
      with two decimals below 10000 (so that twice a single-precision amount rounds to
      the same two decimals as twice the decimal amount).
  w2  binary records: a 2-byte integer, a 4-byte float and a 10-byte string.
  w3  text lines "key,number" and LF, keys from a small set so that the number decides
      between many records.
  w5  CSV text of three columns, "id,name,amount" and CR LF per line: the id counts from
      1, names of 1 to 10 letters, amounts with two decimals below a million (about 25
      bytes a line: 250 MB for 10 million records).

Use:  gen.py KIND N FILE        writes the data of N records
      gen.py KIND N FILE --expect OUT   also writes the bytes the translation must give
"""
import argparse
import random
import struct

LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"


def w1_records(n):
    rnd = random.Random(1101)
    for _ in range(n):
        name = "".join(rnd.choice(LETTERS) for _ in range(rnd.randint(1, 10)))
        cents = rnd.randint(0, 999999)
        yield name, "%d.%02d" % (cents // 100, cents % 100)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def w1_data(n):
    return b"".join(b"%s,%s\r\n" % (nm.encode(), am.encode()) for nm, am in w1_records(n))


def w1_expect(n):
    # The amount is read as a single-precision float and doubled as a double.
    return b"".join(b"%-10s%8.2f\r\n" % (nm.encode(), f32(float(am)) * 2)
                    for nm, am in w1_records(n))


def w2_records(n):
    rnd = random.Random(1102)
    for _ in range(n):
        ident = rnd.randint(-32768, 32767)
        price = f32(rnd.randint(0, 9999999) / 1000.0)
        label = "".join(rnd.choice(LETTERS) for _ in range(10)).encode()
        yield ident, price, label


def w2_data(n):
    return b"".join(struct.pack("<hf", i, p) + lab for i, p, lab in w2_records(n))


def w2_expect(n):
    return b"".join(b"%d;%.2f;%s\r\n" % (i, p, lab) for i, p, lab in w2_records(n))


def w3_records(n):
    rnd = random.Random(1103)
    keys = ["".join(rnd.choice(LETTERS) for _ in range(rnd.randint(2, 8))) for _ in range(300)]
    for _ in range(n):
        yield rnd.choice(keys), rnd.randint(-32768, 32767)


def w3_data(n):
    return b"".join(b"%s,%d\n" % (k.encode(), v) for k, v in w3_records(n))


def w3_expect(n):
    # Keys by byte value (a prefix first), then numbers; equal records are equal lines.
    recs = sorted(w3_records(n), key=lambda r: (r[0].encode(), r[1]))
    return b"".join(b"%s,%d\n" % (k.encode(), v) for k, v in recs)


def w5_records(n):
    rnd = random.Random(1105)
    for i in range(n):
        name = "".join(rnd.choice(LETTERS) for _ in range(rnd.randint(1, 10)))
        cents = rnd.randint(0, 99999999)
        yield i + 1, name, "%d.%02d" % (cents // 100, cents % 100)


def w5_data(n):
    return b"".join(b"%d,%s,%s\r\n" % (i, nm.encode(), am.encode()) for i, nm, am in w5_records(n))


def w5_expect(n):
    # The amount has two decimals, so printing the double read from it with two gives it back.
    return b"".join(b"%8d%-10s%10s\r\n" % (i, nm.encode(), am.encode())
                    for i, nm, am in w5_records(n))


KINDS = {"w1": (w1_data, w1_expect), "w2": (w2_data, w2_expect), "w3": (w3_data, w3_expect),
         "w5": (w5_data, w5_expect)}


def write_w5(n, data_path, expect_path):
    """The w5 data and the bytes it must give, written as they are made (10 million records
    would otherwise be held in memory twice)."""
    with open(data_path, "wb") as d, open(expect_path, "wb") as e:
        chunk_d, chunk_e = [], []
        for i, nm, am in w5_records(n):
            chunk_d.append(b"%d,%s,%s\r\n" % (i, nm.encode(), am.encode()))
            chunk_e.append(b"%8d%-10s%10s\r\n" % (i, nm.encode(), am.encode()))
            if len(chunk_d) == 100000:
                d.write(b"".join(chunk_d))
                e.write(b"".join(chunk_e))
                chunk_d, chunk_e = [], []
        d.write(b"".join(chunk_d))
        e.write(b"".join(chunk_e))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kind", choices=sorted(KINDS))
    ap.add_argument("n", type=int)
    ap.add_argument("file")
    ap.add_argument("--expect", default=None)
    a = ap.parse_args()
    data, expect = KINDS[a.kind]
    with open(a.file, "wb") as f:
        f.write(data(a.n))
    if a.expect:
        with open(a.expect, "wb") as f:
            f.write(expect(a.n))


if __name__ == "__main__":
    main()
