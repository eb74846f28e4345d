#!/usr/bin/env python3
"""The w9 job in Python: a 16-bit stereo PCM WAV file to the CSV form that examples/wav
gives, read with the struct module. Lines end in CR LF.

With --frames each sample frame is unpacked and written on its own, as a loop over the
frames would be written first; without it the frames of each MiB are unpacked together
(struct.iter_unpack) and written at once.

Use:  wav_struct.py [--frames] WAV CSV
"""
import struct
import sys

HEADER = struct.Struct("<4si4s4sihhiihh4si")
NAMES = (b"riff,riffsize,wave,fmt,fmtsize,format,channels,rate,byterate,align,bits,data,"
         b"datasize\r\n")


def main(src, dst, frames=False):
    with open(src, "rb") as f, open(dst, "wb") as out:
        head = HEADER.unpack(f.read(HEADER.size))
        out.write(NAMES)
        out.write(b",".join(v if isinstance(v, bytes) else b"%d" % v for v in head) + b"\r\n")
        out.write(b"left,right\r\n")
        if frames:
            frame = struct.Struct("<hh")
            while True:
                b = f.read(frame.size)
                if len(b) < frame.size:
                    break
                left, right = frame.unpack(b)
                out.write(b"%d,%d\r\n" % (left, right))
            return
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                break
            out.write(b"".join([b"%d,%d\r\n" % fr for fr in struct.iter_unpack("<hh", chunk)]))


if __name__ == "__main__":
    if sys.argv[1] == "--frames":
        main(sys.argv[2], sys.argv[3], frames=True)
    else:
        main(sys.argv[1], sys.argv[2])
